// The shell of mirabeam-headless: events and window requests become JSON lines on
// stdout, each written whole, so lines of different threads never interleave.
#pragma once

#include <atomic>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/app/shell.h"

namespace mirabeam::headless {

class LineWriter {
public:
    explicit LineWriter(std::FILE* out) : out_(out) {}
    // Writes line and a line feed, then flushes; one call is one whole line.
    void write_line(std::string_view line);

private:
    std::mutex mutex_;
    std::FILE* out_;
};

class HeadlessShell final : public Shell {
public:
    explicit HeadlessShell(LineWriter& out) : out_(out) {}

    void emit_json(std::string_view event, std::string_view payload_json) override;
    void window(std::string_view label, WindowOp op) override;
    void exit(int status) override { exit_status_.store(status); }

    // The status asked for by exit(), if any.
    std::optional<int> exit_requested() const {
        int status = exit_status_.load();
        return status < 0 ? std::nullopt : std::optional<int>(status);
    }

private:
    LineWriter& out_;
    std::atomic<int> exit_status_{-1};
};

}  // namespace mirabeam::headless
