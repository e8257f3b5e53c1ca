// Log line format, level filter and the bounded queue in front of the writer.
#include <gtest/gtest.h>

#include <future>

#include "core/log/log.h"
#include "platform/files.h"
#include "support/temp_dir.h"

namespace mirabeam::log {
namespace {

using namespace std::chrono;

// 42 microseconds, so the expected .000042 also checks that the fraction is padded with zeros to
// six digits.
const system_clock::time_point kWhen = sys_days{year{2026} / 3 / 9} + hours{7} + minutes{5} + seconds{4} + microseconds{42};

// Levels are right-aligned in five characters, so INFO and WARN have two spaces before them and
// ERROR one. An empty message still leaves the colon and the space after the target.
TEST(LogLine, PlainFormat) {
    EXPECT_EQ(format_line(kWhen, Level::Info, target::commands, "Settings saved", false),
              "2026-03-09T07:05:04.000042Z  INFO mirabeam_lib::commands: Settings saved");
    EXPECT_EQ(format_line(kWhen, Level::Warn, target::cast, "w", false), "2026-03-09T07:05:04.000042Z  WARN mirabeam_lib::cast: w");
    EXPECT_EQ(format_line(kWhen, Level::Error, "t", "e", false), "2026-03-09T07:05:04.000042Z ERROR t: e");
    EXPECT_EQ(format_line(kWhen, Level::Debug, "t", "d", false), "2026-03-09T07:05:04.000042Z DEBUG t: d");
    EXPECT_EQ(format_line(kWhen, Level::Trace, "t", "", false), "2026-03-09T07:05:04.000042Z TRACE t: ");
}

// Removes the colour sequences and expects exactly the plain line, so colour may add escapes but
// must not change text or spacing.
TEST(LogLine, ColouredFormatKeepsTheTextBetweenEscapes) {
    std::string line = format_line(kWhen, Level::Info, target::commands, "Settings saved", true);
    EXPECT_NE(line.find("\x1b["), std::string::npos);
    std::string stripped;
    for (size_t i = 0; i < line.size(); ++i) {
        if (line[i] == '\x1b') {
            // A colour sequence ends in the letter m. Jumping to that letter lets the loop's own
            // ++i step past it.
            i = line.find('m', i);
            continue;
        }
        stripped += line[i];
    }
    EXPECT_EQ(stripped, "2026-03-09T07:05:04.000042Z  INFO mirabeam_lib::commands: Settings saved");
}

// Text from outside (a session id, a device name) cannot start a line of its own or send
// terminal sequences; UTF-8 passes whole.
TEST(LogLine, ControlCharactersInTheMessageAreEscaped) {
    // Newline, carriage return and tab get their short names; other control characters, 0x7f
    // included, become \x and two hex digits. A backslash already in the text is not doubled. The
    // case with a zero byte passes its length, because a plain literal would end at that byte.
    const std::pair<std::string, std::string> cases[] = {
        {"id\n2026-03-09T07:05:04.000042Z  INFO forged: x", "id\\n2026-03-09T07:05:04.000042Z  INFO forged: x"},
        {"a\rb\tc", "a\\rb\\tc"},
        {std::string("a\0b", 3), "a\\x00b"},
        {"\x1b[31mred\x7f\x01\x1f", "\\x1b[31mred\\x7f\\x01\\x1f"},
        {"光影匣 é \\n", "光影匣 é \\n"},
    };
    for (const auto& [message, shown] : cases) {
        for (bool colour : {false, true}) {
            std::string line = format_line(kWhen, Level::Info, "t", message, colour);
            // In colour, the last reset comes just before the message, so the message itself is
            // printed plain and nothing follows it.
            EXPECT_TRUE(line.ends_with(colour ? "\x1b[0m " + shown : "t: " + shown)) << line;
            EXPECT_EQ(line.find('\n'), std::string::npos) << line;
        }
    }
}

// An empty spec lets Info through but not Debug. A bare level sets the default, target=level sets
// one module, and the more specific target wins over its parent. A target without a level passes
// everything down to Trace, and a directive with an unknown level is ignored while the rest still
// count.
TEST(LogFilter, DefaultsAndDirectives) {
    struct Case {
        const char* spec;
        Level level;
        const char* target;
        bool passes;
    };
    const Case cases[] = {
        {"", Level::Info, "mirabeam_lib::cast", true},
        {"", Level::Debug, "mirabeam_lib::cast", false},
        {"debug", Level::Debug, "mirabeam_lib::cast", true},
        {"DEBUG", Level::Trace, "mirabeam_lib::cast", false},
        {"mirabeam_lib::cast=trace,info", Level::Trace, "mirabeam_lib::cast", true},
        {"mirabeam_lib::cast=trace,info", Level::Debug, "mirabeam_lib::commands", false},
        {"mirabeam_lib=warn,mirabeam_lib::input=debug", Level::Info, "mirabeam_lib::cast", false},
        {"mirabeam_lib=warn,mirabeam_lib::input=debug", Level::Debug, "mirabeam_lib::input", true},
        {"mirabeam_lib::ca=trace", Level::Debug, "mirabeam_lib::cast", false},  // whole module names only
        {"off", Level::Error, "x", false},
        {"mirabeam_lib::cast", Level::Trace, "mirabeam_lib::cast", true},
        {"nonsense=level,warn", Level::Info, "x", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Filter::parse(c.spec).enabled(c.level, c.target), c.passes) << c.spec << " / " << c.target;
    }
}

TEST(QueuedWriter, KeepsOrderAndFlushes) {
    std::vector<std::string> written;
    QueuedWriter writer([&](const std::vector<std::string>& lines) { written.insert(written.end(), lines.begin(), lines.end()); });
    for (int i = 0; i < 1000; ++i) ASSERT_TRUE(writer.push(std::to_string(i)));
    // The lines reach the sink in batches from the writer, so the vector may only be read after
    // flush has returned.
    writer.flush();
    ASSERT_EQ(written.size(), 1000u);
    for (int i = 0; i < 1000; ++i) EXPECT_EQ(written[static_cast<size_t>(i)], std::to_string(i));
}

// Holds the sink inside its first call, as a stalled disk would, fills the queue behind it, and
// checks that further pushes return false at once and are counted.
TEST(QueuedWriter, FullQueueDropsNewLinesWithoutWaiting) {
    // Promises rather than std::latch: libstdc++ 12's atomic wait, which latch is built on,
    // can miss a wake-up where there is no futex (the Windows build hung here under Wine).
    std::promise<void> sink_entered;
    std::future<void> entered = sink_entered.get_future();
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::vector<std::string> written;
    bool first = true;
    QueuedWriter writer(
        [&](const std::vector<std::string>& lines) {
            // Only the first batch blocks. The flag also keeps set_value from running a second
            // time, which would throw on a promise that is already satisfied.
            if (first) {
                first = false;
                sink_entered.set_value();
                released.wait();  // a disk that has stopped answering
            }
            written.insert(written.end(), lines.begin(), lines.end());
        },
        /*capacity=*/4);

    ASSERT_TRUE(writer.push("stuck"));
    // Waits until the sink holds "stuck", so that line has left the queue and all four places are
    // free. Without this wait it could still occupy one, and "kept 3" would be refused.
    entered.wait();
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(writer.push("kept " + std::to_string(i)));
    EXPECT_FALSE(writer.push("dropped 1"));
    EXPECT_FALSE(writer.push("dropped 2"));
    EXPECT_EQ(writer.dropped(), 2u);

    // The sink must be released before flush, which would otherwise wait for a batch that cannot
    // finish.
    release.set_value();
    writer.flush();
    // Accepted lines arrive in order, and the two refused ones do not turn up later.
    EXPECT_EQ(written, (std::vector<std::string>{"stuck", "kept 0", "kept 1", "kept 2", "kept 3"}));
    EXPECT_TRUE(writer.push("room again"));
}

TEST(QueuedWriter, StopWritesWhatIsQueued) {
    std::vector<std::string> written;
    {
        // There is no flush here: leaving the inner block destroys the writer, and that alone must
        // deliver all 100 lines. The vector is declared outside the block so that it outlives the
        // writer and can be read afterwards.
        QueuedWriter writer([&](const std::vector<std::string>& lines) { written.insert(written.end(), lines.begin(), lines.end()); });
        for (int i = 0; i < 100; ++i) (void)writer.push("line");
    }
    EXPECT_EQ(written.size(), 100u);
}

// A link planted where the log goes would have our lines land wherever it points.
TEST(LogFile, NeverOpenedThroughASymbolicLink) {
    testing::TempDir dir;
#ifndef _WIN32  // making a symbolic link takes a privilege on Windows
    const auto target = dir / "elsewhere";
    testing::write_file(target, "theirs\n");
    std::filesystem::create_symlink(target, dir / "mirabeam.log");

    auto opened = platform::open_for_append(dir / "mirabeam.log");
    EXPECT_FALSE(opened);
    // Checked before init, so that the refusal below is known to come from a program with no log
    // in place.
    ASSERT_FALSE(enabled(Level::Error, "any")) << "no log is in place in this program yet";
    Status started = init(dir.path());
    ASSERT_FALSE(started) << "the log refuses the link";
    EXPECT_NE(started.error().find("mirabeam.log"), std::string::npos) << started.error();
    // The file behind the link keeps its contents, so neither attempt wrote to it or truncated it.
    EXPECT_EQ(testing::read_file(target), "theirs\n");
#endif

    // A plain file is appended to, and made when missing.
    for (const char* name : {"plain.log", "plain.log"}) {
        // The same name is opened twice: the first pass creates the file, the second must add to
        // it. Truncating on open would leave one line instead of two. The caller owns the handle,
        // and closing it writes out the buffered text before the file is read.
        auto file = platform::open_for_append(dir / name);
        ASSERT_TRUE(file) << file.error();
        std::fputs("line\n", file.value());
        std::fclose(file.value());
    }
    EXPECT_EQ(testing::read_file(dir / "plain.log"), "line\nline\n");
}

}  // namespace
}  // namespace mirabeam::log
