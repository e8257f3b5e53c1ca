// The update manifest as downloaded, before its signature is known to be good.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/update/manifest.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto manifest = mirabeam::update::parse_manifest(std::string_view(reinterpret_cast<const char*>(data), size));
    if (manifest) (void)mirabeam::update::select_update(manifest.value(), "linux-x86_64", "1.0.0");
    return 0;
}
