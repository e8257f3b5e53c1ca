/*
 * Brings the core up in dependent steps and takes its visible parts down at exit. The log
 * directory and the log come first, then the configuration, whose locale is set before the tray
 * texts are read. A failed directory, log, icon or menu step returns at once, so the later steps,
 * hotkeys included, do not run.
 */
#include "core/startup.h"

#include "core/app/events.h"
#include "core/log/log.h"
#include "core/paths/paths.h"
#include "core/desktop/shortcuts.h"
#include "core/desktop/tray.h"
#include "core/sessions/sessions.h"

namespace mirabeam {

Status run_startup_hook(AppContext& ctx) {
    const std::filesystem::path logs = log_dir(ctx.paths);
    if (Status made = make_data_dir(ctx.paths, logs); !made) return made;
    if (Status logging = log::init(logs); !logging) return logging;

    AppConfig config = load_config(ctx.paths);
    set_language(ctx.state, config.general.locale);
    ctx.state.current_config.set(config);

    I18nTexts texts = current_texts(ctx.state);
    if (Status tray = ctx.shell.create_tray_icon(kTrayIconId, texts.tray_tooltip); !tray) return tray;
    if (Status menu = build_tray_menu(ctx); !menu) return menu;
    // The menu offers to end a remote grant only while one lasts.
    ctx.sessions.control.watch_session([app = &ctx] { (void)build_tray_menu(*app); });

    // Any theme name other than "dark" passes false here.
    ctx.shell.set_native_theme(config.general.theme == "dark");
    ctx.shell.emit(event::theme_changed, config.general.theme);

    shortcuts::register_hotkeys(ctx);
    return {};
}

void run_exit_handler(AppContext& ctx) {
    shortcuts::unregister_all_hotkeys(ctx);
    // The icon is looked up again because there may be none to hide.
    if (TrayIcon* icon = ctx.shell.tray_icon(kTrayIconId)) icon->set_visible(false);
}

}  // namespace mirabeam
