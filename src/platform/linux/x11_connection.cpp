#include "platform/linux/x11_connection.h"

#include <cstdlib>
#include <mutex>
#include <set>

namespace mirabeam::platform::x11 {
namespace {

std::mutex broken_mutex;
std::set<Display*>& broken_displays() {
    static std::set<Display*> displays;
    return displays;
}

// Errors are delivered on the thread that waits for the reply, and every connection is
// used by one thread, so a per-thread slot tells traps apart.
thread_local int trapped_error = 0;
thread_local int trap_depth = 0;

int record_error(Display*, XErrorEvent* event) {
    if (trap_depth > 0 && trapped_error == 0) trapped_error = event->error_code;
    return 0;
}

int report_io_error(Display*) { return 0; }

// Xlib's default exit handler ends the process; returning from this one lets the failed Xlib call
// return, so callers must ask broken() before they use its result.
void keep_running(Display* display, void*) {
    std::lock_guard lock(broken_mutex);
    broken_displays().insert(display);
}

void install_handlers() {
    static std::once_flag once;
    std::call_once(once, [] {
        XInitThreads();
        XSetErrorHandler(record_error);
        XSetIOErrorHandler(report_io_error);
    });
}

}  // namespace

Connection::~Connection() { close(); }

bool Connection::broken() const {
    if (!display_) return false;
    std::lock_guard lock(broken_mutex);
    return broken_displays().count(display_) != 0;
}

void Connection::close() {
    if (!display_) return;
    if (broken()) {
        // A dead connection cannot be closed cleanly; keep its memory and forget it.
        std::lock_guard lock(broken_mutex);
        broken_displays().erase(display_);
    } else {
        XCloseDisplay(display_);
        // A server that went away meanwhile breaks the connection while it closes: its
        // freed address must not count as broken when a new connection gets it.
        std::lock_guard lock(broken_mutex);
        broken_displays().erase(display_);
    }
    display_ = nullptr;
}

bool Connection::ensure_open(std::string& error) {
    if (display_ && !broken()) return true;
    close();
    install_handlers();
    display_ = XOpenDisplay(nullptr);
    if (!display_) {
        const char* name = std::getenv("DISPLAY");
        error = std::string("cannot open X display \"") + (name ? name : "") + "\"";
        return false;
    }
    XSetIOErrorExitHandler(display_, keep_running, nullptr);
    return true;
}

// Traps may nest if they end in reverse order: with 3 already in the slot, an inner trap starts
// from 0 and its destructor puts the 3 back.
ErrorTrap::ErrorTrap(Display* display) : display_(display), saved_(trapped_error) {
    install_handlers();
    trapped_error = 0;
    ++trap_depth;
}

ErrorTrap::~ErrorTrap() {
    --trap_depth;
    trapped_error = saved_;
}

int ErrorTrap::sync_and_check() {
    XSync(display_, False);
    return trapped_error;
}

std::string ErrorTrap::describe(int code) const {
    char text[256] = {};
    XGetErrorText(display_, code, text, sizeof text);
    return text;
}

}  // namespace mirabeam::platform::x11
