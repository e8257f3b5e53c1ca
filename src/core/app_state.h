// The process-wide records of the core. One instance of each per process, owned by the
// host and reached through the application handle (AppContext).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/config.h"
#include "core/guarded.h"
#include "core/i18n.h"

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

// Set by the command that stops a session thread; the thread ends after the pass in
// which it sees it. A fresh flag is made for every start.
using StopFlag = std::shared_ptr<std::atomic<bool>>;

inline StopFlag make_stop_flag() { return std::make_shared<std::atomic<bool>>(false); }

struct AppState {
    Guarded<AppConfig> current_config;

    // Coarse lock of the cast, receiver and discovery state. Not re-entrant: code that
    // calls a command which takes it must not hold it.
    std::mutex cast_lock;

    Guarded<std::vector<DeviceInfo>> devices;

    bool receiver_running = false;  // under cast_lock
    Guarded<std::optional<std::thread>> receiver_thread;
    Guarded<std::optional<std::thread>> discovery_thread;
    Guarded<StopFlag> receiver_stop;
    Guarded<StopFlag> discovery_stop;

    bool cast_active = false;  // under cast_lock
    // Frames sent by the latest cast; the sender thread counts without cast_lock.
    std::atomic<std::uint64_t> frame_count{0};
    Guarded<std::string> cast_mode;
    Guarded<std::optional<DeviceInfo>> cast_target;
    Guarded<std::optional<std::thread>> sender_thread;
    Guarded<StopFlag> sender_stop;

    // The text table in force: English or Chinese.
    Guarded<const I18nTexts*> texts{&chinese_texts()};
};

struct InputState {
    Guarded<std::string> current_session;
    std::atomic<bool> control_granted{false};
};

// Makes the table for locale the one in force ("en" English, anything else Chinese).
void set_language(AppState& state, std::string_view locale);

// A copy of the table in force.
I18nTexts current_texts(const AppState& state);

}  // namespace mirabeam
