// The process environment.
#pragma once

#include <optional>
#include <string>

namespace mirabeam::platform {

std::optional<std::string> get_env(const std::string& name);
void set_env(const std::string& name, const std::string& value);
void unset_env(const std::string& name);

// This computer's name on the network (UTF-8); empty when the system does not tell.
std::string host_name();

}  // namespace mirabeam::platform
