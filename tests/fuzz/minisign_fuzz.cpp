// Signature and public key files: every reader sees the text, and a signature that reads is
// checked against a key that reads.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/update/minisign.h"

using namespace mirabeam::update;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto key = parse_public_key_file(text);
    (void)decode_public_key(text);
    (void)decode_signature(text);
    auto signature = parse_signature_file(text);
    if (key && signature) (void)verify(key.value(), signature.value(), "mirabeam");
    if (key) (void)key_id_text(key.value().key_id);
    return 0;
}
