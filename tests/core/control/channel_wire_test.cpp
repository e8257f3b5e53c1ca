// The control channel without sockets: framing, the handshake and its code, the sealed
// messages, the message forms and the mapping of frame pixels to the desktop.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/control/channel_messages.h"
#include "core/control/channel_wire.h"
#include "core/control/pointer_mapping.h"

namespace mirabeam {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Checks the control channel from raw bytes up to desktop points, with both ends in one process
// and no network. Frames are cut out of a stream, and a handshake of hello, server key, reveal and
// ready gives each end a secure channel and a short code to compare. Sealed texts then pass
// between the two channels, and parsing turns the text of a message into a typed record or an
// error. Pointer positions are finally mapped from frame pixels to a monitor. connect() runs the
// whole handshake for the tests that need a finished connection.
struct Pair {
    SecureChannel client;
    SecureChannel server;
    std::string client_code;
    std::string server_code;
};

// A whole handshake between two honest ends.
Pair connect() {
    // Each step takes the output of the one before, so the order is fixed: the client commits
    // itself in the hello, the server sends its key, the client reveals its own, and the server's
    // ready message completes the client's side.
    ClientHandshake client;
    ServerHandshake server;
    auto key = server.on_hello(client.hello());
    EXPECT_TRUE(key);
    auto reveal = client.on_server_key(key.value());
    EXPECT_TRUE(reveal);
    auto established = server.on_reveal(reveal.value());
    EXPECT_TRUE(established);
    auto channel = client.on_server_ready(established.value().ready);
    EXPECT_TRUE(channel);
    // The server's channel exists as soon as the reveal is accepted, the client's only after the
    // ready message. The codes come from the handshake objects and are copied out before these go
    // away.
    return {std::move(channel.value()), std::move(established.value().channel), client.code(), server.code()};
}

TEST(ControlFraming, CutsAStreamIntoFramesWhateverTheChunks) {
    Bytes stream;
    append_frame(stream, Bytes{1});
    // The largest body allowed, between two small ones, shows that the limit itself is accepted
    // and that the reader finds the next frame right behind it.
    append_frame(stream, Bytes(kMaxFrameBody, 7));
    append_frame(stream, Bytes{2, 3});

    // Chunks of one byte split even the length header, chunks of three bytes straddle frames, and
    // the last size delivers everything in one piece.
    for (std::size_t chunk : {std::size_t{1}, std::size_t{3}, stream.size()}) {
        FrameReader reader;
        std::vector<Bytes> frames;
        for (std::size_t at = 0; at < stream.size(); at += chunk) {
            reader.feed(std::span(stream).subspan(at, std::min(chunk, stream.size() - at)));
            // One feed may complete several frames or none, so the reader is drained each time. An
            // empty value means that more bytes are needed, while a failed result means that the
            // stream is broken.
            while (true) {
                auto next = reader.next();
                ASSERT_TRUE(next);
                if (!next.value()) break;
                frames.push_back(*next.value());
            }
        }
        ASSERT_EQ(frames.size(), 3u) << "chunk " << chunk;
        EXPECT_EQ(frames[0], Bytes{1});
        EXPECT_EQ(frames[1], Bytes(kMaxFrameBody, 7));
        EXPECT_EQ(frames[2], (Bytes{2, 3}));
    }
}

TEST(ControlFraming, EmptyAndOversizedFramesBreakTheStream) {
    // Only the two header bytes are fed, so the refusal has to come from the announced length
    // alone, without waiting for a body.
    for (Bytes header : {Bytes{0, 0}, Bytes{0x10, 0x01}, Bytes{0xFF, 0xFF}}) {
        FrameReader reader;
        reader.feed(header);
        EXPECT_FALSE(reader.next()) << int(header[0]) << " " << int(header[1]);
    }
}

TEST(ControlHandshake, BothEndsAgreeOnSixDigitsAndTalkBothWays) {
    Pair pair = connect();
    EXPECT_EQ(pair.client_code, pair.server_code);
    ASSERT_EQ(pair.client_code.size(), 6u);
    EXPECT_TRUE(std::all_of(pair.client_code.begin(), pair.client_code.end(), ::isdigit));

    // The texts are sent one after another over the same pair and in both directions, so the
    // channels must stay in step across messages of very different length.
    for (const std::string& text : std::vector<std::string>{"{\"type\":\"mouse_move\"}", "x", std::string(3000, 'k')}) {
        auto to_server = pair.server.open(pair.client.seal(text));
        ASSERT_TRUE(to_server);
        EXPECT_EQ(to_server.value(), text);
        auto to_client = pair.client.open(pair.server.seal(text));
        ASSERT_TRUE(to_client);
        EXPECT_EQ(to_client.value(), text);
    }

    // Fresh keys every time: another connection has another code (almost surely).
    EXPECT_NE(connect().client_code, pair.client_code);
}

TEST(ControlHandshake, AlteredReplayedAndForeignMessagesDoNotOpen) {
    Pair pair = connect();
    Bytes sealed = pair.client.seal(std::string("{\"type\":\"key_press\"}"));

    Bytes altered = sealed;
    // Flips a single bit in the middle; opening must then fail instead of giving a changed text.
    altered[altered.size() / 2] ^= 0x01;
    EXPECT_FALSE(pair.server.open(altered));

    // Uses a new connection, so that the failed attempt above cannot be the reason for a refusal
    // here.
    Pair fresh = connect();
    Bytes first = fresh.client.seal(std::string("one"));
    // The first opening has to succeed; only then does the second refusal show that the repetition
    // is the cause.
    ASSERT_TRUE(fresh.server.open(first));
    EXPECT_FALSE(fresh.server.open(first)) << "a replayed message";

    Pair other = connect();
    EXPECT_FALSE(other.server.open(pair.client.seal(std::string("hello")))) << "sealed for another connection";
}

TEST(ControlHandshake, AKeyThatBreaksItsCommitmentIsRefused) {
    ClientHandshake honest, impostor;
    ServerHandshake server;
    ASSERT_TRUE(server.on_hello(honest.hello()));
    // The impostor goes through its own valid exchange with this second server just to obtain a
    // well-formed reveal. Handed to the first server, which holds the honest client's commitment,
    // that reveal can fail only on the mismatch.
    ServerHandshake other;
    auto key = other.on_hello(impostor.hello());
    ASSERT_TRUE(key);
    auto reveal = impostor.on_server_key(key.value());
    ASSERT_TRUE(reveal);
    auto established = server.on_reveal(reveal.value());
    ASSERT_FALSE(established);
    EXPECT_EQ(established.error(), "the client's key does not match its commitment");
}

TEST(ControlHandshake, MalformedStepsAreRefused) {
    ServerHandshake server;
    EXPECT_FALSE(server.on_hello(Bytes(38, 0))) << "no magic";
    // The refused hello above must not count as a step, so the server is still waiting for one and
    // turns the reveal down.
    EXPECT_FALSE(server.on_reveal(Bytes(56, 0))) << "reveal before hello";
    ClientHandshake client;
    // Nothing has been agreed on at this point, so there is no key with which a ready message
    // could be checked.
    EXPECT_FALSE(client.on_server_ready(Bytes(24, 0))) << "ready before the key";
    Bytes short_key = client.hello();
    short_key.pop_back();
    EXPECT_FALSE(client.on_server_key(short_key));
}

// A host in the middle runs one handshake with each end; whatever keys it picks, it must
// pick its key toward the receiver before it learns the receiver's, so the codes differ.
TEST(ControlHandshake, AHostInTheMiddleEndsWithDifferentCodes) {
    ClientHandshake receiver;
    ServerHandshake relay_as_server;
    ClientHandshake relay_as_client;
    ServerHandshake sender;

    auto relay_key = relay_as_server.on_hello(receiver.hello());
    ASSERT_TRUE(relay_key);
    auto sender_key = sender.on_hello(relay_as_client.hello());
    ASSERT_TRUE(sender_key);
    // The receiver reveals its key only now, after the relay has already handed over its own, so
    // the relay cannot choose that key to steer the code.
    auto receiver_reveal = receiver.on_server_key(relay_key.value());
    ASSERT_TRUE(receiver_reveal);
    auto relay_reveal = relay_as_client.on_server_key(sender_key.value());
    ASSERT_TRUE(relay_reveal);
    // Both handshakes finish without an error. Only comparing the codes of the two outer ends
    // shows that they are not talking to each other.
    ASSERT_TRUE(relay_as_server.on_reveal(receiver_reveal.value()));
    ASSERT_TRUE(sender.on_reveal(relay_reveal.value()));

    EXPECT_NE(receiver.code(), sender.code());
    // Passing the receiver's commitment and key on unchanged only relays: the sender then
    // holds the receiver's key, and the relay cannot read or forge what follows.
}

TEST(ControlMessages, RoundTripAndRefusals) {
    // Pointer messages carry the size of the frame they were made on, while key messages have no
    // position and leave it empty. The values include a negative wheel step, fractional and whole
    // coordinates, a name outside ASCII, and a scan code larger than one byte.
    const std::vector<ChannelMessage> messages{
        ChannelRequest{"5f1d", "会议室 PC"},
        ChannelGrant{"5f1d"},
        ChannelDeny{"5f1d", "busy"},
        RemoteInput{MouseMove{10.5, 20}, {1280, 720}},
        RemoteInput{MouseDown{1, 2, 1}, {64, 48}},
        RemoteInput{MouseUp{1, 2, 0}, {64, 48}},
        RemoteInput{MouseWheel{3, 4, -120, 240}, {64, 48}},
        RemoteInput{KeyPress{0x41, 0x1E}, {}},
        RemoteInput{KeyRelease{0x26, 0xE048}, {}},
        ChannelPing{},
    };
    for (const auto& message : messages) {
        auto parsed = parse_channel_message(to_text(message));
        ASSERT_TRUE(parsed) << to_text(message) << ": " << parsed.error();
        EXPECT_EQ(parsed.value(), message) << to_text(message);
    }

    struct Case {
        const char* text;
        const char* error;
    };
    // Numbers just out of range must be refused and not wrapped: 256 cut to 8 bits and 4294967296
    // cut to 32 bits would both become 0. A frame width of 0 is stopped here already, as the
    // mapping could not scale by it.
    for (const Case& c : std::vector<Case>{
             {R"({"type":"mouse_move","x":1,"y":2})", "missing field `frame_width`"},
             {R"({"type":"mouse_move","x":1,"y":2,"frame_width":0,"frame_height":5})", "`frame_width` must not be 0"},
             {R"({"type":"mouse_down","x":1,"y":2,"button":256,"frame_width":4,"frame_height":5})", "expected u8"},
             {R"({"type":"mouse_wheel","x":1,"y":2,"delta_x":0,"delta_y":1.5,"frame_width":4,"frame_height":5})",
              "expected i32"},
             {R"({"type":"mouse_wheel","x":1,"y":2,"delta_x":0,"delta_y":4294967296,"frame_width":4,"frame_height":5})",
              "expected i32"},
             {R"({"type":"control_request","session_id":"a"})", "missing field `name`"},
             {R"({"type":"grant"})", "unknown variant `grant`"},
             {R"(["mouse_move",1,2])", "expected a control channel message"},
             {R"({"type":"key_press","key_code":65})", "missing field `scan_code`"},
         }) {
        auto parsed = parse_channel_message(c.text);
        ASSERT_FALSE(parsed) << c.text;
        // Looks for a fragment only, since some messages have more text around the part that
        // matters.
        EXPECT_NE(parsed.error().find(c.error), std::string::npos) << c.text << " → " << parsed.error();
    }
}

// Text a peer sends is capped: session ids at 128 bytes, the device name at 64.
TEST(ControlMessages, SessionIdsAndDeviceNamesAreCapped) {
    // The cap counts bytes, not characters: the last character takes three bytes in UTF-8, so 60 +
    // 3 = 63. One more "n" reaches 64 and passes, two make 65 and fail.
    const std::string id128(128, 's'), name64 = std::string(60, 'n') + "会";  // 63 bytes
    const std::vector<ChannelMessage> within{
        ChannelRequest{id128, name64 + "n"},
        ChannelGrant{id128},
        ChannelDeny{id128, "busy"},
    };
    for (const auto& message : within) {
        auto parsed = parse_channel_message(to_text(message));
        ASSERT_TRUE(parsed) << to_text(message) << ": " << parsed.error();
        EXPECT_EQ(parsed.value(), message);
    }
    const std::pair<ChannelMessage, const char*> beyond[] = {
        {ChannelRequest{id128 + "s", "PC"}, "`session_id` longer than 128 bytes"},
        {ChannelGrant{id128 + "s"}, "`session_id` longer than 128 bytes"},
        {ChannelDeny{id128 + "s", "busy"}, "`session_id` longer than 128 bytes"},
        {ChannelRequest{"a", name64 + "nn"}, "`name` longer than 64 bytes"},
        {ChannelRequest{"a", std::string(3000, 'n')}, "`name` longer than 64 bytes"},
    };
    for (const auto& [message, error] : beyond) {
        // to_text writes the overlong text without complaint, so the cap is enforced by the end
        // that reads.
        auto parsed = parse_channel_message(to_text(message));
        ASSERT_FALSE(parsed) << to_text(message);
        EXPECT_EQ(parsed.error(), error);
    }
}

// The fitter scales a monitor to a frame; the receiver points in frame pixels. A point in
// a frame pixel lands in the monitor pixel that frame pixel shows.
TEST(PointerMapping, FramePixelsToDesktopPixels) {
    struct Case {
        const char* what;
        double x, y;
        FrameSize frame;
        platform::MonitorGeometry monitor;
        double want_x, want_y;
    };
    // A point is multiplied by monitor size over frame size and moved by the monitor's origin:
    // 100.5 * 1920 / 960 = 201. The result is held inside the monitor, whose last pixel is origin
    // + size - 1: 1279.5 * 1.5 = 1919.25 becomes 1919, and 5000 on the monitor at 100 becomes 100
    // + 1920 - 1 = 2019.
    const std::vector<Case> cases{
        {"scale 1", 100.5, 50.25, {1920, 1080}, {0, 0, 1920, 1080}, 100.5, 50.25},
        {"scale 0.5", 100.5, 50.25, {960, 540}, {0, 0, 1920, 1080}, 201, 100.5},
        {"scale 2/3", 90, 60, {1280, 720}, {0, 0, 1920, 1080}, 135, 90},
        {"inside the last frame pixel, scale 2/3", 1279.5, 719.5, {1280, 720}, {0, 0, 1920, 1080}, 1919, 1079},
        {"monitor right of the primary", 10, 20, {1280, 720}, {1920, 0, 1280, 720}, 1930, 20},
        {"monitor left of and above the origin", 0, 0, {640, 360}, {-1280, -720, 1280, 720}, -1280, -720},
        {"a smaller frame after a resolution change", 320, 180, {640, 360}, {0, 0, 1920, 1080}, 960, 540},
        {"beyond the right and bottom edges", 5000, 5000, {1280, 720}, {100, 200, 1920, 1080}, 2019, 1279},
        {"beyond the left and top edges", -3, -0.5, {1280, 720}, {100, 200, 1920, 1080}, 100, 200},
    };
    for (const Case& c : cases) {
        auto point = frame_to_desktop(c.x, c.y, c.frame, c.monitor);
        ASSERT_TRUE(point) << c.what;
        // Allows for the last bits of rounding, as the scale need not be exact in floating point.
        EXPECT_DOUBLE_EQ(point->x, c.want_x) << c.what;
        EXPECT_DOUBLE_EQ(point->y, c.want_y) << c.what;
    }

    platform::MonitorGeometry monitor{0, 0, 1920, 1080};
    // A size of 0 leaves no scale to compute, for the frame as for the monitor, so there is no
    // point at all instead of one at some edge.
    EXPECT_FALSE(frame_to_desktop(1, 1, {0, 720}, monitor));
    EXPECT_FALSE(frame_to_desktop(1, 1, {1280, 720}, {0, 0, 0, 0}));
    // NaN compares false with everything, so limiting it to the monitor's edges could let it
    // through; it has to be refused on its own.
    EXPECT_FALSE(frame_to_desktop(std::nan(""), 1, {1280, 720}, monitor));
}

}  // namespace
}  // namespace mirabeam
