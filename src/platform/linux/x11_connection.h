// An Xlib connection that survives the X server going away, and a trap for the
// protocol errors of a group of requests. Xlib's default handlers end the process on
// either; a screen caster must rather report and try again.
#pragma once

#include "platform/linux/xlib.h"

#include <string>

namespace mirabeam::platform::x11 {

class Connection {
public:
    Connection() = default;
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Opens $DISPLAY (again, when the previous connection broke). False with a text
    // when the server cannot be reached.
    bool ensure_open(std::string& error);

    Display* get() const { return display_; }
    // True once the server has gone away; the next ensure_open() reconnects.
    bool broken() const;

private:
    void close();
    Display* display_ = nullptr;
};

// Collects the protocol errors raised while it lives, for the calling thread's requests.
// Construct, issue requests, then call sync_and_check().
class ErrorTrap {
public:
    explicit ErrorTrap(Display* display);
    ~ErrorTrap();
    ErrorTrap(const ErrorTrap&) = delete;
    ErrorTrap& operator=(const ErrorTrap&) = delete;

    // Waits for the server to handle every request so far; the first error code, or 0.
    int sync_and_check();
    // Text of an error code, as the server's error database names it.
    std::string describe(int code) const;

private:
    Display* display_;
    int saved_;
};

}  // namespace mirabeam::platform::x11
