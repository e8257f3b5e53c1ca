/*
 * Turns control messages into encrypted frame bodies and back, after a four-step key handshake
 * that also yields a six-digit code. Outgoing bodies pass through append_frame; incoming bytes go
 * through FrameReader::feed and next, and the resulting bodies go to a handshake object first and
 * to the SecureChannel afterwards. Each handshake object owns one key pair, takes its steps in a
 * fixed order and finally hands its cipher state to the SecureChannel it returns. Sealing and
 * opening advance that state, so bodies must be sent and opened in the order they were sealed.
 */
#include "core/control/channel_wire.h"

#include <sodium.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace mirabeam {
namespace {

// Steps 1 and 2 both start with these six bytes. The last one is compared like the letters, so a
// peer that sends another value there is turned away.
constexpr std::array<std::uint8_t, 6> kMagic{'M', 'B', 'C', 'T', 'L', 0x01};
// Also the size of the commitment, so steps 1 and 2 are equally long: 6 + 32 = 38 bytes.
constexpr std::size_t kKeySize = crypto_kx_PUBLICKEYBYTES;
constexpr std::size_t kHeaderSize = crypto_secretstream_xchacha20poly1305_HEADERBYTES;
constexpr std::string_view kCodeContext = "mirabeam control code";

using Key = std::array<std::uint8_t, kKeySize>;
using StreamHeader = std::array<std::uint8_t, kHeaderSize>;

void ensure_sodium() {
    // Thread-safe and idempotent; it fails only without a source of random bytes.
    if (sodium_init() < 0) throw std::runtime_error("libsodium cannot be initialised");
}

// The hash takes no key, so the server can recompute it from the revealed public key alone.
Key commitment_of(const Key& public_key) {
    Key out{};
    crypto_generichash(out.data(), out.size(), public_key.data(), public_key.size(), nullptr, 0);
    return out;
}

// Six digits from both public keys; equal at both ends exactly when they hold the same two
// keys. The bias of 2^64 mod 10^6 is far below one in a million.
std::string code_of(const Key& client_key, const Key& server_key) {
    std::array<std::uint8_t, 8> digest{};
    crypto_generichash_state state;
    crypto_generichash_init(&state, nullptr, 0, digest.size());
    // The client's key goes in before the server's at both ends; swapping them at one end would
    // give two different codes.
    crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(kCodeContext.data()), kCodeContext.size());
    crypto_generichash_update(&state, client_key.data(), client_key.size());
    crypto_generichash_update(&state, server_key.data(), server_key.size());
    crypto_generichash_final(&state, digest.data(), digest.size());
    std::uint64_t value = 0;
    // Reads the digest as a big-endian number, so both ends get the same value whatever their byte
    // order.
    for (std::uint8_t byte : digest) value = (value << 8) | byte;
    char text[8];
    // Zero padding keeps the code at six digits: a remainder of 4217 becomes "004217".
    std::snprintf(text, sizeof text, "%06u", static_cast<unsigned>(value % 1'000'000));
    return text;
}

bool starts_with_magic(std::span<const std::uint8_t> body) {
    // The size test comes first because std::equal reads six bytes of body without checking.
    return body.size() >= kMagic.size() && std::equal(kMagic.begin(), kMagic.end(), body.begin());
}

// Does not check the length: the caller must have made sure of at least N bytes. More are allowed,
// and on_reveal uses that to take the key off the front of a longer body.
template <std::size_t N>
std::array<std::uint8_t, N> take(std::span<const std::uint8_t> bytes) {
    std::array<std::uint8_t, N> out{};
    std::copy_n(bytes.begin(), N, out.begin());
    return out;
}

}  // namespace

void append_frame(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> body) {
    // Tested before the first write, so out is unchanged when this throws. Sealing adds 17 bytes,
    // so the longest message that fits is 4096 - 17 = 4079 bytes.
    if (body.empty() || body.size() > kMaxFrameBody) throw std::length_error("control frame body out of range");
    // High byte first: a body of 300 bytes gets the prefix 0x01 0x2C.
    out.push_back(static_cast<std::uint8_t>(body.size() >> 8));
    out.push_back(static_cast<std::uint8_t>(body.size() & 0xFF));
    out.insert(out.end(), body.begin(), body.end());
}

void FrameReader::feed(std::span<const std::uint8_t> bytes) {
    // Drop what was handed out before growing, so the buffer stays near one frame.
    if (start_ > 0 && start_ == buffer_.size()) {
        buffer_.clear();
        start_ = 0;
    } else if (start_ > kMaxFrameBody) {
        // Moves the unread tail to the front. Waiting until more than kMaxFrameBody bytes are used
        // up avoids a move on every feed.
        buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(start_));
        start_ = 0;
    }
    buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
}

// One feed can complete several frames, so the caller repeats this until it returns none.
Result<std::optional<std::vector<std::uint8_t>>> FrameReader::next() {
    // Cannot wrap: start_ advances only over whole frames and is reset together with the buffer.
    std::size_t available = buffer_.size() - start_;
    if (available < 2) return std::optional<std::vector<std::uint8_t>>{};
    std::size_t length = (std::size_t{buffer_[start_]} << 8) | buffer_[start_ + 1];
    // Judged before the body arrives, so a prefix of 0xFF 0xFF (65535) fails at once instead of
    // filling the buffer. start_ stays put, so later calls fail the same way.
    if (length == 0 || length > kMaxFrameBody) return fail("control frame of " + std::to_string(length) + " bytes");
    // Nothing is consumed, so the prefix is read again after the next feed. With 00 03 61 62 63 00
    // buffered, the first call returns three bytes and moves start_ to 5; the second finds one
    // byte and returns none.
    if (available < 2 + length) return std::optional<std::vector<std::uint8_t>>{};
    auto first = buffer_.begin() + static_cast<std::ptrdiff_t>(start_ + 2);
    std::vector<std::uint8_t> body(first, first + static_cast<std::ptrdiff_t>(length));
    start_ += 2 + length;
    return std::optional(std::move(body));
}

// ---------------------------------------------------------------------------------------

struct SecureChannel::State {
    crypto_secretstream_xchacha20poly1305_state push;
    crypto_secretstream_xchacha20poly1305_state pull;
    // Wipes the keys of both directions. Moving a SecureChannel moves only the pointer, so no
    // second copy of them stays behind.
    ~State() { sodium_memzero(this, sizeof *this); }
};

SecureChannel::SecureChannel(std::unique_ptr<State> state) : state_(std::move(state)) {}
// Defined here, where State is complete, because unique_ptr needs that to destroy it. A moved-from
// channel has no state and must not seal or open.
SecureChannel::SecureChannel(SecureChannel&&) noexcept = default;
SecureChannel& SecureChannel::operator=(SecureChannel&&) noexcept = default;
SecureChannel::~SecureChannel() = default;

std::vector<std::uint8_t> SecureChannel::seal(std::span<const std::uint8_t> message) {
    std::vector<std::uint8_t> body(message.size() + crypto_secretstream_xchacha20poly1305_ABYTES);
    unsigned long long length = 0;
    // Each push changes the state for the next one, so dropping a sealed body makes the peer's
    // following open fail.
    crypto_secretstream_xchacha20poly1305_push(&state_->push, body.data(), &length, message.data(), message.size(),
                                               nullptr, 0, crypto_secretstream_xchacha20poly1305_TAG_MESSAGE);
    body.resize(static_cast<std::size_t>(length));
    return body;
}

std::vector<std::uint8_t> SecureChannel::seal(const std::string& message) {
    return seal(std::span(reinterpret_cast<const std::uint8_t*>(message.data()), message.size()));
}

Result<std::string> SecureChannel::open(std::span<const std::uint8_t> body) {
    // Keeps the subtraction below from wrapping. A body of exactly 17 bytes opens as an empty
    // message.
    if (body.size() < crypto_secretstream_xchacha20poly1305_ABYTES) return fail("control message too short");
    std::string message(body.size() - crypto_secretstream_xchacha20poly1305_ABYTES, '\0');
    unsigned long long length = 0;
    unsigned char tag = 0;
    if (crypto_secretstream_xchacha20poly1305_pull(&state_->pull, reinterpret_cast<unsigned char*>(message.data()),
                                                   &length, &tag, body.data(), body.size(), nullptr, 0) != 0)
        return fail("control message does not authenticate");
    // seal uses no other tag, so a different one is refused even though the body authenticated.
    if (tag != crypto_secretstream_xchacha20poly1305_TAG_MESSAGE) return fail("control stream ended");
    message.resize(static_cast<std::size_t>(length));
    return message;
}

// ---------------------------------------------------------------------------------------

struct ClientHandshake::Keys {
    Key public_key{};
    std::array<std::uint8_t, crypto_kx_SECRETKEYBYTES> secret_key{};
    // Kept from step 2 to step 4, because the server's stream header, which is needed along with
    // it, arrives only then.
    std::array<std::uint8_t, crypto_kx_SESSIONKEYBYTES> receive{};
    // Null until step 2, then half ready: push is set up there, pull in step 4. Null again once
    // the channel has been handed out.
    std::unique_ptr<SecureChannel::State> state;
    bool revealed = false;
    ~Keys() {
        sodium_memzero(secret_key.data(), secret_key.size());
        sodium_memzero(receive.data(), receive.size());
    }
};

ClientHandshake::ClientHandshake() : keys_(std::make_unique<Keys>()) {
    ensure_sodium();
    crypto_kx_keypair(keys_->public_key.data(), keys_->secret_key.data());
}

ClientHandshake::~ClientHandshake() = default;

std::vector<std::uint8_t> ClientHandshake::hello() const {
    std::vector<std::uint8_t> body(kMagic.begin(), kMagic.end());
    Key commitment = commitment_of(keys_->public_key);
    body.insert(body.end(), commitment.begin(), commitment.end());
    return body;
}

Result<std::vector<std::uint8_t>> ClientHandshake::on_server_key(std::span<const std::uint8_t> body) {
    // A second server key would change the session keys and the code after the client's key has
    // been revealed.
    if (keys_->revealed) return fail("control handshake out of order");
    if (!starts_with_magic(body) || body.size() != kMagic.size() + kKeySize)
        return fail("not a control channel key message");
    Key server_key = take<kKeySize>(body.subspan(kMagic.size()));

    std::array<std::uint8_t, crypto_kx_SESSIONKEYBYTES> send{};
    // The server derives the same two keys crossed over: what is send here is receive there.
    if (crypto_kx_client_session_keys(keys_->receive.data(), send.data(), keys_->public_key.data(),
                                      keys_->secret_key.data(), server_key.data()) != 0)
        return fail("unusable control channel key");
    keys_->state = std::make_unique<SecureChannel::State>();
    StreamHeader header{};
    // Writes a fresh header, which the server needs to start decrypting. The stream state now
    // holds what it needs of the key, so send can be wiped.
    crypto_secretstream_xchacha20poly1305_init_push(&keys_->state->push, header.data(), send.data());
    sodium_memzero(send.data(), send.size());
    // Set only after the checks have passed, so a rejected body leaves the handshake waiting at
    // step 2.
    keys_->revealed = true;
    code_ = code_of(keys_->public_key, server_key);

    std::vector<std::uint8_t> reveal(keys_->public_key.begin(), keys_->public_key.end());
    reveal.insert(reveal.end(), header.begin(), header.end());
    return reveal;
}

Result<SecureChannel> ClientHandshake::on_server_ready(std::span<const std::uint8_t> body) {
    // The second test catches a repeated step 4, since success moves the state out.
    if (!keys_->revealed || !keys_->state) return fail("control handshake out of order");
    if (body.size() != kHeaderSize) return fail("not a control channel ready message");
    if (crypto_secretstream_xchacha20poly1305_init_pull(&keys_->state->pull, body.data(), keys_->receive.data()) != 0)
        return fail("unusable control stream header");
    return SecureChannel(std::move(keys_->state));
}

// ---------------------------------------------------------------------------------------

struct ServerHandshake::Keys {
    Key public_key{};
    std::array<std::uint8_t, crypto_kx_SECRETKEYBYTES> secret_key{};
    // Also marks progress: empty means that step 1 has not arrived.
    std::optional<Key> commitment;
    bool done = false;
    ~Keys() { sodium_memzero(secret_key.data(), secret_key.size()); }
};

ServerHandshake::ServerHandshake() : keys_(std::make_unique<Keys>()) {
    ensure_sodium();
    crypto_kx_keypair(keys_->public_key.data(), keys_->secret_key.data());
}

ServerHandshake::~ServerHandshake() = default;

Result<std::vector<std::uint8_t>> ServerHandshake::on_hello(std::span<const std::uint8_t> body) {
    // Keeps a client from replacing its commitment once it has seen the server's key.
    if (keys_->commitment) return fail("control handshake out of order");
    if (!starts_with_magic(body) || body.size() != kMagic.size() + kKeySize)
        return fail("not a control channel hello");
    keys_->commitment = take<kKeySize>(body.subspan(kMagic.size()));
    std::vector<std::uint8_t> reply(kMagic.begin(), kMagic.end());
    reply.insert(reply.end(), keys_->public_key.begin(), keys_->public_key.end());
    return reply;
}

Result<ServerHandshake::Established> ServerHandshake::on_reveal(std::span<const std::uint8_t> body) {
    if (!keys_->commitment || keys_->done) return fail("control handshake out of order");
    if (body.size() != kKeySize + kHeaderSize) return fail("not a control channel key reveal");
    Key client_key = take<kKeySize>(body);
    Key expected = commitment_of(client_key);
    // Compared in constant time, and before any session key or code is derived from the client's
    // key.
    if (sodium_memcmp(expected.data(), keys_->commitment->data(), expected.size()) != 0)
        return fail("the client's key does not match its commitment");

    std::array<std::uint8_t, crypto_kx_SESSIONKEYBYTES> receive{}, send{};
    if (crypto_kx_server_session_keys(receive.data(), send.data(), keys_->public_key.data(), keys_->secret_key.data(),
                                      client_key.data()) != 0)
        return fail("unusable control channel key");
    auto state = std::make_unique<SecureChannel::State>();
    // The result is checked only after both session keys are wiped, so they are cleared on failure
    // too.
    int pulled = crypto_secretstream_xchacha20poly1305_init_pull(&state->pull, body.data() + kKeySize, receive.data());
    StreamHeader header{};
    crypto_secretstream_xchacha20poly1305_init_push(&state->push, header.data(), send.data());
    sodium_memzero(receive.data(), receive.size());
    sodium_memzero(send.data(), send.size());
    if (pulled != 0) return fail("unusable control stream header");
    keys_->done = true;
    // The client's key comes first here as well, although on this side it is the peer's.
    code_ = code_of(client_key, keys_->public_key);
    return Established{std::vector<std::uint8_t>(header.begin(), header.end()), SecureChannel(std::move(state))};
}

}  // namespace mirabeam
