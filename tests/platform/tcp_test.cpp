// The TCP backend on real loopback sockets: on Linux inside the test's network namespace,
// on Windows under Wine.
#include <gtest/gtest.h>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#endif

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/files.h"
#include "platform/network.h"

namespace mirabeam::platform {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

constexpr std::uint32_t kLoopback = 0x7F000001u;

// The system's numbers for what the backend reports in the system's words.
#ifdef _WIN32
constexpr int kConnectionReset = WSAECONNRESET;
constexpr int kConnectionRefused = WSAECONNREFUSED;
constexpr int kPeerGone = WSAECONNABORTED;
constexpr int kAddressInUse = WSAEADDRINUSE;
using OptionLength = int;
SOCKET socket_of(std::intptr_t handle) { return static_cast<SOCKET>(handle); }
#else
constexpr int kConnectionReset = ECONNRESET;
constexpr int kConnectionRefused = ECONNREFUSED;
constexpr int kPeerGone = EPIPE;
constexpr int kAddressInUse = EADDRINUSE;
using OptionLength = socklen_t;
int socket_of(std::intptr_t handle) { return static_cast<int>(handle); }
#endif
// A host on the namespace's LAN (support/in_netns.sh) that nobody answers for.
constexpr std::uint32_t kSilentHost = 0x0ACB0002u;  // 10.203.0.2

// Both ends of one loopback connection, and the listener that took it.
struct Connection {
    std::unique_ptr<TcpListener> listener;
    std::unique_ptr<TcpStream> client;
    std::unique_ptr<TcpStream> server;
};

Connection connect_pair(std::uint16_t port = 0) {
    Connection c;
    auto listener = system_network().listen_tcp(kLoopback, port);
    EXPECT_TRUE(listener) << listener.error();
    if (!listener) return c;
    c.listener = std::move(*listener);
    auto client = system_network().connect_tcp(c.listener->local_endpoint(), 5s);
    EXPECT_TRUE(client) << client.error();
    if (!client) return c;
    c.client = std::move(*client);
    auto server = c.listener->accept(5s);
    EXPECT_TRUE(server && server->has_value()) << (server ? "no connection" : server.error());
    if (server && server->has_value()) c.server = std::move(**server);
    return c;
}

// Reads until n bytes came, the peer closed, or nothing arrives for a few seconds.
Bytes receive_bytes(TcpStream& stream, std::size_t n) {
    Bytes got;
    std::uint8_t buffer[4096];
    while (got.size() < n) {
        auto r = stream.receive(buffer, 5s);
        if (!r || !r->has_value() || **r == 0) break;
        got.insert(got.end(), buffer, buffer + **r);
    }
    return got;
}

std::optional<std::size_t> receive_once(TcpStream& stream, std::chrono::milliseconds timeout) {
    std::uint8_t buffer[256];
    auto r = stream.receive(buffer, timeout);
    EXPECT_TRUE(r) << r.error();
    return r ? *r : std::nullopt;
}

bool no_delay(const TcpStream& stream) {
    int on = 0;
    OptionLength len = sizeof on;
    ::getsockopt(socket_of(system_handle(stream)), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<char*>(&on), &len);
    return on != 0;
}

Bytes pattern(std::size_t size, std::uint8_t seed) {
    Bytes data(size);
    for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<std::uint8_t>(seed + i * 31 + (i >> 9));
    return data;
}

TEST(TcpLoopback, ConnectsAcceptsAndCarriesBytesBothWays) {
    Connection c = connect_pair();
    ASSERT_TRUE(c.client && c.server);
    EXPECT_EQ(c.client->peer_endpoint(), c.listener->local_endpoint());
    EXPECT_EQ(c.server->peer_endpoint(), c.client->local_endpoint());
    EXPECT_EQ(c.server->local_endpoint(), c.listener->local_endpoint());
    EXPECT_TRUE(no_delay(*c.client));
    EXPECT_TRUE(no_delay(*c.server));

    // Larger than one read buffer, so that both sides loop.
    const Bytes up = pattern(100'000, 1), down = pattern(70'000, 7);
    ASSERT_TRUE(c.client->send_all(up, 5s));
    EXPECT_EQ(receive_bytes(*c.server, up.size()), up);
    ASSERT_TRUE(c.server->send_all(down, 5s));
    EXPECT_EQ(receive_bytes(*c.client, down.size()), down);

    // No connection waiting: accept times out with none.
    auto none = c.listener->accept(20ms);
    ASSERT_TRUE(none) << none.error();
    EXPECT_FALSE(none->has_value());
}

TEST(TcpLoopback, ReceiveTellsTimeOutCloseAndReset) {
    Connection c = connect_pair();
    ASSERT_TRUE(c.client && c.server);
    EXPECT_EQ(receive_once(*c.server, 20ms), std::nullopt) << "nothing sent yet";

    ASSERT_TRUE(c.client->send_all(Bytes{1, 2, 3}, 5s));
    c.client.reset();  // closes after the bytes
    EXPECT_EQ(receive_once(*c.server, 5s), std::optional<std::size_t>(3));
    EXPECT_EQ(receive_once(*c.server, 5s), std::optional<std::size_t>(0));
    EXPECT_EQ(receive_once(*c.server, 5s), std::optional<std::size_t>(0)) << "a closed peer stays closed";

#ifndef _WIN32  // Wine closes a socket with linger 0 gracefully: the peer reads an end, no reset
    // A peer that aborts (linger 0) resets the connection.
    Connection r = connect_pair();
    ASSERT_TRUE(r.client && r.server);
    linger abort{1, 0};
    ASSERT_EQ(::setsockopt(socket_of(system_handle(*r.client)), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&abort),
                           sizeof abort),
              0);
    r.client.reset();
    std::uint8_t buffer[16];
    auto reset = r.server->receive(buffer, 5s);
    ASSERT_FALSE(reset) << (reset->has_value() ? std::to_string(**reset) + " bytes" : "nothing");
    EXPECT_EQ(reset.error(), os_error_text(kConnectionReset));
#endif
}

TEST(TcpLoopback, ConnectFailsWithTheSystemsTextOrTimedOut) {
    // A port that was just freed: nobody listens there.
    std::uint16_t free_port = 0;
    {
        auto probe = system_network().listen_tcp(kLoopback, 0);
        ASSERT_TRUE(probe) << probe.error();
        free_port = (*probe)->local_endpoint().port;
    }
    struct Case {
        const char* name;
        Endpoint to;
        std::chrono::milliseconds timeout;
        std::string error;
    };
    std::vector<Case> cases = {
        // The refusal must come back as such, long before the time-out.
        {"refused", {kLoopback, free_port}, 60s, os_error_text(kConnectionRefused)},
    };
#ifndef _WIN32  // only the test's own network namespace has a host that never answers
    cases.push_back({"no answer", {kSilentHost, 9}, 200ms, "timed out"});
#endif
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        auto stream = system_network().connect_tcp(test.to, test.timeout);
        ASSERT_FALSE(stream);
        EXPECT_EQ(stream.error(), test.error);
    }
}

TEST(TcpLoopback, APortIsTakenWhileListenedOnAndFreeWhileItsConnectionsClose) {
    std::uint16_t port = 0;
    {
        Connection c = connect_pair();
        ASSERT_TRUE(c.client && c.server);
        port = c.listener->local_endpoint().port;

        auto second = system_network().listen_tcp(kLoopback, port);
        ASSERT_FALSE(second);
        EXPECT_EQ(second.error(), os_error_text(kAddressInUse));
        auto any_address = system_network().listen_tcp(kAnyAddress, port);
        ASSERT_FALSE(any_address);
        EXPECT_EQ(any_address.error(), os_error_text(kAddressInUse));

        // The listener's side closes first, so its connection stays in TIME_WAIT on the port.
        c.server.reset();
        EXPECT_EQ(receive_once(*c.client, 5s), std::optional<std::size_t>(0));
    }
    auto again = system_network().listen_tcp(kLoopback, port);
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ((*again)->local_endpoint(), (Endpoint{kLoopback, port}));

    // And it works: the new listener takes connections.
    auto client = system_network().connect_tcp({kLoopback, port}, 5s);
    ASSERT_TRUE(client) << client.error();
    auto server = (*again)->accept(5s);
    ASSERT_TRUE(server && server->has_value());
}

TEST(TcpLoopback, ShutdownFromAnotherThreadEndsAWaitingReceive) {
    Connection c = connect_pair();
    ASSERT_TRUE(c.client && c.server);
    std::optional<std::size_t> got{99};
    std::thread reader([&] { got = receive_once(*c.server, 30s); });
    // Let the reader reach its wait (it returns either way, only the path differs).
    std::this_thread::sleep_for(100ms);
    c.server->shutdown();
    reader.join();
    EXPECT_EQ(got, std::optional<std::size_t>(0)) << "ended as a close, not as a time-out";
    // The peer sees the close too.
    EXPECT_EQ(receive_once(*c.client, 5s), std::optional<std::size_t>(0));
}

TEST(TcpLoopback, SendAllFailsAgainstAPeerThatNeverReadsOrIsGone) {
    // Far more than loopback buffers on both sides hold.
    const Bytes flood(48u << 20, 0x5A);
    {
        Connection c = connect_pair();
        ASSERT_TRUE(c.client && c.server);
        Status sent = c.client->send_all(flood, 300ms);
        ASSERT_FALSE(sent);
        EXPECT_EQ(sent.error(), "timed out");
    }
    {
        // A peer that closed: sending fails with an error (and no signal ends the process).
        Connection c = connect_pair();
        ASSERT_TRUE(c.client && c.server);
        c.server.reset();
        Status sent;
        for (int i = 0; i < 100 && sent; ++i) sent = c.client->send_all(Bytes(64 * 1024, 1), 5s);
        ASSERT_FALSE(sent);
        EXPECT_TRUE(sent.error() == os_error_text(kPeerGone) || sent.error() == os_error_text(kConnectionReset))
            << sent.error();
    }
}

TEST(TcpLoopback, WaitReadableFlagsTheReadyHandles) {
    Connection busy = connect_pair();      // data waiting for the server
    Connection idle = connect_pair();      // nothing
    Connection closed = connect_pair();    // the client has gone
    Connection pending = connect_pair();   // a second connection waiting on its listener
    ASSERT_TRUE(busy.server && idle.server && closed.server && pending.server);

    auto waiting = system_network().connect_tcp(pending.listener->local_endpoint(), 5s);
    ASSERT_TRUE(waiting) << waiting.error();
    ASSERT_TRUE(busy.client->send_all(Bytes{42}, 5s));
    closed.client.reset();

    Waitable* const handles[] = {idle.listener.get(), busy.server.get(), idle.server.get(),
                                 closed.server.get(), pending.listener.get(), idle.client.get()};
    const std::vector<bool> expected = {false, true, false, true, true, false};
    // Everything is sent already; the readiness may still be on its way through loopback.
    std::vector<bool> ready;
    const auto give_up = std::chrono::steady_clock::now() + 5s;
    for (;;) {
        ASSERT_TRUE(system_network().wait_readable(handles, 50ms, ready));
        if (ready == expected || std::chrono::steady_clock::now() > give_up) break;
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_EQ(ready, expected);

    // Nothing ready: the wait ends at its time-out with no flag set.
    Waitable* const quiet[] = {idle.listener.get(), idle.server.get(), idle.client.get()};
    ASSERT_TRUE(system_network().wait_readable(quiet, 20ms, ready));
    EXPECT_EQ(ready, std::vector<bool>(3, false));
}

}  // namespace
}  // namespace mirabeam::platform
