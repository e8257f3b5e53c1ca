// A child process with its stdin and stdout on pipes, for driving real executables.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace mirabeam::testing {

class Subprocess {
public:
    // Starts argv[0] with the environment of this process plus env (an empty value
    // removes the variable).
    Subprocess(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env = {});
    ~Subprocess();

    void write_line(const std::string& line);
    void close_stdin();
    // The next line of stdout, without its line feed; none at end of output or time-out.
    std::optional<std::string> read_line(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Waits for the exit status; none on time-out (the child is then killed).
    std::optional<int> wait(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    std::string stderr_text();

private:
    pid_t pid_ = -1;
    int in_ = -1, out_ = -1, err_ = -1;
    std::string buffer_;
    std::string err_buffer_;
    std::optional<int> status_;
};

}  // namespace mirabeam::testing
