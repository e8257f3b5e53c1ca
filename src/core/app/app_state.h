// The process-wide records of the core. One instance of each per process, owned by the
// host and reached through the application handle (AppContext). The session threads and
// their stop signals belong to the session objects (core/sessions), not to the records.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/app/config.h"
#include "base/guarded.h"
#include "base/record_lock.h"
#include "core/app/i18n.h"
#include "platform/capture.h"

namespace mirabeam {

// One discovered receiver; also the description of a cast's target.
struct DeviceInfo {
    std::string id;
    std::string name;
    std::string ip;
    std::uint16_t port = 0;
    double last_seen = 0;  // seconds since 1970 with fraction
    bool operator==(const DeviceInfo&) const = default;
};

struct AppState {
    Guarded<AppConfig> current_config;

    // Coarse lock of the cast, receiver and discovery state. Not re-entrant: code that
    // calls a command which takes it must not hold it. Nobody emits an event or waits for
    // a session thread while holding it or a field's lock.
    RecordLock cast_lock;

    Guarded<std::vector<DeviceInfo>> devices;

    bool receiver_running = false;  // under cast_lock

    bool cast_active = false;  // under cast_lock
    // Frames sent by the latest cast; the sender thread counts without cast_lock.
    std::atomic<std::uint64_t> frame_count{0};
    Guarded<std::string> cast_mode;
    Guarded<std::optional<DeviceInfo>> cast_target;
    // The desktop rectangle the running cast shows, as of its latest frame; the control
    // channel maps remote pointer positions onto it.
    Guarded<std::optional<platform::MonitorGeometry>> cast_monitor;

    // The sender whose frames the receiver shows (dotted IPv4; see WatchedSender), empty
    // until one has sent enough frames in a receiver session: a control request goes there.
    Guarded<std::string> frame_source;

    // The text table in force: English or Chinese.
    Guarded<const I18nTexts*> texts{&chinese_texts()};
};

// Makes the table for locale the one in force ("en" English, anything else Chinese).
void set_language(AppState& state, std::string_view locale);

// A copy of the table in force.
I18nTexts current_texts(const AppState& state);

}  // namespace mirabeam
