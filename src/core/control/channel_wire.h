// The control channel's bytes: frames on a TCP stream, the handshake that agrees the keys
// and the short code, and the encrypted messages after it. No sockets here: the sessions
// feed received bytes in and send what comes out.
//
// Frames: a 2-byte big-endian length (1 to kMaxFrameBody), then the body.
//
// Handshake, receiver (client) and sender (server), each step one frame:
//   1. client → server  "MBCTL" 0x01, BLAKE2b-256 of the client's X25519 public key
//   2. server → client  "MBCTL" 0x01, the server's X25519 public key
//   3. client → server  the client's public key, the header of its encrypting stream
//   4. server → client  the header of the server's encrypting stream
// The client commits to its key before it sees the server's, so a host in the middle
// cannot search on the client's side for keys that give both ends the same code; each of
// its tries on the server's side costs a handshake, which the server counts and rations. After step 4 every frame is one XChaCha20-Poly1305 secret-stream
// message (one JSON object); a frame that fails to open ends the connection.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/result.h"

namespace mirabeam {

inline constexpr std::uint16_t kControlPort = 20001;

// Both ends give a handshake this long, and a peer this long to take what is sent to it,
// before they count the channel as broken.
inline constexpr std::chrono::milliseconds kControlHandshakeTime{5000};
inline constexpr std::chrono::milliseconds kControlSendTimeout{1000};

// The largest frame body; a longer or empty frame breaks the stream.
inline constexpr std::size_t kMaxFrameBody = 4096;

// Appends one frame with this body (1 to kMaxFrameBody bytes).
void append_frame(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> body);

// Cuts a received byte stream into frame bodies.
class FrameReader {
public:
    void feed(std::span<const std::uint8_t> bytes);
    // The next whole frame's body; none while it is incomplete. A failure means the
    // stream broke the framing and the connection must end.
    Result<std::optional<std::vector<std::uint8_t>>> next();

private:
    std::vector<std::uint8_t> buffer_;
    std::size_t start_ = 0;
};

// Both directions of an established channel.
class SecureChannel {
public:
    SecureChannel(SecureChannel&&) noexcept;
    SecureChannel& operator=(SecureChannel&&) noexcept;
    ~SecureChannel();

    // One message as a frame body.
    std::vector<std::uint8_t> seal(std::span<const std::uint8_t> message);
    std::vector<std::uint8_t> seal(const std::string& message);
    // A received frame body as the message; fails when it was altered, replayed, reordered
    // or sealed with another key.
    Result<std::string> open(std::span<const std::uint8_t> body);

private:
    struct State;
    friend class ClientHandshake;
    friend class ServerHandshake;
    explicit SecureChannel(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

// The receiver's side of the handshake.
class ClientHandshake {
public:
    ClientHandshake();
    ~ClientHandshake();
    ClientHandshake(const ClientHandshake&) = delete;
    ClientHandshake& operator=(const ClientHandshake&) = delete;

    // Step 1's body.
    std::vector<std::uint8_t> hello() const;
    // Step 2 received: step 3's body. The code is known from here on.
    Result<std::vector<std::uint8_t>> on_server_key(std::span<const std::uint8_t> body);
    // Step 4 received: the channel.
    Result<SecureChannel> on_server_ready(std::span<const std::uint8_t> body);

    // The six digits both ends show; empty before step 2.
    const std::string& code() const { return code_; }

private:
    struct Keys;
    std::unique_ptr<Keys> keys_;
    std::string code_;
};

// The sender's side of the handshake.
class ServerHandshake {
public:
    ServerHandshake();
    ~ServerHandshake();
    ServerHandshake(const ServerHandshake&) = delete;
    ServerHandshake& operator=(const ServerHandshake&) = delete;

    // Step 1 received: step 2's body.
    Result<std::vector<std::uint8_t>> on_hello(std::span<const std::uint8_t> body);
    struct Established {
        std::vector<std::uint8_t> ready;  // step 4's body
        SecureChannel channel;
    };
    // Step 3 received: checks the client's key against its commitment.
    Result<Established> on_reveal(std::span<const std::uint8_t> body);

    // The six digits both ends show; empty before step 3.
    const std::string& code() const { return code_; }

private:
    struct Keys;
    std::unique_ptr<Keys> keys_;
    std::string code_;
};

}  // namespace mirabeam
