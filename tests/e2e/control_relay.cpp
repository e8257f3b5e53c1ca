// A host in the middle of the control channel, for the end-to-end tests. It receives a
// cast and passes its datagrams on to a receiver, so the receiver takes it for the sender;
// the receiver's control connections it answers itself, opens its own to the real sender
// and hands every message across. Both handshakes are real ones, so the two ends show
// different codes: comparing them is what exposes such a host.
//
// Usage: control_relay <sender address> <receiver address>
// Prints "ready" once it listens, then for every relayed connection
// "codes <code the receiver shows> <code the sender shows>". Runs until its standard input
// closes, so it ends with the test that started it, however that ends.
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/control/channel_wire.h"
#include "core/sessions/discovery_wire.h"
#include "platform/network.h"

namespace mirabeam {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

constexpr auto kWait = 5000ms;

// One end's stream cut into frames.
struct Framed {
    explicit Framed(std::unique_ptr<platform::TcpStream> s) : stream(std::move(s)) {}

    std::unique_ptr<platform::TcpStream> stream;
    FrameReader reader;
    Bytes buffer = Bytes(2 * kMaxFrameBody);

    bool send(std::span<const std::uint8_t> body) {
        Bytes frame;
        append_frame(frame, body);
        return stream->send_all(frame, kWait).ok();
    }

    // Reads what has arrived (waiting up to timeout); false once the peer closed.
    bool read(std::chrono::milliseconds timeout) {
        auto got = stream->receive(buffer, timeout);
        if (!got || (got.value() && *got.value() == 0)) return false;
        if (got.value()) reader.feed(std::span(buffer.data(), *got.value()));
        return true;
    }

    // A whole frame body, waiting up to kWait; none when closed, broken or silent.
    std::optional<Bytes> next() {
        auto deadline = std::chrono::steady_clock::now() + kWait;
        while (std::chrono::steady_clock::now() < deadline) {
            auto frame = reader.next();
            if (!frame) return std::nullopt;
            if (frame.value()) return std::move(*frame.value());
            if (!read(100ms)) return std::nullopt;
        }
        return std::nullopt;
    }
};

std::optional<SecureChannel> handshake_as_sender(Framed& receiver, std::string& code) {
    ServerHandshake server;
    auto hello = receiver.next();
    if (!hello) return std::nullopt;
    auto key = server.on_hello(*hello);
    if (!key || !receiver.send(key.value())) return std::nullopt;
    auto reveal = receiver.next();
    if (!reveal) return std::nullopt;
    auto established = server.on_reveal(*reveal);
    if (!established || !receiver.send(established.value().ready)) return std::nullopt;
    code = server.code();
    return std::move(established.value().channel);
}

std::optional<SecureChannel> handshake_as_receiver(Framed& sender, std::string& code) {
    ClientHandshake client;
    if (!sender.send(client.hello())) return std::nullopt;
    auto key = sender.next();
    if (!key) return std::nullopt;
    auto reveal = client.on_server_key(*key);
    if (!reveal || !sender.send(reveal.value())) return std::nullopt;
    auto ready = sender.next();
    if (!ready) return std::nullopt;
    auto channel = client.on_server_ready(*ready);
    if (!channel) return std::nullopt;
    code = client.code();
    return std::move(channel.value());
}

// Every whole frame read from one end, opened with its channel and sealed for the other.
bool pass_on(Framed& from, SecureChannel& opener, Framed& to, SecureChannel& sealer) {
    while (true) {
        auto frame = from.reader.next();
        if (!frame) return false;
        if (!frame.value()) return true;
        auto text = opener.open(*frame.value());
        if (!text || !to.send(sealer.seal(text.value()))) return false;
    }
}

// Carries messages both ways until either end closes.
void relay(Framed& receiver, SecureChannel& to_receiver, Framed& sender, SecureChannel& to_sender) {
    std::vector<bool> ready;
    while (pass_on(receiver, to_receiver, sender, to_sender) && pass_on(sender, to_sender, receiver, to_receiver)) {
        platform::Waitable* const handles[] = {receiver.stream.get(), sender.stream.get()};
        if (!platform::system_network().wait_readable(handles, 1000ms, ready)) return;
        if (ready[0] && !receiver.read(0ms)) return;
        if (ready[1] && !sender.read(0ms)) return;
    }
}

int run(std::uint32_t sender_address, std::uint32_t receiver_address) {
    platform::Network& network = platform::system_network();
    auto media = network.open_udp(platform::kAnyAddress, kMediaPort);
    auto listening = network.listen_tcp(platform::kAnyAddress, kControlPort);
    if (!media || !listening) {
        std::fprintf(stderr, "control_relay: %s\n", (!media ? media.error() : listening.error()).c_str());
        return 1;
    }
    std::jthread forward([&socket = *media.value(), receiver_address](std::stop_token stop) {
        Bytes buffer(65536);
        while (!stop.stop_requested()) {
            auto got = socket.receive(buffer, 200ms);
            if (got && got.value())
                (void)socket.send_to(std::span(buffer.data(), got.value()->size), {receiver_address, kMediaPort});
        }
    });
    std::thread([] {
        while (std::getchar() != EOF) {
        }
        std::_Exit(0);
    }).detach();
    std::printf("ready\n");
    std::fflush(stdout);

    platform::TcpListener& listener = *listening.value();
    while (true) {
        auto accepted = listener.accept(1000ms);
        if (!accepted || !accepted.value()) continue;
        Framed receiver{std::move(*accepted.value())};
        std::string receiver_code, sender_code;
        auto to_receiver = handshake_as_sender(receiver, receiver_code);
        if (!to_receiver) continue;
        auto connected = network.connect_tcp({sender_address, kControlPort}, kWait);
        if (!connected) continue;
        Framed sender{std::move(connected.value())};
        auto to_sender = handshake_as_receiver(sender, sender_code);
        if (!to_sender) continue;
        std::printf("codes %s %s\n", receiver_code.c_str(), sender_code.c_str());
        std::fflush(stdout);
        relay(receiver, *to_receiver, sender, *to_sender);
    }
}

}  // namespace
}  // namespace mirabeam

int main(int argc, char** argv) {
    using namespace mirabeam;
    std::optional<std::uint32_t> sender = argc == 3 ? platform::parse_ipv4(argv[1]) : std::nullopt;
    std::optional<std::uint32_t> receiver = argc == 3 ? platform::parse_ipv4(argv[2]) : std::nullopt;
    if (!sender || !receiver) {
        std::fprintf(stderr, "usage: control_relay <sender address> <receiver address>\n");
        return 2;
    }
    return run(*sender, *receiver);
}
