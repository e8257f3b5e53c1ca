// Who may drive this desktop: the local control state (current_session, control_granted)
// and the control channel's consent, as one state machine without I/O. It is told what
// happened (a request or input from a connection, this machine's user's answer, the time,
// a connection closed, the cast stopped, the user's stop, a withdrawal) and returns what
// to do, in order. It has no lock, no thread, no socket and no clock: the caller holds it
// under one lock, passes the time, and carries out the effects after letting go.
//
// Rules: one request waits for an answer at a time, a further one is refused "busy"; a
// host refused (or that withdrew its request) waits refusal_pause before asking again,
// and may raise requests_per_minute dialogs a minute ("wait"); a request unanswered for
// answer_time is refused ("timeout"). The grant belongs to one connection and holds only
// while control_granted does: whatever withdraws control_granted (this machine's user,
// the end of the cast, a local control message) ends it, and so does its connection
// closing. Its presses are let go of, the last first, when it ends.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/json.h"
#include "core/app/events.h"
#include "core/log/log.h"
#include "core/control/channel_messages.h"
#include "core/control/control_message.h"

namespace mirabeam {

// A connection of the control channel, as its owner numbers them.
using ConnectionId = std::uint64_t;

struct GrantLimits {
    std::chrono::milliseconds answer_time{30'000};
    std::chrono::milliseconds refusal_pause{10'000};
    std::size_t requests_per_minute = 3;
};

namespace grant_effect {
// Seal and send this message on the connection.
struct Send {
    ConnectionId connection;
    ChannelMessage message;
};
// The connection has had its last message; it is let go of once the peer has read it.
struct Close {
    ConnectionId connection;
};
struct Emit {
    EventSpec event;
    Json payload;
};
struct Log {
    log::Level level;
    std::string text;
};
// Replay a pointer or key action of the granted connection (frame pixels, to be mapped),
// then report it with GrantMachine::injected.
struct InjectRemote {
    ConnectionId connection;
    RemoteInput input;
};
// Replay a local pointer or key message as it is.
struct InjectLocal {
    ControlMessage message;
};
// Let go of a key or button the granted connection held.
struct Release {
    RemoteAction press;
};
// Input from a connection that does not hold the grant: dropped.
struct RefuseInput {
    ConnectionId connection;
};
}  // namespace grant_effect

using GrantEffect = std::variant<grant_effect::Send, grant_effect::Close, grant_effect::Emit, grant_effect::Log,
                                 grant_effect::InjectRemote, grant_effect::InjectLocal, grant_effect::Release,
                                 grant_effect::RefuseInput>;
using GrantEffects = std::vector<GrantEffect>;

// A control request as it came over a connection whose handshake is done.
struct PeerRequest {
    ConnectionId connection = 0;
    std::uint32_t ip = 0;
    std::string address;  // dotted IPv4
    std::string code;     // the short code of the connection's handshake
    ChannelRequest request;
};

class GrantMachine {
public:
    using TimePoint = std::chrono::steady_clock::time_point;

    explicit GrantMachine(GrantLimits limits = {}) : limits_(limits) {}
    void set_limits(const GrantLimits& limits) { limits_ = limits; }

    // What happened.
    GrantEffects request(PeerRequest request, TimePoint now);
    GrantEffects input(ConnectionId connection, const RemoteInput& input);
    // After an InjectRemote was carried out: a press is kept to be let go of later, or let
    // go of at once when the grant ended meanwhile.
    GrantEffects injected(ConnectionId connection, const RemoteAction& action);
    // send_input_event: a control request, grant or deny changes the state; a pointer or
    // key message is replayed only while control is granted (none: refused).
    std::optional<GrantEffects> local_message(const ControlMessage& message);
    // accept_control / reject_control with this session id.
    GrantEffects answer(const std::string& session_id, bool accepted, TimePoint now);
    // Time passes: a request unanswered too long is refused.
    GrantEffects tick(TimePoint now);
    GrantEffects closed(ConnectionId connection, TimePoint now);
    GrantEffects cast_stopped();
    // This machine's user ends the grant, or refuses the waiting request (stop_remote_control).
    GrantEffects user_stop(TimePoint now);

    // What is.
    const std::string& current_session() const { return current_session_; }
    bool control_granted() const { return control_granted_; }
    // Whether the connection's request waits for an answer or holds the grant.
    bool holds(ConnectionId connection) const;
    // The remote session as the views see it: null, or its id, device name, address, code
    // and state ("pending" or "granted").
    Json session() const;

private:
    struct Asking {
        ConnectionId connection = 0;
        std::uint32_t ip = 0;
        std::string address;
        std::string code;
        std::string session_id;
        std::string name;
        // Keys and buttons the granted peer pressed and has not let go, oldest first.
        std::vector<RemoteAction> held;
    };

    static Json describe(const Asking& asking, bool granted);
    void deny(const Asking& asking, std::string_view reason, GrantEffects& out);
    void refuse_pending(std::string_view reason, TimePoint now, GrantEffects& out);
    void end_grant(std::string_view why, bool announce, GrantEffects& out);
    // control_granted goes false; a channel grant cannot outlive it.
    void withdraw(std::string_view why, GrantEffects& out);

    GrantLimits limits_;
    std::string current_session_;
    bool control_granted_ = false;
    std::optional<Asking> pending_;
    TimePoint pending_deadline_{};
    std::optional<Asking> granted_;
    std::map<std::uint32_t, TimePoint> refused_at_;
    std::map<std::uint32_t, std::deque<TimePoint>> shown_requests_;  // inside the last minute
};

}  // namespace mirabeam
