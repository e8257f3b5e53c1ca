// A fingerprint of a captured picture, to tell an unchanged screen from a changed one
// without encoding it.
#pragma once

#include <cstdint>

#include "platform/capture.h"

namespace mirabeam {

// 64 bits over the colour bytes of every pixel (the fourth byte, never looked at, plays no
// part), row by row, and the picture's size. Two pictures that differ in any colour byte
// differ here but for a chance of about 2^-64. About 1 ms for 1920 x 1080 on one core.
std::uint64_t picture_hash(const platform::FrameView& picture);

}  // namespace mirabeam
