// The text tables, the language switch and the tray menu built from them.
#include <gtest/gtest.h>

#include "core/app/app_context.h"
#include "core/desktop/tray.h"
#include "core/sessions/sessions.h"
#include "support/fake_shell.h"
#include "support/temp_dir.h"

namespace mirabeam {
namespace {

// Checks that the locale picks one of two text tables and that the tray menu is built from the
// table in force. Only the exact text "en" gives English; other locales, and a state not yet set
// up, give Chinese. The menu test calls set_language and then build_tray_menu, since the shell
// shows new texts only after a rebuild, and reads the outcome from a recording shell.
TEST(Texts, OnlyExactlyEnSelectsEnglish) {
    AppState state;
    EXPECT_EQ(current_texts(state), chinese_texts());  // before start-up
    const std::pair<const char*, bool> cases[] = {
        {"en", true}, {"EN", false}, {"en-GB", false}, {"en-US", false}, {"zh-CN", false}, {"", false}, {"fr", false},
    };
    for (const auto& [locale, english] : cases) {
        set_language(state, locale);
        EXPECT_EQ(current_texts(state), english ? english_texts() : chinese_texts()) << locale;
    }
}

TEST(Texts, TrayMenuInTheTextsInForce) {
    testing::TempDir dir;
    testing::FakePaths paths(dir.path());
    testing::RecordingShell shell;
    AppState state;
    Sessions sessions;
    AppContext ctx{shell, state, paths, sessions};

    EXPECT_TRUE(build_tray_menu(ctx));  // no tray in this host: nothing to do

    shell.has_tray = true;
    set_language(state, "en");
    ASSERT_TRUE(build_tray_menu(ctx));
    // The six items; "stop_control" only while a remote peer holds control.
    std::vector<TrayMenuItem> english{{"start_cast", "Start Cast"}, {"stop_cast", "Stop Cast"}, {"", ""},
                                      {"receiver", "Receiver Mode"}, {"settings", "Settings"}, {"about", "About"},
                                      {"", ""},                       {"quit", "Quit"}};
    EXPECT_EQ(shell.tray.menu, english);
    EXPECT_EQ(shell.tray.tooltip, "Mirabeam - LAN Screen Cast");
    std::vector<TrayMenuItem> granted = english;
    // Offset 2 lies behind "stop_cast" and before the first separator. The item list is asked for
    // directly here, with the control flag passed in, so no real remote session is needed.
    granted.insert(granted.begin() + 2, {"stop_control", "Stop Remote Control"});
    EXPECT_EQ(tray_menu_items(english_texts(), true), granted);

    set_language(state, "zh-CN");
    ASSERT_TRUE(build_tray_menu(ctx));
    EXPECT_EQ(shell.tray.menu[0].text, "开始投屏");
    // Separators count as entries, so the receiver item is at index 3 and not 2.
    EXPECT_EQ(shell.tray.menu[3].text, "接收端模式");
    EXPECT_EQ(shell.tray.menu[7].text, "退出");
    EXPECT_EQ(tray_menu_items(chinese_texts(), true)[2].text, "停止反控");
    EXPECT_EQ(shell.tray.tooltip, "光影匣 Mirabeam - 局域网投屏");

    shell.tray.fail_next_menu = true;
    // The caller gets the menu failure back and decides itself whether it matters; saving the
    // settings, for one, carries on.
    EXPECT_FALSE(build_tray_menu(ctx));
}

}  // namespace
}  // namespace mirabeam
