/*
 * Finds receivers on the local network by UDP broadcast and keeps a registry of those that
 * answered. discover_devices starts a background thread that alternates between sending requests
 * and listening; each valid answer is parsed, merged into state.devices and announced with an
 * event, and get_discovered_devices reads the same registry. The commands and stop_discovery
 * serialise on cast_lock, which the thread itself does not take, so it can be joined under that
 * lock. The datagram builders and is_discovery_request also give a receiver what it needs to
 * recognise and answer a request.
 */
#include "core/discovery.h"

#include <algorithm>
#include <cmath>
#include <system_error>
#include <thread>

#include "core/log.h"
#include "core/uuid.h"
#include "platform/udp.h"

namespace mirabeam {
namespace {

using Clock = std::chrono::steady_clock;

bool starts_with(std::span<const std::uint8_t> bytes, std::string_view magic) {
    // The size test has to come first: std::equal reads magic.size() bytes from the datagram
    // without checking where it ends.
    return bytes.size() >= magic.size() && std::equal(magic.begin(), magic.end(), bytes.begin());
}

// One round of requests: to the limited broadcast address, which needs a route, and to the
// directed broadcast address of every interface that is up, so that hosts without a default
// route, and every network of a machine on several, are asked too. A destination that
// cannot be reached is named once per round at DEBUG and otherwise ignored.
void send_request_round(platform::UdpSocket& socket, std::span<const std::uint8_t> request) {
    // The limited broadcast address seeds the list, and the search drops repeats, so two adapters
    // on one subnet, which share a directed broadcast address, lead to one datagram instead of
    // two.
    std::vector<std::uint32_t> destinations{platform::kBroadcastAddress};
    for (const platform::BroadcastInterface& nic : platform::broadcast_interfaces())
        if (std::find(destinations.begin(), destinations.end(), nic.broadcast) == destinations.end())
            destinations.push_back(nic.broadcast);
    for (std::uint32_t destination : destinations) {
        if (Status sent = socket.send_to(request, {destination, kDiscoveryPort}); !sent)
            log::debug(log::target::cast, "Discovery request to {} not sent: {}", platform::ipv4_to_string(destination),
                       sent.error());
    }
}

void discovery_loop(Shell& shell, AppState& state, StopFlag stop) {
    platform::set_current_thread_name("mirabeam-discover");
    const std::string sender_id = make_uuid_v4();

    // An ephemeral port, so the same process can run a receiver on 19999 beside it.
    auto bound = platform::UdpSocket::bind(platform::kAnyAddress, 0);
    if (!bound) {
        log::warn(log::target::cast, "Discovery socket bind failed: {}", bound.error());
        return;
    }
    platform::UdpSocket socket = std::move(bound.value());
    (void)socket.enable_broadcast();
    (void)socket.enable_local_address_info();

    const std::vector<std::uint8_t> request = build_discovery_request(sender_id);
    log::info(log::target::cast, "Discovery thread started, broadcasting on port {}", kDiscoveryPort);

    std::vector<std::uint8_t> buffer(kResponseBufferSize);
    while (!stop->load()) {
        send_request_round(socket, request);

        std::fill(buffer.begin(), buffer.end(), 0);
        // The steady clock keeps the window's length unaffected by changes of the wall clock. The
        // deadline is tested only before a read, so a round may overrun it by up to one read
        // time-out.
        const auto deadline = Clock::now() + kDiscoveryListenTime;
        while (Clock::now() < deadline && !stop->load()) {
            auto received = socket.receive(buffer, kDiscoveryReadTimeout);
            if (!received || !received.value()) break;  // time-out or error ends the listening
            // Only the bytes received are parsed; the rest of the buffer would otherwise follow
            // the JSON text and make it invalid. A datagram that does not parse is skipped and
            // listening goes on.
            auto response = parse_discovery_response(std::span(buffer.data(), received.value()->size));
            if (!response) continue;
            double arrival = seconds_since_epoch();
            bool changed = state.devices.with(
                [&](std::vector<DeviceInfo>& registry) { return record_response(registry, *response, arrival); });
            if (changed) {
                const std::optional<std::uint32_t> local = received.value()->local_address;
                log::debug(log::target::cast, "Device {} ({}) at {}:{} answered through {}", response->id,
                           response->name, response->ip, response->port,
                           local ? platform::ipv4_to_string(*local) : std::string("an unknown interface"));
            }
            // Sent for every valid answer, even when changed is false, because last_seen has moved
            // on. The registry callback has returned by then, so a listener may ask for the list.
            shell.emit("devices-updated");
        }
        std::this_thread::sleep_for(kDiscoveryPause);
    }
    log::info(log::target::cast, "Discovery thread stopped");
}

CommandResult discover_devices(AppContext& ctx) {
    // Held to the end, so that the test for a running thread and the filling of the slot, two
    // separate accesses, cannot interleave with another start or with stop_discovery.
    std::lock_guard cast(ctx.state.cast_lock);
    bool started = ctx.state.discovery_thread.with([](const std::optional<std::thread>& t) { return t.has_value(); });
    if (started) return fail("设备发现已在运行");

    StopFlag stop = make_stop_flag();
    Shell& shell = ctx.shell;
    AppState& state = ctx.state;
    return ctx.state.discovery_thread.with([&](std::optional<std::thread>& slot) -> CommandResult {
        ctx.state.discovery_stop.set(stop);
        try {
            // The thread keeps references to shell and state, so both must outlive it, which is
            // why stop_discovery has to join it before they go. The flag is captured by value and
            // stays usable by the thread on its own.
            slot.emplace([&shell, &state, stop] { discovery_loop(shell, state, stop); });
        } catch (const std::system_error& e) {
            return fail(e.code().message());
        }
        log::info(log::target::cast, "Discovery started");
        return Json(nullptr);
    });
}

CommandResult get_discovered_devices(AppContext& ctx) {
    std::lock_guard cast(ctx.state.cast_lock);
    std::vector<DeviceInfo> devices = ctx.state.devices.get();
    Json list = Json::array();
    for (const auto& device : devices) list.push_back(to_json(device));
    return list;
}

}  // namespace

Json to_json(const DeviceInfo& device) {
    Json object = Json::object();
    object["id"] = device.id;
    object["name"] = device.name;
    object["ip"] = device.ip;
    object["port"] = device.port;
    // JSON has no notation for NaN or infinity, so such a time is given as null.
    object["last_seen"] = std::isfinite(device.last_seen) ? Json(device.last_seen) : Json(nullptr);
    return object;
}

double seconds_since_epoch() {
    auto since = std::chrono::system_clock::now().time_since_epoch();
    double seconds = std::chrono::duration<double>(since).count();
    // A system clock set before 1970 gives a negative count, which is reported as 0.
    return seconds > 0 ? seconds : 0.0;
}

// Layout: the request magic, one zero byte, the length of the JSON text as four bytes with the
// highest first, then the text.
std::vector<std::uint8_t> build_discovery_request(const std::string& sender_id) {
    Json body = Json::object();  // keys in sorted order
    body["id"] = sender_id;
    body["magic"] = kSenderMagic;
    body["name"] = kSenderName;
    body["port"] = kMediaPort;
    std::string text = to_compact(body);

    std::vector<std::uint8_t> datagram(kRequestMagic.begin(), kRequestMagic.end());
    datagram.push_back(0);
    auto length = static_cast<std::uint32_t>(text.size());
    // A text of 300 bytes is 0x0000012C, so the shifts 24, 16, 8 and 0 append 0, 0, 1 and 44. The
    // cast keeps just the low eight bits of each shifted value.
    for (int shift = 24; shift >= 0; shift -= 8) datagram.push_back(static_cast<std::uint8_t>(length >> shift));
    datagram.insert(datagram.end(), text.begin(), text.end());
    return datagram;
}

// Unlike a request, the JSON follows the magic directly, with no zero byte or length;
// parse_discovery_response relies on this and takes everything after the magic as the text.
std::vector<std::uint8_t> build_discovery_response(const std::string& receiver_id, const std::string& ip) {
    Json body = Json::object();  // keys in sorted order
    body["id"] = receiver_id;
    body["ip"] = ip;
    body["magic"] = kResponseMagic;
    body["name"] = kReceiverName;
    body["port"] = kMediaPort;
    std::string text = to_compact(body);
    std::vector<std::uint8_t> datagram(kResponseMagic.begin(), kResponseMagic.end());
    datagram.insert(datagram.end(), text.begin(), text.end());
    return datagram;
}

bool is_discovery_request(std::span<const std::uint8_t> datagram) { return starts_with(datagram, kRequestMagic); }

std::optional<DiscoveryResponse> parse_discovery_response(std::span<const std::uint8_t> datagram) {
    if (!starts_with(datagram, kResponseMagic)) return std::nullopt;
    auto body = datagram.subspan(kResponseMagic.size());
    // With exceptions off, malformed text yields a discarded value, which is not an object and so
    // is rejected by the next test.
    Json json = Json::parse(body.begin(), body.end(), nullptr, /*allow_exceptions=*/false);
    if (!json.is_object()) return std::nullopt;
    // Gives a pointer into json, or null when the key is absent or not a string. The pointers hold
    // only while json lives; the returned response copies the strings.
    auto text = [&](const char* key) -> const std::string* {
        auto found = json.find(key);
        return found != json.end() && found->is_string() ? &found->get_ref<const std::string&>() : nullptr;
    };
    const std::string* id = text("id");
    const std::string* name = text("name");
    const std::string* ip = text("ip");
    auto port_field = json.find("port");
    if (!id || !name || !ip || port_field == json.end()) return std::nullopt;
    // The limit of 65535 is what lets the cast to 16 bits below keep the value intact.
    auto port = read_unsigned(*port_field, 65535, "u16");
    if (!port) return std::nullopt;
    return DiscoveryResponse{*id, *name, *ip, static_cast<std::uint16_t>(port.value())};
}

// Devices are matched by id alone, so one that comes back with a new ip updates its entry and
// returns true, while an identical answer only refreshes last_seen and returns false. An unknown
// id is appended, and entries are not removed here.
bool record_response(std::vector<DeviceInfo>& registry, const DiscoveryResponse& response, double arrival) {
    for (auto& entry : registry) {
        if (entry.id == response.id) {
            const bool changed = entry.name != response.name || entry.ip != response.ip || entry.port != response.port;
            entry.name = response.name;
            entry.ip = response.ip;
            entry.port = response.port;
            entry.last_seen = arrival;
            return changed;
        }
    }
    registry.push_back({response.id, response.name, response.ip, response.port, arrival});
    return true;
}

void add_discovery_commands(CommandTable& table) {
    table.add("discover_devices", discover_devices);
    table.add("get_discovered_devices", get_discovered_devices);
}

void stop_discovery(AppContext& ctx) {
    std::lock_guard cast(ctx.state.cast_lock);
    // The flag must be set before the join, or the loop would never end. The loop looks at it only
    // between blocking steps, so the join can last as long as a read time-out or the pause between
    // rounds. Without an earlier start there is neither flag nor thread, and nothing happens.
    if (StopFlag stop = ctx.state.discovery_stop.get()) stop->store(true);
    ctx.state.discovery_thread.with([](std::optional<std::thread>& slot) {
        if (slot && slot->joinable()) slot->join();
    });
}

}  // namespace mirabeam
