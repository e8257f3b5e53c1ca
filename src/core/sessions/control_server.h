// The sender's end of the control channel: while a cast runs, a receiver of that cast may
// connect to TCP port 20001, ask for control, and once this machine's user allows it,
// drive the pointer and keys. docs/control-channel.md describes the protocol.
//
// Consent is the grant machine's (core/control/control_grant.h), which also holds the
// local control state of send_input_event: this object owns it under one lock, feeds it
// what the connections, the commands and the time bring, and carries out what it decides
// with no lock held. The thread only reads, handshakes and keeps time.
//
// Every handshake that shows this machine's key without ending in a request the user sees
// is a guess at the short code; they are logged and rationed (HandshakeLimiter).
#pragma once

#include <chrono>
#include <functional>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/app/app_context.h"
#include "core/app/command_table.h"
#include "core/control/channel_wire.h"
#include "core/control/control_message.h"
#include "core/sessions/handshake_limiter.h"
#include "core/sessions/session_thread.h"

namespace mirabeam {

struct ControlLimits {
    std::chrono::milliseconds answer_time{30'000};
    // A host refused (or that withdrew its request) waits this long before asking again.
    std::chrono::milliseconds refusal_pause{10'000};
    std::chrono::milliseconds handshake_time = kControlHandshakeTime;
    // Requests shown to this machine's user per minute and address; more are refused "wait".
    std::size_t requests_per_minute = 3;
    // After the handshake the request must come within request_time. A waiting request or a
    // grant hears a ping every heartbeat and ends after `silence` without a frame.
    std::chrono::milliseconds request_time{5000};
    std::chrono::milliseconds heartbeat{2000};
    std::chrono::milliseconds silence{6000};
    HandshakeAllowance handshakes{};
};

class ControlServer {
public:
    ControlServer();
    ~ControlServer();

    // Listens for the receivers at these addresses (names are resolved here). A port that
    // cannot be listened on is logged; the cast goes on without remote control.
    void start(AppContext& ctx, const std::vector<std::string>& receiver_addresses);
    // Ends the grant and every connection, then waits for the thread. No lock may be held.
    void stop(AppContext& ctx);

    // send_input_event: a control request, grant or deny, or a pointer or key message to
    // replay, which fails with kControlNotGranted while control is not granted.
    CommandResult local_message(AppContext& ctx, const ControlMessage& message);
    // accept_control / reject_control: the control state changes, and a request or grant
    // with this id hears the answer.
    void answer(AppContext& ctx, const std::string& session_id, bool accepted);
    // This machine's user ends the remote grant, or refuses the waiting request.
    void end_remote(AppContext& ctx);

    // The remote session as the views see it: null, or its id, device name, address, code
    // and state ("pending" or "granted").
    Json session() const;
    // The control state: the latest session id asked for or granted, and whether pointer
    // and key messages are replayed.
    std::string current_session() const;
    bool control_granted() const;

    // Calls changed, on whichever thread made the change and with no lock held, each time
    // the remote session begins, is granted or ends; one call at a time.
    void watch_session(std::function<void()> changed);

    // Tests shorten the waits.
    void set_limits(const ControlLimits& limits);

    struct Shared;

private:
    std::shared_ptr<Shared> shared_;
    SessionThread thread_;
};

// send_input_event, accept_control, reject_control, get_control_session and
// stop_remote_control.
void add_control_server_commands(CommandTable& table);

}  // namespace mirabeam
