// The two tables of short texts (English and simplified Chinese) shown by the core.
#pragma once

#include <string>
#include <string_view>

namespace mirabeam {

struct I18nTexts {
    std::string app_name;
    std::string tray_tooltip;
    std::string menu_start_cast;
    std::string menu_stop_cast;
    std::string menu_stop_control;
    std::string menu_receiver;
    std::string menu_settings;
    std::string menu_about;
    std::string menu_quit;
    std::string discover_devices;
    std::string start_receiver;
    std::string stop_receiver;
    std::string no_devices;
    std::string cast_started;
    std::string cast_stopped;
    std::string receiver_started;
    std::string receiver_stopped;
    std::string control_requested;
    std::string control_granted;
    std::string control_denied;
    std::string fps_label;
    std::string quality_label;
    std::string autostart_label;
    std::string theme_label;

    bool operator==(const I18nTexts&) const = default;
};

const I18nTexts& english_texts();
const I18nTexts& chinese_texts();

// Exactly "en" selects English; every other locale, the empty one included, Chinese.
const I18nTexts& texts_for_locale(std::string_view locale);

}  // namespace mirabeam
