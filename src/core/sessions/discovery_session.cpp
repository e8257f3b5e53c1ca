#include "core/sessions/discovery_session.h"

#include <algorithm>

#include "core/app/events.h"
#include "core/log/log.h"
#include "base/uuid.h"
#include "core/sessions/discovery_wire.h"
#include "core/sessions/sessions.h"
#include "platform/clock.h"
#include "platform/network.h"
#include "platform/thread_name.h"

namespace mirabeam {
namespace {

// One round of requests: to the limited broadcast address, which needs a route, and to the
// directed broadcast address of every interface that is up, so that hosts without a default
// route, and every network of a machine on several, are asked too. A destination that
// cannot be reached is named once per round at DEBUG and otherwise ignored.
void send_request_round(platform::Network& network, platform::UdpSocket& socket,
                        std::span<const std::uint8_t> request) {
    std::vector<std::uint32_t> destinations{platform::kBroadcastAddress};
    for (const platform::BroadcastInterface& nic : network.broadcast_interfaces())
        if (std::find(destinations.begin(), destinations.end(), nic.broadcast) == destinations.end())
            destinations.push_back(nic.broadcast);
    for (std::uint32_t destination : destinations) {
        if (Status sent = socket.send_to(request, {destination, kDiscoveryPort}); !sent)
            log::debug(log::target::cast, "Discovery request to {} not sent: {}", platform::ipv4_to_string(destination),
                       sent.error());
    }
}

// Records one answer; false when it changed nothing the view shows. An answer naming
// another address than the one it came from is ignored: anyone could send it. A new
// receiver, one whose name, address or port changed, and an answer that did not move a
// known receiver are named in the log.
bool record(AppState& state, PendingMoves& moves, double arrival, const DiscoveryResponse& response,
            const platform::Datagram& datagram) {
    const std::string source = platform::ipv4_to_string(datagram.from.address);
    if (response.ip != source) {
        log::debug(log::target::cast, "Discovery answer from {} naming {} ignored", source, response.ip);
        return false;
    }
    const Recorded recorded = state.devices.with(
        [&](std::vector<DeviceInfo>& registry) { return record_response(registry, moves, response, arrival); });
    if (recorded == Recorded::held) {
        log::debug(log::target::cast, "Device {} answered from {}, kept at its known address", response.id, source);
        return false;
    }
    if (recorded == Recorded::refreshed) return true;
    const std::optional<std::uint32_t> local = datagram.local_address;
    log::debug(log::target::cast, "Device {} ({}) at {}:{} answered through {}", response.id, response.name, response.ip,
               response.port, local ? platform::ipv4_to_string(*local) : std::string("an unknown interface"));
    return true;
}

void discovery_loop(std::stop_token stop, Shell& shell, AppState& state, const platform::Clock& clock,
                    platform::SteadyClock& steady_clock, platform::Network& network) {
    platform::set_current_thread_name("mirabeam-discover");
    const std::string sender_id = make_uuid_v4();

    // An ephemeral port, so the same process can run a receiver on 19999 beside it.
    auto bound = network.open_udp(platform::kAnyAddress, 0);
    if (!bound) {
        log::warn(log::target::cast, "Discovery socket bind failed: {}", bound.error());
        return;
    }
    std::unique_ptr<platform::UdpSocket> socket = std::move(bound.value());
    (void)socket->enable_broadcast();
    (void)socket->enable_local_address_info();

    const std::vector<std::uint8_t> request = build_discovery_request(sender_id);
    log::info(log::target::cast, "Discovery thread started, broadcasting on port {}", kDiscoveryPort);

    std::vector<std::uint8_t> buffer(kResponseBufferSize);
    PendingMoves moves;
    while (!stop.stop_requested()) {
        send_request_round(network, *socket, request);

        std::fill(buffer.begin(), buffer.end(), 0);
        const auto deadline = steady_clock.now() + kDiscoveryListenTime;
        while (steady_clock.now() < deadline && !stop.stop_requested()) {
            auto received = socket->receive(buffer, kDiscoveryReadTimeout);
            if (!received || !received.value()) break;  // time-out or error ends the listening
            auto response = parse_discovery_response(std::span(buffer.data(), received.value()->size));
            if (!response) continue;
            if (record(state, moves, clock.seconds_since_epoch(), *response, *received.value()))
                shell.emit(event::devices_updated);
        }
        steady_clock.sleep_for(kDiscoveryPause);
    }
    log::info(log::target::cast, "Discovery thread stopped");
}

}  // namespace

CommandResult DiscoverySession::start(AppContext& ctx) {
    std::lock_guard lock(lock_);
    if (thread_.started()) return fail("设备发现已在运行");

    Shell& shell = ctx.shell;
    AppState& state = ctx.state;
    const platform::Clock& clock = ctx.clock;
    platform::SteadyClock& steady_clock = ctx.steady_clock;
    platform::Network& network = ctx.network;
    Status started = thread_.start(steady_clock, [&shell, &state, &clock, &steady_clock, &network](std::stop_token stop) {
        discovery_loop(stop, shell, state, clock, steady_clock, network);
    });
    if (!started) return fail(started.error());
    log::info(log::target::cast, "Discovery started");
    return Json(nullptr);
}

CommandResult DiscoverySession::stop(AppContext&) {
    std::jthread thread;
    {
        std::lock_guard lock(lock_);
        thread = thread_.take();
    }
    stop_and_join(std::move(thread));
    return Json(nullptr);
}

CommandResult DiscoverySession::status(AppContext&) const {
    std::lock_guard lock(lock_);
    return Json(thread_.started());
}

CommandResult DiscoverySession::devices(AppContext& ctx) const {
    std::vector<DeviceInfo> devices = ctx.state.devices.get();
    Json list = Json::array();
    for (const auto& device : devices) list.push_back(to_json(device));
    return list;
}

void add_discovery_commands(CommandTable& table) {
    table.add("discover_devices", [](AppContext& ctx) { return ctx.sessions.discovery.start(ctx); });
    table.add("get_discovered_devices", [](AppContext& ctx) { return ctx.sessions.discovery.devices(ctx); });
}

}  // namespace mirabeam
