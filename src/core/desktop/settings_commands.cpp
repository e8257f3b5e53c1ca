#include "core/desktop/settings_commands.h"

#include "core/app/events.h"
#include "core/log/log.h"
#include "core/paths/paths.h"
#include "core/desktop/shortcuts.h"
#include "core/desktop/tray.h"
#include "platform/autostart.h"
#include "platform/hotkeys.h"

namespace mirabeam {
namespace {

// Whether the start and stop hotkeys can work here; the settings say so where not.
CommandResult hotkey_support(AppContext& ctx) {
    std::string reason = ctx.hotkeys ? ctx.hotkeys->unavailable_reason() : "this host has no global hotkeys";
    return Json{{"available", reason.empty()}, {"reason", reason}};
}

CommandResult save_settings(AppContext& ctx, AppConfig config) {
    // register_hotkeys reads its texts from here, so this has to precede it.
    ctx.state.current_config.set(config);

    if (Status stored = store_config(ctx.paths, config); !stored) return fail(stored.error());

    // The start-with-session entry follows "auto_start"; a failure leaves the save done.
    if (ctx.autostart) (void)(config.general.auto_start ? ctx.autostart->enable() : ctx.autostart->disable());

    // Registering only adds hotkeys, so the previous ones have to go first.
    shortcuts::unregister_all_hotkeys(ctx);
    shortcuts::register_hotkeys(ctx);

    ctx.shell.set_native_theme(config.general.theme == "dark");
    ctx.shell.emit(event::theme_changed, config.general.theme);

    // Must precede the tray menu, which takes its texts from the state.
    set_language(ctx.state, config.general.locale);
    (void)build_tray_menu(ctx);

    ctx.shell.emit(event::settings_saved, to_json(config));
    log::info(log::target::commands, "Settings saved");
    return Json(nullptr);
}

}  // namespace

void add_settings_commands(CommandTable& table) {
    table.add("get_settings", [](AppContext& ctx) -> CommandResult { return to_json(load_config(ctx.paths)); });
    table.add("get_config", [](AppContext& ctx) -> CommandResult { return to_json(ctx.state.current_config.get()); });
    table.add<AppConfig>("save_settings", {"config"}, save_settings);
    table.add("is_portable", [](AppContext& ctx) -> CommandResult { return Json(portable_data_dir(ctx.paths).has_value()); });
    table.add("get_hotkey_support", hotkey_support);
}

}  // namespace mirabeam
