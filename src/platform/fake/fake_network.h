// An in-memory IPv4 network of hosts, for tests of everything that uses sockets: no root,
// no namespaces, nothing leaves the process.
//
// Each host has loopback (all of 127.0.0.0/8) and the interfaces it is given; hosts whose
// interfaces share a subnet reach each other, and a subnet's directed broadcast reaches
// every host on it. The limited broadcast (255.255.255.255) leaves through the host's
// default route, its first interface, unless it has none. Links between two hosts may lose,
// reorder or delay datagrams; all of it is decided by a seeded generator and by the
// network's clock (fake_steady_clock.h), never by the wall clock: a wait ends the moment
// something arrives, and its time-out passes when that clock says so. Failures carry the
// texts the Linux backend gives.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "platform/fake/fake_steady_clock.h"
#include "platform/network.h"

namespace mirabeam::testing {

// What a link between two hosts does to the datagrams that cross it (TCP streams are
// never touched: they stand for a reliable transport).
struct LinkConditions {
    double loss = 0.0;  // the share of datagrams dropped
    bool reorder = false;  // each datagram is held back until the next one has passed it
    std::chrono::milliseconds delay{0};  // held until the network's clock has moved on this much
};

class FakeNetwork {
public:
    // The texts of the Linux backend for the same failures.
    static constexpr const char* kAddressInUse = "Address already in use (os error 98)";
    static constexpr const char* kRefused = "Connection refused (os error 111)";
    static constexpr const char* kBroadcastNotEnabled = "Permission denied (os error 13)";
    static constexpr const char* kUnreachable = "Network is unreachable (os error 101)";
    static constexpr const char* kBrokenPipe = "Broken pipe (os error 32)";
    static constexpr const char* kUnknownName = "Name or service not known";

    struct Interface {
        std::string name;
        std::uint32_t address = 0;
        int prefix = 24;

        std::uint32_t mask() const { return prefix == 0 ? 0 : ~std::uint32_t{0} << (32 - prefix); }
        std::uint32_t subnet() const { return address & mask(); }
        std::uint32_t broadcast() const { return address | ~mask(); }
    };

    class Host;

    // A network on a clock of its own, or on the clock the test's sessions keep time by.
    explicit FakeNetwork(std::uint32_t seed = 1)
        : own_clock_(std::make_unique<FakeSteadyClock>()), clock_(*own_clock_), random_(seed) {}
    explicit FakeNetwork(FakeSteadyClock& clock, std::uint32_t seed = 1) : clock_(clock), random_(seed) {}
    ~FakeNetwork() { clock_.cancel_alarms(this); }
    FakeNetwork(const FakeNetwork&) = delete;
    FakeNetwork& operator=(const FakeNetwork&) = delete;

    // A host with these interfaces; the first one carries its default route.
    Host& add_host(std::string name, std::vector<Interface> interfaces) {
        std::lock_guard lock(mutex_);
        return hosts_.emplace_back(*this, std::move(name), std::move(interfaces));
    }

    // Conditions of the datagrams from one host to another (one direction).
    void set_link(const Host& from, const Host& to, LinkConditions conditions) {
        std::lock_guard lock(mutex_);
        links_[{&from, &to}].conditions = conditions;
    }

    FakeSteadyClock& clock() { return clock_; }

    // Moves the network's clock on: delayed datagrams that are due arrive, and datagrams
    // held back for reordering with nothing after them are let go.
    void advance(std::chrono::milliseconds step) { clock_.advance(step); }

    // Datagrams the link from one host to another let through (some may still be on their
    // way), and those it dropped.
    std::size_t delivered(const Host& from, const Host& to) {
        std::lock_guard lock(mutex_);
        auto it = links_.find({&from, &to});
        return it == links_.end() ? 0 : it->second.delivered;
    }
    std::size_t dropped(const Host& from, const Host& to) {
        std::lock_guard lock(mutex_);
        auto it = links_.find({&from, &to});
        return it == links_.end() ? 0 : it->second.dropped;
    }

private:
    class UdpSocket;
    class Stream;
    class Listener;

    struct Pipe {  // one direction of a TCP connection
        std::deque<std::uint8_t> bytes;
        bool ended = false;  // the writer shut down or closed
    };
    struct Connection {
        Pipe pipes[2];  // pipes[i] is read by end i
        bool closed[2] = {false, false};
        platform::Endpoint ends[2];
    };

    // A datagram on its way: where it lands once the link lets it through.
    struct Packet {
        std::function<void()> deliver;
    };
    struct Link {
        LinkConditions conditions;
        std::optional<Packet> held;
        std::size_t delivered = 0;
        std::size_t dropped = 0;
    };

    // Runs a datagram's delivery through the link between two hosts. Called locked.
    void carry(const Host& from, const Host& to, Packet packet) {
        if (&from == &to) return packet.deliver();
        Link& link = links_[{&from, &to}];
        const LinkConditions& c = link.conditions;
        if (c.loss > 0 && static_cast<double>(random_()) < c.loss * 4294967296.0) {
            ++link.dropped;
            return;
        }
        ++link.delivered;
        if (c.delay.count() > 0) {
            clock_.set_alarm_locked(clock_.now_locked() + c.delay, this, [packet = std::move(packet)] { packet.deliver(); });
            return;
        }
        if (c.reorder && !link.held) {
            link.held = std::move(packet);
            // Let go when time moves on with nothing after it.
            clock_.set_alarm_locked(clock_.now_locked(), this, [&link] {
                if (!link.held) return;
                Packet late = std::move(*link.held);
                link.held.reset();
                late.deliver();
            });
            return;
        }
        packet.deliver();
        if (link.held) {
            link.held->deliver();
            link.held.reset();
        }
    }

    // Waits (locked) until ready() holds or timeout passes on the clock; true when it holds.
    template <typename Ready>
    bool wait(std::unique_lock<std::mutex>& lock, std::chrono::milliseconds timeout, Ready ready) {
        const auto longest = std::chrono::milliseconds(std::chrono::hours(24 * 365));
        return clock_.wait_until(lock, clock_.now_locked() + std::clamp(timeout, std::chrono::milliseconds::zero(), longest),
                                 ready);
    }
    // Called locked after a change a wait may be waiting for.
    void changed() { clock_.notify_locked(); }

    std::unique_ptr<FakeSteadyClock> own_clock_;
    FakeSteadyClock& clock_;
    // The clock's lock guards the network too, so that the clock can tell who may go on.
    std::mutex& mutex_ = clock_.mutex();
    std::list<Host> hosts_;
    std::map<std::pair<const Host*, const Host*>, Link> links_;
    std::mt19937 random_;

public:
    class Host final : public platform::Network {
    public:
        Host(FakeNetwork& network, std::string name, std::vector<Interface> interfaces)
            : network_(network), name_(std::move(name)), interfaces_(std::move(interfaces)) {}

        const std::string& name() const { return name_; }
        FakeSteadyClock& clock() { return network_.clock_; }
        std::uint32_t address() const { return interfaces_.empty() ? 0x7F000001u : interfaces_.front().address; }
        // Without it, the limited broadcast and addresses beyond the host's subnets are
        // unreachable.
        void remove_default_route() {
            std::lock_guard lock(network_.mutex_);
            default_route_ = false;
        }

        Result<std::unique_ptr<platform::UdpSocket>> open_udp(std::uint32_t address, std::uint16_t port) override;
        Result<std::unique_ptr<platform::TcpStream>> connect_tcp(const platform::Endpoint& to,
                                                                 std::chrono::milliseconds timeout) override;
        Result<std::unique_ptr<platform::TcpListener>> listen_tcp(std::uint32_t address, std::uint16_t port) override;
        Status wait_readable(std::span<platform::Waitable* const> sockets, std::chrono::milliseconds timeout,
                             std::vector<bool>& ready) override;

        std::vector<platform::BroadcastInterface> broadcast_interfaces() override {
            std::vector<platform::BroadcastInterface> found;
            for (const Interface& nic : interfaces_)
                if (nic.prefix < 31) found.push_back({nic.name, nic.address, nic.broadcast()});
            return found;
        }

        std::optional<std::uint32_t> local_address_toward(std::uint32_t destination) override {
            std::lock_guard lock(network_.mutex_);
            return source_toward(destination);
        }

        Result<std::uint32_t> resolve_ipv4(const std::string& host) override {
            if (auto dotted = platform::parse_ipv4(host)) return *dotted;
            if (host.empty()) return fail("empty address");
            if (host == "localhost") return 0x7F000001u;
            std::lock_guard lock(network_.mutex_);
            for (const Host& other : network_.hosts_)
                if (other.name_ == host) return other.address();
            return fail(kUnknownName);
        }

    private:
        friend class FakeNetwork;

        static bool is_loopback(std::uint32_t address) { return (address >> 24) == 127; }

        bool owns(std::uint32_t address) const {
            if (is_loopback(address)) return true;
            return std::any_of(interfaces_.begin(), interfaces_.end(),
                               [&](const Interface& nic) { return nic.address == address; });
        }
        const Interface* interface_on_subnet_of(std::uint32_t address) const {
            for (const Interface& nic : interfaces_)
                if ((address & nic.mask()) == nic.subnet()) return &nic;
            return nullptr;
        }
        // The route's source address toward destination, as the system picks it.
        std::optional<std::uint32_t> source_toward(std::uint32_t destination) const {
            if (is_loopback(destination)) return 0x7F000001u;
            if (owns(destination)) return destination;
            if (const Interface* nic = interface_on_subnet_of(destination)) return nic->address;
            if (default_route_ && !interfaces_.empty()) return interfaces_.front().address;
            return std::nullopt;
        }
        bool shares_a_subnet_with(const Host& other) const {
            for (const Interface& mine : interfaces_)
                for (const Interface& theirs : other.interfaces_)
                    if (mine.prefix == theirs.prefix && mine.subnet() == theirs.subnet()) return true;
            return false;
        }
        // The host that owns address and that this one reaches, if any.
        Host* host_at(std::uint32_t address) {
            if (owns(address)) return this;
            for (Host& other : network_.hosts_)
                if (&other != this && other.owns(address) && shares_a_subnet_with(other)) return &other;
            return nullptr;
        }
        // An ephemeral port, taken in turn from Linux's range so that a port just closed is
        // not handed out again at once.
        std::uint16_t free_port(bool tcp) {
            for (;;) {
                const std::uint16_t port = next_port_;
                next_port_ = next_port_ == 60999 ? 32768 : next_port_ + 1;
                bool taken = tcp ? std::any_of(listeners_.begin(), listeners_.end(),
                                               [&](const Listener* l) { return l->local_.port == port; })
                                 : std::any_of(udp_.begin(), udp_.end(),
                                               [&](const UdpSocket* s) { return s->local_.port == port; });
                if (!taken) return port;
            }
        }
        void send(UdpSocket& from, std::span<const std::uint8_t> data, const platform::Endpoint& to, Status& result);

        FakeNetwork& network_;
        std::string name_;
        std::vector<Interface> interfaces_;
        bool default_route_ = true;
        std::vector<UdpSocket*> udp_;
        std::vector<Listener*> listeners_;
        std::uint16_t next_port_ = 32768;
    };

private:
    class UdpSocket final : public platform::UdpSocket {
    public:
        UdpSocket(Host& host, platform::Endpoint local) : host_(host), local_(local) {}
        ~UdpSocket() override {
            std::lock_guard lock(host_.network_.mutex_);
            std::erase(host_.udp_, this);
        }

        Status enable_broadcast() override {
            std::lock_guard lock(host_.network_.mutex_);
            broadcast_ = true;
            return {};
        }
        Status enable_local_address_info() override {
            std::lock_guard lock(host_.network_.mutex_);
            local_info_ = true;
            return {};
        }
        Status set_receive_buffer(int bytes) override {
            std::lock_guard lock(host_.network_.mutex_);
            capacity_ = 2 * static_cast<std::size_t>(std::max(bytes, 0));  // doubled, as Linux does
            return {};
        }
        platform::Endpoint local_endpoint() const override { return local_; }

        Status send_to(std::span<const std::uint8_t> data, const platform::Endpoint& to) override {
            std::lock_guard lock(host_.network_.mutex_);
            Status result;
            host_.send(*this, data, to, result);
            host_.network_.changed();
            return result;
        }

        Result<std::optional<platform::Datagram>> receive(std::span<std::uint8_t> buffer,
                                                          std::chrono::milliseconds timeout) override {
            std::unique_lock lock(host_.network_.mutex_);
            if (!host_.network_.wait(lock, timeout, [&] { return !queue_.empty(); }))
                return std::optional<platform::Datagram>{};
            Arrived arrived = std::move(queue_.front());
            queue_.pop_front();
            queued_ -= cost(arrived.bytes.size());
            const std::size_t size = std::min(buffer.size(), arrived.bytes.size());
            std::copy_n(arrived.bytes.begin(), size, buffer.begin());
            platform::Datagram datagram{size, arrived.from, std::nullopt};
            if (local_info_) datagram.local_address = arrived.local;
            return std::optional<platform::Datagram>{datagram};
        }

    private:
        friend class FakeNetwork;
        // What a queued datagram takes of the receive buffer: its bytes and the system's
        // bookkeeping, so that a flood of small datagrams fills it too.
        static std::size_t cost(std::size_t size) { return size + 768; }
        // Queues a datagram unless the receive buffer is full, when it is lost.
        void take(std::vector<std::uint8_t> bytes, platform::Endpoint from, std::uint32_t local) {
            if (queued_ + cost(bytes.size()) > capacity_) return;
            queued_ += cost(bytes.size());
            queue_.push_back({std::move(bytes), from, local});
        }
        struct Arrived {
            std::vector<std::uint8_t> bytes;
            platform::Endpoint from;
            std::uint32_t local = 0;
        };
        Host& host_;
        platform::Endpoint local_;
        bool broadcast_ = false;
        bool local_info_ = false;
        std::deque<Arrived> queue_;
        std::size_t queued_ = 0;
        std::size_t capacity_ = 212992;  // Linux's default
    };

    class Stream final : public platform::TcpStream {
    public:
        Stream(FakeNetwork& network, std::shared_ptr<Connection> connection, int end)
            : network_(network), connection_(std::move(connection)), end_(end) {}
        ~Stream() override {
            std::lock_guard lock(network_.mutex_);
            end_both_ways();
            connection_->closed[end_] = true;
            network_.changed();
        }

        platform::Endpoint peer_endpoint() const override { return connection_->ends[1 - end_]; }
        platform::Endpoint local_endpoint() const override { return connection_->ends[end_]; }

        Status send_all(std::span<const std::uint8_t> data, std::chrono::milliseconds) override {
            std::lock_guard lock(network_.mutex_);
            Pipe& out = connection_->pipes[1 - end_];
            if (out.ended || connection_->closed[1 - end_]) return fail(kBrokenPipe);
            out.bytes.insert(out.bytes.end(), data.begin(), data.end());
            network_.changed();
            return {};
        }

        Result<std::optional<std::size_t>> receive(std::span<std::uint8_t> buffer,
                                                   std::chrono::milliseconds timeout) override {
            std::unique_lock lock(network_.mutex_);
            Pipe& in = connection_->pipes[end_];
            if (!network_.wait(lock, timeout, [&] { return readable(); })) return std::optional<std::size_t>{};
            const std::size_t n = std::min(buffer.size(), in.bytes.size());
            std::copy_n(in.bytes.begin(), n, buffer.begin());
            in.bytes.erase(in.bytes.begin(), in.bytes.begin() + static_cast<std::ptrdiff_t>(n));
            return std::optional<std::size_t>{n};
        }

        void shutdown() override {
            std::lock_guard lock(network_.mutex_);
            end_both_ways();
            network_.changed();
        }

    private:
        friend class FakeNetwork;
        bool readable() const {
            const Pipe& in = connection_->pipes[end_];
            return !in.bytes.empty() || in.ended || shut_down_;
        }
        void end_both_ways() {
            shut_down_ = true;
            connection_->pipes[1 - end_].ended = true;
        }
        FakeNetwork& network_;
        std::shared_ptr<Connection> connection_;
        int end_;
        bool shut_down_ = false;
    };

    class Listener final : public platform::TcpListener {
    public:
        Listener(Host& host, platform::Endpoint local) : host_(host), local_(local) {}
        ~Listener() override {
            std::lock_guard lock(host_.network_.mutex_);
            std::erase(host_.listeners_, this);
            // Connections nobody accepted end: their clients read the end of the stream.
            for (const auto& connection : backlog_) {
                connection->pipes[0].ended = true;
                connection->closed[1] = true;
            }
            host_.network_.changed();
        }

        platform::Endpoint local_endpoint() const override { return local_; }

        Result<std::optional<std::unique_ptr<platform::TcpStream>>> accept(std::chrono::milliseconds timeout) override {
            using Accepted = std::optional<std::unique_ptr<platform::TcpStream>>;
            std::unique_lock lock(host_.network_.mutex_);
            if (!host_.network_.wait(lock, timeout, [&] { return !backlog_.empty(); })) return Accepted{};
            std::shared_ptr<Connection> connection = std::move(backlog_.front());
            backlog_.pop_front();
            return Accepted{std::make_unique<Stream>(host_.network_, std::move(connection), 1)};
        }

    private:
        friend class FakeNetwork;
        Host& host_;
        platform::Endpoint local_;
        std::deque<std::shared_ptr<Connection>> backlog_;
    };

    static bool is_ready(platform::Waitable* socket) {
        if (auto* udp = dynamic_cast<UdpSocket*>(socket)) return !udp->queue_.empty();
        if (auto* stream = dynamic_cast<Stream*>(socket)) return stream->readable();
        if (auto* listener = dynamic_cast<Listener*>(socket)) return !listener->backlog_.empty();
        return false;
    }
};

inline Result<std::unique_ptr<platform::UdpSocket>> FakeNetwork::Host::open_udp(std::uint32_t address,
                                                                                std::uint16_t port) {
    std::lock_guard lock(network_.mutex_);
    if (address != platform::kAnyAddress && !owns(address))
        return fail("Cannot assign requested address (os error 99)");
    if (port == 0) port = free_port(false);
    for (const UdpSocket* other : udp_) {
        const std::uint32_t theirs = other->local_.address;
        if (other->local_.port == port &&
            (theirs == address || theirs == platform::kAnyAddress || address == platform::kAnyAddress))
            return fail(kAddressInUse);
    }
    auto socket = std::make_unique<UdpSocket>(*this, platform::Endpoint{address, port});
    udp_.push_back(socket.get());
    return std::unique_ptr<platform::UdpSocket>(std::move(socket));
}

inline void FakeNetwork::Host::send(UdpSocket& from, std::span<const std::uint8_t> data, const platform::Endpoint& to,
                                    Status& result) {
    const std::vector<std::uint8_t> bytes(data.begin(), data.end());
    // Hands the datagram to the sockets of a host that take it; arriving_on is the local
    // address it is received on.
    auto land = [this, &from, bytes](Host& at, std::uint32_t source, std::uint32_t arriving_on,
                                     const platform::Endpoint& to, bool broadcast) {
        const platform::Endpoint sender{source, from.local_.port};
        network_.carry(*this, at, {[&at, bytes, sender, arriving_on, to, broadcast] {
                           for (UdpSocket* socket : at.udp_) {
                               const std::uint32_t bound = socket->local_.address;
                               if (socket->local_.port != to.port) continue;
                               if (bound != platform::kAnyAddress && (broadcast || bound != to.address)) continue;
                               socket->take(bytes, sender, arriving_on);
                               if (!broadcast) return;  // a unicast datagram goes to one socket
                           }
                       }});
    };
    const std::uint32_t bound = from.local_.address;

    const Interface* out = nullptr;
    if (to.address == platform::kBroadcastAddress) {
        if (!default_route_ || interfaces_.empty()) {
            result = fail(kUnreachable);
            return;
        }
        out = &interfaces_.front();
    } else {
        for (const Interface& nic : interfaces_)
            if (nic.prefix < 31 && to.address == nic.broadcast()) out = &nic;
    }
    if (out) {  // a broadcast on one subnet: every host there, this one included
        if (!from.broadcast_) {
            result = fail(kBroadcastNotEnabled);
            return;
        }
        const std::uint32_t source = bound != platform::kAnyAddress ? bound : out->address;
        for (Host& host : network_.hosts_)
            for (const Interface& nic : host.interfaces_)
                if (nic.subnet() == out->subnet()) land(host, source, nic.address, to, true);
        return;
    }

    std::optional<std::uint32_t> source = source_toward(to.address);
    if (!source) {
        result = fail(kUnreachable);
        return;
    }
    if (bound != platform::kAnyAddress) source = bound;
    if (Host* host = host_at(to.address)) land(*host, *source, to.address, to, false);
    // Anything else is lost on the way, as a datagram to nobody is.
}

inline Result<std::unique_ptr<platform::TcpListener>> FakeNetwork::Host::listen_tcp(std::uint32_t address,
                                                                                    std::uint16_t port) {
    std::lock_guard lock(network_.mutex_);
    if (port == 0) port = free_port(true);
    for (const Listener* other : listeners_) {
        const std::uint32_t theirs = other->local_.address;
        if (other->local_.port == port &&
            (theirs == address || theirs == platform::kAnyAddress || address == platform::kAnyAddress))
            return fail(kAddressInUse);
    }
    auto listener = std::make_unique<Listener>(*this, platform::Endpoint{address, port});
    listeners_.push_back(listener.get());
    return std::unique_ptr<platform::TcpListener>(std::move(listener));
}

inline Result<std::unique_ptr<platform::TcpStream>> FakeNetwork::Host::connect_tcp(const platform::Endpoint& to,
                                                                                   std::chrono::milliseconds) {
    std::lock_guard lock(network_.mutex_);
    std::optional<std::uint32_t> source = source_toward(to.address);
    if (!source) return fail(kUnreachable);
    Host* host = host_at(to.address);
    if (!host) return fail("timed out");  // nobody answers there
    Listener* listener = nullptr;
    for (Listener* l : host->listeners_)
        if (l->local_.port == to.port && (l->local_.address == platform::kAnyAddress || l->local_.address == to.address))
            listener = l;
    if (!listener) return fail(kRefused);
    auto connection = std::make_shared<Connection>();
    const std::uint16_t port = free_port(true);
    connection->ends[0] = {*source, port};
    connection->ends[1] = to;
    listener->backlog_.push_back(connection);
    network_.changed();
    return std::unique_ptr<platform::TcpStream>(std::make_unique<Stream>(network_, std::move(connection), 0));
}

inline Status FakeNetwork::Host::wait_readable(std::span<platform::Waitable* const> sockets,
                                               std::chrono::milliseconds timeout, std::vector<bool>& ready) {
    std::unique_lock lock(network_.mutex_);
    auto any_ready = [&] { return std::any_of(sockets.begin(), sockets.end(), &FakeNetwork::is_ready); };
    network_.wait(lock, timeout, any_ready);
    ready.assign(sockets.size(), false);
    for (std::size_t i = 0; i < sockets.size(); ++i) ready[i] = is_ready(sockets[i]);
    return {};
}

}  // namespace mirabeam::testing
