// The whole sender pass on a real X server: grab the screen (XRandR + MIT-SHM), fit it
// into one JPEG, send it in one UDP datagram to a loopback port, as fast as it goes.
// Beside it, on the same screen in the same run: ffmpeg's x11grab with its MJPEG encoder
// and GStreamer's ximagesrc with jpegenc. Prints frames per second and CPU milliseconds
// per frame, the X server's share included.
//   screen_bench [--seconds S] [--only-mirabeam]
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_pictures.h"
#include "core/frames/frame_producer.h"
#include "core/frames/jpeg_fitter.h"
#include "core/frames/media_datagram.h"
#include "platform/capture.h"
#include "root_picture.h"

namespace mirabeam::bench {
namespace {

using Clock = std::chrono::steady_clock;
// Only ffmpeg's grab size is built from these two. The Xvfb command line and the printed heading
// spell out 1920x1080 themselves, so the three have to change together.
constexpr std::uint32_t kWidth = 1920;
constexpr std::uint32_t kHeight = 1080;

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// CPU seconds (user + system, all threads) a process has used so far.
double cpu_seconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The second field is the command name in parentheses, which may itself contain spaces or a
    // ')', so fields are counted from the last ')' on. A process without a stat file leaves the
    // text empty and gives 0.
    const auto close = text.rfind(')');
    if (close == std::string::npos) return 0.0;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    double utime = 0, stime = 0;
    // The text behind ") " starts at field 3. Fields 14 and 15 are user and system time in clock
    // ticks: at 100 ticks a second, 250 and 50 ticks make 3.0 seconds.
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14) utime = std::stod(field);
        if (i == 15) stime = std::stod(field);
    }
    return (utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// A child process with its output on a pipe.
class Child {
public:
    // Forks and runs argv[0], looked up through PATH, with one of stdout and stderr on the pipe
    // and the other on /dev/null. A failed pipe or fork leaves pid_ at -1, which run_other reports
    // at once. A failed exec shows only later, as exit code 127 and output that ends without a
    // count.
    Child(const std::vector<std::string>& argv, bool read_stdout) {
        int fds[2];
        // Both pipe ends close at exec, but the copies made by dup2 do not inherit the flag, so
        // the program keeps just the one on its stdout or stderr.
        if (::pipe2(fds, O_CLOEXEC) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            const int devnull = ::open("/dev/null", O_RDWR);
            ::dup2(devnull, 0);
            ::dup2(read_stdout ? fds[1] : devnull, 1);
            ::dup2(read_stdout ? devnull : fds[1], 2);
            std::vector<char*> args;
            for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
            // execvp finds the end of the list by this null pointer. It returns only on failure,
            // and _exit then skips the stdio buffers copied from the parent, which exit would
            // print a second time.
            args.push_back(nullptr);
            ::execvp(args[0], args.data());
            ::_exit(127);
        }
        ::close(fds[1]);
        out_ = fds[0];
    }
    ~Child() {
        stop();
        if (out_ >= 0) ::close(out_);
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t pid() const { return pid_; }

    // Reads what the child wrote, for at most `wait` seconds; false at end of output.
    bool read(std::string& into, double wait) {
        // A timeout returns true like fresh data does, so the caller gets control back to check
        // its own deadline. poll counts in milliseconds: a wait of 0.02 becomes 20.
        pollfd p{out_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(wait * 1000)) <= 0) return true;
        char buf[65536];
        const ssize_t n = ::read(out_, buf, sizeof buf);
        if (n <= 0) return false;
        into.append(buf, static_cast<std::size_t>(n));
        return true;
    }

    // Asks with SIGTERM, looks for the exit for about one second (50 waits of 20 ms), then kills
    // outright. Once the child is reaped pid_ is -1, so the destructor's call after an explicit
    // one does nothing and cannot signal a process that got the same pid later.
    void stop() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        for (int i = 0; i < 50; ++i) {
            if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
                pid_ = -1;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    int out_ = -1;
};

// Xvfb with one 1920x1080 screen; -noreset keeps the root picture when its client leaves.
class XServer {
public:
    // Starts the server and waits up to 15 seconds for the display number that it picks itself and
    // writes to the -displayfd descriptor. On failure the name stays empty, which is what
    // running() looks at.
    XServer() {
        int fds[2];
        // No close-on-exec here, unlike in Child: Xvfb has to inherit the write end under the very
        // number it is given on its command line.
        if (::pipe(fds) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            const int devnull = ::open("/dev/null", O_RDWR);
            ::dup2(devnull, 1);
            ::dup2(devnull, 2);
            ::close(fds[0]);
            const std::string fd = std::to_string(fds[1]);
            ::execlp("Xvfb", "Xvfb", "-screen", "0", "1920x1080x24", "-noreset", "-nolisten", "tcp", "-displayfd", fd.c_str(),
                     static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(fds[1]);
        std::string text;
        const auto start = Clock::now();
        // The number may arrive in pieces, so reading goes on until its newline. Because the
        // parent has closed its own write end, an Xvfb that exits early causes end of file and
        // breaks the loop before the 15 seconds are over.
        while (text.find('\n') == std::string::npos && seconds_since(start) < 15) {
            pollfd p{fds[0], POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) continue;
            char buf[32];
            const ssize_t n = ::read(fds[0], buf, sizeof buf);
            if (n <= 0) break;
            text.append(buf, static_cast<std::size_t>(n));
        }
        ::close(fds[0]);
        // atoi stops at the newline, so "99\n" becomes ":99".
        if (!text.empty()) name_ = ":" + std::to_string(std::atoi(text.c_str()));
    }
    ~XServer() {
        // The test matters when the pipe or the fork failed: kill with -1 would signal every
        // process this user may signal.
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    XServer(const XServer&) = delete;
    XServer& operator=(const XServer&) = delete;

    // Tells that a display number was read at start-up, not that the process is still alive.
    bool running() const { return !name_.empty(); }
    const std::string& name() const { return name_; }
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    std::string name_;
};

// One line of the result table. While ok is false only caster and notes are printed.
struct Run {
    std::string caster;
    double fps = 0;
    double own_ms = 0;  // CPU ms per frame of the caster's process
    double x_ms = 0;    // ... of the X server
    std::string notes;
    bool ok = false;
    double total_ms() const { return own_ms + x_ms; }
};

// Counts taken at the start and end of the measured stretch.
struct Sample {
    // Running totals since some earlier moment; they gain meaning only as the difference of two
    // samples.
    double frames = 0;
    Clock::time_point when;
    // CPU seconds used so far by the caster and by the X server.
    double own = 0, x = 0;
};

// Works on the differences between the samples: 600 frames in 6 s with 1.5 s of own CPU time give
// 100 fps and 2.5 ms per frame. Without new frames or elapsed time it returns with ok false,
// before any division by zero.
Run figures(std::string caster, const Sample& a, const Sample& b) {
    Run r;
    r.caster = std::move(caster);
    const double frames = b.frames - a.frames;
    const double seconds = std::chrono::duration<double>(b.when - a.when).count();
    if (frames <= 0 || seconds <= 0) return r;
    r.fps = frames / seconds;
    r.own_ms = (b.own - a.own) * 1000.0 / frames;
    r.x_ms = (b.x - a.x) * 1000.0 / frames;
    r.ok = true;
    return r;
}

// Runs the sender inside the bench process, so its own CPU time is read from the bench's own pid.
// Each pass produces a frame, writes its header and sends both; warm-up passes do the same work
// but stay out of the rates.
Run run_mirabeam(const XServer& x, double warmup, double seconds) {
    ::setenv("DISPLAY", x.name().c_str(), 1);
    auto capturer = platform::make_screen_capturer();
    FrameProducer producer(*capturer, jpeg_quality_for("1080p"));

    // A receiving socket that never reads: the kernel drops what does not fit its buffer.
    const int sink = ::socket(AF_INET, SOCK_DGRAM, 0);
    // The port stays 0, so bind picks a free one. getsockname then writes the chosen port back
    // into `to`, which also serves as the destination of each datagram.
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(sink, reinterpret_cast<sockaddr*>(&to), sizeof to);
    socklen_t len = sizeof to;
    ::getsockname(sink, reinterpret_cast<sockaddr*>(&to), &len);
    const int sender = ::socket(AF_INET, SOCK_DGRAM, 0);

    std::uint32_t number = 0;
    std::uint8_t header[kMediaHeaderSize];
    // bytes and encodes restart when measuring begins, since they are averaged over the measured
    // frames. The other counters cover the warm-up as well, so a failure there still shows in the
    // notes.
    std::size_t largest = 0, bytes = 0, oversize = 0, failures = 0, send_errors = 0;
    long encodes = 0, frames = 0;
    std::string last_error;
    FitResult last;
    Sample start, end;
    const auto begin = Clock::now();
    bool measuring = false;
    while (true) {
        const double t = seconds_since(begin);
        if (!measuring && t >= warmup) {
            measuring = true;
            // frames is not reset like the two totals below; its value at this point is subtracted
            // later through the sample.
            start = {static_cast<double>(frames), Clock::now(), cpu_seconds(::getpid()), cpu_seconds(x.pid())};
            encodes = 0;
            bytes = 0;
        }
        // Checked before a pass starts, so the last pass is always finished and counted. The
        // stretch may run over by up to one pass, and figures divides by the time that really went
        // by.
        if (t >= warmup + seconds) break;
        ProducedFrame frame = producer.produce();
        // A failed pass sends nothing and counts no frame, but its CPU time still falls into the
        // sample. If all measured passes fail, figures finds no frames and the result line shows
        // the last error.
        if (frame.status != ProducedFrame::Status::Encoded) {
            ++failures;
            last_error = frame.error;
            continue;
        }
        const auto& jpeg = frame.fit.jpeg;
        write_media_header(++number, static_cast<std::uint32_t>(jpeg.size()), header);
        // The kernel gathers header and JPEG into one datagram, which spares a copy to join them.
        // Both buffers have to stay alive until sendmsg returns.
        iovec parts[2] = {{header, sizeof header}, {const_cast<std::uint8_t*>(jpeg.data()), jpeg.size()}};
        msghdr message{};
        message.msg_name = &to;
        message.msg_namelen = sizeof to;
        message.msg_iov = parts;
        message.msg_iovlen = 2;
        // A frame that could not be sent still counts as a frame; the notes then say that some
        // were not sent.
        if (::sendmsg(sender, &message, 0) < 0) ++send_errors;
        largest = std::max(largest, jpeg.size());
        if (jpeg.size() > kMaxSendablePayload) ++oversize;
        bytes += jpeg.size();
        encodes += frame.fit.encodes;
        ++frames;
        // Size and quality in the notes are those of the last encoded frame, not averages.
        last = frame.fit;
    }
    end = {static_cast<double>(frames), Clock::now(), cpu_seconds(::getpid()), cpu_seconds(x.pid())};
    ::close(sender);
    ::close(sink);

    Run r = figures("mirabeam", start, end);
    // Zero when no measured pass succeeded, hence the guards in the averages below. With 600
    // frames and 720 encodes the note reads "1.20 encodes/frame".
    const double measured = end.frames - start.frames;
    char notes[256];
    std::snprintf(notes, sizeof notes, "%ux%u q%d, %.0f B/frame (max %zu), %.2f encodes/frame%s", last.width, last.height,
                  last.quality, measured > 0 ? static_cast<double>(bytes) / measured : 0.0, largest,
                  measured > 0 ? static_cast<double>(encodes) / measured : 0.0,
                  oversize + send_errors > 0 ? ", SOME FRAMES NOT SENT" : "");
    r.notes = notes;
    if (failures > 0) r.notes += ", " + std::to_string(failures) + " failed passes: " + last_error;
    return r;
}

// Runs a command that reports frames as it goes; frames_so_far reads the count from all
// the output so far.
Run run_other(const std::string& caster, const std::vector<std::string>& argv, bool read_stdout, const XServer& x,
              double warmup, double seconds, const std::function<double(const std::string&)>& frames_so_far,
              std::string note) {
    Child child(argv, read_stdout);
    if (child.pid() <= 0) return Run{caster, 0, 0, 0, "could not start " + argv[0], false};
    // Kept whole for the entire run, because count_of counts over all of it and a key may be split
    // between two reads.
    std::string output;
    const auto begin = Clock::now();
    Sample start, end;
    bool started = false, alive = true;
    double seen = 0;
    // The 10 extra seconds leave room for a slow start and for the closing count; a command that
    // reports nothing new is given up after them.
    while (alive && seconds_since(begin) < warmup + seconds + 10) {
        alive = child.read(output, 0.02);
        // Samples are taken as a new count arrives, so that count and time belong together.
        const double frames = frames_so_far(output);
        if (frames == seen) continue;
        seen = frames;
        // The first new count after the warm-up opens the stretch, and the first one at least
        // `seconds` later closes it.
        if (!started && seconds_since(begin) >= warmup) {
            started = true;
            start = {frames, Clock::now(), cpu_seconds(child.pid()), cpu_seconds(x.pid())};
        } else if (started && seconds_since(start.when) >= seconds) {
            // Must be read while the child is still there: once stop has reaped it, its /proc
            // entry is gone and cpu_seconds would return 0.
            end = {frames, Clock::now(), cpu_seconds(child.pid()), cpu_seconds(x.pid())};
            break;
        }
    }
    child.stop();
    // end.frames is still 0 when the loop ended before the closing sample, so an unfinished
    // stretch is reported as failed and not as a short run.
    if (!started || end.frames <= start.frames) {
        const std::string tail = output.size() > 300 ? output.substr(output.size() - 300) : output;
        return Run{caster, 0, 0, 0, "no frames counted; output ends: " + tail, false};
    }
    Run r = figures(caster, start, end);
    r.notes = std::move(note);
    return r;
}

// Uses the last occurrence, as the progress output repeats the key with a growing total: after
// "frame=12" and a later "frame=30" the result is 30. Without the key it is 0, which run_other
// takes as nothing counted yet.
double last_number_after(const std::string& text, const std::string& key) {
    const auto at = text.rfind(key);
    if (at == std::string::npos) return 0;
    return std::atof(text.c_str() + at + key.size());
}

// Counts matches that do not overlap, going through the whole text again on each call.
double count_of(const std::string& text, const std::string& needle) {
    double n = 0;
    for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size())) ++n;
    return n;
}

// A failed run prints its notes in place of the figures, so zeros are not mistaken for
// measurements.
void print_run(const std::string& picture, const Run& r) {
    if (!r.ok) {
        std::printf("%-12s %-10s %s\n", picture.c_str(), r.caster.c_str(), r.notes.c_str());
        return;
    }
    std::printf("%-12s %-10s %7.1f %8.2f %7.2f %8.2f  %s\n", picture.c_str(), r.caster.c_str(), r.fps, r.own_ms, r.x_ms, r.total_ms(),
                r.notes.c_str());
}

}  // namespace
}  // namespace mirabeam::bench

// Shows each picture on one shared Xvfb and runs the casters one after another, so that they do
// not compete for the CPU or the server. The exit code is 1 when the server does not start or
// cannot be reached; a failed caster only marks its own line.
int main(int argc, char** argv) {
    using namespace mirabeam;
    using namespace mirabeam::bench;
    double seconds = 6.0;
    const double warmup = 1.5;
    bool others = true;
    for (int i = 1; i < argc; ++i) {
        // Text that is not a number reads as 0 and is raised to 1 second. A --seconds without a
        // value is ignored, as are unknown arguments.
        if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc) seconds = std::max(1.0, std::atof(argv[++i]));
        else if (std::strcmp(argv[i], "--only-mirabeam") == 0) others = false;
    }
    ::signal(SIGPIPE, SIG_IGN);

    // Lives in main's scope, so it outlasts every run and is shut down on each way out.
    XServer x;
    if (!x.running()) {
        std::fprintf(stderr, "screen_bench: Xvfb did not start\n");
        return 1;
    }
    std::printf("Capture -> fit -> send on Xvfb %s (1920x1080x24), unpaced, %.0f s measured per run after %.1f s of warm-up\n",
                x.name().c_str(), seconds, warmup);
    std::printf("CPU ms per frame: the caster's process (all threads) and the X server, from /proc/<pid>/stat\n");
    std::printf("%-12s %-10s %7s %8s %7s %8s  %s\n", "picture", "caster", "fps", "own ms", "X ms", "CPU ms", "notes");

    const std::string grab_size = std::to_string(kWidth) + "x" + std::to_string(kHeight);
    for (auto& bp : bench_pictures(false)) {
        if (!show_on_root(x.name(), bp.picture)) {
            std::fprintf(stderr, "screen_bench: cannot reach %s\n", x.name().c_str());
            return 1;
        }
        const Run ours = run_mirabeam(x, warmup, seconds);
        print_run(bp.name, ours);
        if (!others) continue;

        // -progress pipe:1 writes blocks of key=value lines to stdout, every 0.1 s through
        // -stats_period, and "frame=" is read from those. The null output discards the packets, so
        // the figures cover grabbing and encoding but no sending.
        const Run ffmpeg = run_other(
            "ffmpeg",
            {"ffmpeg", "-hide_banner", "-nostdin", "-loglevel", "error", "-progress", "pipe:1", "-stats_period", "0.1", "-f", "x11grab", "-framerate", "240",
             "-video_size", grab_size, "-i", x.name(), "-c:v", "mjpeg", "-pix_fmt", "yuvj420p", "-fps_mode", "passthrough",
             "-enc_time_base", "-1", "-f", "null", "-"},
            true, x, warmup, seconds, [](const std::string& out) { return last_number_after(out, "frame="); },
            "x11grab, mjpeg yuvj420p (its default quality)");
        print_run("", ffmpeg);

        // With -v the tool prints property changes, and identity with silent=false updates
        // last-message as buffers pass, which makes the lines to count. sync=false keeps fakesink
        // from holding buffers back until their timestamps.
        const Run gst = run_other(
            "gstreamer",
            {"gst-launch-1.0", "-v", "ximagesrc", "display-name=" + x.name(), "use-damage=false", "!", "video/x-raw,framerate=240/1",
             "!", "videoconvert", "!",
             "video/x-raw,format=I420", "!", "jpegenc", "quality=80", "!", "identity", "name=counter", "silent=false", "!",
             "fakesink", "sync=false"},
            true, x, warmup, seconds, [](const std::string& out) { return count_of(out, "counter: last-message"); },
            "ximagesrc at up to 240/s, videoconvert I420, jpegenc quality=80");
        print_run("", gst);

        // 120 fps at 4 ms against 60 fps at 10 ms reads "2.0x the frame rate at 1/2.5 of the CPU
        // per frame". The ok checks come first because a failed run has zeros to divide by.
        const auto ratio = [&](const Run& other) {
            if (!ours.ok || !other.ok) return std::string("n/a");
            char text[128];
            std::snprintf(text, sizeof text, "%.1fx the frame rate at 1/%.1f of the CPU per frame", ours.fps / other.fps,
                          other.total_ms() / ours.total_ms());
            return std::string(text);
        };
        std::printf("%-12s mirabeam vs ffmpeg: %s; vs gstreamer: %s\n", "", ratio(ffmpeg).c_str(), ratio(gst).c_str());
        // Shows each picture's results as soon as they exist, even when stdout is a file or pipe
        // and so fully buffered.
        std::fflush(stdout);
    }
    return 0;
}
