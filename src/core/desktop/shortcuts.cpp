#include "core/desktop/shortcuts.h"

#include "base/accelerator.h"
#include "core/app/events.h"
#include "core/sessions/sessions.h"
#include "core/log/log.h"
#include "platform/hotkeys.h"

namespace mirabeam::shortcuts {

void register_hotkeys(AppContext& ctx) {
    if (!ctx.hotkeys) return;
    if (std::string reason = ctx.hotkeys->unavailable_reason(); !reason.empty()) {
        // Every registration would fail for the same reason: say it once, then nothing.
        if (ctx.hotkeys->first_unavailable_notice())
            log::warn(log::target::shortcuts, "Global hotkeys are unavailable on this desktop: {}", reason);
        return;
    }
    AppContext* app = &ctx;
    // Held while registering, so a save cannot swap the texts underneath.
    ctx.state.current_config.with([&](const AppConfig& config) {
        // A text that does not parse, or a combination the system refuses, is skipped
        // without a word; only what was registered is logged.
        auto add = [&](const std::string& text, platform::HotkeyService::Handler handler) {
            std::optional<Accelerator> accelerator = parse_accelerator(text);
            if (!accelerator) return;
            if (ctx.hotkeys->register_hotkey(*accelerator, std::move(handler)))
                log::info(log::target::shortcuts, "Registered hotkey: {}", text);
        };
        add(config.general.hotkey_start, [app] {
            (void)app->sessions.discovery.start(*app);
            app->shell.emit(event::hotkey_start);
        });
        add(config.general.hotkey_stop, [app] {
            (void)app->sessions.cast.stop(*app);
            app->shell.emit(event::hotkey_stop);
        });
    });
}

void unregister_all_hotkeys(AppContext& ctx) {
    if (!ctx.hotkeys) return;
    if (ctx.hotkeys->unregister_all()) log::info(log::target::shortcuts, "All shortcuts unregistered");
}

}  // namespace mirabeam::shortcuts
