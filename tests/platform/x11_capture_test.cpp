// The X11 capturer against real Xvfb servers.
#include <gtest/gtest.h>

#include <turbojpeg.h>

#include <random>

#include "core/frames/frame_producer.h"
#include "platform/linux/backends.h"
#include "platform/capture.h"
#include "platform/linux/xlib.h"
#include "support/xvfb.h"

namespace mirabeam {
namespace {

using testing::DisplayScope;
using testing::Xvfb;

// Paints four coloured quadrants and one marker square on a window covering the screen.
// The connection stays open so the window stays up.
class Painter {
public:
    // If the display cannot be opened, the constructor returns early with a null connection;
    // callers check ok() before relying on the picture.
    explicit Painter(const std::string& display, int width, int height, bool busy_strip = false) {
        dpy_ = XOpenDisplay(display.c_str());
        if (!dpy_) return;
        XSetWindowAttributes attributes{};
        // Keeps a window manager from moving, resizing or framing the window, so its pixels match
        // the screen's.
        attributes.override_redirect = True;
        Window window = XCreateWindow(dpy_, DefaultRootWindow(dpy_), 0, 0, static_cast<unsigned>(width),
                                      static_cast<unsigned>(height), 0, CopyFromParent, InputOutput, CopyFromParent,
                                      CWOverrideRedirect, &attributes);
        // Has to come before the mapping: an Expose event that was not asked for is not sent, and
        // the loop below would wait for ever.
        XSelectInput(dpy_, window, ExposureMask);
        XMapWindow(dpy_, window);
        XEvent event;
        // What is drawn before the window is visible can be lost, so painting waits for the first
        // Expose.
        do XNextEvent(dpy_, &event);
        while (event.type != Expose);

        GC gc = XCreateGC(dpy_, window, 0, nullptr);
        auto fill = [&](unsigned long rgb, int x, int y, int w, int h) {
            XColor colour{};
            // X colours have 16 bits per channel. Multiplying by 257 stretches 8 bits over the
            // full range: 0xff becomes 65535 and 0x10 becomes 0x1010.
            colour.red = static_cast<unsigned short>(((rgb >> 16) & 0xff) * 257);
            colour.green = static_cast<unsigned short>(((rgb >> 8) & 0xff) * 257);
            colour.blue = static_cast<unsigned short>((rgb & 0xff) * 257);
            // The server returns the pixel value that suits its own depth, which lets the same
            // painting code work on the 16-bit screen.
            XAllocColor(dpy_, DefaultColormap(dpy_, DefaultScreen(dpy_)), &colour);
            XSetForeground(dpy_, gc, colour.pixel);
            XFillRectangle(dpy_, window, gc, x, y, static_cast<unsigned>(w), static_cast<unsigned>(h));
        };
        // The right and lower quadrants take the remainder of the halving, so an odd size leaves
        // no unpainted line.
        fill(0xff0000, 0, 0, width / 2, height / 2);
        fill(0x00ff00, width / 2, 0, width - width / 2, height / 2);
        fill(0x0000ff, 0, height / 2, width / 2, height - height / 2);
        fill(0xffffff, width / 2, height / 2, width - width / 2, height - height / 2);
        // Painted over the red quadrant, covering x 10 to 13 and y 20 to 23. It exposes a picture
        // that is shifted by a few pixels, which the large quadrants would not.
        fill(0x000000, 10, 20, 4, 4);
        if (busy_strip) {
            // Fine, high-contrast detail in the top eighth: text-like content that
            // makes a full-size JPEG far too large for one datagram.
            std::mt19937 random(7);
            // Blocks of 2 by 2 every 3 pixels leave a red line between them. Starting at x = 20
            // spares the marker square, and the fixed seed gives the same picture on every run.
            for (int y = 0; y < height / 8; y += 3)
                for (int x = 20; x < width; x += 3) fill(random() & 1 ? 0xffffff : 0x101010, x, y, 2, 2);
        }
        XFreeGC(dpy_, gc);
        // Waits until the server has carried out all the drawing. The capturer uses a connection
        // of its own and could otherwise read a half-painted screen.
        XSync(dpy_, False);
    }
    // Closing the connection also destroys the window, so a painter must live as long as its
    // picture is needed.
    ~Painter() {
        if (dpy_) XCloseDisplay(dpy_);
    }
    bool ok() const { return dpy_ != nullptr; }

private:
    Display* dpy_ = nullptr;
};

// Red, green, blue of one pixel of a capture.
std::array<int, 3> rgb_at(const platform::FrameView& view, int x, int y) {
    const std::uint8_t* p = view.pixels + static_cast<size_t>(y) * view.stride + static_cast<size_t>(x) * 4;
    if (view.format == platform::PixelFormat::BGRX) return {p[2], p[1], p[0]};
    return {p[0], p[1], p[2]};
}

// A wrong size ends only this function, before pixels outside the view are read; the calling test
// goes on.
void expect_pattern(const platform::FrameView& view, int width, int height, const std::string& label) {
    ASSERT_EQ(view.width, static_cast<std::uint32_t>(width)) << label;
    ASSERT_EQ(view.height, static_cast<std::uint32_t>(height)) << label;
    EXPECT_EQ(rgb_at(view, width / 4, height / 4), (std::array<int, 3>{255, 0, 0})) << label;
    EXPECT_EQ(rgb_at(view, 3 * width / 4, height / 4), (std::array<int, 3>{0, 255, 0})) << label;
    EXPECT_EQ(rgb_at(view, width / 4, 3 * height / 4), (std::array<int, 3>{0, 0, 255})) << label;
    EXPECT_EQ(rgb_at(view, width - 1, height - 1), (std::array<int, 3>{255, 255, 255})) << label;
    EXPECT_EQ(rgb_at(view, 11, 21), (std::array<int, 3>{0, 0, 0})) << label;
    // x = 14 is the first column past the marker, so together with the check at 11 this pins down
    // its right edge.
    EXPECT_EQ(rgb_at(view, 14, 21), (std::array<int, 3>{255, 0, 0})) << label;
}

TEST(X11Capture, ReadsTheScreenSizeAndPixels) {
    struct Case {
        const char* label;
        const char* screen;
        std::vector<std::string> extra;
        int width, height;
    };
    const Case cases[] = {
        {"shared memory", "640x480x24", {}, 640, 480},
        {"no shared memory (remote display)", "320x200x24", {"-extension", "MIT-SHM"}, 320, 200},
        {"16-bit screen", "200x100x16", {}, 200, 100},
    };
    for (const auto& c : cases) {
        Xvfb server(c.screen, c.extra);
        ASSERT_TRUE(server.running()) << c.label;
        DisplayScope scope(server.name());
        Painter painter(server.name(), c.width, c.height);
        ASSERT_TRUE(painter.ok()) << c.label;

        auto capturer = platform::make_x11_capturer();
        auto monitors = capturer->enumerate_monitors();
        ASSERT_EQ(monitors.size(), 1u) << c.label;
        auto geometry = capturer->monitor_geometry(monitors[0]);
        ASSERT_TRUE(geometry) << c.label << ": " << geometry.error();
        EXPECT_EQ(geometry.value(), (platform::MonitorGeometry{0, 0, static_cast<std::uint32_t>(c.width),
                                                               static_cast<std::uint32_t>(c.height)}))
            << c.label;
        for (int pass = 0; pass < 2; ++pass) {  // the second pass reuses the buffers
            auto view = capturer->capture(geometry.value());
            ASSERT_TRUE(view) << c.label << ": " << view.error();
            expect_pattern(view.value(), c.width, c.height, c.label);
        }
    }
}

TEST(X11Capture, LiveScreenBecomesOneDatagramOfItsPicture) {
    Xvfb server("1920x1080x24");
    ASSERT_TRUE(server.running());
    DisplayScope scope(server.name());
    Painter painter(server.name(), 1920, 1080, /*busy_strip=*/true);
    ASSERT_TRUE(painter.ok());

    auto capturer = platform::make_x11_capturer();
    FrameProducer producer(*capturer, 80);
    ProducedFrame frame = producer.produce();
    ASSERT_EQ(frame.status, ProducedFrame::Status::Encoded) << frame.error;
    EXPECT_LE(frame.fit.jpeg.size(), kMaxSendablePayload);

    tjhandle decoder = tjInitDecompress();
    int width = 0, height = 0, subsampling = 0, colourspace = 0;
    ASSERT_EQ(tjDecompressHeader3(decoder, frame.fit.jpeg.data(), frame.fit.jpeg.size(), &width, &height, &subsampling,
                                  &colourspace),
              0);
    std::vector<std::uint8_t> rgb(static_cast<size_t>(width) * height * 3);
    ASSERT_EQ(tjDecompress2(decoder, frame.fit.jpeg.data(), frame.fit.jpeg.size(), rgb.data(), width, 0, height, TJPF_RGB, 0), 0);
    tjDestroy(decoder);

    EXPECT_EQ(static_cast<std::uint32_t>(width), frame.fit.width);
    EXPECT_NEAR(static_cast<double>(width) / height, 16.0 / 9.0, 0.01);
    auto near = [&](double fx, double fy, std::array<int, 3> want) {
        const std::uint8_t* p = rgb.data() + (static_cast<size_t>(fy * height) * width + static_cast<size_t>(fx * width)) * 3;
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(p[c], want[c], 24) << "at " << fx << "," << fy;
    };
    near(0.25, 0.3, {255, 0, 0});
    near(0.75, 0.3, {0, 255, 0});
    near(0.25, 0.75, {0, 0, 255});
    near(0.75, 0.75, {255, 255, 255});
}

TEST(X11Capture, UnreachableDisplayIsACaptureErrorWithItsReason) {
    DisplayScope scope(":1999");
    auto capturer = platform::make_x11_capturer();
    auto monitors = capturer->enumerate_monitors();
    ASSERT_EQ(monitors.size(), 1u);
    auto geometry = capturer->monitor_geometry(monitors[0]);
    ASSERT_FALSE(geometry);
    EXPECT_EQ(geometry.error(), "cannot open X display \":1999\"");
    EXPECT_FALSE(capturer->capture({0, 0, 10, 10}));
}

TEST(X11Capture, FollowsANewServerOfAnotherSizeOnTheNextPass) {
    auto first = std::make_unique<Xvfb>("320x240x24");
    ASSERT_TRUE(first->running());
    int number = first->number();
    DisplayScope scope(first->name());
    auto capturer = platform::make_x11_capturer();

    auto pass = [&]() -> Result<platform::FrameView> {
        auto monitors = capturer->enumerate_monitors();
        if (monitors.empty()) return fail("no monitor");
        auto geometry = capturer->monitor_geometry(monitors[0]);
        if (!geometry) return fail(geometry.error());
        return capturer->capture(geometry.value());
    };
    {
        Painter painter(first->name(), 320, 240);
        auto view = pass();
        ASSERT_TRUE(view) << view.error();
        expect_pattern(view.value(), 320, 240, "first server");
    }

    first.reset();  // the X server goes away under the capturer
    EXPECT_FALSE(pass());

    Xvfb second("400x300x24", {}, number);
    ASSERT_TRUE(second.running());
    Painter painter(second.name(), 400, 300);
    auto view = pass();
    ASSERT_TRUE(view) << view.error();
    expect_pattern(view.value(), 400, 300, "second server");
}

// The server tells the capturer what changed: an unchanged screen is known without a grab,
// a drawing is known the moment it is made, and one outside the grabbed area does not count.
TEST(X11Capture, KnowsWhatChangedSinceTheLastGrab) {
    Xvfb server("640x480x24");
    ASSERT_TRUE(server.running());
    DisplayScope scope(server.name());
    Painter painter(server.name(), 640, 480);
    ASSERT_TRUE(painter.ok());
    Display* dpy = XOpenDisplay(server.name().c_str());
    ASSERT_TRUE(dpy);
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    Window window = XCreateWindow(dpy, DefaultRootWindow(dpy), 0, 0, 640, 480, 0, CopyFromParent, InputOutput,
                                  CopyFromParent, CWOverrideRedirect, &attributes);
    XMapWindow(dpy, window);
    XSync(dpy, False);
    GC gc = XCreateGC(dpy, window, 0, nullptr);
    auto draw_at = [&](int x, int y) {
        XSetForeground(dpy, gc, WhitePixel(dpy, DefaultScreen(dpy)) ^ static_cast<unsigned long>(x + y));
        XFillRectangle(dpy, window, gc, x, y, 8, 8);
        XSync(dpy, False);
    };

    auto capturer = platform::make_x11_capturer();
    const platform::MonitorGeometry area{0, 0, 200, 150};  // the top left of the screen
    EXPECT_FALSE(capturer->unchanged_since_last_capture(area)) << "nothing grabbed yet";
    ASSERT_TRUE(capturer->capture(area));
    EXPECT_TRUE(capturer->unchanged_since_last_capture(area));
    EXPECT_FALSE(capturer->unchanged_since_last_capture({0, 0, 640, 480})) << "not the area grabbed";
    auto soon = [] { return std::chrono::steady_clock::now() + std::chrono::milliseconds(50); };
    EXPECT_EQ(capturer->wait_for_change(soon()), platform::ScreenCapturer::ChangeWait::TimedOut);

    draw_at(400, 300);  // outside the area
    EXPECT_EQ(capturer->wait_for_change(soon()), platform::ScreenCapturer::ChangeWait::TimedOut);
    EXPECT_TRUE(capturer->unchanged_since_last_capture(area));

    draw_at(190, 140);  // overlaps the area's corner
    EXPECT_EQ(capturer->wait_for_change(std::chrono::steady_clock::now() + std::chrono::seconds(5)),
              platform::ScreenCapturer::ChangeWait::Changed);
    EXPECT_FALSE(capturer->unchanged_since_last_capture(area));
    ASSERT_TRUE(capturer->capture(area));
    EXPECT_TRUE(capturer->unchanged_since_last_capture(area)) << "the grab took the change in";

    XFreeGC(dpy, gc);
    XCloseDisplay(dpy);
}

}  // namespace
}  // namespace mirabeam
