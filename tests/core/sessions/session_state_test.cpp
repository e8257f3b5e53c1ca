// The three sessions' state: each runs from a start until a stop, whatever its thread did,
// and each keeps it behind a lock of its own, so one session never holds up another.
#include "support/session_fixture.h"

#include <condition_variable>
#include <future>
#include <mutex>

namespace mirabeam::testing {
namespace {

using namespace std::chrono_literals;

struct SessionCase {
    const char* name;
    std::function<CommandResult(AppContext&)> start, stop;
    std::function<bool(AppContext&)> running;
    const char* already_running;
};

const std::vector<SessionCase>& session_cases() {
    static const std::vector<SessionCase> cases{
        {"cast",
         [](AppContext& ctx) { return dispatch(ctx, "start_cast_manual", {{"ip", "127.0.0.1"}, {"port", 20000}}); },
         [](AppContext& ctx) { return dispatch(ctx, "stop_cast", Json::object()); },
         [](AppContext& ctx) { return dispatch(ctx, "get_cast_status", Json::object()).value()["active"] == true; },
         "投屏已在进行中"},
        {"receiver", [](AppContext& ctx) { return dispatch(ctx, "start_receiver", Json::object()); },
         [](AppContext& ctx) { return dispatch(ctx, "stop_receiver", Json::object()); },
         [](AppContext& ctx) { return dispatch(ctx, "get_receiver_status", Json::object()).value() == true; },
         "接收端已在运行"},
        // Only shut-down stops discovery; it has no command of its own.
        {"discovery", [](AppContext& ctx) { return dispatch(ctx, "discover_devices", Json::object()); },
         [](AppContext& ctx) { return ctx.sessions.discovery.stop(ctx); },
         [](AppContext& ctx) { return ctx.sessions.discovery.status(ctx).value() == true; }, "设备发现已在运行"},
    };
    return cases;
}

TEST_F(SessionTest, EachSessionRunsFromAStartUntilAStop) {
    for (const SessionCase& c : session_cases()) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(c.running(ctx));
        EXPECT_EQ(c.stop(ctx).value(), nullptr) << "a stop with nothing running";

        ASSERT_TRUE(c.start(ctx));
        EXPECT_TRUE(c.running(ctx));
        EXPECT_EQ(c.start(ctx).error(), c.already_running);

        EXPECT_EQ(c.stop(ctx).value(), nullptr);
        EXPECT_FALSE(c.running(ctx));
        EXPECT_EQ(c.stop(ctx).value(), nullptr) << "a second stop";

        ASSERT_TRUE(c.start(ctx)) << "started again after its stop";
        EXPECT_TRUE(c.running(ctx));
        EXPECT_EQ(c.stop(ctx).value(), nullptr);
    }
    EXPECT_EQ(count_events("cast-started"), 2u);
    EXPECT_EQ(count_events("cast-stopped"), 2u);
    EXPECT_EQ(count_events("receiver-started"), 2u);
    EXPECT_EQ(count_events("receiver-stopped"), 2u);
}

// A clock that, once armed, keeps its first reader until released: it holds a command at
// the point where it reads the time.
class HeldClock final : public platform::Clock {
public:
    double seconds_since_epoch() const override {
        std::unique_lock lock(mutex_);
        if (armed_) {
            armed_ = false;
            reading_ = true;
            changed_.notify_all();
            changed_.wait(lock, [&] { return released_; });
        }
        return 1'765'000'000.0;
    }
    void arm() {
        std::lock_guard lock(mutex_);
        armed_ = true;
    }
    bool wait_for_reader() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 5s, [&] { return reading_; });
    }
    void release() {
        std::lock_guard lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    mutable bool armed_ = false, reading_ = false;
    bool released_ = false;
};

// start_cast_manual stamps its target with the time while it holds the cast's lock; held
// there, it must not keep the receiver or discovery from answering.
TEST_F(SessionTest, ACastStartHeldInsideItsLockHoldsUpNoOtherSession) {
    HeldClock held_clock;
    AppContext held{.shell = shell, .state = state, .paths = paths, .sessions = sessions,
                    .make_capturer = ctx.make_capturer, .clock = held_clock, .steady_clock = ctx.steady_clock,
                    .network = ctx.network};
    held_clock.arm();
    auto cast = std::async(std::launch::async, [&] {
        return dispatch(held, "start_cast_manual", {{"ip", "127.0.0.1"}, {"port", 20000}});
    });
    ASSERT_TRUE(held_clock.wait_for_reader());

    auto others = std::async(std::launch::async, [&] {
        std::vector<CommandResult> results;
        results.push_back(run("get_receiver_status"));
        results.push_back(run("start_receiver"));
        results.push_back(run("discover_devices"));
        results.push_back(run("get_discovered_devices"));
        results.push_back(run("stop_receiver"));
        return results;
    });
    const bool answered = others.wait_for(5s) == std::future_status::ready;
    held_clock.release();
    EXPECT_TRUE(answered) << "another session waited for the cast's lock";
    for (const CommandResult& result : others.get()) EXPECT_TRUE(result) << result.error();
    ASSERT_TRUE(cast.get());
    EXPECT_EQ(run("get_cast_status").value()["active"], true);
    ASSERT_TRUE(run("stop_cast"));
}

}  // namespace
}  // namespace mirabeam::testing
