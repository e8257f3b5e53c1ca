// Glass to glass on two X screens: paints a marker on the sender's screen (A), watches the
// receiver's screen (B) until the marker's new colour shows there, and counts the distinct
// pictures B's screen shows. One process on one monotonic clock does both ends.
//
//   glass_probe [--still] DISPLAY_A DISPLAY_B SECONDS
//   glass_probe --reads-only DISPLAY_A DISPLAY_B SECONDS
//
// On A, a 200x200 square in the middle of the screen alternates black and white; below it
// a row of eight 64x64 blocks shows a counter that advances every 4 ms, so that every
// capture of A differs from the one before. B shows A's screen scaled into its whole screen
// with black bars (the receiver window is full screen), so the middle of A lands in the
// middle of B and the blocks where the same fit puts them.
//
// First the probe waits until B shows the marker in both colours (at most 30 s), then
// prints "measuring" and measures for SECONDS: it flips the marker, polls B every
// millisecond until the new colour shows, notes the time from the flip, waits a random
// 10-110 ms so that the flips fall anywhere between the sender's captures, and flips again.
// At the end it prints one JSON line:
//   {"latencies_ms":[...], "missed":N, "pictures":N, "seconds":S, "polls":N, "cpu_ms":C}
// pictures: how often the counter read on B changed to a value that stayed for two polls
// in a row (a torn read between two pictures is not counted); cpu_ms: the probe's own CPU
// time while measuring.
//
// With --still the counter stays as it is: A's screen changes only when the marker flips,
// as a slide or a page that is read does, and "pictures" counts nothing.
//
// With --reads-only it paints nothing and only polls B as it would while measuring, then
// prints {"polls":N,"seconds":S}: what the reads cost B's X server, to tell it apart.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kMarkerSize = 200;
constexpr int kBlockSize = 64;
constexpr int kBlocks = 8;
constexpr int kBlocksBelowMarker = 150;  // from the marker's middle to the blocks' middle
constexpr auto kTickerPeriod = 4ms;
constexpr auto kPollPeriod = 1ms;
constexpr auto kGiveUp = 3s;

struct Screen {
    Display* display = nullptr;
    Window root = 0;
    int width = 0;
    int height = 0;
};

std::optional<Screen> open_screen(const char* name) {
    Display* display = XOpenDisplay(name);
    if (display == nullptr) return std::nullopt;
    const int screen = DefaultScreen(display);
    return Screen{display, RootWindow(display, screen), DisplayWidth(display, screen), DisplayHeight(display, screen)};
}

// Where B shows a point of A: A's screen fitted into B's, centred, aspect kept.
struct Fit {
    double scale;
    double x0;
    double y0;
    int x(double ax) const { return static_cast<int>(x0 + ax * scale); }
    int y(double ay) const { return static_cast<int>(y0 + ay * scale); }
};

Fit fit(const Screen& a, const Screen& b) {
    const double scale = std::min(static_cast<double>(b.width) / a.width, static_cast<double>(b.height) / a.height);
    return {scale, (b.width - a.width * scale) / 2, (b.height - a.height * scale) / 2};
}

class Painter {
public:
    explicit Painter(const Screen& a) : a_(a) {
        const int screen = DefaultScreen(a.display);
        white_ = XCreateGC(a.display, a.root, 0, nullptr);
        XSetForeground(a.display, white_, WhitePixel(a.display, screen));
        XSetSubwindowMode(a.display, white_, IncludeInferiors);
        black_ = XCreateGC(a.display, a.root, 0, nullptr);
        XSetForeground(a.display, black_, BlackPixel(a.display, screen));
        XSetSubwindowMode(a.display, black_, IncludeInferiors);
    }

    // Paints the marker and waits until the server has done it.
    void marker(bool white) {
        XFillRectangle(a_.display, a_.root, white ? white_ : black_, a_.width / 2 - kMarkerSize / 2,
                       a_.height / 2 - kMarkerSize / 2, kMarkerSize, kMarkerSize);
        XSync(a_.display, False);
    }

    void counter(unsigned value) {
        for (int i = 0; i < kBlocks; ++i) {
            const bool on = ((value >> (kBlocks - 1 - i)) & 1U) != 0;
            const int x = block_left(a_) + i * kBlockSize;
            XFillRectangle(a_.display, a_.root, on ? white_ : black_, x, block_top(a_), kBlockSize, kBlockSize);
        }
        XFlush(a_.display);
    }

    static int block_left(const Screen& a) { return a.width / 2 - kBlocks * kBlockSize / 2; }
    static int block_top(const Screen& a) { return a.height / 2 + kBlocksBelowMarker - kBlockSize / 2; }

private:
    const Screen& a_;
    GC white_;
    GC black_;
};

// Reads small regions of B's screen: the brightness of the marker's middle and the counter.
class Watcher {
public:
    Watcher(const Screen& a, const Screen& b) : b_(b), fit_(fit(a, b)) {
        // Off the middle, where the pointer of a screen that nobody has touched sits.
        marker_x_ = fit_.x(a.width / 2.0 - kMarkerSize / 4.0) - 4;
        marker_y_ = fit_.y(a.height / 2.0 - kMarkerSize / 4.0) - 4;
        for (int i = 0; i < kBlocks; ++i)
            block_x_.push_back(fit_.x(Painter::block_left(a) + (i + 0.5) * kBlockSize));
        row_y_ = fit_.y(Painter::block_top(a) + kBlockSize / 2.0);
    }

    // 0-255; -1 when the screen cannot be read.
    int marker_brightness() const {
        XImage* image = XGetImage(b_.display, b_.root, marker_x_, marker_y_, 8, 8, AllPlanes, ZPixmap);
        if (image == nullptr) return -1;
        long sum = 0;
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x) sum += brightness(image, x, y);
        XDestroyImage(image);
        return static_cast<int>(sum / 64);
    }

    // The counter's value, or nothing when a block is neither black nor white.
    std::optional<unsigned> counter() const {
        const int left = block_x_.front();
        XImage* image = XGetImage(b_.display, b_.root, left, row_y_, block_x_.back() - left + 1, 1, AllPlanes, ZPixmap);
        if (image == nullptr) return std::nullopt;
        unsigned value = 0;
        bool clear = true;
        for (int x : block_x_) {
            const int level = brightness(image, x - left, 0);
            if (level > 64 && level < 192) clear = false;
            value = (value << 1U) | (level >= 128 ? 1U : 0U);
        }
        XDestroyImage(image);
        if (!clear) return std::nullopt;
        return value;
    }

private:
    static int brightness(XImage* image, int x, int y) {
        const unsigned long pixel = XGetPixel(image, x, y);
        const auto channel = [pixel](unsigned long mask) {
            if (mask == 0) return 0L;
            int shift = 0;
            while (((mask >> shift) & 1UL) == 0) ++shift;
            return static_cast<long>((pixel & mask) >> shift);
        };
        return static_cast<int>((channel(image->red_mask) + channel(image->green_mask) + channel(image->blue_mask)) / 3);
    }

    const Screen& b_;
    Fit fit_;
    int marker_x_ = 0;
    int marker_y_ = 0;
    std::vector<int> block_x_;
    int row_y_ = 0;
};

bool shows(int brightness, bool white) { return white ? brightness > 192 : (brightness >= 0 && brightness < 64); }

double cpu_ms() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return now.tv_sec * 1000.0 + now.tv_nsec / 1e6;
}

double ms_between(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

int reads_only(const Watcher& watcher, std::chrono::duration<double> seconds) {
    long polls = 0;
    const auto start = Clock::now();
    const auto end = start + std::chrono::duration_cast<Clock::duration>(seconds);
    for (auto now = start; now < end; now = Clock::now()) {
        watcher.marker_brightness();
        watcher.counter();
        ++polls;
        std::this_thread::sleep_for(kPollPeriod);
    }
    std::printf("{\"polls\":%ld,\"seconds\":%.3f}\n", polls, ms_between(start, Clock::now()) / 1000);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string option = argc == 5 ? argv[1] : "";
    const bool only_reads = option == "--reads-only";
    const bool still = option == "--still";
    if (only_reads || still) ++argv;
    if (argc != 4 && !only_reads && !still) {
        std::fprintf(stderr, "usage: glass_probe [--still | --reads-only] DISPLAY_A DISPLAY_B SECONDS\n");
        return 2;
    }
    const auto a = open_screen(argv[1]);
    const auto b = open_screen(argv[2]);
    if (!a || !b) {
        std::fprintf(stderr, "glass_probe: cannot open %s\n", a ? argv[2] : argv[1]);
        return 1;
    }
    const auto seconds = std::chrono::duration<double>(std::atof(argv[3]));
    const Watcher watcher(*a, *b);
    if (only_reads) return reads_only(watcher, seconds);
    Painter painter(*a);

    unsigned tick = 0;
    auto next_tick = Clock::now();
    const auto advance_counter = [&](Clock::time_point now) {
        if (now < next_tick || (still && tick > 0)) return;
        painter.counter(++tick);
        next_tick = now + kTickerPeriod;
    };

    // Until B shows both colours of the marker: the cast runs and the fit is right.
    const auto setup_end = Clock::now() + 30s;
    for (bool white : {true, false}) {
        painter.marker(white);
        int seen = -1;
        for (;;) {
            const auto now = Clock::now();
            advance_counter(now);
            seen = watcher.marker_brightness();
            if (shows(seen, white)) break;
            if (now > setup_end) {
                std::fprintf(stderr, "glass_probe: B's screen never showed the %s marker (brightness %d)\n",
                             white ? "white" : "black", seen);
                return 1;
            }
            std::this_thread::sleep_for(kPollPeriod);
        }
    }
    std::printf("measuring\n");
    std::fflush(stdout);

    std::mt19937 random(std::random_device{}());
    std::uniform_int_distribution<int> pause_ms(10, 110);
    std::vector<double> latencies;
    int missed = 0;
    long polls = 0;
    long pictures = 0;
    std::optional<unsigned> shown;      // the counter value last counted
    std::optional<unsigned> candidate;  // the value read on the previous poll

    bool white = false;
    bool waiting = false;
    Clock::time_point flipped;
    Clock::time_point next_flip = Clock::now();
    const double cpu_start = cpu_ms();
    const auto start = Clock::now();
    const auto end = start + std::chrono::duration_cast<Clock::duration>(seconds);
    for (auto now = start; now < end; now = Clock::now()) {
        advance_counter(now);
        if (!waiting && now >= next_flip) {
            white = !white;
            flipped = Clock::now();
            painter.marker(white);
            waiting = true;
        }
        const int brightness = watcher.marker_brightness();
        const auto seen_at = Clock::now();
        const auto value = watcher.counter();
        ++polls;
        if (value && value == candidate && value != shown) {
            shown = value;
            ++pictures;
        }
        candidate = value;
        if (waiting && shows(brightness, white)) {
            latencies.push_back(ms_between(flipped, seen_at));
            waiting = false;
            next_flip = seen_at + std::chrono::milliseconds(pause_ms(random));
        } else if (waiting && seen_at - flipped > kGiveUp) {
            ++missed;
            waiting = false;
            next_flip = seen_at;
        }
        std::this_thread::sleep_for(kPollPeriod);
    }

    std::string list;
    for (double ms : latencies) {
        char number[32];
        std::snprintf(number, sizeof number, "%s%.2f", list.empty() ? "" : ",", ms);
        list += number;
    }
    std::printf("{\"latencies_ms\":[%s],\"missed\":%d,\"pictures\":%ld,\"seconds\":%.3f,\"polls\":%ld,\"cpu_ms\":%.1f}\n",
                list.c_str(), missed, pictures, ms_between(start, Clock::now()) / 1000, polls, cpu_ms() - cpu_start);
    XCloseDisplay(a->display);
    XCloseDisplay(b->display);
    return 0;
}
