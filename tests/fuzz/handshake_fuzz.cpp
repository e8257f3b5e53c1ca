// Each handshake step's body from a peer that does not follow the protocol. The first byte
// picks the step; the steps before it are played by an honest peer so the rest reaches the
// step's checks.
#include <cstddef>
#include <cstdint>
#include <span>

#include "core/control/channel_wire.h"

using namespace mirabeam;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    std::span<const std::uint8_t> body(data + 1, size - 1);
    switch (data[0] % 4) {
    case 0: {  // the sender receives a hello
        ServerHandshake server;
        (void)server.on_hello(body);
        break;
    }
    case 1: {  // the sender receives a reveal
        ClientHandshake client;
        ServerHandshake server;
        if (!server.on_hello(client.hello())) __builtin_trap();
        (void)server.on_reveal(body);
        break;
    }
    case 2: {  // the receiver receives the sender's key
        ClientHandshake client;
        (void)client.on_server_key(body);
        break;
    }
    default: {  // the receiver receives the sender's ready
        ClientHandshake client;
        ServerHandshake server;
        auto key = server.on_hello(client.hello());
        if (!key || !client.on_server_key(key.value())) __builtin_trap();
        (void)client.on_server_ready(body);
        break;
    }
    }
    return 0;
}
