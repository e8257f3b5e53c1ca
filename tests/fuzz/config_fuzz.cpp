// The text of the configuration file, which anyone with the user's files can change.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/app/config.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto config = mirabeam::parse_app_config(std::string_view(reinterpret_cast<const char*>(data), size));
    // What was accepted must be writable again.
    if (config) (void)mirabeam::config_file_text(config.value());
    return 0;
}
