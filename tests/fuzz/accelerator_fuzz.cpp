// Shortcut texts from the configuration and from the settings page.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/accelerator.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    (void)mirabeam::parse_accelerator(std::string_view(reinterpret_cast<const char*>(data), size));
    return 0;
}
