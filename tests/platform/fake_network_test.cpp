// The in-memory network the session tests run on: it must route, broadcast, refuse and
// fail as the system does, or the sessions' tests on it would prove nothing.
#include <gtest/gtest.h>

#include <future>
#include <string>
#include <thread>
#include <vector>

#include "platform/fake/fake_network.h"

namespace mirabeam::testing {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;
using platform::Endpoint;

// Puts the first number in the highest byte: ip(10, 1, 0, 2) is 0x0A010002. The casts come before
// the shifts because 192 << 24 would reach the sign bit of an int.
constexpr std::uint32_t ip(int a, int b, int c, int d) {
    return std::uint32_t(a) << 24 | std::uint32_t(b) << 16 | std::uint32_t(c) << 8 | std::uint32_t(d);
}

// Port 0 leaves the choice of a free port to the network. The check is an EXPECT because gtest's
// ASSERT macros cannot be used in a function that returns a value; after a failure the result is
// null.
std::unique_ptr<platform::UdpSocket> udp(platform::Network& host, std::uint16_t port = 0,
                                         std::uint32_t address = platform::kAnyAddress) {
    auto socket = host.open_udp(address, port);
    EXPECT_TRUE(socket) << socket.error();
    return socket ? std::move(socket.value()) : nullptr;
}

// What a socket has received by now, without waiting: payloads (one byte each in these
// tests), senders and the local addresses they came in on.
struct Received {
    // The three vectors grow together, so index i describes the same datagram in each of them.
    Bytes payloads;
    std::vector<Endpoint> from;
    // 0 where the socket reported no local address.
    std::vector<std::uint32_t> local;
};
// Stops at the first receive that has nothing or fails, without telling the two apart. Only the
// first byte of a datagram is kept, so the 1000-byte ones further down count as one payload each.
Received drain(platform::UdpSocket& socket) {
    Received got;
    std::uint8_t buffer[64];
    for (;;) {
        auto r = socket.receive(buffer, 0ms);
        if (!r || !r.value()) return got;
        got.payloads.push_back(buffer[0]);
        got.from.push_back(r.value()->from);
        got.local.push_back(r.value()->local_address.value_or(0));
    }
}

// Gives nullopt for success and the error text otherwise, so that opening a UDP socket and a TCP
// listener can share one table of cases.
template <typename T>
std::optional<std::string> error_of(const Result<T>& result) {
    return result ? std::nullopt : std::optional<std::string>(result.error());
}

// Two LANs: a and b on 10.1.0.0/24, b also on 192.168.5.0/24 with c; d on a network of
// its own.
struct TwoLans {
    FakeNetwork net;
    // The test's thread takes part in the network's time: a wait of another thread lasts
    // while the test works, not only until everyone waits.
    FakeSteadyClock::Participation taking_part{net.clock()};
    FakeNetwork::Host& a = net.add_host("a", {{"eth0", ip(10, 1, 0, 1), 24}});
    FakeNetwork::Host& b = net.add_host("b", {{"eth0", ip(10, 1, 0, 2), 24}, {"eth1", ip(192, 168, 5, 2), 24}});
    FakeNetwork::Host& c = net.add_host("c", {{"eth0", ip(192, 168, 5, 3), 24}});
    FakeNetwork::Host& d = net.add_host("d", {{"eth0", ip(172, 16, 0, 4), 16}});
};

TEST(FakeNetwork, UnicastIsRoutedWithTheSourceTheSystemWouldPick) {
    TwoLans lan;
    auto at_b = udp(lan.b, 5000);
    auto at_c = udp(lan.c, 5000);
    ASSERT_TRUE(at_b->enable_local_address_info());
    auto from_a = udp(lan.a);
    auto from_b = udp(lan.b);
    auto from_b_loopback = udp(lan.b, 0, ip(127, 0, 0, 9));

    struct Case {
        const char* name;
        platform::UdpSocket& from;
        Endpoint to;
        std::uint32_t source;  // 0: does not arrive
    };
    const Case cases[] = {
        {"across the LAN", *from_a, {ip(10, 1, 0, 2), 5000}, ip(10, 1, 0, 1)},
        {"to its own LAN address", *from_b, {ip(192, 168, 5, 2), 5000}, ip(192, 168, 5, 2)},
        {"over loopback", *from_b, {ip(127, 0, 0, 1), 5000}, ip(127, 0, 0, 1)},
        {"from a bound loopback address", *from_b_loopback, {ip(127, 0, 0, 1), 5000}, ip(127, 0, 0, 9)},
        {"to a host on another LAN", *from_a, {ip(192, 168, 5, 3), 5000}, 0},
        {"to nobody", *from_a, {ip(10, 1, 0, 99), 5000}, 0},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        // The send succeeds even where nothing arrives, as with UDP; a lost datagram shows only in
        // what b receives.
        ASSERT_TRUE(test.from.send_to(Bytes{7}, test.to));
        Received got = drain(*at_b);
        if (test.source == 0) {
            EXPECT_TRUE(got.payloads.empty());
            continue;
        }
        ASSERT_EQ(got.payloads, Bytes{7});
        // The port comes from the sending socket, which was given one when opened; the address
        // comes from the table.
        EXPECT_EQ(got.from[0], (Endpoint{test.source, test.from.local_endpoint().port}));
        EXPECT_EQ(got.local[0], test.to.address) << "the local address it came in on";
    }
    // Read only once, after all the cases, so it covers each of them. It also shows that b, though
    // on both LANs, does not forward a's datagram to c.
    EXPECT_TRUE(drain(*at_c).payloads.empty());

    EXPECT_EQ(lan.b.local_address_toward(ip(192, 168, 5, 3)), ip(192, 168, 5, 2));
    EXPECT_EQ(lan.b.local_address_toward(ip(127, 0, 0, 5)), ip(127, 0, 0, 1));
    EXPECT_EQ(lan.a.local_address_toward(ip(8, 8, 8, 8)), ip(10, 1, 0, 1)) << "by the default route";
    // Without this route an outside address has no source, the probe falls back to loopback, and a
    // send reports an error instead of losing the datagram silently.
    lan.a.remove_default_route();
    EXPECT_EQ(lan.a.local_address_toward(ip(8, 8, 8, 8)), std::nullopt);
    EXPECT_EQ(lan.a.probe_local_address(), "127.0.0.1");
    Status sent = from_a->send_to(Bytes{1}, {ip(8, 8, 8, 8), 53});
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error(), "Network is unreachable (os error 101)");
}

TEST(FakeNetwork, BroadcastsReachEveryHostOfTheirSubnetThisOneToo) {
    TwoLans lan;
    // One socket per host on the same port, so that the subnet alone decides who receives a
    // broadcast.
    auto at_a = udp(lan.a, 19999), at_b = udp(lan.b, 19999), at_c = udp(lan.c, 19999), at_d = udp(lan.d, 19999);
    auto asker = udp(lan.b);

    Status refused = asker->send_to(Bytes{1}, {platform::kBroadcastAddress, 19999});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Permission denied (os error 13)") << "without enable_broadcast";
    ASSERT_TRUE(asker->enable_broadcast());
    EXPECT_EQ(lan.b.broadcast_interfaces(),
              (std::vector<platform::BroadcastInterface>{{"eth0", ip(10, 1, 0, 2), ip(10, 1, 0, 255)},
                                                         {"eth1", ip(192, 168, 5, 2), ip(192, 168, 5, 255)}}));

    struct Case {
        const char* name;
        std::uint32_t to;
        std::vector<platform::UdpSocket*> reached;
        std::vector<platform::UdpSocket*> not_reached;
    };
    const Case cases[] = {
        {"limited: out of the default route", platform::kBroadcastAddress, {at_a.get(), at_b.get()}, {at_c.get(), at_d.get()}},
        {"directed to the first LAN", ip(10, 1, 0, 255), {at_a.get(), at_b.get()}, {at_c.get(), at_d.get()}},
        {"directed to the second LAN", ip(192, 168, 5, 255), {at_b.get(), at_c.get()}, {at_a.get(), at_d.get()}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        ASSERT_TRUE(asker->send_to(Bytes{2}, {test.to, 19999}));
        // The comparison is exact, so it also checks that b, which sits on both LANs, gets one
        // copy and not two, and that the refused payload 1 never came.
        for (auto* socket : test.reached) EXPECT_EQ(drain(*socket).payloads, Bytes{2});
        for (auto* socket : test.not_reached) EXPECT_TRUE(drain(*socket).payloads.empty());
    }

    // Without a default route the limited broadcast has no way out; the directed ones still go.
    lan.b.remove_default_route();
    Status unrouted = asker->send_to(Bytes{3}, {platform::kBroadcastAddress, 19999});
    ASSERT_FALSE(unrouted);
    EXPECT_EQ(unrouted.error(), "Network is unreachable (os error 101)");
    // A payload of its own: had the unrouted 3 reached c, the next check would see two bytes
    // instead of 4 alone.
    ASSERT_TRUE(asker->send_to(Bytes{4}, {ip(192, 168, 5, 255), 19999}));
    EXPECT_EQ(drain(*at_c).payloads, Bytes{4});
}

TEST(FakeNetwork, APortIsTakenAsOnLinux) {
    TwoLans lan;
    auto any = udp(lan.b, 20000);
    auto listening = lan.b.listen_tcp(platform::kAnyAddress, 20001);
    ASSERT_TRUE(listening);
    struct Case {
        const char* name;
        // A function, so that the port is tried inside the loop, under its trace. What it opens is
        // a temporary that closes again at once and cannot take the port from a later case.
        std::function<std::optional<std::string>()> open;  // the failure, if any
        bool taken;
    };
    // A socket on any address also blocks the port for each single address of that host. UDP and
    // TCP count their ports separately, so TCP may have 20000 while UDP holds it.
    const Case cases[] = {
        {"udp, any address", [&] { return error_of(lan.b.open_udp(platform::kAnyAddress, 20000)); }, true},
        {"udp, one address", [&] { return error_of(lan.b.open_udp(ip(10, 1, 0, 2), 20000)); }, true},
        {"udp, the same port on another host", [&] { return error_of(lan.a.open_udp(platform::kAnyAddress, 20000)); }, false},
        {"tcp on the udp port", [&] { return error_of(lan.b.listen_tcp(platform::kAnyAddress, 20000)); }, false},
        {"tcp, any address", [&] { return error_of(lan.b.listen_tcp(platform::kAnyAddress, 20001)); }, true},
        {"tcp, loopback", [&] { return error_of(lan.b.listen_tcp(ip(127, 0, 0, 1), 20001)); }, true},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        EXPECT_EQ(test.open(), test.taken ? std::optional<std::string>("Address already in use (os error 98)")
                                          : std::nullopt);
    }
    any.reset();
    EXPECT_TRUE(lan.b.open_udp(platform::kAnyAddress, 20000)) << "free once closed";
}

// Sends 1..n from a to b over the link and returns what arrived, in order.
Bytes across(TwoLans& lan, platform::UdpSocket& to, int n) {
    auto from = udp(lan.a);
    // The number travels in one byte, so n must stay at 255 or below for the payloads to be
    // distinct; the largest used is 200.
    for (int i = 1; i <= n; ++i) EXPECT_TRUE(from->send_to(Bytes{std::uint8_t(i)}, {ip(10, 1, 0, 2), 7000}));
    return drain(to).payloads;
}

TEST(FakeNetwork, LinksLoseReorderAndDelayDatagramsDeterministically) {
    {
        TwoLans lan;
        auto at_b = udp(lan.b, 7000);
        // Datagrams swap in pairs: 1 is held until 2 has gone ahead, then 3 until 4, which gives
        // 2, 1, 4, 3 and leaves 5 without a partner.
        lan.net.set_link(lan.a, lan.b, {.reorder = true});
        EXPECT_EQ(across(lan, *at_b, 5), (Bytes{2, 1, 4, 3})) << "the fifth waits for a sixth";
        lan.net.advance(0ms);
        EXPECT_EQ(drain(*at_b).payloads, Bytes{5}) << "let go when time moves";
    }
    {
        TwoLans lan;
        auto at_b = udp(lan.b, 7000);
        lan.net.set_link(lan.a, lan.b, {.delay = 40ms});
        EXPECT_TRUE(across(lan, *at_b, 3).empty());
        // The network's clock moves by advance, not by real waiting. 39 ms leaves the datagrams
        // one short of the 40 ms delay, and the next millisecond makes them due exactly.
        lan.net.advance(39ms);
        EXPECT_TRUE(drain(*at_b).payloads.empty());
        lan.net.advance(1ms);
        EXPECT_EQ(drain(*at_b).payloads, (Bytes{1, 2, 3}));
        auto back = udp(lan.b);
        auto at_a = udp(lan.a, 7000);
        ASSERT_TRUE(back->send_to(Bytes{9}, {ip(10, 1, 0, 1), 7000}));
        EXPECT_EQ(drain(*at_a).payloads, Bytes{9}) << "the other direction is another link";
    }
    // Loss: the same seed loses the same datagrams, about the share asked for.
    Bytes kept[2];
    // Each run builds a new network, so both start from the same random state; a second run on the
    // first network would not be a repeat.
    for (Bytes& run : kept) {
        TwoLans lan;
        auto at_b = udp(lan.b, 7000);
        lan.net.set_link(lan.a, lan.b, {.loss = 0.3});
        run = across(lan, *at_b, 200);
        // Each datagram is counted once, as dropped or as delivered, and the delivered ones must
        // match what the socket really handed out.
        EXPECT_EQ(lan.net.dropped(lan.a, lan.b) + lan.net.delivered(lan.a, lan.b), 200u);
        EXPECT_EQ(lan.net.delivered(lan.a, lan.b), run.size());
    }
    EXPECT_EQ(kept[0], kept[1]);
    // A loss of 0.3 leaves about 140 of 200. The bounds are wide, so they check the rough share
    // and not one particular random sequence.
    EXPECT_GT(kept[0].size(), 100u);
    EXPECT_LT(kept[0].size(), 180u);
}

TEST(FakeNetwork, AFullReceiveBufferDropsWhatArrivesAfter) {
    TwoLans lan;
    auto at_b = udp(lan.b, 7000);
    // 8192 bytes would hold eight payloads of 1000 bytes by plain division. The checks do not fix
    // the number, only that some of the hundred were kept and some dropped.
    ASSERT_TRUE(at_b->set_receive_buffer(8 * 1024));
    auto from = udp(lan.a);
    const Bytes big(1000, 1);
    // Each send must succeed, also those that find the buffer full: the sender is not told of the
    // drop.
    for (int i = 0; i < 100; ++i) ASSERT_TRUE(from->send_to(big, {ip(10, 1, 0, 2), 7000}));
    const std::size_t queued = drain(*at_b).payloads.size();
    EXPECT_GT(queued, 0u);
    EXPECT_LT(queued, 100u);
    ASSERT_TRUE(from->send_to(big, {ip(10, 1, 0, 2), 7000}));
    EXPECT_EQ(drain(*at_b).payloads.size(), 1u) << "room again once read";
}

TEST(FakeNetwork, NamesResolveToHostsOfTheNetwork) {
    TwoLans lan;
    // A dotted address is taken as it stands, though no host has 10.1.0.9. A host's name resolves
    // even from a, which shares no LAN with c.
    const std::pair<std::string, Result<std::uint32_t>> cases[] = {
        {"10.1.0.9", ip(10, 1, 0, 9)},
        {"localhost", ip(127, 0, 0, 1)},
        {"c", ip(192, 168, 5, 3)},
        {"", fail("empty address")},
        {"nobody", fail("Name or service not known")},
    };
    for (const auto& [name, expected] : cases) {
        auto got = lan.a.resolve_ipv4(name);
        // Asserted first, so that value() and error() below are each called only on a result that
        // has one.
        ASSERT_EQ(static_cast<bool>(got), static_cast<bool>(expected)) << name;
        if (got) EXPECT_EQ(got.value(), expected.value()) << name;
        else EXPECT_EQ(got.error(), expected.error()) << name;
    }
}

// A wait ends when something arrives, however long it was allowed to take.
TEST(FakeNetwork, WaitsWakeOnArrival) {
    TwoLans lan;
    auto at_b = udp(lan.b, 7000);
    auto from = udp(lan.a);
    // The future is declared after the socket it uses, and one from std::async waits for its
    // thread when destroyed, so the references stay valid for as long as the thread runs.
    auto waiting = std::async(std::launch::async, [&] {
        std::uint8_t buffer[8];
        auto got = at_b->receive(buffer, std::chrono::hours(1));
        return got && got.value() ? buffer[0] : 0;
    });
    // The datagram may come before or after the thread starts to wait; the receive has to end in
    // both cases.
    ASSERT_TRUE(from->send_to(Bytes{5}, {ip(10, 1, 0, 2), 7000}));
    // Far below the hour the receive was allowed, so being ready here means it was woken and did
    // not time out.
    ASSERT_EQ(waiting.wait_for(60s), std::future_status::ready);
    EXPECT_EQ(waiting.get(), 5);

    std::vector<bool> ready;
    platform::Waitable* const sockets[] = {at_b.get()};
    auto readable = std::async(std::launch::async, [&] { return lan.b.wait_readable(sockets, std::chrono::hours(1), ready); });
    ASSERT_TRUE(from->send_to(Bytes{6}, {ip(10, 1, 0, 2), 7000}));
    ASSERT_EQ(readable.wait_for(60s), std::future_status::ready);
    // The other thread writes the flags, so they are read only after get() has returned.
    EXPECT_TRUE(readable.get());
    EXPECT_EQ(ready, std::vector<bool>{true});
}

// Keeps three outcomes apart: nullopt for a time-out, 0 for a closed peer, and otherwise the
// number of bytes. An error fails the test and then also gives nullopt.
std::optional<std::size_t> receive_once(platform::TcpStream& stream, std::chrono::milliseconds timeout,
                                        Bytes* into = nullptr) {
    std::uint8_t buffer[256];
    auto r = stream.receive(buffer, timeout);
    EXPECT_TRUE(r) << r.error();
    if (r && r.value() && into) into->insert(into->end(), buffer, buffer + *r.value());
    return r ? *r : std::nullopt;
}

TEST(FakeNetwork, TcpConnectsCarriesAndEndsAsTheSystemDoes) {
    TwoLans lan;
    auto listener = std::move(lan.b.listen_tcp(platform::kAnyAddress, 20001).value());
    // Connecting succeeds before anyone calls accept, since the connection waits at the listener;
    // that is why one thread can play both sides.
    auto client = std::move(lan.a.connect_tcp({ip(10, 1, 0, 2), 20001}, 1s).value());
    auto accepted = listener->accept(1s);
    ASSERT_TRUE(accepted && accepted.value());
    auto server = std::move(*accepted.value());
    EXPECT_EQ(server->peer_endpoint(), client->local_endpoint());
    EXPECT_EQ(client->peer_endpoint(), (Endpoint{ip(10, 1, 0, 2), 20001}));
    EXPECT_EQ(client->local_endpoint().address, ip(10, 1, 0, 1));

    ASSERT_TRUE(client->send_all(Bytes{1, 2, 3}, 1s));
    Bytes got;
    EXPECT_EQ(receive_once(*server, 1s, &got), std::optional<std::size_t>(3));
    EXPECT_EQ(got, (Bytes{1, 2, 3}));
    EXPECT_EQ(receive_once(*server, 0ms), std::nullopt) << "nothing more: a time-out";

    // wait_readable flags data, a waiting connection and a closed peer.
    auto second = std::move(lan.a.connect_tcp({ip(10, 1, 0, 2), 20001}, 1s).value());
    ASSERT_TRUE(client->send_all(Bytes{4}, 1s));
    std::vector<bool> ready;
    // The listener is ready because the second connection has not been accepted, the server
    // because byte 4 is unread; nothing was sent to the client.
    platform::Waitable* const sockets[] = {listener.get(), server.get(), client.get()};
    ASSERT_TRUE(lan.b.wait_readable(sockets, 0ms, ready));
    EXPECT_EQ(ready, (std::vector<bool>{true, true, false}));

    // Byte 4 is still unread at the server, so the first receive must return it and only the next
    // one reports the close.
    client.reset();  // closes after its bytes
    EXPECT_EQ(receive_once(*server, 1s), std::optional<std::size_t>(1));
    EXPECT_EQ(receive_once(*server, 1s), std::optional<std::size_t>(0));
    Status sent = server->send_all(Bytes{5}, 1s);
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error(), "Broken pipe (os error 32)");

    // A shutdown from another thread ends a waiting receive as a close, on both ends.
    auto other = std::move(*listener->accept(1s).value());
    // This is the accepted end of the second connection. Whether shutdown comes before or during
    // the wait, the receive must return 0.
    auto reader = std::async(std::launch::async, [&] { return receive_once(*other, std::chrono::hours(1)); });
    other->shutdown();
    ASSERT_EQ(reader.wait_for(60s), std::future_status::ready);
    EXPECT_EQ(reader.get(), std::optional<std::size_t>(0));
    EXPECT_EQ(receive_once(*second, 1s), std::optional<std::size_t>(0));

    // A connection nobody accepted ends with its listener.
    auto unaccepted = std::move(lan.a.connect_tcp({ip(10, 1, 0, 2), 20001}, 1s).value());
    // Closing the listener also frees port 20001, which the refused case below depends on.
    listener.reset();
    EXPECT_EQ(receive_once(*unaccepted, 1s), std::optional<std::size_t>(0));

    const std::pair<Endpoint, const char*> failures[] = {
        {{ip(10, 1, 0, 2), 20001}, "Connection refused (os error 111)"},
        {{ip(10, 1, 0, 77), 20001}, "timed out"},
    };
    for (const auto& [to, error] : failures) {
        auto refused = lan.a.connect_tcp(to, 1s);
        ASSERT_FALSE(refused) << error;
        EXPECT_EQ(refused.error(), error);
    }
}

}  // namespace
}  // namespace mirabeam::testing
