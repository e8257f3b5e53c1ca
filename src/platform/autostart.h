// The per-user entry that starts the program with the user's session.
#pragma once

#include <memory>

#include "base/result.h"

namespace mirabeam::platform {

class Autostart {
public:
    virtual ~Autostart() = default;

    // Writes the entry: the running executable, without arguments. An existing entry is
    // replaced.
    virtual Status enable() = 0;
    // Removes the entry; having none is success.
    virtual Status disable() = 0;
    // Whether the entry exists.
    virtual Result<bool> is_enabled() = 0;
};

// Linux: the XDG autostart desktop entry "com.velmora.mirabeam.desktop" in
// $XDG_CONFIG_HOME/autostart (else ~/.config/autostart). Windows: the value "Mirabeam"
// of the per-user Run key.
std::unique_ptr<Autostart> make_autostart();

}  // namespace mirabeam::platform
