// TurboJPEG decompression of received frames into 4-byte pixels, with one decompressor
// kept from frame to frame.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "base/result.h"

namespace mirabeam {

struct DecodedPicture {
    int width = 0;
    int height = 0;
    // Rows of `width` pixels, each 4 bytes B, G, R, X in memory (a 32-bit 0xffRRGGBB on a
    // little-endian machine).
    std::vector<std::uint8_t> pixels;
};

class JpegDecoder {
public:
    JpegDecoder();
    ~JpegDecoder();
    JpegDecoder(const JpegDecoder&) = delete;
    JpegDecoder& operator=(const JpegDecoder&) = delete;

    // Decodes one JPEG image into `into` (its buffer is reused); a failure carries
    // TurboJPEG's own text and leaves `into` of no use.
    Status decode(std::span<const std::uint8_t> jpeg, DecodedPicture& into);

private:
    void* handle_ = nullptr;  // tjhandle
};

}  // namespace mirabeam
