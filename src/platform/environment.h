// The process environment.
#pragma once

#include <optional>
#include <string>

namespace mirabeam::platform {

std::optional<std::string> get_env(const std::string& name);
void set_env(const std::string& name, const std::string& value);

}  // namespace mirabeam::platform
