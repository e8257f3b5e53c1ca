// Screen capture on X11: XRandR for the monitor list, MIT-SHM for the grab, plain
// XGetImage when the server shares no memory with us (a remote display).
#include "platform/linux/xlib.h"

#include <sys/ipc.h>
#include <sys/shm.h>

#include <cstring>
#include <vector>

#include "platform/capture.h"
#include "platform/linux/x11_connection.h"

namespace mirabeam::platform {
namespace {

// Stands for "the display could not be reached" in the monitor list, so that the pass
// ends as a capture failure carrying the reason rather than as a silent "no monitor".
constexpr MonitorHandle kUnreachableDisplay = ~MonitorHandle{0};

// Grabs monitors in passes: enumerate_monitors fills monitors_, monitor_geometry looks a handle up
// there, and capture copies that area from the root window. The pixels of a returned FrameView
// stay in an image or buffer of this object, so use the view only until the next capture or the
// object's end.
class X11Capturer final : public ScreenCapturer {
public:
    ~X11Capturer() override { release_image(); }

    std::vector<MonitorHandle> enumerate_monitors() override {
        monitors_.clear();
        // A failed open puts its reason in open_error_, which monitor_geometry hands out for the
        // special handle.
        if (!connection_.ensure_open(open_error_)) return {kUnreachableDisplay};
        Display* dpy = connection_.get();
        Window root = DefaultRootWindow(dpy);

        int event_base = 0, error_base = 0;
        if (XRRQueryExtension(dpy, &event_base, &error_base)) {
            int count = 0;
            // True asks for active monitors only. The list is null on failure, hence the tests
            // before using and freeing it.
            XRRMonitorInfo* list = XRRGetMonitors(dpy, root, True, &count);
            for (int i = 0; list && i < count; ++i) {
                monitors_.push_back({list[i].x, list[i].y, static_cast<std::uint32_t>(list[i].width),
                                     static_cast<std::uint32_t>(list[i].height)});
            }
            if (list) XRRFreeMonitors(list);
        } else {
            // Without RandR the whole screen is the one monitor.
            int screen = DefaultScreen(dpy);
            monitors_.push_back({0, 0, static_cast<std::uint32_t>(DisplayWidth(dpy, screen)),
                                 static_cast<std::uint32_t>(DisplayHeight(dpy, screen))});
        }
        // A connection lost during the queries would otherwise look like a screen without
        // monitors.
        if (connection_.broken()) return {kUnreachableDisplay};

        std::vector<MonitorHandle> handles(monitors_.size());
        // A handle is an index into monitors_, so it has a meaning only until the next
        // enumeration.
        for (size_t i = 0; i < handles.size(); ++i) handles[i] = i;
        return handles;
    }

    Result<MonitorGeometry> monitor_geometry(MonitorHandle monitor) override {
        if (monitor == kUnreachableDisplay) {
            // Reached when the connection opened but broke during the queries, so that no reason
            // was stored.
            if (open_error_.empty()) open_error_ = "the X server closed the connection";
            return fail(open_error_);
        }
        if (monitor >= monitors_.size()) return fail("monitor " + std::to_string(monitor) + " is gone");
        return monitors_[monitor];
    }

    Result<FrameView> capture(const MonitorGeometry& area) override {
        std::string error;
        if (!connection_.ensure_open(error)) return fail(error);
        if (area.width == 0 || area.height == 0) return fail("monitor has no area");

        if (try_shm_ && !shm_image_for(area)) try_shm_ = false;  // no shared memory: fall back for good

        Result<FrameView> grabbed = try_shm_ ? grab_shm(area) : grab_plain(area);
        // Tested after the grab, as the loss may show only then. release_image frees memory that
        // grabbed may point into, so grabbed must not be returned here.
        if (connection_.broken()) {
            release_image();
            return fail("the X server closed the connection");
        }
        return grabbed;
    }

private:
    // Makes shm_image_ fit the area, and returns false when shared memory cannot be used. Only the
    // size and display count: two 1920x1080 monitors use the same image, since the position is
    // given with each grab.
    bool shm_image_for(const MonitorGeometry& area) {
        if (shm_image_ && shm_image_->width == static_cast<int>(area.width) &&
            shm_image_->height == static_cast<int>(area.height) && shm_display_ == connection_.get())
            return true;
        release_image();

        Display* dpy = connection_.get();
        if (!XShmQueryExtension(dpy)) return false;
        int screen = DefaultScreen(dpy);
        // The image keeps a pointer to shm_info_, which therefore has to live as long as the image
        // does.
        XImage* image = XShmCreateImage(dpy, DefaultVisual(dpy, screen), static_cast<unsigned>(DefaultDepth(dpy, screen)),
                                        ZPixmap, nullptr, &shm_info_, area.width, area.height);
        if (!image) return false;
        shm_info_.shmid = shmget(IPC_PRIVATE, static_cast<size_t>(image->bytes_per_line) * image->height, IPC_CREAT | 0600);
        if (shm_info_.shmid < 0) {
            XDestroyImage(image);
            return false;
        }
        shm_info_.shmaddr = image->data = static_cast<char*>(shmat(shm_info_.shmid, nullptr, 0));
        shm_info_.readOnly = False;
        // shmat reports failure as -1, not null, so data must be cleared before the image is
        // destroyed.
        if (shm_info_.shmaddr == reinterpret_cast<char*>(-1)) {
            shmctl(shm_info_.shmid, IPC_RMID, nullptr);
            image->data = nullptr;
            XDestroyImage(image);
            return false;
        }

        x11::ErrorTrap trap(dpy);
        XShmAttach(dpy, &shm_info_);
        // XShmAttach only queues a request, and a refusal arrives later as an X error. The sync
        // waits for the server, so the attach is settled before the id is marked for removal.
        bool attached = trap.sync_and_check() == 0;
        // Marked for removal now, so the segment goes away with us whatever happens.
        shmctl(shm_info_.shmid, IPC_RMID, nullptr);
        if (!attached) {
            shmdt(shm_info_.shmaddr);
            image->data = nullptr;
            XDestroyImage(image);
            return false;
        }
        shm_image_ = image;
        shm_display_ = dpy;
        return true;
    }

    Result<FrameView> grab_shm(const MonitorGeometry& area) {
        Display* dpy = connection_.get();
        x11::ErrorTrap trap(dpy);
        Bool ok = XShmGetImage(dpy, DefaultRootWindow(dpy), shm_image_, area.x, area.y, AllPlanes);
        // An area partly outside the root window, as after a resolution change, comes back as an X
        // error and not as a smaller image.
        if (int code = trap.sync_and_check(); !ok || code) {
            std::string text = code ? trap.describe(code) : "XShmGetImage failed";
            release_image();  // the screen may have shrunk under us; start afresh next pass
            return fail("screen grab failed: " + text);
        }
        return view_of(shm_image_);
    }

    Result<FrameView> grab_plain(const MonitorGeometry& area) {
        Display* dpy = connection_.get();
        // XGetImage allocates a new image on each call, so the last one is freed first; a view of
        // it ends here.
        if (plain_image_) {
            XDestroyImage(plain_image_);
            plain_image_ = nullptr;
        }
        x11::ErrorTrap trap(dpy);
        plain_image_ = XGetImage(dpy, DefaultRootWindow(dpy), area.x, area.y, area.width, area.height, AllPlanes, ZPixmap);
        if (int code = trap.sync_and_check(); !plain_image_ || code) {
            std::string text = code ? trap.describe(code) : "XGetImage failed";
            if (plain_image_) XDestroyImage(plain_image_);
            plain_image_ = nullptr;
            return fail("screen grab failed: " + text);
        }
        return view_of(plain_image_);
    }

    // 32-bit pixels in the usual masks are handed on as they are; anything else (16-bit
    // or packed 24-bit screens) is converted into a BGRX buffer of our own.
    Result<FrameView> view_of(XImage* image) {
        FrameView view;
        view.width = static_cast<std::uint32_t>(image->width);
        view.height = static_cast<std::uint32_t>(image->height);
        bool little = image->byte_order == LSBFirst;
        // Little-endian 0x00112233 lies in memory as 33 22 11 00, thus blue, green, red, unused.
        if (image->bits_per_pixel == 32 && little && image->red_mask == 0xff0000 && image->green_mask == 0xff00 &&
            image->blue_mask == 0xff) {
            view.pixels = reinterpret_cast<const std::uint8_t*>(image->data);
            view.stride = static_cast<std::size_t>(image->bytes_per_line);
            view.format = PixelFormat::BGRX;
            return view;
        }
        // The mirrored masks put red in the lowest byte, so red comes first in memory.
        if (image->bits_per_pixel == 32 && little && image->red_mask == 0xff && image->green_mask == 0xff00 &&
            image->blue_mask == 0xff0000) {
            view.pixels = reinterpret_cast<const std::uint8_t*>(image->data);
            view.stride = static_cast<std::size_t>(image->bytes_per_line);
            view.format = PixelFormat::RGBX;
            return view;
        }
        // A zero mask would also make __builtin_ctzl undefined and max zero in the division below.
        if (!image->red_mask || !image->green_mask || !image->blue_mask)
            return fail("unsupported screen pixel format (" + std::to_string(image->bits_per_pixel) + " bits)");

        // Reused between frames; a resize to the same size allocates nothing.
        converted_.resize(static_cast<size_t>(view.width) * view.height * 4);
        // Scales a channel to 0..255: mask 0xf800 gives shift 11 and max 31, so 31 becomes 255 and
        // 16 becomes 131.
        auto channel = [](unsigned long pixel, unsigned long mask) {
            int shift = __builtin_ctzl(mask);
            unsigned long max = mask >> shift;
            return static_cast<std::uint8_t>(((pixel & mask) >> shift) * 255 / max);
        };
        for (std::uint32_t y = 0; y < view.height; ++y) {
            std::uint8_t* out = converted_.data() + static_cast<size_t>(y) * view.width * 4;
            for (std::uint32_t x = 0; x < view.width; ++x, out += 4) {
                // XGetPixel deals with the image's byte order and pixel size, at the price of a
                // call for each pixel.
                unsigned long pixel = XGetPixel(image, static_cast<int>(x), static_cast<int>(y));
                out[0] = channel(pixel, image->blue_mask);
                out[1] = channel(pixel, image->green_mask);
                out[2] = channel(pixel, image->red_mask);
                out[3] = 0xff;
            }
        }
        view.pixels = converted_.data();
        view.stride = static_cast<size_t>(view.width) * 4;
        view.format = PixelFormat::BGRX;
        return view;
    }

    // Frees whichever images are held and clears their pointers, so a repeated call does nothing.
    // Views into those images are dead afterwards.
    void release_image() {
        if (shm_image_) {
            // Only on the live connection that attached it; a dead one has nothing to detach.
            if (shm_display_ == connection_.get() && !connection_.broken()) XShmDetach(shm_display_, &shm_info_);
            shmdt(shm_info_.shmaddr);
            // The mapping is gone after shmdt, so XDestroyImage must not find a pointer to it.
            shm_image_->data = nullptr;
            XDestroyImage(shm_image_);
            shm_image_ = nullptr;
            shm_display_ = nullptr;
        }
        if (plain_image_) {
            XDestroyImage(plain_image_);
            plain_image_ = nullptr;
        }
    }

    x11::Connection connection_;
    std::string open_error_;
    std::vector<MonitorGeometry> monitors_;
    // Goes from true to false once and stays there, so a refusal is not met again on each frame.
    bool try_shm_ = true;
    XShmSegmentInfo shm_info_{};
    XImage* shm_image_ = nullptr;
    Display* shm_display_ = nullptr;
    XImage* plain_image_ = nullptr;
    std::vector<std::uint8_t> converted_;
};

}  // namespace

std::unique_ptr<ScreenCapturer> make_screen_capturer() { return std::make_unique<X11Capturer>(); }

}  // namespace mirabeam::platform
