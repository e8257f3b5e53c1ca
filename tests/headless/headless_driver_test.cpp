// mirabeam-headless as a user of it sees it: a real process, JSON lines in and out,
// files where they belong.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <sstream>
#include <thread>
#include <vector>

#include "core/app/config.h"
#include "base/json.h"
#include "support/subprocess.h"
#include "support/temp_dir.h"

namespace mirabeam {
namespace {

namespace fs = std::filesystem;
using testing::Subprocess;
using testing::TempDir;

struct Headless : ::testing::Test {
    TempDir home;
    std::map<std::string, std::string> env{
        {"HOME", home.path().string()},
        {"XDG_CONFIG_HOME", (home / "config").string()},
        {"XDG_DATA_HOME", (home / "data").string()},
        {"NO_COLOR", "1"},
        {"MIRABEAM_LOG", ""},
    };

    fs::path config_file() const { return home / "config" / "com.velmora.mirabeam" / "config.json"; }
    fs::path log_file() const { return home / "data" / "com.velmora.mirabeam" / "logs" / "mirabeam.log"; }

    static Json next(Subprocess& p) {
        auto line = p.read_line();
        EXPECT_TRUE(line) << "no line; stderr: " << p.stderr_text();
        return line ? Json::parse(*line) : Json();
    }
};

TEST_F(Headless, AnswersTheConfigurationCommandsAndWritesFilesWhereTheyBelong) {
    Subprocess p({MIRABEAM_HEADLESS_EXE}, env);
    EXPECT_EQ(next(p), Json::parse(R"({"event":"theme-changed","payload":"dark"})"));

    p.write_line(R"({"id":1,"cmd":"get_settings"})");
    Json settings = next(p);
    EXPECT_EQ(settings["id"], 1);
    EXPECT_EQ(to_compact(settings["ok"]), to_compact(to_json(AppConfig{})));
    EXPECT_FALSE(fs::exists(config_file()));

    p.write_line(R"({"id":"two","cmd":"is_portable","args":{}})");
    EXPECT_EQ(next(p), Json::parse(R"({"id":"two","ok":false})"));

    AppConfig config;
    config.general.theme = "light";
    config.general.locale = "en";
    config.vrn.manual_ips = {"192.0.2.7"};
    Json request = {{"id", 3}, {"cmd", "save_settings"}, {"args", {{"config", to_json(config)}}}};
    p.write_line(request.dump());
    EXPECT_EQ(next(p), Json::parse(R"({"event":"theme-changed","payload":"light"})"));
    Json saved = next(p);
    EXPECT_EQ(saved["event"], "settings-saved");
    EXPECT_EQ(to_compact(saved["payload"]), to_compact(to_json(config)));
    EXPECT_EQ(next(p), Json::parse(R"({"id":3,"ok":null})"));
    EXPECT_EQ(testing::read_file(config_file()), config_file_text(config));

    p.write_line(R"({"id":[4],"cmd":"get_config"})");
    Json current = next(p);
    EXPECT_EQ(current["id"], Json::array({4}));
    EXPECT_EQ(current["ok"]["general"]["theme"], "light");

    p.write_line(R"({"id":5,"cmd":"get_Config"})");
    EXPECT_EQ(next(p), Json::parse(R"({"id":5,"error":"Command get_Config not found"})"));

    p.write_line(R"({"id":6,"cmd":"save_settings"})");
    EXPECT_EQ(next(p), Json::parse(R"({"id":6,"error":"command save_settings missing required key config"})"));

    p.close_stdin();
    EXPECT_EQ(p.wait(), 0);
    EXPECT_FALSE(p.read_line(std::chrono::milliseconds(200))) << "nothing else goes to stdout";

    std::string log = testing::read_file(log_file());
    EXPECT_NE(log.find(" INFO mirabeam_lib::commands: Settings saved\n"), std::string::npos) << log;
    EXPECT_EQ(log.find('\x1b'), std::string::npos) << "NO_COLOR turns colour off";
}

TEST_F(Headless, MalformedLinesGetAnErrorReplyAndTheDriverGoesOn) {
    Subprocess p({MIRABEAM_HEADLESS_EXE}, env);
    next(p);  // theme-changed from start-up

    const std::pair<const char*, Json> cases[] = {
        {"not json", nullptr},
        {"", nullptr},
        {"[1,2]", nullptr},
        {R"({"id":7})", 7},
        {R"({"id":"x","cmd":5})", "x"},
        {R"({"id":8,"cmd":"is_portable","args":[1]})", 8},
        {R"({"id":9,"cmd":"is_portable"} trailing)", nullptr},
    };
    for (const auto& [line, id] : cases) {
        p.write_line(line);
        Json reply = next(p);
        EXPECT_EQ(reply["id"], id) << line;
        EXPECT_TRUE(reply["error"].is_string()) << line;
        EXPECT_FALSE(reply.contains("ok")) << line;
    }
    p.write_line(R"({"cmd":"is_portable"})");
    EXPECT_EQ(next(p), Json::parse(R"({"id":null,"ok":false})"));
    p.close_stdin();
    EXPECT_EQ(p.wait(), 0);
}

TEST_F(Headless, LinesBreakingTheReadersBoundsGetAnErrorReplyAndTheDriverGoesOn) {
    using namespace std::string_literals;
    const std::string deep(48000, '[');
    const std::pair<std::string, std::string> cases[] = {
        {R"({"id":1,"cmd":"get_settings","args":{"a":)" + deep + std::string(48000, ']') + "}}",
         "nested deeper than 64 levels"},
        {R"({"id":2,"args":)" + deep + std::string(48000, ']') + R"(,"cmd":"get_settings"})",
         "nested deeper than 64 levels"},
        {R"({"id":3,"cmd":"get_settings"})" + "\0junk"s, "a NUL byte at offset 29"},
        {R"({"id":4,"cmd":"get_settings","args":{"a":")" + std::string(4 * 1024 * 1024, 'x') + "\"}}",
         "larger than 4194304 bytes"},
    };
    Subprocess p({MIRABEAM_HEADLESS_EXE}, env);
    next(p);
    for (const auto& [line, error] : cases) {
        p.write_line(line);
        EXPECT_EQ(next(p), (Json{{"id", nullptr}, {"error", error}})) << error;
    }
    p.write_line(R"({"cmd":"is_portable"})");
    EXPECT_EQ(next(p), Json::parse(R"({"id":null,"ok":false})"));
    p.close_stdin();
    EXPECT_EQ(p.wait(), 0);
}

TEST_F(Headless, DeepConfigurationFileStartsWithTheDefaultsAndIsLeftAlone) {
    const std::string damaged = R"({"general": )" + std::string(100000, '[') + std::string(100000, ']');
    fs::create_directories(config_file().parent_path());
    testing::write_file(config_file(), damaged);
    Subprocess p({MIRABEAM_HEADLESS_EXE}, env);
    EXPECT_EQ(next(p), Json::parse(R"({"event":"theme-changed","payload":"dark"})"));
    p.write_line(R"({"id":1,"cmd":"get_settings"})");
    EXPECT_EQ(to_compact(next(p)["ok"]), to_compact(to_json(AppConfig{})));
    p.close_stdin();
    EXPECT_EQ(p.wait(), 0);
    EXPECT_EQ(testing::read_file(config_file()), damaged);
}

TEST_F(Headless, OpenUrlHandsOnlyWebAndMailAddressesToTheSystemHandlerAndDoesNotWait) {
    // A stand-in for the desktop's xdg-open that records what it was given, and for a
    // handler that runs in the foreground: it ends only when the test lets it, or when its
    // home is gone (a stand-in that starts after the test has ended must not wait forever).
    fs::path bin = home / "bin";
    fs::create_directories(bin);
    testing::write_file(bin / "xdg-open",
                        "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" >> \"$HOME/opened\"\n"
                        "case \"$1\" in *slow*)\n"
                        "  while [ ! -e \"$HOME/go\" ] && [ -d \"$HOME\" ]; do sleep 0.05; done\n"
                        "  touch \"$HOME/ended\";;\nesac\n");
    fs::permissions(bin / "xdg-open", fs::perms::owner_all);
    env["PATH"] = bin.string() + ":/usr/bin:/bin";
    // What the handler was given, one address per call (each call one argument), in any
    // order: the handlers run side by side.
    auto opened = [&] {
        std::vector<std::string> urls;
        std::istringstream lines(fs::exists(home / "opened") ? testing::read_file(home / "opened") : "");
        for (std::string count, url; std::getline(lines, count) && std::getline(lines, url);)
            urls.push_back(count + " " + url);
        std::sort(urls.begin(), urls.end());
        return urls;
    };

    Subprocess p({MIRABEAM_HEADLESS_EXE}, env);
    next(p);
    int id = 0;
    auto open = [&](const std::string& url) {
        p.write_line(Json({{"id", ++id}, {"cmd", "open_url"}, {"args", {{"url", url}}}}).dump());
        return next(p);
    };

    // The slow handler is still running when the answer comes.
    EXPECT_EQ(open("https://example.org/slow"), Json({{"id", 1}, {"ok", nullptr}}));
    EXPECT_FALSE(fs::exists(home / "go"));
    testing::write_file(home / "go", "");

    std::vector<std::string> want{"1 https://example.org/slow"};
    for (const std::string url : {"https://example.org/a b?x=1&y=$(id)", "HTTP://EXAMPLE.ORG/", "mailto:team@example.org"}) {
        Json reply = open(url);
        EXPECT_EQ(reply["ok"], nullptr) << url;
        want.push_back("1 " + url);
    }
    std::sort(want.begin(), want.end());
    for (const std::string url : {"file:///etc/passwd", "/usr/bin/xterm", "\\\\server\\share\\setup.exe",
                                   "smb://server/share", "javascript:alert(1)", "https://", "mailto:",
                                   "https://example.org/\nsecond", "C:\\Windows\\system32\\calc.exe", ""}) {
        Json reply = open(url);
        EXPECT_EQ(reply, Json({{"id", id}, {"error", "只能打开 http、https 或 mailto 地址"}})) << url;
    }
    for (int i = 0; i < 200 && opened() != want; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    EXPECT_EQ(opened(), want);
    // The slow handler sees the go and ends while the test still holds its home.
    for (int i = 0; i < 200 && !fs::exists(home / "ended"); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    EXPECT_TRUE(fs::exists(home / "ended"));
    p.close_stdin();
    EXPECT_EQ(p.wait(), 0);
}

TEST_F(Headless, LogThatCannotBeOpenedEndsStartUpWithStatus101) {
    testing::write_file(home / "data", "a file where the data folder should be");
    Subprocess p({MIRABEAM_HEADLESS_EXE}, env);
    EXPECT_EQ(p.wait(), 101);
    EXPECT_NE(p.stderr_text().find("error while building Mirabeam"), std::string::npos);
}

TEST_F(Headless, PortableCopyKeepsItsConfigurationBesideItself) {
    fs::path exe = home / "app" / "mirabeam-headless";
    fs::create_directories(exe.parent_path());
    fs::copy_file(MIRABEAM_HEADLESS_EXE, exe);
    testing::write_file(home / "app" / "portable.mode", "");

    Subprocess p({exe.string()}, env);
    next(p);
    p.write_line(R"({"id":1,"cmd":"is_portable"})");
    EXPECT_EQ(next(p), Json::parse(R"({"id":1,"ok":true})"));
    p.write_line(Json({{"id", 2}, {"cmd", "save_settings"}, {"args", {{"config", to_json(AppConfig{})}}}}).dump());
    while (next(p).contains("event")) {
    }
    p.close_stdin();
    EXPECT_EQ(p.wait(), 0);
    EXPECT_TRUE(fs::exists(home / "app" / "config.json"));
    EXPECT_TRUE(fs::is_directory(home / "app" / "webview"));
    EXPECT_FALSE(fs::exists(config_file()));
    EXPECT_TRUE(fs::exists(log_file())) << "portable mode does not move the log";
}

}  // namespace
}  // namespace mirabeam
