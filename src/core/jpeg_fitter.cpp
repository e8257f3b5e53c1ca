// Placeholder until the fitter lands.
#include "core/jpeg_fitter.h"

namespace mirabeam {

int jpeg_quality_for(std::string_view resolution) {
    if (resolution == "720p") return 60;
    if (resolution == "4k") return 90;
    return 80;
}

class JpegFitterImpl {};

JpegFitter::JpegFitter(int, std::size_t) : impl_(nullptr) {}
JpegFitter::~JpegFitter() = default;
FitResult JpegFitter::fit(const platform::FrameView&) { return {}; }

}  // namespace mirabeam
