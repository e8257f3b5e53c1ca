// Turns a captured picture into the best-looking JPEG that fits one media datagram.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/frames/media_datagram.h"
#include "platform/capture.h"

namespace mirabeam {

// The cast's JPEG quality from the configured "resolution": exactly "720p" gives 60,
// exactly "4k" gives 90, anything else 80.
int jpeg_quality_for(std::string_view resolution);

struct FitResult {
    enum class Status {
        Fitted,        // jpeg holds the frame
        EncodeFailed,  // the encoder refused the picture; error holds its text
        TooLarge,      // not even the smallest choice fits; error says what was tried
    };
    Status status = Status::EncodeFailed;
    std::string error;
    std::span<const std::uint8_t> jpeg;  // valid until the next fit()
    int quality = 0;                     // quality of the JPEG
    double scale = 1.0;                  // JPEG width / captured width
    std::uint32_t width = 0;             // JPEG size in pixels
    std::uint32_t height = 0;
    int encodes = 0;  // encoder runs spent on this frame
};

// Below this quality a JPEG turns into blocks: the fitter makes the picture smaller
// instead (a configured quality under it is its own floor).
inline constexpr int kJpegQualityFloor = 40;
// Sizes between exact halvings are area averages that soften edges a little, so there
// the quality stops here before a smaller size is tried (never above the configured one).
inline constexpr int kJpegBlurredSizeFloor = 60;

// The sizes the fitter chooses from, as factors of the captured size, largest first: 1,
// 15/16 ... 9/16, then the same steps of each halving, down to 1/8.
std::vector<double> jpeg_fit_scales();

class JpegFitterImpl;

// The choices, best-looking first: every size from the largest down, each at qualities
// from the configured one down to its floor (kJpegQualityFloor at full size and at exact
// halvings, kJpegBlurredSizeFloor at the sizes between); after all of those, the sizes
// between once more at qualities below their floor, down to kJpegQualityFloor. The JPEG
// sent is the first choice that fits. Never larger than max_bytes.
//
// Keeps what fitted last time, so that a running cast costs about one encode a frame: it
// starts from the last choice, looks at a better one only when that is expected to fit,
// and tries again less and less often when such hopes keep failing.
// One fitter per sender thread; not thread-safe.
class JpegFitter {
public:
    explicit JpegFitter(int quality, std::size_t max_bytes = kMaxSendablePayload);
    ~JpegFitter();
    JpegFitter(const JpegFitter&) = delete;
    JpegFitter& operator=(const JpegFitter&) = delete;

    FitResult fit(const platform::FrameView& frame);

private:
    std::unique_ptr<JpegFitterImpl> impl_;
};

}  // namespace mirabeam
