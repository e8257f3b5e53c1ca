// Control messages in their JSON object form, as a view would send them.
#pragma once

#include <string>

#include "base/json.h"

namespace mirabeam::testing {

inline Json mouse_message(const char* type, double x, double y, int button = 0) {
    Json m = {{"type", type}, {"x", x}, {"y", y}};
    if (std::string(type) != "mouse_move") m["button"] = button;
    return m;
}

inline Json key_message(const char* type, int key_code, int scan_code) {
    return {{"type", type}, {"key_code", key_code}, {"scan_code", scan_code}};
}

}  // namespace mirabeam::testing
