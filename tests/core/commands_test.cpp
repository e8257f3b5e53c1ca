// The command mechanism: lookup, argument failures before the body, result forms.
#include <gtest/gtest.h>

#include "core/commands.h"
#include "core/app/paths.h"
#include "support/app_harness.h"
#include "support/temp_dir.h"

namespace mirabeam {
namespace {


struct Commands : ::testing::Test, testing::AppHarness {};

TEST_F(Commands, UnknownNamesAreMatchedExactly) {
    for (const char* name : {"get_Config", "get_config ", "GET_CONFIG", "", "get"}) {
        auto result = dispatch(ctx, name);
        ASSERT_FALSE(result) << name;
        EXPECT_EQ(result.error(), "Command " + std::string(name) + " not found");
    }
}

TEST_F(Commands, MissingKeyFailsBeforeTheBodyRuns) {
    auto result = dispatch(ctx, "save_settings", {{"cfg", to_json(AppConfig{})}});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "command save_settings missing required key config");
    EXPECT_TRUE(shell.events().empty());
    EXPECT_FALSE(std::filesystem::exists(config_file(paths)));
}

TEST_F(Commands, TypedArgumentsAreCheckedInOrderThenTheBodyRuns) {
    CommandTable table;
    int runs = 0;
    table.add<std::string, std::uint16_t>("start_cast_manual", {"ip", "port"},
                                          [&](AppContext&, std::string ip, std::uint16_t port) -> CommandResult {
                                              ++runs;
                                              return Json(ip + ":" + std::to_string(port));
                                          });
    struct Case {
        Json args;
        std::string expected;
    };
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
        std::string got = result ? "ok:" + result.value().get<std::string>() : result.error();
        EXPECT_EQ(got, c.expected) << c.args.dump();
        if (result) ++expected_runs;
    }
    EXPECT_EQ(runs, expected_runs);
}

TEST_F(Commands, IsPortableFollowsTheEntriesNextToTheExecutable) {
    EXPECT_EQ(dispatch(ctx, "is_portable").value(), false);
    testing::write_file(*paths.exe_dir / "portable.mode", "");
    EXPECT_EQ(dispatch(ctx, "is_portable").value(), true);
}

TEST_F(Commands, GetConfigReturnsTheRecordInForce) {
    AppConfig config;
    config.oem.brand_color = "#000000";
    state.current_config.set(config);
    EXPECT_EQ(to_compact(dispatch(ctx, "get_config").value()), to_compact(to_json(config)));
}

}  // namespace
}  // namespace mirabeam
