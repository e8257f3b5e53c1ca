// One line on mirabeam-headless's standard input, read into a request; no command runs.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "headless/driver.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    (void)mirabeam::headless::read_request(std::string_view(reinterpret_cast<const char*>(data), size));
    return 0;
}
