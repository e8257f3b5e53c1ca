#include "core/desktop/tray.h"

#include "core/app/events.h"
#include "core/sessions/sessions.h"

namespace mirabeam {

std::vector<TrayMenuItem> tray_menu_items(const I18nTexts& texts) {
    return {
        {"start_cast", texts.menu_start_cast},
        {"stop_cast", texts.menu_stop_cast},
        {"stop_control", texts.menu_stop_control},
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
    if (Status installed = icon->set_menu(tray_menu_items(texts)); !installed) return installed;
    icon->set_tooltip(texts.tray_tooltip);
    return {};
}

void handle_tray_item(AppContext& ctx, std::string_view id) {
    auto to_views = [&](const char* action) {
        ctx.shell.emit(event::tray_action, action);
        ctx.shell.window(kMainWindow, WindowOp::Show);
        ctx.shell.window(kMainWindow, WindowOp::Focus);
    };
    if (id == "start_cast") {
        to_views("start_cast");
    } else if (id == "stop_cast") {
        (void)ctx.sessions.cast.stop(ctx);
    } else if (id == "stop_control") {
        ctx.sessions.control.end_remote(ctx);
    } else if (id == "receiver") {
        (void)(ctx.sessions.receiver.receiver_running() ? ctx.sessions.receiver.stop(ctx)
                                                        : ctx.sessions.receiver.start(ctx));
    } else if (id == "settings") {
        to_views("open_settings");
    } else if (id == "about") {
        to_views("about");
    } else if (id == "quit") {
        ctx.shell.exit(0);
    }
}

}  // namespace mirabeam
