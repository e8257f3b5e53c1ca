// A private Xvfb server for one test.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace mirabeam::testing {

class Xvfb {
public:
    // Starts Xvfb with one screen of the given geometry ("640x480x24") and extra
    // arguments; display_number < 0 lets the server choose a free one.
    explicit Xvfb(const std::string& screen, const std::vector<std::string>& extra = {}, int display_number = -1);
    ~Xvfb();
    Xvfb(const Xvfb&) = delete;
    Xvfb& operator=(const Xvfb&) = delete;

    bool running() const { return number_ >= 0; }
    int number() const { return number_; }
    std::string name() const { return ":" + std::to_string(number_); }
    pid_t pid() const { return pid_; }
    void stop();

private:
    pid_t pid_ = -1;
    int number_ = -1;
};

// Points this process's DISPLAY at a server for the lifetime of the object.
class DisplayScope {
public:
    explicit DisplayScope(const std::string& name);
    ~DisplayScope();

private:
    std::string saved_;
    bool had_ = false;
};

}  // namespace mirabeam::testing
