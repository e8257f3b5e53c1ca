// Opened control-channel messages from a peer that passed the handshake.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/control/channel_messages.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto message = mirabeam::parse_channel_message(std::string_view(reinterpret_cast<const char*>(data), size));
    // What was accepted must be writable again.
    if (message) (void)mirabeam::to_text(message.value());
    return 0;
}
