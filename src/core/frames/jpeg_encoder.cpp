/*
 * Compresses one picture of 4-byte pixels into a JPEG held in memory owned by the encoder. Each
 * call makes sure there is a compressor, checks the dimensions, grows the output buffer if the
 * worst case needs it, then compresses into it. Compressor and buffer outlive the call, so frames
 * of a steady size cost no new allocation.
 */
#include "core/frames/jpeg_encoder.h"

#include <turbojpeg.h>

#include <limits>
#include <string>

namespace mirabeam {

namespace {
constexpr int kSubsampling = TJSAMP_420;
}

JpegEncoder::JpegEncoder() : handle_(tjInitCompress()) {}

JpegEncoder::~JpegEncoder() {
    if (buffer_ != nullptr) tjFree(buffer_);
    if (handle_ != nullptr) tjDestroy(handle_);
}

Result<std::span<const std::uint8_t>> JpegEncoder::encode(const platform::FrameView& picture, int quality) {
    // Creation may have failed in the constructor, which cannot report it, so it is tried again
    // here.
    if (handle_ == nullptr) {
        handle_ = tjInitCompress();
        if (handle_ == nullptr) return fail(std::string("TurboJPEG compressor: ") + tjGetErrorStr2(nullptr));
    }
    constexpr auto kIntMax = static_cast<std::uint32_t>(std::numeric_limits<int>::max());
    // TurboJPEG takes int sizes, hence the upper limits. A row must hold all its pixels: 1920
    // across needs a stride of at least 7680 bytes.
    if (picture.pixels == nullptr || picture.width == 0 || picture.height == 0 || picture.width > kIntMax / 4 ||
        picture.height > kIntMax || picture.stride < std::size_t{picture.width} * 4 || picture.stride > kIntMax) {
        return fail("TurboJPEG compressor: the picture has no pixels or an impossible size");
    }
    const int width = static_cast<int>(picture.width);
    const int height = static_cast<int>(picture.height);

    // The worst case of this size, so that TurboJPEG never has to reallocate.
    const unsigned long needed = tjBufSize(width, height, kSubsampling);
    if (needed == static_cast<unsigned long>(-1)) return fail(std::string("TurboJPEG compressor: ") + tjGetErrorStr2(handle_));
    if (needed > capacity_) {
        if (buffer_ != nullptr) tjFree(buffer_);
        capacity_ = 0;
        if (needed > static_cast<unsigned long>(std::numeric_limits<int>::max())) {
            return fail("TurboJPEG compressor: the picture is too large");
        }
        buffer_ = tjAlloc(static_cast<int>(needed));
        if (buffer_ == nullptr) return fail("TurboJPEG compressor: out of memory");
        capacity_ = needed;
    }

    const int format = picture.format == platform::PixelFormat::BGRX ? TJPF_BGRX : TJPF_RGBX;
    // Goes in as the buffer's capacity and comes back as the JPEG's actual length.
    unsigned long size = capacity_;
    if (tjCompress2(handle_, picture.pixels, width, static_cast<int>(picture.stride), height, format, &buffer_, &size,
                    kSubsampling, quality, TJFLAG_NOREALLOC) != 0) {
        return fail(tjGetErrorStr2(handle_));
    }
    return std::span<const std::uint8_t>(buffer_, size);
}

}  // namespace mirabeam
