// The command mechanism: lookup, argument failures before the body, optional arguments,
// the caller of a request and answers given later, result forms.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "core/commands.h"
#include "core/paths/paths.h"
#include "support/app_harness.h"
#include "support/temp_dir.h"

namespace mirabeam {
namespace {

// Checks how a command travels from its name and JSON arguments to a result. The table looks the
// name up exactly, converts the arguments in the order of the declared keys, and runs the body
// only when all of them fit. A body either returns its result or gets a request whose answer
// function it may keep and call later. The tests use the built-in commands as well as tables of
// their own, where counters and recorded callers show whether a body ran.
struct Commands : ::testing::Test, testing::AppHarness {};

TEST_F(Commands, UnknownNamesAreMatchedExactly) {
    // Neither letter case nor a trailing blank is forgiven, a prefix such as "get" finds nothing,
    // and the error repeats the name unchanged.
    for (const char* name : {"get_Config", "get_config ", "GET_CONFIG", "", "get"}) {
        auto result = dispatch(ctx, name);
        ASSERT_FALSE(result) << name;
        EXPECT_EQ(result.error(), "Command " + std::string(name) + " not found");
    }
}

TEST_F(Commands, MissingKeyFailsBeforeTheBodyRuns) {
    // The value is a valid record under the wrong key, so only the missing "config" can make this
    // fail. No event and no file show that the body never ran.
    auto result = dispatch(ctx, "save_settings", {{"cfg", to_json(AppConfig{})}});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "command save_settings missing required key config");
    EXPECT_TRUE(shell.events().empty());
    EXPECT_FALSE(std::filesystem::exists(config_file(paths)));
}

TEST_F(Commands, TypedArgumentsAreCheckedInOrderThenTheBodyRuns) {
    CommandTable table;
    int runs = 0;
    // Types and keys pair up by position: "ip" is read as a string and "port" as a 16-bit number,
    // then both are passed to the body in that order.
    table.add<std::string, std::uint16_t>("start_cast_manual", {"ip", "port"},
                                          [&](AppContext&, std::string ip, std::uint16_t port) -> CommandResult {
                                              ++runs;
                                              return Json(ip + ":" + std::to_string(port));
                                          });
    struct Case {
        Json args;
        std::string expected;
    };
    // Extra keys are ignored, 65535 is the last port that fits and 70000 is refused instead of
    // being cut down to 16 bits. An empty array has no keys at all, so it fails on the first one,
    // "ip".
    const Case cases[] = {
        {{{"ip", "10.0.0.2"}, {"port", 20000}, {"extra", true}}, "ok:10.0.0.2:20000"},
        {{{"ip", "h"}, {"port", 65535}}, "ok:h:65535"},
        {{{"ip", "h"}, {"port", 70000}},
         "invalid args `port` for command `start_cast_manual`: invalid value: integer `70000`, expected u16"},
        {{{"ip", "h"}, {"port", -1}},
         "invalid args `port` for command `start_cast_manual`: invalid value: integer `-1`, expected u16"},
        {{{"ip", "h"}, {"port", 1.5}},
         "invalid args `port` for command `start_cast_manual`: invalid type: floating point `1.5`, expected u16"},
        {{{"ip", 5}, {"port", 1}},
         "invalid args `ip` for command `start_cast_manual`: invalid type: integer `5`, expected a string"},
        {{{"port", 1}}, "command start_cast_manual missing required key ip"},
        {{{"ip", "h"}}, "command start_cast_manual missing required key port"},
        {Json::array(), "command start_cast_manual missing required key ip"},
    };
    int expected_runs = 0;
    for (const auto& c : cases) {
        auto result = table.dispatch(ctx, "start_cast_manual", c.args);
        // The "ok:" prefix puts success and failure into one text, so a single comparison covers
        // both and an error can never pass for a value.
        std::string got = result ? "ok:" + result.value().get<std::string>() : result.error();
        EXPECT_EQ(got, c.expected) << c.args.dump();
        if (result) ++expected_runs;
    }
    // The body must have run once for each success and not once for a refused row.
    EXPECT_EQ(runs, expected_runs);
}

TEST_F(Commands, OptionalArgumentsMayBeLeftOutOrNullAndAreCheckedWhenGiven) {
    CommandTable table;
    // std::optional marks an argument that may be absent. Absent and null both reach the body as
    // an empty optional, which it reports as "default", distinct from an explicit false, reported
    // as "off".
    table.add<std::optional<bool>, std::string>(
        "window.fullscreen", {"fullscreen", "label"},
        [](AppContext&, std::optional<bool> fullscreen, std::string label) -> CommandResult {
            return Json(label + ":" + (fullscreen ? (*fullscreen ? "on" : "off") : "default"));
        });
    struct Case {
        Json args;
        std::string expected;
    };
    // The number 0 and the text "yes" are refused: a given value must be a real boolean, with no
    // conversion from something similar.
    const Case cases[] = {
        {{{"label", "main"}}, "ok:main:default"},
        {{{"fullscreen", nullptr}, {"label", "main"}}, "ok:main:default"},
        {{{"fullscreen", true}, {"label", "main"}}, "ok:main:on"},
        {{{"fullscreen", false}, {"label", "receiver"}}, "ok:receiver:off"},
        {{{"fullscreen", "yes"}, {"label", "main"}},
         "invalid args `fullscreen` for command `window.fullscreen`: invalid type: string \"yes\", expected a boolean"},
        {{{"fullscreen", 0}, {"label", "main"}},
         "invalid args `fullscreen` for command `window.fullscreen`: invalid type: integer `0`, expected a boolean"},
        // Left out or not, an optional argument does not excuse a required one after it;
        // a bad optional one fails first, in key order.
        {Json::object(), "command window.fullscreen missing required key label"},
        {{{"fullscreen", true}}, "command window.fullscreen missing required key label"},
        {{{"fullscreen", Json::array()}, {"label", "main"}},
         "invalid args `fullscreen` for command `window.fullscreen`: invalid type: a sequence, expected a boolean"},
        {{{"label", 1}}, "invalid args `label` for command `window.fullscreen`: invalid type: integer `1`, expected a string"},
    };
    for (const auto& c : cases) {
        auto result = table.dispatch(ctx, "window.fullscreen", c.args);
        std::string got = result ? "ok:" + result.value().get<std::string>() : result.error();
        EXPECT_EQ(got, c.expected) << c.args.dump();
    }
}

TEST_F(Commands, ARequestCarriesItsCallerAndMayBeAnsweredLater) {
    // The desktop shell's arrangement: the core's commands plus entries of its own.
    CommandTable table = command_table();
    // Filled by the body, so their sizes also tell how often it ran.
    std::vector<std::string> callers;
    // Keeps each answer function after the body has returned, which lets the test decide when the
    // answer arrives.
    std::vector<std::function<void(CommandResult)>> waiting;
    table.add_with_request<std::string>("updater.check", {"channel"},
                                        [&](AppContext&, const Request& request, std::string) {
                                            callers.push_back(request.caller);
                                            waiting.push_back(request.answer);
                                        });
    // The table above is a copy, so the entry added to it must not show up among the core's
    // commands.
    EXPECT_FALSE(command_table().contains("updater.check"));
    EXPECT_TRUE(table.contains("get_config"));

    std::vector<std::pair<std::string, std::string>> answers;  // caller, answer
    auto from = [&](std::string caller) {
        // The caller's name is captured by value because the answer function outlives this call;
        // the list of answers is captured by reference, so all requests report into the same one.
        return Request{caller, [&answers, caller](CommandResult result) {
                           answers.emplace_back(caller, result ? "ok:" + to_compact(result.value()) : result.error());
                       }};
    };
    using Answers = std::vector<std::pair<std::string, std::string>>;

    table.dispatch(ctx, from("receiver"), "updater.check", {{"channel", "stable"}});
    EXPECT_EQ(callers, std::vector<std::string>{"receiver"});
    // The body has run but kept the answer, so nothing may have arrived yet.
    EXPECT_TRUE(answers.empty());
    // Answering now, after dispatch has returned, must still reach the caller that asked.
    waiting.at(0)(Json("1.2.0"));
    EXPECT_EQ(answers, (Answers{{"receiver", "ok:\"1.2.0\""}}));

    // Argument failures, ordinary commands and unknown names are answered at once.
    answers.clear();
    table.dispatch(ctx, from("main"), "updater.check", {{"channel", 2}});
    table.dispatch(ctx, from("main"), "is_portable", Json::object());
    // The misspelled name is intended: an unknown command is reported through the answer function
    // too, under the right caller.
    table.dispatch(ctx, from("main"), "updater.chek", Json::object());
    EXPECT_EQ(answers, (Answers{{"main", "invalid args `channel` for command `updater.check`: invalid type: integer `2`, "
                                         "expected a string"},
                                {"main", "ok:false"},
                                {"main", "Command updater.chek not found"}}));
    // Still one entry from the first request: the bad channel was refused before the body could
    // record its caller.
    EXPECT_EQ(callers.size(), 1u);

    // A caller that takes the answer as the call returns gets a failure instead of a
    // wait, and the answer that comes after it has gone harms nothing.
    auto now = table.dispatch(ctx, "updater.check", {{"channel", "beta"}});
    ASSERT_FALSE(now);
    EXPECT_EQ(now.error(), "command updater.check answers later, which this caller cannot wait for");
    // The body did run in this form as well, with an empty caller name, since this way of calling
    // names none.
    EXPECT_EQ(callers.back(), "");
    waiting.back()(Json(nullptr));
}

TEST_F(Commands, IsPortableFollowsTheEntriesNextToTheExecutable) {
    EXPECT_EQ(dispatch(ctx, "is_portable").value(), false);
    // The file is empty: its presence counts, not its content. The answer changes between two
    // calls, so the check is made on each call and not remembered.
    testing::write_file(*paths.exe_dir / "portable.mode", "");
    EXPECT_EQ(dispatch(ctx, "is_portable").value(), true);
}

TEST_F(Commands, GetConfigReturnsTheRecordInForce) {
    AppConfig config;
    config.oem.brand_color = "#000000";
    // Sets only the record in memory and writes no file, so the colour in the answer can come from
    // nowhere else.
    state.current_config.set(config);
    EXPECT_EQ(to_compact(dispatch(ctx, "get_config").value()), to_compact(to_json(config)));
}

}  // namespace
}  // namespace mirabeam
