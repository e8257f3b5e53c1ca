/*
 * Turns log calls into formatted lines and hands them to one background thread that appends them
 * to a file. A call passes the filter, is formatted on the caller's own thread and joins a bounded
 * queue; the writer thread takes the whole queue as a batch and gives it to the sink outside the
 * lock. The sink in use hangs on one atomic pointer that init sets once, so before init lines are
 * discarded. At process exit the queue is drained and the thread joined, after which new lines are
 * only counted as dropped.
 */
#include "core/log/log.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cerrno>
#include <system_error>

#include "platform/environment.h"
#include "platform/files.h"

namespace mirabeam::log {
namespace {

std::string lower(std::string_view text) {
    std::string out(text);
    // std::tolower is undefined for negative values, so each char goes through unsigned char.
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

std::string_view trim(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
    return text;
}

// Ignores case and leaves out untouched when the text names no level, so callers must check the
// result before using it.
bool parse_level(std::string_view text, Level& out) {
    static const std::pair<const char*, Level> names[] = {
        {"off", Level::Off},     {"error", Level::Error}, {"warn", Level::Warn},
        {"info", Level::Info},   {"debug", Level::Debug}, {"trace", Level::Trace},
    };
    std::string name = lower(text);
    for (const auto& [known, level] : names) {
        if (name == known) {
            out = level;
            return true;
        }
    }
    return false;
}

// The prefix must end at a module boundary: "mirabeam_lib::cast" covers itself and
// "mirabeam_lib::cast::x", but not "mirabeam_lib::caster".
bool covers(std::string_view filter_target, std::string_view target) {
    if (target.substr(0, filter_target.size()) != filter_target) return false;
    return target.size() == filter_target.size() || target.substr(filter_target.size(), 2) == "::";
}

// Names are padded to five characters so that the targets after them line up.
const char* level_name(Level level) {
    switch (level) {
        case Level::Error: return "ERROR";
        case Level::Warn: return " WARN";
        case Level::Info: return " INFO";
        case Level::Debug: return "DEBUG";
        case Level::Trace: return "TRACE";
        default: return "  OFF";
    }
}

const char* level_colour(Level level) {
    switch (level) {
        case Level::Error: return "\x1b[31m";
        case Level::Warn: return "\x1b[33m";
        case Level::Info: return "\x1b[32m";
        case Level::Debug: return "\x1b[34m";
        default: return "\x1b[35m";
    }
}

// The process-wide sink. Made once and never freed: session threads may still log while
// the process is ending, and their lines must find a live (stopped) queue.
struct FileLog {
    std::FILE* file;
    Filter filter;
    bool colour;
    // Stays the last member: its thread starts during construction and its sink reads file through
    // this, so file must be set first. For the same reason a FileLog must stay at one address.
    QueuedWriter writer;

    FileLog(std::FILE* f, Filter flt, bool c)
        : file(f), filter(std::move(flt)), colour(c), writer([this](const std::vector<std::string>& lines) {
              for (const auto& line : lines) {
                  std::fwrite(line.data(), 1, line.size(), file);
                  std::fputc('\n', file);
              }
              // One flush per batch rather than per line; QueuedWriter counts a batch as written
              // only after this returns.
              std::fflush(file);
          }) {}
};

std::mutex init_mutex;
std::atomic<FileLog*> active{nullptr};

void stop_at_exit() {
    if (FileLog* log = active.load()) log->writer.stop();
}

}  // namespace

// For "mirabeam_lib::cast=trace,info" the first item adds a target at Trace, the second sets the
// default to Info, and the maximum becomes Trace. Of several bare levels the last one wins.
Filter Filter::parse(std::string_view spec, Level fallback) {
    Filter filter;
    filter.default_level_ = fallback;
    while (!spec.empty()) {
        size_t comma = spec.find(',');
        std::string_view item = trim(spec.substr(0, comma));
        spec = comma == std::string_view::npos ? std::string_view{} : spec.substr(comma + 1);
        if (item.empty()) continue;

        size_t eq = item.find('=');
        Level level;
        if (eq == std::string_view::npos) {
            if (parse_level(item, level)) filter.default_level_ = level;
            else filter.targets_.emplace_back(std::string(item), Level::Trace);
            continue;
        }
        std::string_view name = trim(item.substr(0, eq));
        if (!name.empty() && parse_level(trim(item.substr(eq + 1)), level)) filter.targets_.emplace_back(std::string(name), level);
    }
    // Longest target first, so the first match is the most specific one.
    std::stable_sort(filter.targets_.begin(), filter.targets_.end(),
                     [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
    // The loosest limit of all, which lets enabled() turn down a level no target accepts without
    // comparing names.
    filter.max_level_ = filter.default_level_;
    for (const auto& [name, level] : filter.targets_) filter.max_level_ = std::max(filter.max_level_, level);
    return filter;
}

bool Filter::enabled(Level level, std::string_view target) const {
    if (level == Level::Off || level > max_level_) return false;
    for (const auto& [name, limit] : targets_) {
        // The first match is final, even when it is stricter than the default:
        // "debug,mirabeam_lib::input=error" silences that module's warnings.
        if (covers(name, target)) return level <= limit;
    }
    return level <= default_level_;
}

namespace {

// Messages carry text from the network and from pages (names, ids, addresses): a control
// character in one must not start a forged line or drive the terminal. Bytes from 0x80 up
// pass, so UTF-8 stays whole.
std::string escape_controls(std::string_view message) {
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(message.size());
    for (char c : message) {
        // Unsigned, so that bytes from 0x80 up do not compare as negative and the shifts below
        // give valid indexes: 0x1b becomes the four characters \x1b.
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte != 0x7f) {
            out += c;
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else {
            out += "\\x";
            out += hex[byte >> 4];
            out += hex[byte & 0xf];
        }
    }
    return out;
}

}  // namespace

std::string format_line(std::chrono::system_clock::time_point when, Level level, std::string_view target,
                        std::string_view raw_message, bool colour) {
    using namespace std::chrono;
    // Escaped before the colour codes are added, so those stay real escape sequences.
    const std::string message = escape_controls(raw_message);
    auto micros = floor<microseconds>(when);
    // Floor rather than truncation keeps the time of day between 0 and 24 hours for times before
    // 1970 too.
    auto day = floor<days>(micros);
    year_month_day date{day};
    hh_mm_ss<microseconds> time{micros - day};
    std::string stamp = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:06}Z", static_cast<int>(date.year()),
                                    static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                                    time.hours().count(), time.minutes().count(), time.seconds().count(),
                                    time.subseconds().count());
    if (!colour) return fmt::format("{} {} {}: {}", stamp, level_name(level), target, message);
    return fmt::format("\x1b[2m{}\x1b[0m {}{}\x1b[0m \x1b[2m{}:\x1b[0m {}", stamp, level_colour(level),
                       level_name(level), target, message);
}

QueuedWriter::QueuedWriter(Sink sink, std::size_t capacity)
    : sink_(std::move(sink)), capacity_(capacity), thread_([this] { run(); }) {}

QueuedWriter::~QueuedWriter() { stop(); }

bool QueuedWriter::push(std::string line) {
    {
        std::lock_guard lock(mutex_);
        // The limit covers waiting lines only; a batch already taken by the writer no longer
        // counts.
        if (stopping_ || queue_.size() >= capacity_) {
            dropped_.fetch_add(1, std::memory_order_relaxed);
            return false;
        }
        queue_.push_back(std::move(line));
        ++queued_total_;
    }
    wake_writer_.notify_one();
    return true;
}

// Waits only for lines queued before the call, so steady logging by other threads cannot hold it
// up forever. Calling it from the sink would deadlock, as the writer would wait for itself.
void QueuedWriter::flush() {
    std::unique_lock lock(mutex_);
    std::uint64_t target = queued_total_;
    drained_.wait(lock, [&] { return written_total_ >= target || stopped_; });
}

void QueuedWriter::stop() {
    {
        std::lock_guard lock(mutex_);
        // Set under the mutex so the writer cannot miss it between testing its condition and going
        // to sleep.
        stopping_ = true;
    }
    wake_writer_.notify_one();
    // A later call finds the thread already joined and does nothing, which lets the destructor
    // follow an explicit stop.
    if (thread_.joinable()) thread_.join();
}

void QueuedWriter::run() {
    std::vector<std::string> batch;
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_writer_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
        // Stopping alone does not end the loop: lines still queued are written first.
        if (queue_.empty() && stopping_) break;
        batch.assign(std::make_move_iterator(queue_.begin()), std::make_move_iterator(queue_.end()));
        queue_.clear();
        // Released during the sink call so that push never waits behind a disk write.
        lock.unlock();
        sink_(batch);
        lock.lock();
        // Added after the sink returns, since flush takes this total as proof of delivery.
        written_total_ += batch.size();
        batch.clear();
        drained_.notify_all();
    }
    stopped_ = true;
    drained_.notify_all();
}

Status init(const std::filesystem::path& dir) {
    std::lock_guard lock(init_mutex);
    if (active.load()) return {};

    std::error_code ignored;
    // An error here is passed over because a directory that cannot be used makes the open below
    // fail, and that error is returned.
    std::filesystem::create_directories(dir, ignored);
    auto opened = platform::open_for_append(dir / "mirabeam.log");
    if (!opened) return fail(opened.error());
    std::FILE* file = opened.value();

    auto spec = platform::get_env("MIRABEAM_LOG");
    Filter filter = spec ? Filter::parse(*spec) : Filter::parse("");
    auto no_color = platform::get_env("NO_COLOR");
    bool colour = !(no_color && !no_color->empty());

    // Published only when fully built; threads that load the pointer see a complete filter and a
    // running writer.
    active.store(new FileLog(file, std::move(filter), colour));
    std::atexit(stop_at_exit);
    return {};
}

void flush() {
    if (FileLog* log = active.load()) log->writer.flush();
}

bool enabled(Level level, std::string_view target) {
    FileLog* log = active.load(std::memory_order_acquire);
    return log && log->filter.enabled(level, target);
}

void write(Level level, std::string_view target, std::string_view message) {
    FileLog* log = active.load(std::memory_order_acquire);
    // Tested here as well because write can be called directly, without emit_line's check.
    if (!log || !log->filter.enabled(level, target)) return;
    log->writer.push(format_line(std::chrono::system_clock::now(), level, target, message, log->colour));
}

}  // namespace mirabeam::log
