// Remote control through mirabeam-headless as a user of it sees it: JSON lines in and
// out, the real X pointer moving and clicking on an Xvfb display, the log lines.
#include <gtest/gtest.h>

#include <filesystem>

#include "base/json.h"
#include "support/subprocess.h"
#include "support/temp_dir.h"
#include "support/x_window.h"
#include "support/xvfb.h"

namespace mirabeam {
namespace {

namespace fs = std::filesystem;
using testing::Subprocess;
using testing::TempDir;
using testing::XWindow;
using testing::Xvfb;
using Point = std::pair<int, int>;

struct HeadlessControl : ::testing::Test {
    TempDir home;

    std::map<std::string, std::string> env(const std::string& display) const {
        return {
            {"HOME", home.path().string()},
            {"XDG_CONFIG_HOME", (home / "config").string()},
            {"XDG_DATA_HOME", (home / "data").string()},
            {"NO_COLOR", "1"},
            {"MIRABEAM_LOG", ""},
            {"DISPLAY", display},
        };
    }

    std::string log_text() const {
        return testing::read_file(home / "data" / "com.velmora.mirabeam" / "logs" / "mirabeam.log");
    }

    static Json next(Subprocess& p) {
        auto line = p.read_line();
        EXPECT_TRUE(line) << "no line; stderr: " << p.stderr_text();
        return line ? Json::parse(*line) : Json();
    }

    static void call(Subprocess& p, int id, const char* command, const Json& args) {
        p.write_line(Json({{"id", id}, {"cmd", command}, {"args", args}}).dump());
    }
    static Json event(const Json& message) { return {{"event", message}}; }
};

TEST_F(HeadlessControl, AGrantLetsPointerMessagesMoveAndClickTheRealPointer) {
    Xvfb server("640x480x24");
    ASSERT_TRUE(server.running());
    XWindow window(server.name(), 100, 100, 300, 200, ButtonPressMask | ButtonReleaseMask);
    ASSERT_TRUE(window.ok());
    auto start = window.pointer();

    Subprocess p({MIRABEAM_HEADLESS_EXE}, env(server.name()));
    EXPECT_EQ(next(p)["event"], "theme-changed");

    call(p, 1, "send_input_event", event({{"type", "mouse_move"}, {"x", 10}, {"y", 10}}));
    EXPECT_EQ(next(p), Json::parse(R"({"id":1,"error":"反控未授权"})"));
    call(p, 2, "send_input_event", event({{"type", "mouse_down"}, {"x", 1}, {"y", 2}}));
    EXPECT_EQ(next(p), Json::parse(R"({"id":2,"error":"invalid args `event` for command `send_input_event`: missing field `button`"})"));
    EXPECT_EQ(window.pointer(), start);

    call(p, 3, "send_input_event", event({{"type", "control_request"}, {"session_id", "r-1"}}));
    EXPECT_EQ(next(p), Json::parse(R"({"event":"control-request","payload":"r-1"})"));
    EXPECT_EQ(next(p), Json::parse(R"({"id":3,"ok":null})"));
    call(p, 4, "accept_control", {{"sessionId", "r-1"}});
    EXPECT_EQ(next(p), Json::parse(R"({"event":"control-granted","payload":"r-1"})"));
    EXPECT_EQ(next(p), Json::parse(R"({"id":4,"ok":null})"));

    call(p, 5, "send_input_event", event({{"type", "mouse_up"}, {"x", 150.9}, {"y", 120}, {"button", 2}}));
    EXPECT_EQ(next(p), Json::parse(R"({"id":5,"ok":null})"));
    EXPECT_EQ(window.pointer(), std::optional<Point>({150, 120}));
    call(p, 6, "send_input_event", event({{"type", "mouse_move"}, {"x", 210.5}, {"y", 99.6}}));
    EXPECT_EQ(next(p), Json::parse(R"({"id":6,"ok":null})"));
    EXPECT_EQ(window.pointer(), std::optional<Point>({211, 100}));

    call(p, 7, "send_input_event", event({{"type", "mouse_down"}, {"x", 250}, {"y", 180}, {"button", 0}}));
    EXPECT_EQ(next(p), Json::parse(R"({"id":7,"ok":null})"));
    auto press = window.next_event(ButtonPress);
    ASSERT_TRUE(press);
    EXPECT_EQ(press->xbutton.button, static_cast<unsigned>(Button1));
    EXPECT_EQ(Point(press->xbutton.x, press->xbutton.y), Point(150, 80));
    call(p, 8, "send_input_event", event({{"type", "mouse_up"}, {"x", 250}, {"y", 180}, {"button", 0}}));
    EXPECT_EQ(next(p), Json::parse(R"({"id":8,"ok":null})"));
    ASSERT_TRUE(window.next_event(ButtonRelease));

    call(p, 9, "reject_control", {{"sessionId", "other"}});
    EXPECT_EQ(next(p), Json::parse(R"({"event":"control-denied","payload":"other"})"));
    EXPECT_EQ(next(p), Json::parse(R"({"id":9,"ok":null})"));
    call(p, 10, "send_input_event", event({{"type", "mouse_down"}, {"x", 250}, {"y", 180}, {"button", 0}}));
    EXPECT_EQ(next(p), Json::parse(R"({"id":10,"error":"反控未授权"})"));
    EXPECT_EQ(window.pending_after_sync(), 0);

    call(p, 11, "send_input_event", event(Json::parse(R"(["control_grant","g-2"])")));
    EXPECT_EQ(next(p), Json::parse(R"({"event":"control-granted","payload":"g-2"})"));
    EXPECT_EQ(next(p), Json::parse(R"({"id":11,"ok":null})"));
    call(p, 12, "send_input_event", event({{"type", "control_deny"}, {"session_id", "g-2"}}));
    EXPECT_EQ(next(p), Json::parse(R"({"event":"control-denied","payload":null})"));
    EXPECT_EQ(next(p), Json::parse(R"({"id":12,"ok":null})"));

    p.close_stdin();
    EXPECT_EQ(p.wait(), 0);

    std::string log = log_text();
    for (const char* line : {" INFO mirabeam_lib::input: Control request received from receiver\n",
                             " INFO mirabeam_lib::input: Control accepted for session r-1\n",
                             " INFO mirabeam_lib::input: Control rejected for session other\n",
                             " INFO mirabeam_lib::input: Control granted\n"}) {
        EXPECT_NE(log.find(line), std::string::npos) << line << log;
    }
    EXPECT_EQ(log.find("WARN"), std::string::npos) << log;
}

TEST_F(HeadlessControl, WithoutADisplayTheGrantedMessagesSucceedAndTheLogSaysWhy) {
    Subprocess p({MIRABEAM_HEADLESS_EXE}, env(":1999"));
    next(p);
    call(p, 1, "accept_control", {{"sessionId", "s"}});
    next(p);
    EXPECT_EQ(next(p), Json::parse(R"({"id":1,"ok":null})"));
    call(p, 2, "send_input_event", event({{"type", "mouse_move"}, {"x", 10}, {"y", 10}}));
    EXPECT_EQ(next(p), Json::parse(R"({"id":2,"ok":null})"));
    call(p, 3, "send_input_event", event({{"type", "key_press"}, {"key_code", 65}, {"scan_code", 30}}));
    EXPECT_EQ(next(p), Json::parse(R"({"id":3,"ok":null})"));
    p.close_stdin();
    EXPECT_EQ(p.wait(), 0);

    std::string log = log_text();
    EXPECT_NE(log.find(" WARN mirabeam_lib::input: Input injection failed: cannot open X display \":1999\"\n"),
              std::string::npos)
        << log;
}

}  // namespace
}  // namespace mirabeam
