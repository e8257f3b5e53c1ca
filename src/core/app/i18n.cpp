/*
 * Holds the two tables of interface texts and picks one by locale. Each table is built once, on
 * the first call of its function, and then handed out by reference. The choice falls back to
 * Chinese, so a lookup always yields a complete table.
 */
#include "core/app/i18n.h"

namespace mirabeam {

const I18nTexts& english_texts() {
    // The static lives until the program ends, so AppState may keep a bare pointer to it, and its
    // first construction is safe when several threads call at once. The initializers must follow
    // the order of the struct's members; one left out would compile and show as an empty text.
    static const I18nTexts texts{
        .app_name = "Mirabeam",
        .tray_tooltip = "Mirabeam - LAN Screen Cast",
        .menu_start_cast = "Start Cast",
        .menu_stop_cast = "Stop Cast",
        .menu_stop_control = "Stop Remote Control",
        .menu_receiver = "Receiver Mode",
        .menu_settings = "Settings",
        .menu_about = "About",
        .menu_quit = "Quit",
        .discover_devices = "Discover Devices",
        .start_receiver = "Start Receiver",
        .stop_receiver = "Stop Receiver",
        .no_devices = "No devices found",
        .cast_started = "Cast Started",
        .cast_stopped = "Cast Stopped",
        .receiver_started = "Receiver Started",
        .receiver_stopped = "Receiver Stopped",
        .control_requested = "Control requested",
        .control_granted = "Control granted",
        .control_denied = "Control denied",
        .fps_label = "FPS",
        .quality_label = "Quality",
        .autostart_label = "Auto Start",
        .theme_label = "Theme",
    };
    return texts;
}

const I18nTexts& chinese_texts() {
    static const I18nTexts texts{
        .app_name = "光影匣 Mirabeam",
        .tray_tooltip = "光影匣 Mirabeam - 局域网投屏",
        .menu_start_cast = "开始投屏",
        .menu_stop_cast = "停止投屏",
        .menu_stop_control = "停止反控",
        .menu_receiver = "接收端模式",
        .menu_settings = "设置",
        .menu_about = "关于",
        .menu_quit = "退出",
        .discover_devices = "发现设备",
        .start_receiver = "启动接收端",
        .stop_receiver = "停止接收端",
        .no_devices = "未发现设备",
        .cast_started = "投屏已开始",
        .cast_stopped = "投屏已停止",
        .receiver_started = "接收端已启动",
        .receiver_stopped = "接收端已停止",
        .control_requested = "反控请求",
        .control_granted = "已授权反控",
        .control_denied = "已拒绝反控",
        .fps_label = "帧率",
        .quality_label = "画质",
        .autostart_label = "开机自启",
        .theme_label = "主题",
    };
    return texts;
}

const I18nTexts& texts_for_locale(std::string_view locale) {
    // The comparison is exact: "en-US" and "EN" both get the Chinese table.
    return locale == "en" ? english_texts() : chinese_texts();
}

}  // namespace mirabeam
