// TurboJPEG compression of captured pixels, with one compressor and one output buffer
// kept from frame to frame.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "base/result.h"
#include "platform/capture.h"

namespace mirabeam {

// Chrominance is halved both ways (4:2:0), as screen casting usually does.
class JpegEncoder {
public:
    JpegEncoder();
    ~JpegEncoder();
    JpegEncoder(const JpegEncoder&) = delete;
    JpegEncoder& operator=(const JpegEncoder&) = delete;

    // Encodes a picture of 4-byte pixels (the fourth byte is never read) at a quality of
    // 1 to 100. The bytes stay valid until the next encode; a failure carries
    // TurboJPEG's own text.
    Result<std::span<const std::uint8_t>> encode(const platform::FrameView& picture, int quality);

private:
    void* handle_ = nullptr;  // tjhandle
    unsigned char* buffer_ = nullptr;
    unsigned long capacity_ = 0;
};

}  // namespace mirabeam
