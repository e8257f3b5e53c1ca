// The receiver: answers discovery on port 19999 and hands every frame that arrives on
// port 20000 to the views as "receiver-frame".
#pragma once

#include "core/app/app_context.h"
#include "core/app/command_table.h"
#include "core/sessions/session_thread.h"

namespace mirabeam {

// The record field receiver_running is in AppState under cast_lock; the session owns the
// receiver thread.
class ReceiverSession {
public:
    CommandResult start(AppContext& ctx);
    // Null, also when the receiver is not running.
    CommandResult stop(AppContext& ctx);
    CommandResult status(AppContext& ctx) const;

private:
    SessionThread receiver_;
};

void add_receiver_commands(CommandTable& table);

}  // namespace mirabeam
