// The receiver: answers discovery on port 19999 and hands every frame that arrives on
// port 20000 to the views as "receiver-frame".
#pragma once

#include "core/commands.h"

namespace mirabeam {

void add_receiver_commands(CommandTable& table);

}  // namespace mirabeam
