#include "core/frames/jpeg_decoder.h"

#include <turbojpeg.h>

#include <string>

namespace mirabeam {

namespace {
// A datagram of a few kilobytes can claim any size in its header; no screen we show
// frames of is larger than 8K, and no more memory than that is taken for one.
constexpr long long kMostPixels = 7680LL * 4320;
}  // namespace

JpegDecoder::JpegDecoder() : handle_(tjInitDecompress()) {}

JpegDecoder::~JpegDecoder() {
    if (handle_ != nullptr) tjDestroy(handle_);
}

Status JpegDecoder::decode(std::span<const std::uint8_t> jpeg, DecodedPicture& into) {
    if (handle_ == nullptr) {
        handle_ = tjInitDecompress();
        if (handle_ == nullptr) return fail(std::string("TurboJPEG decompressor: ") + tjGetErrorStr2(nullptr));
    }
    if (jpeg.empty()) return fail("TurboJPEG decompressor: no bytes");
    auto* bytes = const_cast<unsigned char*>(jpeg.data());
    const auto size = static_cast<unsigned long>(jpeg.size());
    int width = 0, height = 0, subsampling = 0, colourspace = 0;
    if (tjDecompressHeader3(handle_, bytes, size, &width, &height, &subsampling, &colourspace) != 0)
        return fail(tjGetErrorStr2(handle_));
    if (width <= 0 || height <= 0 || static_cast<long long>(width) * height > kMostPixels)
        return fail("TurboJPEG decompressor: the picture is too large");
    into.width = width;
    into.height = height;
    into.pixels.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
    // The fast DCT and upsampling: the picture is scaled for the screen right after anyway.
    if (tjDecompress2(handle_, bytes, size, into.pixels.data(), width, width * 4, height, TJPF_BGRX,
                      TJFLAG_FASTDCT | TJFLAG_FASTUPSAMPLE) != 0 &&
        tjGetErrorCode(handle_) == TJERR_FATAL)
        return fail(tjGetErrorStr2(handle_));
    return {};
}

}  // namespace mirabeam
