#include "core/sessions/discovery_wire.h"

#include <algorithm>
#include <cmath>

#include "core/log/log.h"

namespace mirabeam {
namespace {

bool starts_with(std::span<const std::uint8_t> bytes, std::string_view magic) {
    // The size test comes first because std::equal would read past the end of a shorter datagram.
    return bytes.size() >= magic.size() && std::equal(magic.begin(), magic.end(), bytes.begin());
}

// Four decimal numbers 0 to 255 joined by dots, without leading zeros.
bool is_dotted_ipv4(std::string_view text) {
    int parts = 0;
    std::size_t at = 0;
    while (true) {
        // The scan takes up to four digits, one more than allowed, so that "1234" is seen as too
        // long; std::stoi below then gets one to three digits and can neither throw nor overflow.
        // An empty part, as in "1..2.3" or after a final dot, fails on digits == 0.
        std::size_t end = at;
        while (end < text.size() && end - at < 4 && text[end] >= '0' && text[end] <= '9') ++end;
        const std::size_t digits = end - at;
        if (digits == 0 || digits > 3 || (digits > 1 && text[at] == '0')) return false;
        if (std::stoi(std::string(text.substr(at, digits))) > 255) return false;
        ++parts;
        if (end == text.size()) return parts == 4;
        if (text[end] != '.' || parts == 4) return false;
        at = end + 1;
    }
}

}  // namespace

Json to_json(const DeviceInfo& device) {
    Json object = Json::object();
    object["id"] = device.id;
    object["name"] = device.name;
    object["ip"] = device.ip;
    object["port"] = device.port;
    // JSON has no notation for NaN or infinity.
    object["last_seen"] = std::isfinite(device.last_seen) ? Json(device.last_seen) : Json(nullptr);
    return object;
}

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
    // Highest byte first: a length of 300 is written as 0, 0, 1, 44.
    for (int shift = 24; shift >= 0; shift -= 8) datagram.push_back(static_cast<std::uint8_t>(length >> shift));
    datagram.insert(datagram.end(), text.begin(), text.end());
    return datagram;
}

std::vector<std::uint8_t> build_discovery_response(const std::string& receiver_id, const std::string& ip,
                                                   FrameFormats formats) {
    Json body = Json::object();  // keys in sorted order
    body["id"] = receiver_id;
    body["ip"] = ip;
    body["magic"] = kResponseMagic;
    body["name"] = kReceiverName;
    body["port"] = kMediaPort;
    if (formats == FrameFormats::AlsoSplit) body["split_frames"] = kSplitFramesVersion;
    std::string text = to_compact(body);
    std::vector<std::uint8_t> datagram(kResponseMagic.begin(), kResponseMagic.end());
    datagram.insert(datagram.end(), text.begin(), text.end());
    return datagram;
}

bool is_discovery_request(std::span<const std::uint8_t> datagram) { return starts_with(datagram, kRequestMagic); }

std::optional<DiscoveryResponse> parse_discovery_response(std::span<const std::uint8_t> datagram) {
    if (!starts_with(datagram, kResponseMagic)) return std::nullopt;
    auto body = datagram.subspan(kResponseMagic.size());
    auto parsed = parse_json(std::string_view(reinterpret_cast<const char*>(body.data()), body.size()),
                             kMaxDatagramBody);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    const Json& json = parsed.value();
    auto text = [&](const char* key) -> const std::string* {
        auto found = json.find(key);
        return found != json.end() && found->is_string() ? &found->get_ref<const std::string&>() : nullptr;
    };
    const std::string* id = text("id");
    const std::string* name = text("name");
    const std::string* ip = text("ip");
    auto port_field = json.find("port");
    if (!id || !name || !ip || port_field == json.end()) return std::nullopt;
    if (id->empty() || id->size() > kMaxDeviceIdBytes || name->size() > kMaxDeviceNameBytes) return std::nullopt;
    if (!is_dotted_ipv4(*ip)) return std::nullopt;
    auto port = read_unsigned(*port_field, 65535, "u16");
    if (!port) return std::nullopt;
    DiscoveryResponse response{*id, *name, *ip, static_cast<std::uint16_t>(port.value())};
    auto split = json.find("split_frames");
    response.takes_split_frames = split != json.end() && split->is_number_integer() &&
                                  split->get<long long>() == kSplitFramesVersion;
    return response;
}

Recorded record_response(std::vector<DeviceInfo>& registry, PendingMoves& moves, const DiscoveryResponse& response,
                         double arrival) {
    for (auto& entry : registry) {
        if (entry.id != response.id) continue;
        if (entry.ip != response.ip) {
            PendingMove& move = moves[entry.id];
            if (move.ip != response.ip) move = PendingMove{response.ip, arrival, 0};
            ++move.answers;
            const bool old_silent = arrival - entry.last_seen >= kMoveAfterSilence;
            const bool new_steady = move.answers >= kMoveAnswers && arrival - move.since >= kMoveConfirmTime;
            if (!old_silent || !new_steady) return Recorded::held;
            log::info(log::target::cast, "Device {} moved from {} to {}", entry.id, entry.ip, response.ip);
            moves.erase(entry.id);
            entry = DeviceInfo{response.id, response.name, response.ip, response.port, arrival,
                               response.takes_split_frames};
            return Recorded::changed;
        }
        moves.erase(entry.id);  // the known address still answers
        const bool changed = entry.name != response.name || entry.port != response.port ||
                             entry.takes_split_frames != response.takes_split_frames;
        entry.name = response.name;
        entry.port = response.port;
        entry.takes_split_frames = response.takes_split_frames;
        entry.last_seen = arrival;
        return changed ? Recorded::changed : Recorded::refreshed;
    }
    DeviceInfo entry{response.id, response.name, response.ip, response.port, arrival, response.takes_split_frames};
    if (registry.size() < kRegistryCap) {
        registry.push_back(std::move(entry));
        return Recorded::added;
    }
    // Full: answers with ever new ids must not grow it without end. The entry seen longest
    // ago gives way (the first of equals, so the oldest in order of arrival).
    auto oldest = std::min_element(registry.begin(), registry.end(),
                                   [](const DeviceInfo& a, const DeviceInfo& b) { return a.last_seen < b.last_seen; });
    log::debug(log::target::cast, "Device registry full ({} entries): {} ({}) replaced by {} ({})", kRegistryCap,
               oldest->id, oldest->name, response.id, response.name);
    moves.erase(oldest->id);
    registry.erase(oldest);
    registry.push_back(std::move(entry));
    return Recorded::added;
}

}  // namespace mirabeam
