// Remote-control messages as they arrive: JSON text, then the message reader.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/control/control_message.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto json = mirabeam::parse_json_strict(std::string_view(reinterpret_cast<const char*>(data), size));
    if (json) (void)mirabeam::parse_control_message(json.value());
    return 0;
}
