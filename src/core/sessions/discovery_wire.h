// Discovery on the wire: senders broadcast a request to port 19999, receivers answer with
// where to send frames. The device registry keeps every receiver that answered.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/app/app_state.h"
#include "base/json.h"

namespace mirabeam {

inline constexpr std::uint16_t kDiscoveryPort = 19999;
inline constexpr std::uint16_t kMediaPort = 20000;
inline constexpr std::string_view kRequestMagic = "MIRABEAM_DISC";
inline constexpr std::string_view kResponseMagic = "MIRABEAM_RECV";
inline constexpr std::string_view kSenderMagic = "MIRABEAM_SENDER";
inline constexpr std::string_view kSenderName = "Mirabeam Sender";
inline constexpr std::string_view kReceiverName = "Mirabeam Receiver";
inline constexpr auto kDiscoveryReadTimeout = std::chrono::milliseconds(500);
inline constexpr auto kDiscoveryListenTime = std::chrono::milliseconds(800);
inline constexpr auto kDiscoveryPause = std::chrono::milliseconds(200);
inline constexpr std::size_t kResponseBufferSize = 2048;
// The largest body a UDP datagram can carry.
inline constexpr std::size_t kMaxDatagramBody = 65507;
// A response whose name or id is longer (or whose id is empty) is ignored.
inline constexpr std::size_t kMaxDeviceNameBytes = 64;
inline constexpr std::size_t kMaxDeviceIdBytes = 64;

// {"id","name","ip","port","last_seen"}; last_seen in the shortest form that reads back
// the same, whole numbers with ".0", null when not finite.
Json to_json(const DeviceInfo& device);

// "MIRABEAM_DISC", a zero byte, the JSON length (32-bit big-endian), the JSON text.
std::vector<std::uint8_t> build_discovery_request(const std::string& sender_id);

// "MIRABEAM_RECV" followed by the JSON text.
std::vector<std::uint8_t> build_discovery_response(const std::string& receiver_id, const std::string& ip);

// True when the datagram starts with the request magic; nothing after it is read.
bool is_discovery_request(std::span<const std::uint8_t> datagram);

struct DiscoveryResponse {
    std::string id;
    std::string name;
    std::string ip;
    std::uint16_t port = 0;
};

// None unless the magic is followed by a JSON object with string "id", "name", "ip" and
// an integer "port" from 0 to 65535.
std::optional<DiscoveryResponse> parse_discovery_response(std::span<const std::uint8_t> datagram);

// The most receivers the registry keeps.
inline constexpr std::size_t kRegistryCap = 256;

// Updates the entry of the response's id in place, or appends one; when the registry holds
// kRegistryCap entries, the one seen longest ago is dropped first (logged at DEBUG). True
// when the entry is new or its name, address or port changed.
bool record_response(std::vector<DeviceInfo>& registry, const DiscoveryResponse& response, double arrival);

}  // namespace mirabeam
