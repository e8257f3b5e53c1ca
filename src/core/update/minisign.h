// minisign keys and signatures (Ed25519), verified with libsodium.
//
// Public-key file:  "untrusted comment: …" line, then Base64 of
//                   "Ed" | key id (8 bytes) | Ed25519 public key (32 bytes).
// Signature file:   "untrusted comment: …" line, then Base64 of
//                   algorithm (2 bytes) | key id (8 bytes) | signature (64 bytes),
//                   then "trusted comment: <text>", then Base64 of the global
//                   signature (64 bytes) over signature | <text>.
// Algorithm "Ed" signs the file itself; "ED" signs its BLAKE2b-512 hash.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"

namespace mirabeam::update {

using KeyId = std::array<std::uint8_t, 8>;

struct PublicKey {
    KeyId key_id{};
    std::array<std::uint8_t, 32> key{};
};

struct Signature {
    bool prehashed = false;  // "ED": the signature covers the BLAKE2b-512 hash of the file
    KeyId key_id{};
    std::array<std::uint8_t, 64> signature{};
    std::string trusted_comment;
    std::array<std::uint8_t, 64> global_signature{};
};

// A public key given as Base64 of the whole public-key file (the form builds carry).
Result<PublicKey> decode_public_key(std::string_view base64_file);
// The text of a public-key file.
Result<PublicKey> parse_public_key_file(std::string_view text);

// A signature given as Base64 of the whole signature file (the form the update manifest
// carries).
Result<Signature> decode_signature(std::string_view base64_file);
// The text of a signature file.
Result<Signature> parse_signature_file(std::string_view text);

// Checks that data was signed by key: key ids match, the signature verifies, and the
// global signature vouches for the trusted comment.
Status verify(const PublicKey& key, const Signature& signature, std::string_view data);

// A key id as minisign prints it: 16 upper-case hex digits of the little-endian number.
std::string key_id_text(const KeyId& id);

}  // namespace mirabeam::update
