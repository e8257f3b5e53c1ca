/*
 * Decodes minisign keys and signatures and checks data against them with libsodium. The two decode
 * functions remove an outer Base64 layer and hand the text to the file parsers, which check the
 * line count, prefixes and byte lengths that the fixed-size copies depend on. verify takes the
 * parsed values and goes from the key ids to the signature of the data and last to the global
 * signature, returning at the first mismatch.
 */
#include "core/update/minisign.h"

#include <sodium.h>

#include <algorithm>
#include <optional>
#include <vector>

namespace mirabeam::update {
namespace {

constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";

Status ready() {
    // A static local is initialised once, even with several threads calling, and keeps the result,
    // so a failed start is reported on each later call too.
    static const int initialised = sodium_init();  // 0 now, 1 already; -1 failed
    if (initialised < 0) return fail("libsodium could not be initialised");
    return {};
}

// Standard Base64 with padding, all of text and nothing else.
std::optional<std::string> from_base64(std::string_view text) {
    // Four characters give at most three bytes; the extra 3 cover a length that is not a multiple
    // of four. The 56 characters of a 42-byte key get 56 / 4 * 3 + 3 = 45 bytes of room, cut to
    // the real length afterwards.
    std::string bytes(text.size() / 4 * 3 + 3, '\0');
    size_t length = 0;
    const char* end = nullptr;
    // When given an end pointer, the decoder stops at the first character it does not know and
    // still reports success. Comparing end with the end of the text is what refuses trailing
    // characters, a line break included.
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), text.data(), text.size(),
                          nullptr, &length, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size())
        return std::nullopt;
    bytes.resize(length);
    return bytes;
}

// The lines of a small text file; "\r\n" counts as a line end, and empty lines at the
// end are dropped.
std::vector<std::string_view> lines_of(std::string_view text) {
    // The returned views point into text, which must outlive them.
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        size_t end = text.find('\n');
        // Without a further line feed end is npos, and substr then takes the whole rest as the
        // last line.
        std::string_view line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    while (!lines.empty() && lines.back().empty()) lines.pop_back();
    return lines;
}

// Reads exactly N bytes without a check, so callers must have verified the length of from.
template <size_t N>
void copy_bytes(std::array<std::uint8_t, N>& to, std::string_view from) {
    std::copy_n(reinterpret_cast<const std::uint8_t*>(from.data()), N, to.begin());
}

Failure bad_signature(const std::string& reason) { return fail("malformed update signature: " + reason); }
Failure bad_key(const std::string& reason) { return fail("invalid update public key: " + reason); }

}  // namespace

Result<PublicKey> decode_public_key(std::string_view base64_file) {
    std::optional<std::string> text = from_base64(base64_file);
    if (!text) return bad_key("not Base64");
    return parse_public_key_file(*text);
}

Result<PublicKey> parse_public_key_file(std::string_view text) {
    std::vector<std::string_view> lines = lines_of(text);
    if (lines.size() != 2) return bad_key("expected a comment line and a key line");
    if (!lines[0].starts_with(kUntrustedPrefix)) return bad_key("the first line is not an untrusted comment");
    std::optional<std::string> bytes = from_base64(lines[1]);
    if (!bytes) return bad_key("the key line is not Base64");
    // 42 is 2 bytes of algorithm, 8 of key id and 32 of key. The substr offsets below rely on this
    // exact size.
    if (bytes->size() != 42) return bad_key("the key has " + std::to_string(bytes->size()) + " bytes, not 42");
    if (bytes->compare(0, 2, "Ed") != 0) return bad_key("the key is not an Ed25519 key");
    PublicKey key;
    copy_bytes(key.key_id, std::string_view(*bytes).substr(2, 8));
    copy_bytes(key.key, std::string_view(*bytes).substr(10, 32));
    return key;
}

Result<Signature> decode_signature(std::string_view base64_file) {
    std::optional<std::string> text = from_base64(base64_file);
    if (!text) return bad_signature("not Base64");
    return parse_signature_file(*text);
}

Result<Signature> parse_signature_file(std::string_view text) {
    std::vector<std::string_view> lines = lines_of(text);
    if (lines.size() != 4) return bad_signature("expected 4 lines, found " + std::to_string(lines.size()));
    if (!lines[0].starts_with(kUntrustedPrefix)) return bad_signature("the first line is not an untrusted comment");
    std::optional<std::string> bytes = from_base64(lines[1]);
    if (!bytes) return bad_signature("the signature line is not Base64");
    // 74 is 2 bytes of algorithm, 8 of key id and 64 of signature.
    if (bytes->size() != 74)
        return bad_signature("the signature has " + std::to_string(bytes->size()) + " bytes, not 74");
    Signature signature;
    std::string_view algorithm = std::string_view(*bytes).substr(0, 2);
    if (algorithm == "ED") signature.prehashed = true;
    else if (algorithm != "Ed") return bad_signature("unknown signature algorithm");
    copy_bytes(signature.key_id, std::string_view(*bytes).substr(2, 8));
    copy_bytes(signature.signature, std::string_view(*bytes).substr(10, 64));

    if (!lines[2].starts_with(kTrustedPrefix)) return bad_signature("the third line is not a trusted comment");
    // The prefix is dropped because the global signature covers only the text after it; verify
    // appends this string as it stands.
    signature.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));
    std::optional<std::string> global = from_base64(lines[3]);
    if (!global) return bad_signature("the global signature is not Base64");
    if (global->size() != 64)
        return bad_signature("the global signature has " + std::to_string(global->size()) + " bytes, not 64");
    copy_bytes(signature.global_signature, *global);
    return signature;
}

Status verify(const PublicKey& key, const Signature& signature, std::string_view data) {
    if (Status initialised = ready(); !initialised) return initialised;
    // The id only names a key and proves nothing, but comparing it first tells a wrong key apart
    // from damaged data in the message.
    if (signature.key_id != key.key_id)
        return fail("the update was signed with another key (key id " + key_id_text(signature.key_id) + ", expected " +
                    key_id_text(key.key_id) + ")");

    const auto* message = reinterpret_cast<const unsigned char*>(data.data());
    unsigned long long message_length = data.size();
    // Declared outside the branch because message may point into it until the signature check
    // below has run.
    std::array<unsigned char, crypto_generichash_BYTES_MAX> hash{};
    if (signature.prehashed) {
        static_assert(crypto_generichash_BYTES_MAX == 64, "minisign hashes with BLAKE2b-512");
        // The null key with length 0 asks for the plain, unkeyed hash. From here on the 64 hash
        // bytes take the place of the data as the signed message.
        crypto_generichash(hash.data(), hash.size(), message, message_length, nullptr, 0);
        message = hash.data();
        message_length = hash.size();
    }
    if (crypto_sign_verify_detached(signature.signature.data(), message, message_length, key.key.data()) != 0)
        return fail("the update package does not match its signature");

    // Rebuilds the message of the global signature: the 64 raw signature bytes followed directly
    // by the comment text. This ties the comment to this one signature, so a comment taken from
    // another signature file fails.
    std::string global_message(signature.signature.begin(), signature.signature.end());
    global_message += signature.trusted_comment;
    if (crypto_sign_verify_detached(signature.global_signature.data(),
                                    reinterpret_cast<const unsigned char*>(global_message.data()),
                                    global_message.size(), key.key.data()) != 0)
        return fail("the trusted comment of the update signature is not signed by the update key");
    return {};
}

std::string key_id_text(const KeyId& id) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string text;
    // Goes from the last byte to the first, since the id is a little-endian number: bytes 01 02 03
    // 04 05 06 07 08 give "0807060504030201".
    for (auto byte = id.rbegin(); byte != id.rend(); ++byte) {
        text += kHex[*byte >> 4];
        text += kHex[*byte & 0x0F];
    }
    return text;
}

}  // namespace mirabeam::update
