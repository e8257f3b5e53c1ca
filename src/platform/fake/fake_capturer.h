// A capturer with a scripted desktop, for tests of everything above capture.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/capture.h"

namespace mirabeam::testing {

class FakeCapturer final : public platform::ScreenCapturer {
public:
    std::vector<platform::MonitorGeometry> monitors{{0, 0, 64, 48}};
    std::optional<std::string> geometry_error;
    std::optional<std::string> capture_error;
    // What stands behind geometry_error and capture_error.
    Trouble failure_trouble = Trouble::Other;
    std::uint8_t blue = 40, green = 120, red = 200;
    // Each picture differs from the one before (a moving screen), instead of a still one.
    bool moving = false;
    // Fine detail everywhere instead of one colour: its JPEG is as large as a busy screen's.
    bool detailed = false;
    // Counts failed captures too, as captured_areas does.
    int captures = 0;
    std::vector<platform::MonitorGeometry> captured_areas;

    std::vector<platform::MonitorHandle> enumerate_monitors() override {
        std::vector<platform::MonitorHandle> handles;
        for (size_t i = 0; i < monitors.size(); ++i) handles.push_back(i);
        return handles;
    }

    Result<platform::MonitorGeometry> monitor_geometry(platform::MonitorHandle monitor) override {
        if (geometry_error) return fail(*geometry_error);
        // A handle past the end of the list throws std::out_of_range instead of returning an
        // error.
        return monitors.at(monitor);
    }

    Result<platform::FrameView> capture(const platform::MonitorGeometry& area) override {
        ++captures;
        captured_areas.push_back(area);
        if (capture_error) return fail(*capture_error);
        pixels_.resize(static_cast<size_t>(area.width) * area.height * 4);
        for (size_t i = 0; i < pixels_.size(); i += 4) {
            pixels_[i] = blue;
            pixels_[i + 1] = green;
            pixels_[i + 2] = red;
            pixels_[i + 3] = static_cast<std::uint8_t>(i * 7);  // never looked at
        }
        if (detailed) {
            std::uint32_t state = 2463534242u;
            for (size_t i = 0; i < pixels_.size(); i += 4) {
                state ^= state << 13, state ^= state >> 17, state ^= state << 5;
                pixels_[i] = static_cast<std::uint8_t>(state);
                pixels_[i + 1] = static_cast<std::uint8_t>(state >> 8);
                pixels_[i + 2] = static_cast<std::uint8_t>(state >> 16);
            }
        }
        if (moving && !pixels_.empty()) pixels_[0] = static_cast<std::uint8_t>(captures);
        return platform::FrameView{pixels_.data(), area.width, area.height, area.width * 4u, platform::PixelFormat::BGRX};
    }

    Trouble trouble() const override { return failure_trouble; }

private:
    std::vector<std::uint8_t> pixels_;
};

}  // namespace mirabeam::testing
