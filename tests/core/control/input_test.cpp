// send_input_event, accept_control and reject_control through the command table, with a
// recording injector in place of the desktop.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "core/commands.h"
#include "core/sessions/sessions.h"
#include "core/control/input_replay.h"
#include "platform/fake/fake_injector.h"
#include "support/fake_shell.h"
#include "support/temp_dir.h"
#include "support/control_messages.h"

namespace mirabeam {
namespace {

using platform::KeyRecord;
using platform::PointerRecord;
using testing::FakeInjector;
using testing::FakePaths;
using testing::Injected;
using testing::Placement;
using testing::RecordingShell;
using testing::TempDir;

// Coordinates beyond the 32-bit range are expected to stop at these two limits: a press at 1e12,
// -1e12 is placed at kMax, kMin.
constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();

// Turns a list of injected records into text, so that two lists compare as strings and a failure
// prints both sequences in order. Placement{10, 20} followed by PointerRecord{0, 0, 0x0002} gives
// "place(10,20) pointer(0,0,flags 2) ". Flags come out in decimal, so 0x000A reads as 10. A kind
// of record without a branch here would add no text, and lists differing only in it would compare
// equal; a new kind needs its own branch.
std::string describe(const std::vector<Injected>& injected) {
    std::string text;
    for (const auto& item : injected) {
        if (auto* p = std::get_if<Placement>(&item)) text += "place(" + std::to_string(p->x) + "," + std::to_string(p->y) + ") ";
        if (auto* r = std::get_if<PointerRecord>(&item))
            text += "pointer(" + std::to_string(r->dx) + "," + std::to_string(r->dy) + ",flags " + std::to_string(r->flags) + ") ";
        if (auto* k = std::get_if<KeyRecord>(&item))
            text += "key(" + std::to_string(k->key_code) + "," + std::to_string(k->scan_code) + ",flags " +
                    std::to_string(k->flags) + ") ";
    }
    // An empty list gets a word of its own, so that a failure message doesn't end in a blank.
    return text.empty() ? "nothing" : text;
}

struct Input : ::testing::Test {
    TempDir dir;
    FakePaths paths{dir.path()};
    RecordingShell shell;
    AppState state;
    Sessions sessions;
    FakeInjector injector;
    // Has to stay below the other members: members are initialised in the order of declaration,
    // and make_context() uses shell, state, paths, sessions and injector.
    AppContext ctx = make_context();

    AppContext make_context() {
        AppContext c{shell, state, paths, sessions};
        // The injector is set separately and as a pointer, which lets a test take it away again by
        // setting ctx.injector to null.
        c.injector = &injector;
        return c;
    }

    // The control state's lock is a record lock: nothing is emitted under it.
    void TearDown() override { EXPECT_EQ(shell.calls_under_a_lock(), 0); }

    // The three helpers go through dispatch with raw arguments, so looking up the command and
    // parsing its arguments are tested along with the control state. The message itself sits under
    // the key "event".
    CommandResult send(const Json& event) { return dispatch(ctx, "send_input_event", {{"event", event}}); }
    CommandResult accept(const std::string& id) { return dispatch(ctx, "accept_control", {{"sessionId", id}}); }
    CommandResult reject(const std::string& id) { return dispatch(ctx, "reject_control", {{"sessionId", id}}); }

    static Json mouse(const char* type, double x, double y, int button = 0) { return testing::mouse_message(type, x, y, button); }
    static Json key(const char* type, int key_code, int scan_code) { return testing::key_message(type, key_code, scan_code); }
};

TEST_F(Input, PointerAndKeyMessagesAreRefusedWhileControlIsNotGranted) {
    // The five messages that need a grant. The control messages are left out because they are
    // accepted without one: a grant sent as a message succeeds further down while control is
    // withdrawn.
    const Json actions[] = {mouse("mouse_move", 5, 5), mouse("mouse_down", 5, 5), mouse("mouse_up", 5, 5),
                            key("key_press", 65, 30), key("key_release", 65, 30)};
    // Runs all five actions against the current state. An ASSERT in a lambda leaves the lambda but
    // not the test, so after a failure here the later stages still run.
    auto expect_all_refused = [&](const std::string& when) {
        for (const Json& action : actions) {
            auto result = send(action);
            ASSERT_FALSE(result) << when << ": " << action.dump();
            EXPECT_EQ(result.error(), "反控未授权") << when << ": " << action.dump();
        }
        // Reads are counted as well as injections, because a move asks for the pointer's position
        // before it injects anything. Zero reads show that the refusal comes before the desktop is
        // touched at all.
        EXPECT_EQ(injector.reads, 0) << when;
        EXPECT_EQ(describe(injector.injected), "nothing") << when;
    };

    expect_all_refused("at start");
    EXPECT_TRUE(shell.events().empty()) << "a refusal emits nothing";
    EXPECT_EQ(sessions.control.current_session(), "");
    EXPECT_FALSE(sessions.control.control_granted());

    // A grant needs no earlier request: accept_control on a fresh state is enough to let the same
    // five actions through.
    ASSERT_TRUE(accept("s1"));
    for (const Json& action : actions) {
        auto result = send(action);
        ASSERT_TRUE(result) << action.dump() << ": " << result.error();
        EXPECT_EQ(result.value(), nullptr);
    }
    EXPECT_EQ(sessions.control.current_session(), "s1") << "pointer and key messages change no state";
    EXPECT_TRUE(sessions.control.control_granted());

    ASSERT_TRUE(reject("s1"));
    // The granted round left a read and several records behind. Without this reset the zero checks
    // in expect_all_refused would fail on them.
    injector.reads = 0;
    injector.injected.clear();
    expect_all_refused("after reject_control");
    // Control can be withdrawn in two ways, by the reject_control command and by a control_deny
    // message. Granting again first makes sure that the deny is what closes the gate here.
    ASSERT_TRUE(send({{"type", "control_grant"}, {"session_id", "g"}}));
    ASSERT_TRUE(send({{"type", "control_deny"}, {"session_id", "g"}}));
    expect_all_refused("after a control_deny message");
}

TEST_F(Input, EveryTransitionOfTheControlState) {
    // One command and everything it must leave behind: the session, the grant and the event. The
    // steps form a chain, each starting from the state the one before left, so a row cannot be
    // moved or removed alone. The deny for "x", for example, expects session "d" only because the
    // row above it granted "d".
    struct Step {
        const char* command;
        Json args;
        const char* session_after;
        bool granted_after;
        const char* event;
        // A Json value and not text, because a denial by message carries null while the other
        // events carry an id.
        Json payload;
    };
    // Builds the whole argument object, "event" key included, since the steps call dispatch
    // directly and not through send().
    auto message = [](const char* type, const char* id) { return Json{{"event", {{"type", type}, {"session_id", id}}}}; };
    const Step steps[] = {
        {"send_input_event", message("control_request", "a"), "a", false, "control-request", "a"},
        {"accept_control", {{"sessionId", "b"}}, "b", true, "control-granted", "b"},
        // a request after a grant withdraws it and makes its id current
        {"send_input_event", message("control_request", "c"), "c", false, "control-request", "c"},
        {"send_input_event", message("control_grant", "d"), "d", true, "control-granted", "d"},
        // a deny message keeps the session and reports null, not its id
        {"send_input_event", message("control_deny", "x"), "d", false, "control-denied", nullptr},
        {"accept_control", {{"sessionId", "any text at all"}}, "any text at all", true, "control-granted", "any text at all"},
        // reject_control with another id still withdraws; the session stays
        {"reject_control", {{"sessionId", "other"}}, "any text at all", false, "control-denied", "other"},
        {"reject_control", {{"sessionId", "again"}}, "any text at all", false, "control-denied", "again"},
        {"send_input_event", message("control_grant", "e"), "e", true, "control-granted", "e"},
        {"send_input_event", message("control_grant", "f"), "f", true, "control-granted", "f"},
        {"send_input_event", message("control_deny", "f"), "f", false, "control-denied", nullptr},
        {"send_input_event", message("control_deny", "f"), "f", false, "control-denied", nullptr},
    };
    for (const auto& step : steps) {
        std::string label = std::string(step.command) + " " + step.args.dump();
        // Counted before the command, to show that each step emits exactly one event. That holds
        // even when nothing changes, as with the second of two denials in a row.
        size_t before = shell.events().size();
        auto result = dispatch(ctx, step.command, step.args);
        ASSERT_TRUE(result) << label << ": " << result.error();
        EXPECT_EQ(result.value(), nullptr) << label;
        EXPECT_EQ(sessions.control.current_session(), step.session_after) << label;
        EXPECT_EQ(sessions.control.control_granted(), step.granted_after) << label;
        auto events = shell.events();
        // Must be an ASSERT: with no new event, back() would be the event of the previous step, or
        // would read from an empty list on the first.
        ASSERT_EQ(events.size(), before + 1) << label;
        EXPECT_EQ(events.back().name, step.event) << label;
        EXPECT_EQ(events.back().payload, step.payload) << label;
    }
    // Requests, grants and denials stay within the control state and never reach the injector.
    EXPECT_EQ(injector.reads, 0);
    EXPECT_TRUE(injector.injected.empty());
}

TEST_F(Input, ArgumentsThatDoNotParseChangeNothing) {
    // Starting from a grant makes a wrongly accepted command visible: a denial would clear the
    // grant, and a request would replace "kept" as well. The events are counted after this call
    // because it emits one itself.
    ASSERT_TRUE(accept("kept"));
    size_t events = shell.events().size();
    struct Case {
        const char* command;
        Json args;
        const char* error;
    };
    // Error texts are compared whole, so their wording is part of what is fixed here. The limits
    // are tried one step outside: button 256 where a byte ends at 255, and an id of 129 bytes
    // where 128 are allowed. The two spellings are not interchangeable: commands take sessionId,
    // messages carry session_id.
    const Case cases[] = {
        {"send_input_event", {{"event", {{"type", "control_request"}, {"session_id", 5}}}},
         "invalid args `event` for command `send_input_event`: invalid type: integer `5`, expected a string"},
        {"send_input_event", {{"event", {{"type", "control_deny"}}}},
         "invalid args `event` for command `send_input_event`: missing field `session_id`"},
        {"send_input_event", {{"event", {{"type", "mouse_down"}, {"x", 1}, {"y", 2}, {"button", 256}}}},
         "invalid args `event` for command `send_input_event`: invalid value: integer `256`, expected u8"},
        {"send_input_event", {{"event", {{"type", "MouseMove"}, {"x", 1}, {"y", 2}}}},
         "invalid args `event` for command `send_input_event`: unknown variant `MouseMove`, expected one of "
         "`control_request`, `control_grant`, `control_deny`, `mouse_move`, `mouse_down`, `mouse_up`, `key_press`, "
         "`key_release`"},
        {"send_input_event", {{"evt", {{"type", "control_deny"}, {"session_id", "x"}}}},
         "command send_input_event missing required key event"},
        {"accept_control", {{"session_id", "s"}}, "command accept_control missing required key sessionId"},
        {"reject_control", {{"sessionId", 7}},
         "invalid args `sessionId` for command `reject_control`: invalid type: integer `7`, expected a string"},
        {"accept_control", {{"sessionId", std::string(129, 'a')}},
         "invalid args `sessionId` for command `accept_control`: `sessionId` longer than 128 bytes"},
        {"reject_control", {{"sessionId", std::string(10'000'000, 'a')}},
         "invalid args `sessionId` for command `reject_control`: `sessionId` longer than 128 bytes"},
    };
    for (const auto& c : cases) {
        auto result = dispatch(ctx, c.command, c.args);
        ASSERT_FALSE(result) << c.args.dump();
        EXPECT_EQ(result.error(), c.error);
    }
    // Checked once after the loop, which is enough because any change made by one of the cases
    // would still show here.
    EXPECT_EQ(sessions.control.current_session(), "kept");
    EXPECT_TRUE(sessions.control.control_granted());
    EXPECT_EQ(shell.events().size(), events);
    EXPECT_TRUE(injector.injected.empty());
}

// Moves and button messages treat fractions differently. A move becomes a relative step, rounded
// to the nearest whole number with halves away from zero; a press or release first places the
// pointer at the position cut toward zero. So x = 10.9 gives a step of -89 from column 100, but a
// placement at column 10.
TEST_F(Input, PointerAndKeyActionsAsReplayed) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* label;
        Json message;
        // In the order of injection. For a button message the placement must precede the button
        // record, or the click would land where the pointer was before.
        std::vector<Injected> expected;
    };
    // Flags as the SendInput records carry them: 0x0001 move, 0x0002/0x0004 left down/up,
    // 0x0008/0x0010 right down/up; keys 0x0008 by scan code, 0x0002 key up, never 0x0001
    // (extended).
    const Case cases[] = {
        {"move by less than half a pixel", mouse("mouse_move", 100.4, 99.6), {}},
        {"move to the pointer's own position", mouse("mouse_move", 100, 100), {}},
        {"half a pixel right rounds away from zero", mouse("mouse_move", 102.5, 100),
         {PointerRecord{3, 0, 0x0001}}},
        {"half a pixel left rounds away from zero", mouse("mouse_move", 97.5, 100),
         {PointerRecord{-3, 0, 0x0001}}},
        {"move aims at the nearest column", mouse("mouse_move", 10.9, 100.5),
         {PointerRecord{-89, 1, 0x0001}}},
        {"move beyond the 32-bit range", mouse("mouse_move", 1e12, -1e12),
         {PointerRecord{kMax, kMin, 0x0001}}},
        {"move to NaN", mouse("mouse_move", nan, nan), {}},
        {"left press places at the truncated position first", mouse("mouse_down", 10.9, 20.2, 0),
         {Placement{10, 20}, PointerRecord{0, 0, 0x0002}}},
        {"negative positions truncate toward zero", mouse("mouse_up", -10.9, -0.5, 0),
         {Placement{-10, 0}, PointerRecord{0, 0, 0x0004}}},
        {"right press", mouse("mouse_down", 3, 4, 1), {Placement{3, 4}, PointerRecord{0, 0, 0x0008}}},
        {"right release", mouse("mouse_up", 3, 4, 1), {Placement{3, 4}, PointerRecord{0, 0, 0x0010}}},
        {"press far outside the desktop", mouse("mouse_down", 1e12, -1e12, 0),
         {Placement{kMax, kMin}, PointerRecord{0, 0, 0x0002}}},
        {"press at NaN", mouse("mouse_down", nan, nan, 0), {Placement{0, 0}, PointerRecord{0, 0, 0x0002}}},
        {"button 2 moves and presses nothing", mouse("mouse_down", 7, 8, 2), {Placement{7, 8}}},
        {"button 255 releases nothing", mouse("mouse_up", 7, 8, 255), {Placement{7, 8}}},
        {"key press by scan code, not extended", key("key_press", 65, 30), {KeyRecord{65, 30, 0x0008}}},
        {"key release", key("key_release", 65, 30), {KeyRecord{65, 30, 0x000A}}},
        {"extended scan codes pass unchanged", key("key_press", 38, 0xE048), {KeyRecord{38, 0xE048, 0x0008}}},
    };
    ASSERT_TRUE(accept("s"));
    for (const auto& c : cases) {
        // Expected steps are counted from (100, 100), so the pointer goes back there for each
        // case. The difference is rounded, not the target: 97.5 - 100 = -2.5 gives -3, while
        // rounding 97.5 to 98 first would give -2. A step of 0 in both directions injects nothing,
        // as with 100.4 and 99.6.
        injector.pointer = platform::PointerPosition{100, 100};
        injector.injected.clear();
        auto result = send(c.message);
        ASSERT_TRUE(result) << c.label << ": " << result.error();
        EXPECT_EQ(result.value(), nullptr) << c.label;
        EXPECT_EQ(describe(injector.injected), describe(c.expected)) << c.label;
    }
}

// Once control is granted, a failure to inject is not reported to the caller: the command succeeds
// and nothing is injected. Three causes are tried in turn, an unreadable pointer, an unreachable
// desktop and no injector at all.
TEST_F(Input, InjectionThatCannotHappenStillSucceeds) {
    ASSERT_TRUE(accept("s"));
    const Json actions[] = {mouse("mouse_move", 5, 5), mouse("mouse_down", 5, 5), mouse("mouse_up", 5, 5, 1),
                            key("key_press", 65, 30), key("key_release", 65, 30)};

    injector.pointer.reset();  // the pointer cannot be read: a move injects nothing
    auto moved = send(mouse("mouse_move", 5, 5));
    ASSERT_TRUE(moved) << moved.error();
    // One read shows that the move got as far as asking for the position and then gave up. It
    // would also be 0 if the move had been dropped earlier.
    EXPECT_EQ(injector.reads, 1);
    EXPECT_TRUE(injector.injected.empty());

    // Stays set for all five actions, so presses and keys, which don't depend on reading the
    // pointer, are covered too.
    injector.unreachable = "cannot open X display \":1999\"";
    for (const Json& action : actions) {
        auto result = send(action);
        ASSERT_TRUE(result) << action.dump() << ": " << result.error();
        EXPECT_EQ(result.value(), nullptr);
    }
    EXPECT_TRUE(injector.injected.empty());

    ctx.injector = nullptr;  // a host without an injector
    for (const Json& action : actions) {
        auto result = send(action);
        ASSERT_TRUE(result) << action.dump() << ": " << result.error();
    }
    ASSERT_TRUE(reject("s"));
    // The grant is checked before the injector. In the other order a host without one would answer
    // success even with control withdrawn.
    EXPECT_EQ(send(actions[0]).error(), "反控未授权") << "the grant still rules without an injector";
}

TEST_F(Input, NoLockIsHeldWhileEmittingOrInjectingAndTheStateIsInPlaceFirst) {
    // A shell that looks at the control state from inside every emission; a lock still
    // held there would deadlock this thread.
    struct ProbingShell final : Shell {
        // Has to be set before the first command, because emit_json calls it without a check and
        // an empty std::function throws.
        std::function<void(std::string_view)> probe;
        void emit_json(std::string_view event, std::string_view) override { probe(event); }
        void window(std::string_view, WindowOp) override {}
        void exit(int) override {}
    } probing;
    // A second context over the same state and sessions, with the probing shell in place of the
    // recording one. The probe can therefore look at the fixture's sessions and see what the
    // running command has done to them.
    AppContext c{probing, state, paths, sessions};
    c.injector = &injector;

    std::vector<std::string> seen;
    // Notes the state at the moment of emission. If accept_control emitted before changing the
    // state, the entry would read "control-granted r not granted" and not "control-granted a
    // granted".
    probing.probe = [&](std::string_view event) {
        seen.push_back(std::string(event) + " " + sessions.control.current_session() + " " +
                       (sessions.control.control_granted() ? "granted" : "not granted"));
    };
    injector.on_call = [&] { seen.push_back("inject " + sessions.control.current_session()); };

    // Dispatches on c and not on the fixture's ctx; send(), accept() and reject() would bypass the
    // probing shell.
    auto run = [&](const char* command, const Json& args) {
        auto result = dispatch(c, command, args);
        ASSERT_TRUE(result) << command << ": " << result.error();
    };
    run("send_input_event", {{"event", {{"type", "control_request"}, {"session_id", "r"}}}});
    run("accept_control", {{"sessionId", "a"}});
    run("send_input_event", {{"event", mouse("mouse_move", 1, 2)}});
    run("send_input_event", {{"event", mouse("mouse_down", 1, 2)}});
    run("send_input_event", {{"event", key("key_press", 1, 2)}});
    run("reject_control", {{"sessionId", "z"}});
    run("send_input_event", {{"event", {{"type", "control_grant"}, {"session_id", "g"}}}});
    run("send_input_event", {{"event", {{"type", "control_deny"}, {"session_id", "g"}}}});

    // The five "inject a" entries come from three messages: two from the move, which reads the
    // pointer and then injects a step, two from the press, which places the pointer and then
    // presses, and one from the key. Rejecting "z" still shows session "a", because a rejection
    // withdraws the grant without changing the session.
    const std::vector<std::string> expected = {
        "control-request r not granted", "control-granted a granted", "inject a", "inject a",
        "inject a",  "inject a", "inject a", "control-denied a not granted", "control-granted g granted",
        "control-denied g not granted",
    };
    EXPECT_EQ(seen, expected);
}

}  // namespace
}  // namespace mirabeam
