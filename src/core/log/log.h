// The process-wide log: one line per event in "mirabeam.log", written by a background
// writer so that no working thread ever waits for the disk.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/result.h"

namespace mirabeam::log {

enum class Level { Off = 0, Error, Warn, Info, Debug, Trace };

// One target per module.
namespace target {
inline constexpr std::string_view lib = "mirabeam_lib";
inline constexpr std::string_view commands = "mirabeam_lib::commands";
inline constexpr std::string_view cast = "mirabeam_lib::cast";
inline constexpr std::string_view capture = "mirabeam_lib::capture";
inline constexpr std::string_view input = "mirabeam_lib::input";
inline constexpr std::string_view shortcuts = "mirabeam_lib::shortcuts";
}  // namespace target

// Which lines pass: a default level plus per-target levels. The text form is a comma
// list of "level" and "target=level" items, e.g. "debug" or
// "mirabeam_lib::cast=trace,info"; a target covers its sub-modules; the longest
// matching target decides. Unknown items are ignored.
class Filter {
public:
    Filter() = default;
    static Filter parse(std::string_view spec, Level fallback = Level::Info);

    bool enabled(Level level, std::string_view target) const;
    Level max_level() const { return max_level_; }

private:
    Level default_level_ = Level::Info;
    std::vector<std::pair<std::string, Level>> targets_;
    Level max_level_ = Level::Info;
};

// "2026-01-02T03:04:05.123456Z  INFO mirabeam_lib::commands: Settings saved", with ANSI
// colours when colour is on.
std::string format_line(std::chrono::system_clock::time_point when, Level level, std::string_view target,
                        std::string_view message, bool colour);

// A bounded queue in front of one writer thread. A full queue drops the new line; the
// drops are counted. Lines reach the sink in the order they were queued.
class QueuedWriter {
public:
    using Sink = std::function<void(const std::vector<std::string>& lines)>;
    static constexpr std::size_t kDefaultCapacity = 128'000;

    explicit QueuedWriter(Sink sink, std::size_t capacity = kDefaultCapacity);
    ~QueuedWriter();  // writes what is queued, then stops

    QueuedWriter(const QueuedWriter&) = delete;
    QueuedWriter& operator=(const QueuedWriter&) = delete;

    // Never waits for the sink. False when the line was dropped.
    bool push(std::string line);
    // Waits until every line queued so far has reached the sink.
    void flush();
    // Writes what is queued and ends the writer thread; later lines are dropped.
    void stop();

    std::uint64_t dropped() const { return dropped_.load(std::memory_order_relaxed); }

private:
    void run();

    Sink sink_;
    std::size_t capacity_;
    std::mutex mutex_;
    std::condition_variable wake_writer_;
    std::condition_variable drained_;
    std::deque<std::string> queue_;
    std::uint64_t queued_total_ = 0;
    std::uint64_t written_total_ = 0;
    bool stopping_ = false;
    bool stopped_ = false;
    std::atomic<std::uint64_t> dropped_{0};
    std::thread thread_;
};

// Opens "mirabeam.log" in dir for appending (creating dir and file as needed, never
// through a symbolic link planted in its place) and makes
// it the process-wide sink. The filter comes from MIRABEAM_LOG, colour is on unless
// NO_COLOR is set and non-empty. A second call keeps the sink already in place.
Status init(const std::filesystem::path& dir);

// Waits until every queued line is in the file.
void flush();

bool enabled(Level level, std::string_view target);
void write(Level level, std::string_view target, std::string_view message);

template <typename... Args>
void emit_line(Level level, std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
    if (!enabled(level, target)) return;
    write(level, target, fmt::format(format, std::forward<Args>(args)...));
}

template <typename... Args>
void error(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
    emit_line(Level::Error, target, format, std::forward<Args>(args)...);
}
template <typename... Args>
void warn(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
    emit_line(Level::Warn, target, format, std::forward<Args>(args)...);
}
template <typename... Args>
void info(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
    emit_line(Level::Info, target, format, std::forward<Args>(args)...);
}
template <typename... Args>
void debug(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
    emit_line(Level::Debug, target, format, std::forward<Args>(args)...);
}
template <typename... Args>
void trace(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
    emit_line(Level::Trace, target, format, std::forward<Args>(args)...);
}

}  // namespace mirabeam::log
