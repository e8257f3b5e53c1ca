#include "core/desktop/shortcuts.h"

#include "base/accelerator.h"
#include "core/app/events.h"
#include "core/sessions/sessions.h"
#include "core/log/log.h"
#include "platform/hotkeys.h"

namespace mirabeam::shortcuts {
namespace {

// Every registration would fail for the same reason: it is said once, then nothing.
bool told_unavailable(platform::HotkeyService& hotkeys) {
    std::string reason = hotkeys.unavailable_reason();
    if (reason.empty()) return false;
    if (hotkeys.first_unavailable_notice())
        log::warn(log::target::shortcuts, "Global hotkeys are unavailable on this desktop: {}", reason);
    return true;
}

}  // namespace

void register_hotkeys(AppContext& ctx) {
    if (!ctx.hotkeys) return;
    if (told_unavailable(*ctx.hotkeys)) return;
    AppContext* app = &ctx;
    // Held while registering, so a save cannot swap the texts underneath.
    ctx.state.current_config.with([&](const AppConfig& config) {
        // A text that does not parse, or a combination the system refuses, is skipped and
        // named; an empty text is no hotkey at all.
        auto add = [&](const std::string& text, platform::HotkeyService::Handler handler) {
            if (text.empty()) return;
            std::optional<Accelerator> accelerator = parse_accelerator(text);
            if (!accelerator) {
                log::warn(log::target::shortcuts, "Hotkey not registered: \"{}\" (not a key combination)", text);
                return;
            }
            Status registered = ctx.hotkeys->register_hotkey(*accelerator, std::move(handler));
            if (registered)
                log::info(log::target::shortcuts, "Registered hotkey: {}", text);
            else if (!told_unavailable(*ctx.hotkeys))  // the desktop may have lost them meanwhile
                log::warn(log::target::shortcuts, "Hotkey not registered: \"{}\" ({})", text, registered.error());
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
