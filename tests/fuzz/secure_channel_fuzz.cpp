// Frame bodies on an established channel that were not sealed by the peer: the first byte
// picks the direction, the rest is the body.
#include <cstddef>
#include <cstdint>
#include <span>

#include "core/control/channel_wire.h"

using namespace mirabeam;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    ClientHandshake client;
    ServerHandshake server;
    auto key = server.on_hello(client.hello());
    if (!key) __builtin_trap();
    auto reveal = client.on_server_key(key.value());
    if (!reveal) __builtin_trap();
    auto established = server.on_reveal(reveal.value());
    if (!established) __builtin_trap();
    auto client_channel = client.on_server_ready(established.value().ready);
    if (!client_channel) __builtin_trap();

    std::span<const std::uint8_t> body(data + 1, size - 1);
    SecureChannel& receiver = (data[0] & 1) ? established.value().channel : client_channel.value();
    SecureChannel& sender = (data[0] & 1) ? client_channel.value() : established.value().channel;
    (void)receiver.open(body);
    // A forged body never spoils the channel for what the peer really sends.
    auto sealed = sender.seal(std::string("{\"type\":\"ping\"}"));
    auto opened = receiver.open(sealed);
    if (!opened || opened.value() != "{\"type\":\"ping\"}") __builtin_trap();
    return 0;
}
