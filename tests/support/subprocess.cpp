/*
 * Starts a program by fork and exec with three pipes and talks to it line by line. Output passes
 * from the pipe through buffer_, which keeps what follows the line last returned. The exit status
 * is stored once the child is reaped, and the destructor kills and reaps a child that has none
 * stored.
 */
#include "support/subprocess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>
#include <thread>

namespace mirabeam::testing {

Subprocess::Subprocess(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env) {
    int in[2], out[2], err[2];
    // O_CLOEXEC closes the child's spare pipe ends at exec, while the dup2 copies stay open.
    // Without it the child would hold the write end of its own stdin and never see end of input.
    if (::pipe2(in, O_CLOEXEC) || ::pipe2(out, O_CLOEXEC) || ::pipe2(err, O_CLOEXEC)) throw std::runtime_error("pipe");
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork");
    if (pid_ == 0) {
        ::dup2(in[0], 0);
        ::dup2(out[1], 1);
        ::dup2(err[1], 2);
        // Runs in the child, so this process keeps its own environment.
        for (const auto& [name, value] : env) {
            if (value.empty()) ::unsetenv(name.c_str());
            else ::setenv(name.c_str(), value.c_str(), 1);
        }
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    in_ = in[1];
    out_ = out[0];
    err_ = err[0];
}

Subprocess::~Subprocess() {
    close_stdin();
    if (!status_ && pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) ::close(out_);
    if (err_ >= 0) ::close(err_);
}

void Subprocess::write_line(const std::string& line) {
    std::string data = line + "\n";
    const char* p = data.data();
    size_t left = data.size();
    // A pipe may take only part of the data in one write.
    while (left) {
        ssize_t n = ::write(in_, p, left);
        if (n <= 0) throw std::runtime_error("write to child failed");
        p += n;
        left -= static_cast<size_t>(n);
    }
}

void Subprocess::close_stdin() {
    if (in_ >= 0) ::close(in_);
    in_ = -1;
}

std::optional<std::string> Subprocess::read_line(std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // One read can bring several lines, so the buffer is served before the pipe is read.
        if (auto nl = buffer_.find('\n'); nl != std::string::npos) {
            std::string line = buffer_.substr(0, nl);
            buffer_.erase(0, nl + 1);
            return line;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return std::nullopt;
        pollfd fd{out_, POLLIN, 0};
        // A time-out or an interrupted poll goes back to the deadline check.
        if (::poll(&fd, 1, static_cast<int>(left.count())) <= 0) continue;
        char chunk[65536];
        ssize_t n = ::read(out_, chunk, sizeof chunk);
        if (n <= 0) return std::nullopt;
        buffer_.append(chunk, static_cast<size_t>(n));
    }
}

std::optional<int> Subprocess::wait(std::chrono::milliseconds timeout) {
    // A reaped child cannot be waited for again, hence the stored status.
    if (status_) return status_;
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        int raw = 0;
        if (::waitpid(pid_, &raw, WNOHANG) == pid_) {
            // Death by signal n gives 128 + n, so SIGKILL (9) gives 137.
            status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
            return status_;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return std::nullopt;
}

std::string Subprocess::stderr_text() {
    // Non-blocking, so the loop stops at what has arrived so far; err_buffer_ keeps the text of
    // earlier calls.
    int flags = ::fcntl(err_, F_GETFL);
    ::fcntl(err_, F_SETFL, flags | O_NONBLOCK);
    char chunk[4096];
    ssize_t n;
    while ((n = ::read(err_, chunk, sizeof chunk)) > 0) err_buffer_.append(chunk, static_cast<size_t>(n));
    return err_buffer_;
}

}  // namespace mirabeam::testing
