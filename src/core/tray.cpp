/*
 * Turns the texts in force into the tray menu's fixed list of entries and installs it, with the
 * tooltip, on the icon.
 */
#include "core/tray.h"

namespace mirabeam {

std::vector<TrayMenuItem> tray_menu_items(const I18nTexts& texts) {
    return {
        {"start_cast", texts.menu_start_cast},
        {"stop_cast", texts.menu_stop_cast},
        {"", ""},
        {"receiver", texts.menu_receiver},
        {"settings", texts.menu_settings},
        {"about", texts.menu_about},
        {"", ""},
        {"quit", texts.menu_quit},
    };
}

Status build_tray_menu(AppContext& ctx) {
    I18nTexts texts = current_texts(ctx.state);
    TrayIcon* icon = ctx.shell.tray_icon(kTrayIconId);
    if (!icon) return {};
    // A menu that cannot be installed ends the call before the tooltip is touched.
    if (Status installed = icon->set_menu(tray_menu_items(texts)); !installed) return installed;
    icon->set_tooltip(texts.tray_tooltip);
    return {};
}

}  // namespace mirabeam
