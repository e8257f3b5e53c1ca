// The configuration record, its file and the three configuration commands.
#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <filesystem>
#include <optional>

#include "base/json.h"
#include "core/commands.h"
#include "core/app/config.h"
#include "platform/files.h"
#include "support/app_harness.h"
#include "support/temp_dir.h"

namespace mirabeam {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::write_file;

// Checks the configuration record on its way from JSON text through its file to the commands that
// read and save it. The default texts are the baseline: edited() derives variants with one change
// for the reading table, and the fixture tests write such texts into a temporary directory.
// Reading is all or nothing, so one broken rule gives the defaults for the whole record and leaves
// the file untouched. Saving checks the argument, puts the record in force and writes the file;
// the events follow only when the write succeeds.
const char* const kDefaultFile = R"({
  "general": {
    "locale": "zh-CN",
    "theme": "dark",
    "auto_start": false,
    "hotkey_start": "Ctrl+Shift+C",
    "hotkey_stop": "Ctrl+Shift+X"
  },
  "cast": {
    "quality": "auto",
    "fps": 30,
    "bitrate": 0,
    "jitter_buffer_ms": 50,
    "resolution": "1080p"
  },
  "vrn": {
    "enabled": false,
    "manual_ips": []
  },
  "oem": {
    "brand_name": "光影匣 Mirabeam",
    "brand_logo_path": "",
    "brand_color": "#22D3EE"
  }
})";

// The adjacent literals join into one line without breaks. It holds the same fields in the same
// order as kDefaultFile, so a changed default or a new field has to go into both.
const char* const kDefaultCompact =
    R"({"general":{"locale":"zh-CN","theme":"dark","auto_start":false,"hotkey_start":"Ctrl+Shift+C","hotkey_stop":"Ctrl+Shift+X"},)"
    R"("cast":{"quality":"auto","fps":30,"bitrate":0,"jitter_buffer_ms":50,"resolution":"1080p"},)"
    R"("vrn":{"enabled":false,"manual_ips":[]},"oem":{"brand_name":"光影匣 Mirabeam","brand_logo_path":"","brand_color":"#22D3EE"}})";

// A valid file with one replacement applied to the default text.
std::string edited(const std::string& from, const std::string& to) {
    std::string text = kDefaultFile;
    auto at = text.find(from);
    // Only the first match is replaced, so `from` must be long enough to hit the intended place.
    // When nothing matches, this check names the text before the replace below throws
    // std::out_of_range.
    EXPECT_NE(at, std::string::npos) << from;
    return text.replace(at, from.size(), to);
}

// GoogleTest builds a new object for each test, so the harness members used below, such as the
// shell, the state and the directory, start anew each time.
struct Fixture : ::testing::Test, testing::AppHarness {
    fs::path file() const { return config_file(paths); }
};

// Compares both forms byte for byte, so key order, indentation and the spelling of empty lists are
// part of the contract and not just the values.
TEST(ConfigFormat, DefaultsWriteTheDocumentedFileAndCompactForm) {
    EXPECT_EQ(config_file_text(AppConfig{}), kDefaultFile);
    EXPECT_EQ(to_compact(to_json(AppConfig{})), kDefaultCompact);
}

TEST(ConfigFormat, NonEmptyListGetsOneElementPerLine) {
    AppConfig config;
    config.vrn.manual_ips = {"10.0.0.2", "host.lan"};
    // The pattern includes the indentation: four blanks before the key, six before each element.
    // An empty list stays on one line as [], as kDefaultFile shows.
    EXPECT_NE(config_file_text(config).find("    \"manual_ips\": [\n      \"10.0.0.2\",\n      \"host.lan\"\n    ]"),
              std::string::npos);
}

TEST(ConfigFormat, WrittenFileReadsBackEqual) {
    AppConfig config;
    config.general.locale = "en";
    // The largest 32-bit value, 2^32 - 1, must survive the trip without turning negative or into a
    // float.
    config.cast.fps = 4294967295u;
    // Quote, backslash and line break need escaping on the way out and unescaping on the way back.
    config.vrn.manual_ips = {"a", "\"quoted\" \\ \n"};
    config.oem.brand_name = "ブランド";
    auto back = parse_app_config(config_file_text(config));
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(back.value(), config);
}

struct ReadingCase {
    const char* name;
    std::string text;
    bool valid;
};

// Order is free and unknown keys are skipped, but each known key must appear exactly once and with
// its exact type. The rows break one rule at a time where they can, so a failure points at that
// rule.
TEST(ConfigReading, RulesForTheWholeRecord) {
    // Empty hotkeys and the short colour "#fff" are accepted here: reading checks the shape and
    // the types, not whether a value makes sense.
    const std::string reordered =
        R"({"oem":{"brand_color":"#fff","brand_logo_path":"","brand_name":"x"},"vrn":{"manual_ips":["1.2.3.4"],"enabled":true},)"
        R"("cast":{"resolution":"4k","jitter_buffer_ms":0,"bitrate":1,"fps":60,"quality":"high"},)"
        R"("general":{"hotkey_stop":"","hotkey_start":"","auto_start":true,"theme":"light","locale":"en"}})";
    // The counter rows bracket the range: 4294967295 passes, 4294967296 and -1 fail. 30.0 and 3e1
    // fail as well, although their value is whole, because the notation makes them floating point.
    // The doubled section is inserted by replacing zero characters at offset 1, right after the
    // opening brace.
    const ReadingCase cases[] = {
        {"default file", kDefaultFile, true},
        {"keys in any order", reordered, true},
        {"unknown keys skipped", edited("\"fps\": 30,", "\"fps\": 30, \"extra\": {\"deep\": [1]},"), true},
        {"unknown section skipped", edited("\"vrn\": {", "\"more\": 1, \"vrn\": {"), true},
        {"trailing white space", std::string(kDefaultFile) + " \n\t\r\n", true},
        {"largest counter", edited("\"fps\": 30", "\"fps\": 4294967295"), true},
        {"missing section", R"({"general":{},"cast":{},"vrn":{}})", false},
        {"missing key", edited("    \"bitrate\": 0,\n", ""), false},
        {"doubled key", edited("\"fps\": 30,", "\"fps\": 30, \"fps\": 30,"), false},
        {"doubled section", std::string(kDefaultFile).replace(1, 0, "\"oem\": {},"), false},
        {"fractional fps", edited("\"fps\": 30", "\"fps\": 30.5"), false},
        {"whole float fps", edited("\"fps\": 30", "\"fps\": 30.0"), false},
        {"exponent fps", edited("\"fps\": 30", "\"fps\": 3e1"), false},
        {"negative fps", edited("\"fps\": 30", "\"fps\": -1"), false},
        {"fps above u32", edited("\"fps\": 30", "\"fps\": 4294967296"), false},
        {"fps as text", edited("\"fps\": 30", "\"fps\": \"30\""), false},
        {"fps null", edited("\"fps\": 30", "\"fps\": null"), false},
        {"locale not text", edited("\"zh-CN\"", "5"), false},
        {"boolean as text", edited("\"auto_start\": false", "\"auto_start\": \"false\""), false},
        {"list of numbers", edited("\"manual_ips\": []", "\"manual_ips\": [1]"), false},
        {"list as text", edited("\"manual_ips\": []", "\"manual_ips\": \"\""), false},
        {"section not an object", edited("\"vrn\": {\n    \"enabled\": false,\n    \"manual_ips\": []\n  }", "\"vrn\": []"),
         false},
        {"trailing text", std::string(kDefaultFile) + "x", false},
        {"second value", std::string(kDefaultFile) + "{}", false},
        {"invalid UTF-8", edited("光影匣", "\xff\xfe"), false},
        {"empty", "", false},
        {"not an object", "[]", false},
    };
    for (const auto& c : cases) {
        auto parsed = parse_app_config(c.text);
        // error() is asked for only after a failure; the text then shows why a row that should be
        // valid was refused.
        EXPECT_EQ(parsed.ok(), c.valid) << c.name << (parsed ? "" : ": " + parsed.error());
    }
}

// "monitor" is written after "resolution" only when it is not 0, so the files and commands
// of a single-monitor setup keep their form; a missing one reads as 0.
TEST(ConfigMonitor, WrittenOnlyWhenNotZeroAndReadLikeTheOtherCounters) {
    AppConfig second;
    second.cast.monitor = 1;
    EXPECT_EQ(config_file_text(second), edited("\"resolution\": \"1080p\"", "\"resolution\": \"1080p\",\n    \"monitor\": 1"));
    EXPECT_NE(to_compact(to_json(second)).find(R"("resolution":"1080p","monitor":1},"vrn")"), std::string::npos);

    const auto with_monitor = [](const std::string& value) {
        return edited("\"resolution\": \"1080p\"", "\"resolution\": \"1080p\", \"monitor\": " + value);
    };
    const struct {
        const char* name;
        std::string text;
        std::optional<std::uint32_t> monitor;  // nullopt: the record is invalid
    } cases[] = {
        {"missing", kDefaultFile, 0},
        {"written file", config_file_text(second), 1},
        {"zero given", with_monitor("0"), 0},
        {"largest", with_monitor("4294967295"), 4294967295u},
        {"first key of the section", edited("\"quality\"", "\"monitor\": 2, \"quality\""), 2},
        {"negative", with_monitor("-1"), std::nullopt},
        {"fractional", with_monitor("1.5"), std::nullopt},
        {"whole float", with_monitor("1.0"), std::nullopt},
        {"above u32", with_monitor("4294967296"), std::nullopt},
        {"text", with_monitor("\"1\""), std::nullopt},
        {"null", with_monitor("null"), std::nullopt},
        {"doubled", with_monitor("1, \"monitor\": 1"), std::nullopt},
    };
    for (const auto& c : cases) {
        auto parsed = parse_app_config(c.text);
        ASSERT_EQ(parsed.ok(), c.monitor.has_value()) << c.name << (parsed ? "" : ": " + parsed.error());
        if (parsed) {
            EXPECT_EQ(parsed.value().cast.monitor, *c.monitor) << c.name;
        }
    }
}

// "manual_split_frames" likewise: written only when true, missing means false.
TEST(ConfigManualSplitFrames, WrittenOnlyWhenTrue) {
    AppConfig split;
    split.cast.manual_split_frames = true;
    EXPECT_EQ(config_file_text(split),
              edited("\"resolution\": \"1080p\"", "\"resolution\": \"1080p\",\n    \"manual_split_frames\": true"));
    EXPECT_EQ(config_file_text(AppConfig{}), kDefaultFile);
    auto read = parse_app_config(config_file_text(split));
    ASSERT_TRUE(read) << read.error();
    EXPECT_TRUE(read.value().cast.manual_split_frames);
    EXPECT_FALSE(parse_app_config(edited("\"resolution\": \"1080p\"", "\"resolution\": \"1080p\", \"manual_split_frames\": 1")));
}

// Builds arrays only, with `inner` in the innermost one: nested(2, "1") gives [[1]]. Without
// `inner` the innermost array is empty and still counts as a level.
std::string nested(std::size_t levels, std::string_view inner = "") {
    return std::string(levels, '[') + std::string(inner) + std::string(levels, ']');
}

// The bounds every JSON reader checks before parsing: size, NUL bytes and nesting depth.
TEST(JsonReaders, BoundsHoldForThePlainAndTheStrictReader) {
    using namespace std::string_literals;
    struct Case {
        const char* name;
        std::string text;
        std::size_t cap;
        const char* error;  // nullptr: accepted
    };
    // The rows sit on the limits: 64 arrays around one object make 65 levels, one array around two
    // siblings of 63 makes 64, and 1 + 1022 + 1 bytes make exactly 1024. The row with 100 000
    // levels also lacks its closing brace, yet must report the depth, which shows that the bounds
    // come before parsing. The s suffix keeps the NUL bytes, where a plain literal would end at
    // the first one.
    const Case cases[] = {
        {"64 levels", nested(64), 1024, nullptr},
        {"65 levels", nested(65), 1024, "nested deeper than 64 levels"},
        {"65 levels of objects", std::string(64, '[') + "{\"a\":1}" + std::string(64, ']'), 1024,
         "nested deeper than 64 levels"},
        {"brackets inside a string do not count", nested(64, R"("[[[[{{\"[")"), 1024, nullptr},
        {"siblings do not add up", "[" + nested(63) + "," + nested(63) + "]", 1024, nullptr},
        {"100 000 levels", R"({"general": )" + nested(100000), 1 << 20, "nested deeper than 64 levels"},
        {"NUL inside a string", "[\"a\0b\"]"s, 1024, "a NUL byte at offset 3"},
        {"NUL between tokens", "[1,\0 2]"s, 1024, "a NUL byte at offset 3"},
        {"NUL after the value", "{}\0junk"s, 1024, "a NUL byte at offset 2"},
        {"NUL alone", "\0"s, 1024, "a NUL byte at offset 0"},
        {"at the cap", "[" + std::string(1022, ' ') + "]", 1024, nullptr},
        {"one byte over the cap", "[" + std::string(1023, ' ') + "]", 1024, "larger than 1024 bytes"},
    };
    for (const auto& c : cases) {
        // Both readers face the same rows, so their bounds cannot drift apart. The list compiles
        // only while the two functions have the same signature.
        for (auto reader : {&parse_json, &parse_json_strict}) {
            auto parsed = reader(c.text, c.cap);
            if (!c.error) {
                EXPECT_TRUE(parsed) << c.name << ": " << (parsed ? "" : parsed.error());
            } else {
                ASSERT_FALSE(parsed) << c.name;
                EXPECT_EQ(parsed.error(), c.error) << c.name;
            }
        }
        // The bounds check alone must agree with the readers. That works because each accepted row
        // is also well-formed JSON, so no row fails for a reason other than a bound.
        EXPECT_EQ(check_json_bounds(c.text, c.cap).ok(), c.error == nullptr) << c.name;
    }
    // Ordinary faults keep the parser's own text; only white space may follow a value.
    auto trailing = parse_json("{} x", 1024);
    ASSERT_FALSE(trailing);
    EXPECT_NE(trailing.error().find("parse error"), std::string::npos) << trailing.error();
    // Doubled keys are where the two readers part: the plain one takes them, the strict one
    // refuses them.
    EXPECT_TRUE(parse_json("{\"a\":1,\"a\":2}", 1024));
    EXPECT_FALSE(parse_json_strict("{\"a\":1,\"a\":2}", 1024));
}

// A damaged file counts as invalid: the defaults apply and the file is kept as it is.
TEST_F(Fixture, FileBreakingTheReadersBoundsGivesDefaultsAndIsLeftAlone) {
    using namespace std::string_literals;
    constexpr std::size_t cap = 1024 * 1024;
    std::string at_cap = kDefaultFile;
    // Blanks may follow a value, so this text is valid at exactly 1 MiB. The single blank added in
    // the last damaged row is then the only reason for its refusal.
    at_cap += std::string(cap - at_cap.size(), ' ');
    const std::pair<const char*, std::string> damaged[] = {
        {"deep value", R"({"general": )" + nested(100000)},
        {"NUL and junk after a valid file", std::string(kDefaultFile) + "\0junk"s},
        {"one byte over the cap", at_cap + " "},
    };
    for (const auto& [name, text] : damaged) {
        write_file(file(), text);
        EXPECT_EQ(load_config(paths), AppConfig{}) << name;
        EXPECT_EQ(read_file(file()), text) << name;
    }

    // A record that differs from the defaults is needed here: had the file at the cap been
    // refused, the defaults would come back and the comparison would fail.
    AppConfig light;
    light.general.theme = "light";
    std::string light_at_cap = config_file_text(light);
    light_at_cap += std::string(cap - light_at_cap.size(), '\n');
    write_file(file(), light_at_cap);
    EXPECT_EQ(load_config(paths), light);
}

// Asking for the settings prepares the directory but writes no file; a file appears only with a
// save.
TEST_F(Fixture, NoFileGivesDefaultsCreatesTheDirectoryButNoFile) {
    auto settings = dispatch(ctx, "get_settings");
    ASSERT_TRUE(settings);
    EXPECT_EQ(to_compact(settings.value()), kDefaultCompact);
    EXPECT_TRUE(fs::is_directory(dir / "roaming" / "com.velmora.mirabeam"));
    EXPECT_FALSE(fs::exists(file()));
}

TEST_F(Fixture, IncompleteFileGivesDefaultsForEveryFieldAndIsLeftAlone) {
    // Only the "oem" section is absent. Values such as locale "en" and fps 15 differ from the
    // defaults, so a reader that merged the fields it found would fail the comparison below.
    std::string partial = R"({"general":{"locale":"en","theme":"light","auto_start":true,"hotkey_start":"A","hotkey_stop":"B"},
        "cast":{"quality":"low","fps":15,"bitrate":0,"jitter_buffer_ms":0,"resolution":"720p"},"vrn":{"enabled":true,"manual_ips":[]}})";
    write_file(file(), partial);
    EXPECT_EQ(load_config(paths), AppConfig{});
    EXPECT_EQ(read_file(file()), partial);
}

TEST_F(Fixture, ExtraKeyLoadsAndIsGoneAfterTheNextSave) {
    write_file(file(), edited("\"theme\": \"dark\"", "\"theme\": \"light\", \"unknown\": 1"));
    AppConfig loaded = load_config(paths);
    EXPECT_EQ(loaded.general.theme, "light");
    // The loaded record has no place for unknown keys, so writing it back drops them.
    ASSERT_TRUE(dispatch(ctx, "save_settings", {{"config", to_json(loaded)}}));
    EXPECT_EQ(read_file(file()).find("unknown"), std::string::npos);
}

TEST_F(Fixture, SaveStoresAppliesAndAnnouncesInOrder) {
    // Must be set before the save: without a tray no menu is built, and the tray checks at the end
    // would have nothing to look at.
    shell.has_tray = true;
    AppConfig config;
    // The capital D separates the two uses of the theme: the event carries the text as saved,
    // while the shell is told false, meaning not dark.
    config.general.theme = "Dark";
    config.general.locale = "en";
    config.cast.fps = 45;

    auto saved = dispatch(ctx, "save_settings", {{"config", to_json(config)}});
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_TRUE(saved.value().is_null());

    EXPECT_EQ(state.current_config.get(), config);
    EXPECT_EQ(read_file(file()), config_file_text(config));
    EXPECT_EQ(shell.themes, std::vector<bool>{false});  // only exactly "dark" is dark

    auto events = shell.events();
    // Stops on a wrong count, since the lines below index both events.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].name, "theme-changed");
    EXPECT_EQ(events[0].payload, "Dark");
    EXPECT_EQ(events[1].name, "settings-saved");
    EXPECT_EQ(to_compact(events[1].payload), to_compact(to_json(config)));

    // The English tooltip can come only from locale "en" in the saved record, so the language must
    // be switched before the tray is rebuilt.
    EXPECT_EQ(shell.tray.tooltip, "Mirabeam - LAN Screen Cast");
    ASSERT_FALSE(shell.tray.menu.empty());
    EXPECT_EQ(shell.tray.menu.front().text, "Start Cast");
}

TEST_F(Fixture, FailedMenuRebuildStillSaves) {
    // The tray has to exist, otherwise the planned menu failure would never be reached and the
    // test would pass without testing it.
    shell.has_tray = true;
    shell.tray.fail_next_menu = true;
    EXPECT_TRUE(dispatch(ctx, "save_settings", {{"config", to_json(AppConfig{})}}));
    EXPECT_EQ(shell.events_named("settings-saved").size(), 1u);
}

// The system's words for a file that may not be written.
#ifdef _WIN32
const std::string kReadOnlyText = platform::os_error_text(ERROR_ACCESS_DENIED);
// ASSERT macros need a function returning void and leave only that function, so after a failure
// here the calling test still goes on.
void make_read_only(const fs::path& file) {
    ASSERT_TRUE(SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_READONLY));
}
#else
const std::string kReadOnlyText = "Permission denied (os error 13)";
// Mode 0444 takes the write permission from everyone, the owner included.
void make_read_only(const fs::path& file) { ASSERT_EQ(::chmod(file.c_str(), 0444), 0); }
#endif

TEST_F(Fixture, ReadOnlyFileFailsWithTheSystemTextAndKeepsTheNewRecordInForce) {
    write_file(file(), kDefaultFile);
    // Comes after the write above, which the protection would otherwise stop.
    make_read_only(file());

    AppConfig config;
    config.cast.fps = 60;
    auto saved = dispatch(ctx, "save_settings", {{"config", to_json(config)}});
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), kReadOnlyText);

    // The two commands read different places: get_config answers from memory, where the new 60 is
    // in force, and get_settings answers from the file, which still says 30.
    EXPECT_EQ(dispatch(ctx, "get_config").value()["cast"]["fps"], 60);
    EXPECT_EQ(dispatch(ctx, "get_settings").value()["cast"]["fps"], 30);
    EXPECT_EQ(read_file(file()), kDefaultFile);
    // Events are sent only after a successful write, so the failed save must announce nothing.
    EXPECT_TRUE(shell.events().empty());
}

TEST_F(Fixture, DirectoryThatCannotBeCreatedFailsTheSave) {
    // A plain file now occupies the place of the parent folder, so the configuration directory
    // below it cannot be made.
    write_file(dir / "roaming", "a file where the folder should be");
    auto saved = dispatch(ctx, "save_settings", {{"config", to_json(AppConfig{})}});
    ASSERT_FALSE(saved);
#ifndef _WIN32
    EXPECT_EQ(saved.error(), "Not a directory (os error 20)");
#endif
    // The wording differs by system, so this check, which runs on all of them, looks only for the
    // common ending with the error number.
    EXPECT_NE(saved.error().find("(os error "), std::string::npos) << saved.error();
    // Reading must still answer with the defaults although the directory cannot be created.
    EXPECT_EQ(to_compact(dispatch(ctx, "get_settings").value()), kDefaultCompact);
}

TEST_F(Fixture, CrashBetweenWriteAndRenameLeavesTheOldFileWhole) {
    write_file(file(), kDefaultFile);
    AppConfig config;
    config.oem.brand_name = "changed";
    // The statement runs in a child process, so the exit ends only the child. The callback runs
    // between writing the new content and renaming it into place; code 3 proves it was reached,
    // while 0 would mean the replacement ran to its end. _exit skips destructors and buffered
    // output, as a crash would.
    EXPECT_EXIT(
        {
            (void)platform::replace_file(file(), config_file_text(config), [] { ::_exit(3); });
            ::_exit(0);
        },
        ::testing::ExitedWithCode(3), "");
    // The parent looks at the same path the child worked on, so a half-finished replacement would
    // show here.
    EXPECT_EQ(read_file(file()), kDefaultFile);
    EXPECT_EQ(load_config(paths), AppConfig{});
}

TEST_F(Fixture, SaveArgumentFollowsTheReadingRules) {
    Json bad = to_json(AppConfig{});
    // Starts from a valid record and spoils one value, so the error can only name that one.
    bad["cast"]["fps"] = 30.5;
    auto saved = dispatch(ctx, "save_settings", {{"config", bad}});
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(),
              "invalid args `config` for command `save_settings`: invalid type: floating point `30.5`, expected u32");
    Json missing = to_json(AppConfig{});
    missing.erase("oem");
    EXPECT_EQ(dispatch(ctx, "save_settings", {{"config", missing}}).error(),
              "invalid args `config` for command `save_settings`: missing field `oem`");
    // Both failures happen while the argument is read, before the command's body, so neither the
    // record in memory nor the file may change.
    EXPECT_EQ(state.current_config.get(), AppConfig{});
    EXPECT_FALSE(fs::exists(file()));
}

}  // namespace
}  // namespace mirabeam
