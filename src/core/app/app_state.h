// The process-wide records of the core. One instance of each per process, owned by the
// host and reached through the application handle (AppContext). The state of the cast,
// receiver and discovery, with their threads, belongs to the session objects
// (core/sessions), not to the records.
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

namespace mirabeam {

// One discovered receiver; also the description of a cast's target.
struct DeviceInfo {
    std::string id;
    std::string name;
    std::string ip;
    std::uint16_t port = 0;
    double last_seen = 0;  // seconds since 1970 with fraction
    // It announced that it takes split frames: full-size pictures over many datagrams.
    bool takes_split_frames = false;
    bool operator==(const DeviceInfo&) const = default;
};

// What every part of the application shares: the configuration in force, the device
// registry and the texts. Each session keeps its own state (core/sessions).
struct AppState {
    Guarded<AppConfig> current_config;

    // Filled by discovery, read by the cast when it turns device ids into addresses.
    Guarded<std::vector<DeviceInfo>> devices;

    // The text table in force: English or Chinese.
    Guarded<const I18nTexts*> texts{&chinese_texts()};
};

// Makes the table for locale the one in force ("en" English, anything else Chinese).
void set_language(AppState& state, std::string_view locale);

// A copy of the table in force.
I18nTexts current_texts(const AppState& state);

}  // namespace mirabeam
