// Discovery datagrams, the device registry and the JSON forms of the sessions.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/sessions/cast_session.h"
#include "core/sessions/discovery_wire.h"
#include "core/sessions/receiver_session.h"
#include "core/app/shell.h"
#include "base/uuid.h"

namespace mirabeam {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Takes a string_view, so a std::string keeps its embedded NUL bytes while a plain C string ends
// at its first NUL.
Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }

// Fixes the request layout: 13 bytes of magic, one zero byte, a four-byte length and then the
// JSON, so the text starts at 13 + 1 + 4 = 18. The JSON is compared byte for byte, which makes key
// order and the absence of spaces part of the contract.
TEST(DiscoveryWire, RequestCarriesItsLengthAndSortedKeys) {
    const std::string id = "3f2b8c1e-7a4d-4e2f-9b1c-5d6e7f8a9b0c";
    Bytes request = build_discovery_request(id);
    const std::string json = R"({"id":"3f2b8c1e-7a4d-4e2f-9b1c-5d6e7f8a9b0c","magic":"MIRABEAM_SENDER","name":"Mirabeam Sender","port":20000})";
    // Asserted rather than expected, because the indexing below relies on the buffer being this
    // long.
    ASSERT_EQ(request.size(), 18 + json.size());
    EXPECT_EQ(std::string(request.begin(), request.begin() + 13), "MIRABEAM_DISC");
    EXPECT_EQ(request[13], 0);
    // The length is big-endian and counts the JSON alone, not the 18 bytes before it. The text
    // here has 109 bytes, so the four bytes read 0, 0, 0, 109.
    std::uint32_t length = (request[14] << 24) | (request[15] << 16) | (request[16] << 8) | request[17];
    EXPECT_EQ(length, json.size());
    EXPECT_EQ(std::string(request.begin() + 18, request.end()), json);
    EXPECT_TRUE(is_discovery_request(request));
}

TEST(DiscoveryWire, ResponseIsMagicThenJson) {
    Bytes response = build_discovery_response("3f2b8c1e-7a4d-4e2f-9b1c-5d6e7f8a9b0c", "192.168.1.20");
    EXPECT_EQ(std::string(response.begin(), response.end()),
              R"(MIRABEAM_RECV{"id":"3f2b8c1e-7a4d-4e2f-9b1c-5d6e7f8a9b0c","ip":"192.168.1.20","magic":"MIRABEAM_RECV","name":"Mirabeam Receiver","port":20000,"split_frames":1})");
}

// Recognition looks at the prefix only, so a bare magic passes without any length or JSON behind
// it. The third input has 12 bytes and must be refused without reading past its end.
TEST(DiscoveryWire, RequestRecognisedByItsFirstThirteenBytes) {
    EXPECT_TRUE(is_discovery_request(bytes_of("MIRABEAM_DISC")));
    EXPECT_TRUE(is_discovery_request(bytes_of("MIRABEAM_DISC anything at all")));
    EXPECT_FALSE(is_discovery_request(bytes_of("MIRABEAM_DIS")));
    EXPECT_FALSE(is_discovery_request(bytes_of("MIRABEAM_RECV{}")));
}

TEST(DiscoveryWire, ResponseParsingRules) {
    const std::pair<const char*, bool> cases[] = {
        {R"(MIRABEAM_RECV{"id":"a","ip":"10.0.0.2","magic":"MIRABEAM_RECV","name":"R","port":20000})", true},
        {R"(MIRABEAM_RECV{"port":0,"name":"R","ip":"0.0.0.0","id":"a"})", true},  // magic not needed, any order
        {R"(MIRABEAM_RECV{"id":"a","ip":"255.255.255.255","name":"R","port":65535,"extra":[1]})", true},
        {"MIRABEAM_RECV", false},
        {"MIRABEAM_RECVnot json", false},
        {R"(MIRABEAM_RECV["a","x","R",1])", false},
        {R"(MIRABEAM_RECV{"id":"a","ip":"10.0.0.2","name":"R"})", false},
        {R"(MIRABEAM_RECV{"id":"a","ip":"10.0.0.2","name":"R","port":65536})", false},
        {R"(MIRABEAM_RECV{"id":"a","ip":"10.0.0.2","name":"R","port":-1})", false},
        {R"(MIRABEAM_RECV{"id":"a","ip":"10.0.0.2","name":"R","port":"20000"})", false},
        {R"(MIRABEAM_RECV{"id":"a","ip":"10.0.0.2","name":"R","port":20000.5})", false},
        {R"(MIRABEAM_RECV{"id":1,"ip":"10.0.0.2","name":"R","port":1})", false},
        {R"(MIRABEAM_DISC{"id":"a","ip":"10.0.0.2","name":"R","port":1})", false},
    };
    for (const auto& [text, valid] : cases) EXPECT_EQ(parse_discovery_response(bytes_of(text)).has_value(), valid) << text;

    auto parsed = parse_discovery_response(bytes_of(cases[0].first));
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->id, "a");
    EXPECT_EQ(parsed->ip, "10.0.0.2");
    EXPECT_EQ(parsed->name, "R");
    EXPECT_EQ(parsed->port, 20000);
    EXPECT_FALSE(parsed->takes_split_frames);
}

// Only our own format version counts as taking split frames; anything else is a plain peer.
TEST(DiscoveryWire, SplitFramesAreTakenOnlyWhenAnnounced) {
    const std::string plain_response = [] {
        Bytes b = build_discovery_response("r", "10.0.0.2", FrameFormats::OneDatagram);
        return std::string(b.begin(), b.end());
    }();
    EXPECT_EQ(plain_response,
              R"(MIRABEAM_RECV{"id":"r","ip":"10.0.0.2","magic":"MIRABEAM_RECV","name":"Mirabeam Receiver","port":20000})");
    const std::pair<std::string, bool> cases[] = {
        {plain_response, false},
        {R"(MIRABEAM_RECV{"id":"a","ip":"10.0.0.2","name":"R","port":1,"split_frames":1})", true},
        {R"(MIRABEAM_RECV{"id":"a","ip":"10.0.0.2","name":"R","port":1,"split_frames":2})", false},
        {R"(MIRABEAM_RECV{"id":"a","ip":"10.0.0.2","name":"R","port":1,"split_frames":true})", false},
        {R"(MIRABEAM_RECV{"id":"a","ip":"10.0.0.2","name":"R","port":1,"split_frames":"1"})", false},
    };
    for (const auto& [text, split] : cases) {
        auto parsed = parse_discovery_response(bytes_of(text));
        ASSERT_TRUE(parsed) << text;
        EXPECT_EQ(parsed->takes_split_frames, split) << text;
    }
    std::vector<DeviceInfo> registry;
    PendingMoves moves;
    DiscoveryResponse r{"a", "R", "10.0.0.2", 20000, false};
    EXPECT_EQ(record_response(registry, moves, r, 1.0), Recorded::added);
    r.takes_split_frames = true;  // the same receiver after an update
    EXPECT_EQ(record_response(registry, moves, r, 2.0), Recorded::changed);
    EXPECT_TRUE(registry[0].takes_split_frames);
}

// The s suffix matters here: it builds strings that keep the NUL, whereas a plain literal would be
// cut at it and the cases would test nothing.
TEST(DiscoveryWire, ResponseBreakingTheReadersBoundsIsIgnored) {
    using namespace std::string_literals;
    const std::string valid = R"(MIRABEAM_RECV{"id":"a","ip":"10.0.0.2","name":"R","port":1})";
    const std::pair<const char*, std::string> cases[] = {
        {"NUL and junk after the value", valid + "\0junk"s},
        {"NUL alone after the value", valid + "\0"s},
        {"NUL inside a string", R"(MIRABEAM_RECV{"id":"a)" + "\0"s + R"(b","ip":"10.0.0.2","name":"R","port":1})"},
        {"65 levels", valid.substr(0, valid.size() - 1) + R"(,"x":)" + std::string(65, '[') + std::string(65, ']') + "}"},
    };
    // Shows that the base text is accepted, so the refusals below come from what each case adds to
    // it.
    ASSERT_TRUE(parse_discovery_response(bytes_of(valid)));
    for (const auto& [name, text] : cases) EXPECT_FALSE(parse_discovery_response(bytes_of(text))) << name;
    // 64 levels, one of them the response itself, are still read.
    EXPECT_TRUE(parse_discovery_response(bytes_of(valid.substr(0, valid.size() - 1) + R"(,"x":)" +
                                                 std::string(63, '[') + std::string(63, ']') + "}")));
}

// Names, ids and addresses from the network enter the registry only within their caps.
TEST(DiscoveryWire, ResponseFieldCaps) {
    // Values go through dump() so that quotes and control characters are escaped. The address with
    // a line break therefore arrives as well-formed JSON and has to be refused by the address
    // check, not by the JSON reader.
    auto response = [](const std::string& id, const std::string& name, const std::string& ip) {
        return bytes_of(R"(MIRABEAM_RECV{"id":)" + Json(id).dump() + R"(,"ip":)" + Json(ip).dump() +
                        R"(,"name":)" + Json(name).dump() + R"(,"port":20000})");
    };
    const std::string id64(64, 'i'), name64(64, 'n');
    struct Case {
        const char* what;
        std::string id, name, ip;
        bool valid;
    };
    const Case cases[] = {
        {"id and name at 64 bytes", id64, name64, "10.0.0.2", true},
        {"empty name", "a", "", "10.0.0.2", true},
        {"name of 65 bytes", "a", name64 + "n", "10.0.0.2", false},
        {"name of 2000 bytes", "a", std::string(2000, 'n'), "10.0.0.2", false},
        {"empty id", "", "R", "10.0.0.2", false},
        {"id of 65 bytes", id64 + "i", "R", "10.0.0.2", false},
        {"id of 1900 bytes", std::string(1900, 'i'), "R", "10.0.0.2", false},
        {"lowest address", "a", "R", "0.0.0.0", true},
        {"highest address", "a", "R", "255.255.255.255", true},
        {"not an address", "a", "R", "x", false},
        {"empty address", "a", "R", "", false},
        {"host name", "a", "R", "receiver.lan", false},
        {"three parts", "a", "R", "10.0.2", false},
        {"five parts", "a", "R", "10.0.0.2.1", false},
        {"part above 255", "a", "R", "10.0.0.256", false},
        {"leading zero", "a", "R", "10.0.0.02", false},
        {"empty part", "a", "R", "10..0.2", false},
        {"trailing dot", "a", "R", "10.0.0.2.", false},
        {"sign", "a", "R", "10.0.0.+2", false},
        {"line break", "a", "R", "10.0.0.2\n", false},
        {"IPv6", "a", "R", "::1", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parse_discovery_response(response(c.id, c.name, c.ip)).has_value(), c.valid) << c.what;
}

// Entries are matched by id and keep the position of their first arrival. The second answer from b
// differs only in time and counts as refreshed; the third brings a new name and port from the same
// address, so it is applied at once as changed. Entry b stays at index 0 with time 12.5.
TEST(DeviceRegistry, UpdatesInPlaceAndAppendsNewIds) {
    std::vector<DeviceInfo> registry;
    PendingMoves moves;
    EXPECT_EQ(record_response(registry, moves, {"b", "Room B", "10.0.0.21", 20000}, 10.0), Recorded::added);
    EXPECT_EQ(record_response(registry, moves, {"a", "Room A", "10.0.0.20", 20001}, 11.0), Recorded::added);
    EXPECT_EQ(record_response(registry, moves, {"b", "Room B", "10.0.0.21", 20000}, 12.0), Recorded::refreshed);
    EXPECT_EQ(record_response(registry, moves, {"b", "Room B2", "10.0.0.21", 20002}, 12.5), Recorded::changed);
    ASSERT_EQ(registry.size(), 2u);
    EXPECT_EQ(registry[0], (DeviceInfo{"b", "Room B2", "10.0.0.21", 20002, 12.5}));
    EXPECT_EQ(registry[1], (DeviceInfo{"a", "Room A", "10.0.0.20", 20001, 11.0}));
}

// A known id answering from another address: (time, address) answers after the first one,
// from 10.0.0.1 at time 0, and where the entry is at the end.
TEST(DeviceRegistry, KnownIdMovesOnlyWhenItsOldAddressFellSilentAndTheNewOneStayed) {
    struct Case {
        const char* what;
        std::vector<std::pair<double, const char*>> answers;
        const char* ip_at_end;
    };
    // A move needs both silence from the stored address and repeated answers from one new address.
    // In the last case the old address was heard at 0 and the new one answers at 11, 12, 13 and
    // 14, which is enough. Answers from 30 to 32 are too close together, and answers from 1 to 5
    // come too soon after the old address spoke.
    const Case cases[] = {
        {"one forged answer", {{0.5, "10.0.0.66"}}, "10.0.0.1"},
        {"a forger answering on and on while the receiver answers too",
         {{1, "10.0.0.66"}, {1.1, "10.0.0.1"}, {5, "10.0.0.66"}, {5.1, "10.0.0.1"}, {12, "10.0.0.66"},
          {12.1, "10.0.0.1"}, {20, "10.0.0.66"}, {25, "10.0.0.66"}},
         "10.0.0.1"},
        {"old address silent, but only one answer from the new", {{30, "10.0.0.2"}}, "10.0.0.1"},
        {"old address silent, new answers within a moment only",
         {{30, "10.0.0.2"}, {30.5, "10.0.0.2"}, {31, "10.0.0.2"}, {32, "10.0.0.2"}},
         "10.0.0.1"},
        {"new address steady for a while but the old one answered lately",
         {{1, "10.0.0.2"}, {2, "10.0.0.2"}, {3, "10.0.0.2"}, {4, "10.0.0.2"}, {5, "10.0.0.2"}},
         "10.0.0.1"},
        {"two forgers taking turns never settle",
         {{11, "10.0.0.2"}, {12, "10.0.0.3"}, {13, "10.0.0.2"}, {14, "10.0.0.3"}, {15, "10.0.0.2"}, {16, "10.0.0.3"}},
         "10.0.0.1"},
        {"a receiver that really moved",
         {{11, "10.0.0.2"}, {12, "10.0.0.2"}, {13, "10.0.0.2"}, {14, "10.0.0.2"}},
         "10.0.0.2"},
    };
    // Registry and pending moves are rebuilt for each case, as candidates left over from one case
    // could tip the next.
    for (const Case& c : cases) {
        std::vector<DeviceInfo> registry;
        PendingMoves moves;
        record_response(registry, moves, {"r", "Mirabeam Receiver", "10.0.0.1", 20000}, 0.0);
        // Name and port match the stored entry throughout, so the address is the only thing in
        // dispute.
        for (auto [at, ip] : c.answers) record_response(registry, moves, {"r", "Mirabeam Receiver", ip, 20000}, at);
        // A disputed address must not create a second entry for the same id.
        ASSERT_EQ(registry.size(), 1u) << c.what;
        EXPECT_EQ(registry[0].ip, c.ip_at_end) << c.what;
    }

    // While held, the entry is left as it was: neither its time nor its port follow.
    std::vector<DeviceInfo> registry;
    PendingMoves moves;
    record_response(registry, moves, {"r", "R", "10.0.0.1", 20000}, 0.0);
    // The held answer also carries port 1. Taking over that port, or the time 1.0, would let an
    // unconfirmed address alter the entry before any move is accepted.
    EXPECT_EQ(record_response(registry, moves, {"r", "R", "10.0.0.66", 1}, 1.0), Recorded::held);
    EXPECT_EQ(registry[0], (DeviceInfo{"r", "R", "10.0.0.1", 20000, 0.0}));
}

// Keys follow id, name, ip, port, last_seen here, not the sorted order of the datagrams. Whole
// seconds keep their ".0" so the value still reads as a floating-point number, and NaN and
// infinity become null because JSON has no form for them.
TEST(DeviceRegistry, JsonFormKeepsKeyOrderAndNumberForms) {
    const std::pair<double, const char*> cases[] = {
        {1718000000.25, "1718000000.25"},
        {1718000000.0, "1718000000.0"},
        {0.0, "0.0"},
        {0.1, "0.1"},
        {std::numeric_limits<double>::quiet_NaN(), "null"},
        {std::numeric_limits<double>::infinity(), "null"},
    };
    for (const auto& [seconds, text] : cases) {
        DeviceInfo device{"3f2b", "Mirabeam Receiver", "192.168.1.20", 20000, seconds};
        EXPECT_EQ(to_compact(to_json(device)),
                  std::string(R"({"id":"3f2b","name":"Mirabeam Receiver","ip":"192.168.1.20","port":20000,"last_seen":)") +
                      text + "}");
    }
}

TEST(ReceiverFrame, PayloadIsADecimalByteArray) {
    std::string out;
    bytes_json_array(Bytes{0xFF, 0xD8, 0xFF, 0xE0}, out);
    EXPECT_EQ(out, "[255,216,255,224]");
    // The same string is passed again on purpose: each call replaces its content, otherwise this
    // would read "[255,216,255,224][]".
    bytes_json_array(Bytes{}, out);
    EXPECT_EQ(out, "[]");
    // These values sit on either side of the steps from one to two and from two to three digits.
    bytes_json_array(Bytes{0, 9, 10, 99, 100}, out);
    EXPECT_EQ(out, "[0,9,10,99,100]");

    Bytes all(256);
    // The counter is an int because an 8-bit one would wrap to 0 and never reach 256.
    for (int i = 0; i < 256; ++i) all[static_cast<size_t>(i)] = static_cast<std::uint8_t>(i);
    bytes_json_array(all, out);
    // Reading the text back with the JSON parser checks all 256 byte values without a second table
    // of expected text.
    Json parsed = Json::parse(out);
    ASSERT_EQ(parsed.size(), 256u);
    for (int i = 0; i < 256; ++i) EXPECT_EQ(parsed[static_cast<size_t>(i)], i);
}

TEST(CastSession, TargetListAndPacing) {
    // The list puts a space after each comma, unlike the compact JSON above, and the comparison is
    // exact.
    EXPECT_EQ(describe_targets({{"192.168.1.20", 20000}, {"192.168.1.21", 20000}}),
              R"(["192.168.1.20:20000", "192.168.1.21:20000"])");
    EXPECT_EQ(describe_targets({}), "[]");
    // A rate of 0 falls back to the interval for 30, which keeps zero out of the division.
    EXPECT_EQ(frame_interval(0), frame_interval(30));
    // 1,000,000,000 / 60 is 16,666,666.67, and the fraction is dropped, not rounded up.
    EXPECT_EQ(frame_interval(60), std::chrono::nanoseconds(16'666'666));
}

TEST(Uuid, VersionFourLowerCase) {
    std::string a = make_uuid_v4(), b = make_uuid_v4();
    EXPECT_NE(a, b);
    // 32 hex digits and 4 dashes; asserted first because the checks below index into the string.
    ASSERT_EQ(a.size(), 36u);
    for (size_t i : {8u, 13u, 18u, 23u}) EXPECT_EQ(a[i], '-');
    EXPECT_EQ(a[14], '4');
    // The digit after the third dash holds the variant, whose top two bits are 10, so only 1000 to
    // 1011 in binary can occur: 8, 9, a or b.
    EXPECT_NE(std::string("89ab").find(a[19]), std::string::npos);
    for (char c : a) EXPECT_TRUE(c == '-' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) << a;
}

}  // namespace
}  // namespace mirabeam
