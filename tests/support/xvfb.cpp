/*
 * Starts an Xvfb process and learns its display number through a pipe, so a test can connect as
 * soon as the constructor returns. If startup fails the number stays -1 and running() is false;
 * nothing is thrown. DisplayScope separately switches the DISPLAY variable of the whole process
 * and puts it back.
 */
#include "support/xvfb.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace mirabeam::testing {

Xvfb::Xvfb(const std::string& screen, const std::vector<std::string>& extra, int display_number) {
    int fds[2];
    if (::pipe(fds) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
        ::close(fds[0]);
        int devnull = ::open("/dev/null", O_RDWR);
        ::dup2(devnull, 1);
        ::dup2(devnull, 2);
        std::vector<std::string> args{"/usr/bin/Xvfb"};
        if (display_number >= 0) args.push_back(":" + std::to_string(display_number));
        // -noreset keeps the server's state when its last client leaves. -displayfd names the
        // pipe's write end, which stays open across exec.
        for (const auto& a : {std::string("-screen"), std::string("0"), screen, std::string("-nolisten"),
                              std::string("tcp"), std::string("-noreset"), std::string("-displayfd"),
                              std::to_string(fds[1])})
            args.push_back(a);
        args.insert(args.end(), extra.begin(), extra.end());
        std::vector<char*> argv;
        // Pointers are taken only once args is complete, as growing it could move the strings.
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(fds[1]);
    // The server writes its display number once it accepts connections.
    std::string text;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (text.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        pollfd p{fds[0], POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) continue;
        char buf[32];
        ssize_t n = ::read(fds[0], buf, sizeof buf);
        // The parent closed its own write end, so a server that exits early shows up here as end
        // of file, well before the deadline.
        if (n <= 0) break;
        text.append(buf, static_cast<size_t>(n));
    }
    ::close(fds[0]);
    if (!text.empty()) number_ = std::atoi(text.c_str());
}

Xvfb::~Xvfb() { stop(); }

void Xvfb::stop() {
    // The check matters: kill with -1 would signal every process we may signal. Resetting pid_
    // makes a second stop, such as the destructor's, do nothing.
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
    pid_ = -1;
}

DisplayScope::DisplayScope(const std::string& name) {
    if (const char* old = std::getenv("DISPLAY")) {
        // Copied, since setenv may invalidate the pointer from getenv.
        saved_ = old;
        had_ = true;
    }
    ::setenv("DISPLAY", name.c_str(), 1);
}

// had_ tells an unset variable from an empty one. Nested scopes must end in reverse order to
// restore the right value.
DisplayScope::~DisplayScope() {
    if (had_) ::setenv("DISPLAY", saved_.c_str(), 1);
    else ::unsetenv("DISPLAY");
}

}  // namespace mirabeam::testing
