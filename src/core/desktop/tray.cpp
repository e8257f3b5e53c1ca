/*
 * Builds the tray menu from one table and runs the action of a chosen item from the same table,
 * matching by id. Texts and the grant state are read when the menu is built, so a change in either
 * shows only after another build_tray_menu.
 */
#include "core/desktop/tray.h"

#include "core/app/events.h"
#include "core/sessions/sessions.h"

namespace mirabeam {
namespace {

// Items left to the views also bring the main window to the front.
void to_views(AppContext& ctx, const char* action) {
    ctx.shell.emit(event::tray_action, action);
    ctx.shell.window(kMainWindow, WindowOp::Show);
    ctx.shell.window(kMainWindow, WindowOp::Focus);
}

struct TrayEntry {
    std::string_view id;  // empty: a separator
    // A pointer to member, so one table serves whichever language's texts are passed in; null for
    // a separator.
    std::string I18nTexts::*text;
    void (*act)(AppContext&);
    bool only_while_granted = false;
};

// The menu, top to bottom, and what each item does.
const TrayEntry kTrayEntries[] = {
    {"start_cast", &I18nTexts::menu_start_cast, [](AppContext& ctx) { to_views(ctx, "start_cast"); }},
    {"stop_cast", &I18nTexts::menu_stop_cast, [](AppContext& ctx) { (void)ctx.sessions.cast.stop(ctx); }},
    {"stop_control", &I18nTexts::menu_stop_control, [](AppContext& ctx) { ctx.sessions.control.end_remote(ctx); },
     /*only_while_granted=*/true},
    {"", nullptr, nullptr},
    {"receiver", &I18nTexts::menu_receiver,
     [](AppContext& ctx) {
         (void)(ctx.sessions.receiver.receiver_running() ? ctx.sessions.receiver.stop(ctx)
                                                         : ctx.sessions.receiver.start(ctx));
     }},
    {"settings", &I18nTexts::menu_settings, [](AppContext& ctx) { to_views(ctx, "open_settings"); }},
    {"about", &I18nTexts::menu_about, [](AppContext& ctx) { to_views(ctx, "about"); }},
    {"", nullptr, nullptr},
    {"quit", &I18nTexts::menu_quit, [](AppContext& ctx) { ctx.shell.exit(0); }},
};

// The type is tested first because value() throws on JSON that is not an object; anything else
// counts as not granted.
bool remote_granted(const AppContext& ctx) {
    const Json session = ctx.sessions.control.session();
    return session.is_object() && session.value("state", "") == "granted";
}

}  // namespace

std::vector<TrayMenuItem> tray_menu_items(const I18nTexts& texts, bool remote_granted) {
    std::vector<TrayMenuItem> items;
    for (const TrayEntry& entry : kTrayEntries) {
        if (entry.only_while_granted && !remote_granted) continue;
        // A separator becomes an item with an empty id and empty text.
        items.push_back({std::string(entry.id), entry.text ? texts.*entry.text : std::string()});
    }
    return items;
}

Status build_tray_menu(AppContext& ctx) {
    I18nTexts texts = current_texts(ctx.state);
    TrayIcon* icon = ctx.shell.tray_icon(kTrayIconId);
    // Having no tray icon counts as success.
    if (!icon) return {};
    // The tooltip is left alone when the menu cannot be installed.
    if (Status installed = icon->set_menu(tray_menu_items(texts, remote_granted(ctx))); !installed) return installed;
    icon->set_tooltip(texts.tray_tooltip);
    return {};
}

void handle_tray_item(AppContext& ctx, std::string_view id) {
    // Separators have an empty id and a null action, so an empty id would match one and call
    // through null. An unknown id does nothing.
    if (id.empty()) return;
    for (const TrayEntry& entry : kTrayEntries)
        if (entry.id == id) return entry.act(ctx);
}

}  // namespace mirabeam
