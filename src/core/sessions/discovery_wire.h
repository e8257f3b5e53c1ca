// Discovery on the wire: senders broadcast a request to port 19999, receivers answer with
// where to send frames. The device registry keeps every receiver that answered.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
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

// The frame formats a receiver takes: one-datagram frames always; ours also takes split
// frames, and says so with the extra key "split_frames" (the format's version) after the
// others, which senders that do not know it skip.
enum class FrameFormats { OneDatagram, AlsoSplit };
inline constexpr int kSplitFramesVersion = 1;

// "MIRABEAM_RECV" followed by the JSON text.
std::vector<std::uint8_t> build_discovery_response(const std::string& receiver_id, const std::string& ip,
                                                   FrameFormats formats = FrameFormats::AlsoSplit);

// True when the datagram starts with the request magic; nothing after it is read.
bool is_discovery_request(std::span<const std::uint8_t> datagram);

struct DiscoveryResponse {
    std::string id;
    std::string name;
    std::string ip;
    std::uint16_t port = 0;
    bool takes_split_frames = false;  // "split_frames" names our version of the format
};

// None unless the magic is followed by a JSON object with string "id", "name", "ip" and
// an integer "port" from 0 to 65535.
std::optional<DiscoveryResponse> parse_discovery_response(std::span<const std::uint8_t> datagram);

// The most receivers the registry keeps.
inline constexpr std::size_t kRegistryCap = 256;

// A known id keeps its address: an answer naming another one moves it only after the old
// address has been silent for kMoveAfterSilence and the new one has answered at least
// kMoveAnswers times over kMoveConfirmTime since its first answer, with no answer from the
// old address in between. So one forged answer moves nothing, nor does a forger while the
// receiver keeps answering; a receiver whose address really changed follows after a while.
inline constexpr double kMoveAfterSilence = 10.0;  // seconds
inline constexpr double kMoveConfirmTime = 3.0;    // seconds
inline constexpr int kMoveAnswers = 3;

// Answers from a new address for known ids, by id, kept by whoever records answers.
struct PendingMove {
    std::string ip;
    double since = 0;
    int answers = 0;
};
using PendingMoves = std::unordered_map<std::string, PendingMove>;

enum class Recorded {
    added,      // a new id
    changed,    // its name or port changed, or it moved to the new address
    refreshed,  // the same again: only last_seen advanced
    held,       // a known id from another address: nothing changed yet
};

// Updates the entry of the response's id in place, or appends one; when the registry holds
// kRegistryCap entries, the one seen longest ago is dropped first (logged at DEBUG). The
// caller has checked that the response came from the address it names.
Recorded record_response(std::vector<DeviceInfo>& registry, PendingMoves& moves, const DiscoveryResponse& response,
                         double arrival);

}  // namespace mirabeam
