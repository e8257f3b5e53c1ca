// The control grant as a state machine: each case is a script of what happens (requests,
// input, answers, time passing, connections closing, the cast or the user stopping) and
// what the machine says to do after each step. No sockets, no threads; time is a number.
#include <gtest/gtest.h>

#include <sstream>

#include "core/control/control_grant.h"

namespace mirabeam::grant_script {
namespace {

using namespace std::chrono_literals;

// Hosts by letter: A is 10.0.0.2, B 10.0.0.3, ...
std::uint32_t host_ip(char host) { return 0x0A000002u + static_cast<std::uint32_t>(host - 'A'); }
std::string host_address(char host) { return "10.0.0." + std::to_string(2 + (host - 'A')); }

// Only the scan code or button is printed. Key codes and positions are dropped, so no script
// notices a change in them. Whatever matches no branch is printed as a move.
std::string describe_action(const RemoteAction& action) {
    if (const auto* key = std::get_if<KeyPress>(&action)) return "key " + std::to_string(key->scan_code);
    if (const auto* key = std::get_if<KeyRelease>(&action)) return "keyup " + std::to_string(key->scan_code);
    if (const auto* down = std::get_if<MouseDown>(&action)) return "down " + std::to_string(down->button);
    if (const auto* up = std::get_if<MouseUp>(&action)) return "up " + std::to_string(up->button);
    if (std::holds_alternative<MouseWheel>(action)) return "wheel";
    return "move";
}

std::string describe_message(const ControlMessage& message) {
    if (const auto* key = std::get_if<KeyPress>(&message)) return "key " + std::to_string(key->scan_code);
    if (std::holds_alternative<MouseMove>(message)) return "move";
    return "other";
}

// Turns one effect into the short text that the scripts expect. A kind not known here becomes "?",
// which breaks a checked step instead of vanishing from it.
std::string describe_effect(const GrantEffect& effect) {
    using namespace grant_effect;
    if (const auto* send = std::get_if<Send>(&effect)) {
        std::string to = std::to_string(send->connection) + " <- ";
        if (const auto* grant = std::get_if<ChannelGrant>(&send->message)) return to + "grant " + grant->session_id;
        if (const auto* deny = std::get_if<ChannelDeny>(&send->message))
            return to + "deny " + deny->session_id + " " + deny->reason;
        return to + "?";
    }
    if (const auto* close = std::get_if<Close>(&effect)) return "close " + std::to_string(close->connection);
    if (const auto* emit = std::get_if<Emit>(&effect)) {
        std::string name(emit->event.name);
        // Null and string payloads have to be handled before the last return, which looks up keys
        // and so needs an object with state and session_id. The three forms read "control-session
        // null", "control-request s1" and "control-session pending s1".
        if (emit->payload.is_null()) return name + " null";
        if (emit->payload.is_string()) return name + " " + emit->payload.get<std::string>();
        return name + " " + emit->payload["state"].get<std::string>() + " " + emit->payload["session_id"].get<std::string>();
    }
    if (const auto* line = std::get_if<Log>(&effect)) return "log: " + line->text;
    if (const auto* inject = std::get_if<InjectRemote>(&effect))
        return "inject " + std::to_string(inject->connection) + " " + describe_action(inject->input.action);
    if (const auto* local = std::get_if<InjectLocal>(&effect)) return "inject local " + describe_message(local->message);
    // The effect carries the press that is to be undone, not a release action, so letting go of
    // key 30 reads "release key 30" and not "release keyup 30".
    if (const auto* release = std::get_if<Release>(&effect)) return "release " + describe_action(release->press);
    if (const auto* refused = std::get_if<RefuseInput>(&effect)) return "refuse " + std::to_string(refused->connection);
    return "?";
}

// Reads what is left of the step after the connection number. A move has no number: the read of
// value then fails and leaves 0, which the move does not use. An unknown kind also becomes a move,
// without a test failure of its own.
RemoteAction parse_action(std::istringstream& in) {
    std::string kind;
    int value = 0;
    in >> kind >> value;
    // The key code is 65 for all keys, so 30 and 31 differ in the scan code alone; cases that hold
    // one key and let go of the other depend on the machine telling them apart by it.
    if (kind == "key") return KeyPress{65, static_cast<std::uint16_t>(value)};
    if (kind == "keyup") return KeyRelease{65, static_cast<std::uint16_t>(value)};
    if (kind == "down") return MouseDown{5, 5, static_cast<std::uint8_t>(value)};
    if (kind == "up") return MouseUp{5, 5, static_cast<std::uint8_t>(value)};
    return MouseMove{5, 5};
}

// Runs script steps against one machine; time starts at an hour and moves only by "wait".
struct Script {
    GrantMachine grant;
    // Handed to the calls that take a time: request, answer, tick, closed and user_stop. The
    // script reads no clock, so limits can be hit to the millisecond without real waiting.
    GrantMachine::TimePoint now = GrantMachine::TimePoint{} + 1h;

    // Steps:
    //   ask C H S        connection C from host H asks for control with session id S
    //   input C ACTION   a pointer or key frame from C (key N, keyup N, down N, up N, move);
    //                    what the machine injects is reported back as injected
    //   injected C ACTION  an injection of C's that finished after the grant changed
    //   accept S, reject S    this machine's user answers
    //   local request S, local grant S, local deny, local key N, local move   send_input_event
    //   wait MS          time passes, then the machine is ticked
    //   closed C, cast stopped, user stop
    //   state            the machine's state, not a step
    std::string step(const std::string& line) {
        // The first word picks the call and that branch reads the rest. The effects come back as
        // text in the order the machine gave them; no effects give an empty string.
        std::istringstream in(line);
        std::string verb;
        in >> verb;
        GrantEffects effects;
        if (verb == "state") {
            // session() is null when no remote request waits or holds the grant. The current
            // session and the granted flag are separate from it: a late accept after a timeout
            // gives "current 's1', granted, remote none".
            Json session = grant.session();
            std::string remote = session.is_null() ? "none"
                                                   : session["state"].get<std::string>() + " " +
                                                         session["session_id"].get<std::string>();
            return "current '" + grant.current_session() + "', " + (grant.control_granted() ? "granted" : "not granted") +
                   ", remote " + remote;
        }
        if (verb == "ask") {
            ConnectionId c = 0;
            char host = 'A';
            std::string id;
            in >> c >> host >> id;
            // Connections and hosts are numbered apart, so "ask 1 A s1" and "ask 2 A s2" are two
            // connections of one host, which the cases on waiting times and request counts need.
            // The letter also makes the name pc-A, seen in the log when a request is shown;
            // refusals of a new request log the address alone.
            effects = grant.request({c, host_ip(host), host_address(host), "123456", {id, std::string("pc-") + host}}, now);
        } else if (verb == "input") {
            ConnectionId c = 0;
            in >> c;
            RemoteAction action = parse_action(in);
            effects = grant.input(c, {action, {640, 360}});
            // Plays the caller's part: when the machine says to inject, the injection counts as
            // done at once and is reported through injected. A refused input is not reported.
            // Whatever injected returns is appended, so a press let go of during a live grant
            // would show as an extra "release" after "inject 1 key 30".
            if (!effects.empty() && std::holds_alternative<grant_effect::InjectRemote>(effects.front())) {
                GrantEffects after = grant.injected(c, action);
                effects.insert(effects.end(), after.begin(), after.end());
            }
        } else if (verb == "injected") {
            ConnectionId c = 0;
            in >> c;
            // Calls injected with no input before it. The "input" step cannot show a late
            // injection, as it reports straight away while the grant still stands.
            effects = grant.injected(c, parse_action(in));
        } else if (verb == "accept" || verb == "reject") {
            std::string id;
            in >> id;
            effects = grant.answer(id, verb == "accept", now);
        } else if (verb == "local") {
            std::string kind, id;
            in >> kind >> id;
            // An empty optional means that the message was not let in, which differs from a
            // message let in with no effects: the first gives "not granted", the second an empty
            // string.
            std::optional<GrantEffects> local;
            // The second word is a session id for request and grant and a scan code for key; deny
            // and move ignore it. A key needs its number, since std::stoi throws when there is
            // none.
            if (kind == "request") local = grant.local_message(ControlRequest{id});
            else if (kind == "grant") local = grant.local_message(ControlGrant{id});
            else if (kind == "deny") local = grant.local_message(ControlDeny{"x"});
            else if (kind == "key") local = grant.local_message(KeyPress{65, static_cast<std::uint16_t>(std::stoi(id))});
            else local = grant.local_message(MouseMove{1, 2});
            if (!local) return "not granted";
            effects = *local;
        } else if (verb == "wait") {
            int ms = 0;
            in >> ms;
            // The clock moves before the tick, and a wait makes a single tick however long it is.
            // To see both sides of a limit a script splits the wait: 29999 must do nothing, and 1
            // more reaches 30 s.
            now += std::chrono::milliseconds(ms);
            effects = grant.tick(now);
        } else if (verb == "closed") {
            ConnectionId c = 0;
            in >> c;
            effects = grant.closed(c, now);
        } else if (line == "cast stopped") {
            // This and "user stop" are matched on the whole line, not on the first word.
            // cast_stopped takes no time, in line with the cases: the cast's end starts no waiting
            // time for the host.
            effects = grant.cast_stopped();
        } else if (line == "user stop") {
            effects = grant.user_stop(now);
        } else {
            // Reports the unknown step and goes on with no effects, so the test fails even when
            // the step has no expectation.
            ADD_FAILURE() << "unknown step: " << line;
        }
        std::string out;
        for (const auto& effect : effects) out += (out.empty() ? "" : " | ") + describe_effect(effect);
        return out;
    }
};

// An expectation of "" demands that nothing happens, while leaving expect out runs the step
// without looking at its result.
struct Step {
    const char* what;
    // The effects, joined by " | "; none: not looked at (a step checked in another case).
    std::optional<std::string> expect = std::nullopt;
};

struct Case {
    const char* name;
    std::vector<Step> steps;
};

// A's request from host A, seen and waiting.
const Step kAsk = {"ask 1 A s1"};
// Brings a machine to a grant for s1 on connection 1. Neither step has an expectation here, as the
// first case of the first test checks their full output.
const Step kGranted[] = {{"ask 1 A s1"}, {"accept s1"}};

// Puts the two steps of kGranted in front. A failure message counts them too, so the first step
// written in the case is reported as step 3.
std::vector<Step> granted_then(std::initializer_list<Step> more) {
    std::vector<Step> steps(std::begin(kGranted), std::end(kGranted));
    steps.insert(steps.end(), more);
    return steps;
}

// The single request comes first, so here the case's own first step is reported as step 2.
std::vector<Step> asked_then(std::initializer_list<Step> more) {
    std::vector<Step> steps{kAsk};
    steps.insert(steps.end(), more);
    return steps;
}

void run_cases(const std::vector<Case>& cases) {
    for (const auto& c : cases) {
        // A new Script per case, so no waiting time, request count or held key carries over from
        // the case before.
        Script script;
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            std::string got = script.step(c.steps[i].what);
            // The step has already run by now, as later steps need its effect on the machine.
            // EXPECT_EQ does not stop the case, so one wrong step can make later ones fail as
            // well: start with the first one reported.
            if (c.steps[i].expect) {
                EXPECT_EQ(got, *c.steps[i].expect) << c.name << ", step " << i + 1 << " \"" << c.steps[i].what << "\"";
            }
        }
    }
}

// The limits are checked at their edges. After a refusal, host A is turned away at 9999 ms and let
// in at 10000 ms, so the full 10 s is enough and the attempt in between does not start the wait
// anew. An unanswered request lives through 29999 ms and ends at 30000 ms. An accept after that
// still sets the local state but sends no grant, as the remote request is gone, and the next
// request takes that local grant away again.
TEST(ControlGrantMachine, RequestsAnswersAndRefusals) {
    // In the case of three dialogs, host A asks at 0, 10 and 20 s. At 30 s its 10 s wait is over,
    // so the refusal comes from the count alone. At 60 s the request from 0 s no longer counts and
    // A is let in; had the refused one at 30 s been counted, there would still be three. Host B
    // gets through at 30 s because the count is kept per host.
    run_cases({
        {"a request is shown and waits; the grant goes to its connection",
         {{"ask 1 A s1",
           "log: Control request from pc-A at 10.0.0.2 | control-session pending s1 | control-request s1 | "
           "log: Control request received from receiver"},
          {"state", "current 's1', not granted, remote pending s1"},
          {"accept s1",
           "control-granted s1 | log: Control accepted for session s1 | 1 <- grant s1 | control-session granted s1 | "
           "log: Control granted to pc-A at 10.0.0.2"},
          {"state", "current 's1', granted, remote granted s1"}}},
        {"one request at a time: another waiting or granted one makes it busy",
         asked_then({{"ask 2 B s2", "log: Control request from 10.0.0.3 refused: another request is open | "
                                    "2 <- deny s2 busy | close 2"},
                     {"accept s1"},
                     {"ask 3 C s3", "log: Control request from 10.0.0.4 refused: another request is open | "
                                    "3 <- deny s3 busy | close 3"},
                     {"state", "current 's1', granted, remote granted s1"}})},
        {"an answer for another session changes the local state only",
         asked_then({{"accept other", "control-granted other | log: Control accepted for session other"},
                     {"state", "current 'other', granted, remote pending s1"}})},
        {"a refusal, and the refused host waits 10 s; another host need not",
         asked_then({{"reject s1", "control-denied s1 | log: Control rejected for session s1 | 1 <- deny s1 refused | "
                                   "close 1 | control-session null"},
                     {"state", "current 's1', not granted, remote none"},
                     {"wait 9999", ""},
                     {"ask 2 A s2", "log: Control request from 10.0.0.2 refused: asked again too soon | "
                                    "2 <- deny s2 wait | close 2"},
                     {"ask 3 B s3"},
                     {"state", "current 's3', not granted, remote pending s3"},
                     {"closed 3"},
                     {"wait 1", ""},
                     {"ask 4 A s4"},
                     {"state", "current 's4', not granted, remote pending s4"}})},
        {"a request nobody answers for 30 s is refused, and its host waits",
         asked_then({{"wait 29999", ""},
                     {"wait 1", "log: Control request timed out for session s1 | 1 <- deny s1 timeout | close 1 | "
                                "control-session null | control-denied s1"},
                     {"wait 30000", ""},
                     {"accept s1", "control-granted s1 | log: Control accepted for session s1"},
                     {"state", "current 's1', granted, remote none"},
                     {"ask 2 A s2"},
                     {"state", "current 's2', not granted, remote pending s2"}})},
        {"a withdrawn request counts as refused: asking again waits 10 s",
         asked_then({{"closed 1", "log: Control request withdrawn for session s1 | control-session null"},
                     {"ask 2 A s2", "log: Control request from 10.0.0.2 refused: asked again too soon | "
                                    "2 <- deny s2 wait | close 2"},
                     {"wait 10000", ""},
                     {"ask 3 A s3"},
                     {"state", "current 's3', not granted, remote pending s3"}})},
        {"three dialogs a minute per host",
         asked_then({{"closed 1"},
                     {"wait 10000"},
                     {"ask 2 A s2"},
                     {"closed 2"},
                     {"wait 10000"},
                     {"ask 3 A s3"},
                     {"closed 3"},
                     {"wait 10000"},
                     {"ask 4 A s4", "log: Control request from 10.0.0.2 refused: 3 requests in a minute | "
                                    "4 <- deny s4 wait | close 4"},
                     {"ask 5 B s5"},
                     {"closed 5"},
                     {"wait 30000"},
                     {"ask 6 A s6"},
                     {"state", "current 's6', not granted, remote pending s6"}})},
    });
}

// Having a request open is not enough: connection 1 is refused while it waits, and also while a
// local grant is in force. The local grant opens the way for local messages alone.
TEST(ControlGrantMachine, InputOnlyFromTheGrantedConnection) {
    // In the last case the grant ends before the injections are reported, so the list of held keys
    // can no longer cover them. Each late press of key 30 or button 0 therefore has to bring its
    // own release. A late keyup leaves nothing pressed and brings none, and the script expects
    // none for button 2 either.
    run_cases({
        {"before the answer nothing is injected",
         asked_then({{"input 1 key 30", "refuse 1"}, {"input 2 move", "refuse 2"}})},
        {"the granted connection drives; others are refused",
         granted_then({{"input 1 move", "inject 1 move"},
                       {"input 1 key 30", "inject 1 key 30"},
                       {"input 2 key 31", "refuse 2"}})},
        {"a local grant lets local messages in, not a connection's",
         asked_then({{"local key 30", "not granted"},
                     {"local grant g", "control-granted g | log: Control granted"},
                     {"local key 30", "inject local key 30"},
                     {"local move", "inject local move"},
                     {"input 1 key 30", "refuse 1"}})},
        {"a press whose injection ends after the grant is let go of at once",
         granted_then({{"closed 1"},
                       {"injected 1 key 30", "release key 30"},
                       {"injected 1 down 0", "release down 0"},
                       {"injected 1 down 2", ""},
                       {"injected 1 keyup 30", ""}})},
    });
}

TEST(ControlGrantMachine, EveryWayAGrantEndsLetsGoOfWhatItHolds) {
    // The grant holds key 30 and the left button; key 31 and the right button were let go.
    auto holding = [](std::initializer_list<Step> end) {
        // Key 30 is pressed twice but must be let go of once, so a repeated press may not add a
        // second entry. Key 31 and button 1 are released by the connection itself and must be
        // missing from the releases at the end.
        std::vector<Step> steps = granted_then({{"input 1 key 30"},
                                                {"input 1 key 31"},
                                                {"input 1 key 30"},
                                                {"input 1 down 1"},
                                                {"input 1 down 0"},
                                                {"input 1 keyup 31", "inject 1 keyup 31"},
                                                {"input 1 up 1", "inject 1 up 1"}});
        steps.insert(steps.end(), end);
        return steps;
    };
    // The order is part of the check: buttons before keys, although key 30 was pressed first, and
    // the releases before the connection is told and closed.
    const std::string let_go = "release down 0 | release key 30 | 1 <- deny s1 ended | close 1";
    // Builds the output common to the endings: the log line with its reason, then let_go, then
    // what differs. The last part is appended as it is, so it has to bring its own leading " | ".
    auto ended = [&](const std::string& why, const std::string& after) {
        return "log: Control ended for session s1: " + why + " | " + let_go + after;
    };
    // The endings differ in where the local event stands. When the connection, the cast or the
    // user ends the grant, control-denied s1 comes after the close. A reject, local deny or local
    // request first reports its own event and then ends the grant, with no further control-denied.
    // Once ended, a second ending gives no effects, so nothing is released or announced twice.
    run_cases({
        {"the connection closes",
         holding({{"closed 1", ended("the connection closed", " | control-denied s1 | control-session null")},
                  {"state", "current 's1', not granted, remote none"}})},
        {"the cast stops",
         holding({{"cast stopped", ended("the cast stopped", " | control-denied s1 | control-session null")},
                  {"state", "current 's1', not granted, remote none"},
                  {"ask 2 A s2"},
                  {"state", "current 's2', not granted, remote pending s2"}})},
        {"this machine's user stops it",
         holding({{"user stop", ended("ended by this machine's user", " | control-denied s1 | control-session null")},
                  {"state", "current 's1', not granted, remote none"}})},
        {"reject_control with any id withdraws it",
         holding({{"reject other",
                   "control-denied other | log: Control rejected for session other | "
                   "log: Control ended for session s1: control was rejected on this machine | " + let_go +
                       " | control-session null"},
                  {"state", "current 's1', not granted, remote none"}})},
        {"a local deny withdraws it at once",
         holding({{"local deny",
                   "control-denied null | " + ended("control was withdrawn on this machine", " | control-session null")},
                  {"state", "current 's1', not granted, remote none"}})},
        {"a local request withdraws it at once",
         holding({{"local request r",
                   "control-request r | log: Control request received from receiver | "
                   "log: Control ended for session s1: control was withdrawn on this machine | " + let_go +
                       " | control-session null"},
                  {"state", "current 'r', not granted, remote none"},
                  {"input 1 key 30", "refuse 1"}})},
        {"after the end nothing is left to end",
         holding({{"closed 1"}, {"cast stopped", ""}, {"user stop", ""}, {"closed 1", ""}})},
    });
}

TEST(ControlGrantMachine, AWaitingRequestEndsWithTheCastOrTheUser) {
    // No input was granted, so no release is expected. The two endings differ for the host: the
    // cast's end says "ended" and lets A ask again at once, the user's stop says "refused" and
    // starts the 10 s wait. The cast's end touches the remote request only, so local grant g
    // stays.
    run_cases({
        {"the cast stops: ended, and the host may ask again at once",
         asked_then({{"cast stopped", "1 <- deny s1 ended | close 1 | control-session null"},
                     {"state", "current 's1', not granted, remote none"},
                     {"ask 2 A s2"},
                     {"state", "current 's2', not granted, remote pending s2"}})},
        {"this machine's user stops it: refused, and the host waits",
         asked_then({{"user stop", "1 <- deny s1 refused | close 1 | control-session null | control-denied s1"},
                     {"ask 2 A s2", "log: Control request from 10.0.0.2 refused: asked again too soon | "
                                    "2 <- deny s2 wait | close 2"}})},
        {"a local grant meanwhile survives the cast's end",
         asked_then({{"local grant g"},
                     {"cast stopped", "1 <- deny s1 ended | close 1 | control-session null"},
                     {"state", "current 'g', granted, remote none"}})},
    });
}

}  // namespace
}  // namespace mirabeam::grant_script
