/*
 * Captures the screen on a sender thread and sends each frame as one UDP datagram to every target
 * whose address resolved. The start commands check the request, record the target and mode, and
 * launch the thread; stopping sets its stop flag and joins it. All four commands hold cast_lock
 * for their whole run, so starting, stopping and status never interleave. The sender thread must
 * not take that lock, since stop_cast waits for it while holding it. The thread gets its targets,
 * frame rate and quality once at launch, and reports back through the frame counter and the log.
 */
#include "core/cast_session.h"

#include <optional>
#include <system_error>
#include <thread>

#include "core/discovery.h"
#include "core/frame_producer.h"
#include "core/jpeg_fitter.h"
#include "core/log.h"
#include "core/media_datagram.h"
#include "platform/udp.h"

namespace mirabeam {
namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kNoMonitorPause = std::chrono::seconds(1);
constexpr auto kCaptureFailedPause = std::chrono::milliseconds(500);

struct SenderSettings {
    std::vector<CastTarget> targets;
    std::uint32_t fps = 30;
    int quality = 80;
};

// A target whose address is resolved once per cast. Problems are reported once per cast
// and target, not once per frame.
struct ResolvedTarget {
    CastTarget target;
    std::optional<platform::Endpoint> endpoint;
    bool send_failure_reported = false;
};

// A target that fails to resolve is kept without an endpoint, so the others still get the cast.
// This runs on the sender thread, so the start commands do not wait for name lookup.
std::vector<ResolvedTarget> resolve_targets(const std::vector<CastTarget>& targets) {
    std::vector<ResolvedTarget> resolved;
    for (const auto& target : targets) {
        ResolvedTarget entry{target, std::nullopt, false};
        auto address = platform::resolve_ipv4(target.address);
        if (address) entry.endpoint = platform::Endpoint{address.value(), target.port};
        else log::warn(log::target::cast, "Cannot resolve target {}: {}", target.address, address.error());
        resolved.push_back(std::move(entry));
    }
    return resolved;
}

void sender_loop(AppContext ctx, StopFlag stop, SenderSettings settings) {
    platform::set_current_thread_name("mirabeam-sender");

    auto bound = platform::UdpSocket::bind(platform::kAnyAddress, 0);
    if (!bound) {
        log::warn(log::target::cast, "Sender socket bind failed: {}", bound.error());
        return;
    }
    platform::UdpSocket socket = std::move(bound.value());
    log::info(log::target::cast, "Sender thread started: targets={}, fps={}", describe_targets(settings.targets),
              settings.fps);

    std::vector<ResolvedTarget> targets = resolve_targets(settings.targets);
    auto capturer = ctx.make_capturer ? ctx.make_capturer() : platform::make_screen_capturer();
    FrameProducer producer(*capturer, settings.quality);
    const auto interval = frame_interval(settings.fps);

    std::vector<std::uint8_t> datagram;
    datagram.reserve(kMediaHeaderSize + kMaxSendablePayload);
    std::uint32_t frame_number = 0;
    auto next_pass = Clock::now();

    while (!stop->load()) {
        // Pacing: each pass starts one interval after the previous one; a late pass
        // starts the next at once instead of trying to catch up.
        auto now = Clock::now();
        if (next_pass > now) std::this_thread::sleep_until(next_pass);
        // In milliseconds, with a 33 ms interval: a pass due at 100 that starts at 120 leaves the
        // next one due at 133. If it starts at 150, the next is due at 150, so the missed time is
        // dropped and no burst of passes follows.
        next_pass = std::max(next_pass + interval, Clock::now());
        log::trace(log::target::cast, "Pass started for frame #{}", frame_number);

        ProducedFrame frame = producer.produce();
        switch (frame.status) {
            case ProducedFrame::Status::NoMonitor:
                log::warn(log::target::cast, "Monitor {} not found", kCastMonitorIndex);
                std::this_thread::sleep_for(kNoMonitorPause);
                // The pause has used up time of its own; starting the schedule again from now
                // makes the retry follow at once.
                next_pass = Clock::now();
                continue;
            case ProducedFrame::Status::CaptureFailed:
                log::warn(log::target::cast, "Capture error: {}", frame.error);
                std::this_thread::sleep_for(kCaptureFailedPause);
                next_pass = Clock::now();
                continue;
            case ProducedFrame::Status::EncodingFailed:
                log::warn(log::target::cast, "JPEG encode error: {}", frame.error);
                continue;
            case ProducedFrame::Status::TooLarge:
                log::warn(log::target::cast, "Frame dropped: {}", frame.error);
                continue;
            case ProducedFrame::Status::Encoded:
                break;
        }

        // Only encoded frames reach this point, so dropped ones leave no gap in the numbers sent.
        write_media_datagram(frame_number, frame.fit.jpeg, datagram);
        for (auto& target : targets) {
            if (!target.endpoint) continue;
            Status sent = socket.send_to(datagram, *target.endpoint);
            // The flag is never cleared, so a target that recovers and fails again logs nothing
            // more in this cast; sending to it goes on all the same.
            if (!sent && !target.send_failure_reported) {
                target.send_failure_reported = true;
                log::warn(log::target::cast, "Send to {}:{} failed: {}", target.target.address, target.target.port,
                          sent.error());
            }
        }
        ++frame_number;
        // Counts frames, not datagrams: one frame to three targets adds one. Relaxed order is
        // enough because no other data depends on the counter.
        ctx.state.frame_count.fetch_add(1, std::memory_order_relaxed);
    }
    log::info(log::target::cast, "Sender thread stopped");
}

// Starts the sender thread; the caller holds cast_lock.
Status start_sender_thread(AppContext& ctx, std::vector<CastTarget> targets) {
    StopFlag stop = make_stop_flag();
    ctx.state.sender_stop.set(stop);

    SenderSettings settings;
    settings.targets = std::move(targets);
    // Read once here, so saved changes to rate or resolution apply from the next cast.
    settings.fps = ctx.state.current_config.with([](const AppConfig& c) { return c.cast.fps; });
    settings.quality = ctx.state.current_config.with([](const AppConfig& c) { return jpeg_quality_for(c.cast.resolution); });

    return ctx.state.sender_thread.with([&](std::optional<std::thread>& slot) -> Status {
        std::thread thread;
        try {
            // Zeroed before the thread exists, or its first frames could be lost from the count.
            ctx.state.frame_count.store(0);
            thread = std::thread(sender_loop, ctx, stop, std::move(settings));
        } catch (const std::system_error& e) {
            return fail(e.code().message());
        }
        // A handle from an earlier cast whose thread already ended is let go.
        if (slot && slot->joinable()) slot->detach();
        // Assigning over a joinable std::thread would end the process, which the detach above
        // prevents.
        slot = std::move(thread);
        return Status{};
    });
}

std::string join(const std::vector<std::string>& parts, const char* separator) {
    std::string out;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i) out += separator;
        out += parts[i];
    }
    return out;
}

// Ids missing from the registry are skipped as long as one is found. Targets follow the registry's
// order, and an id given twice adds no second target.
CommandResult start_cast(AppContext& ctx, std::vector<std::string> device_ids) {
    std::lock_guard cast(ctx.state.cast_lock);
    if (ctx.state.cast_active) return fail("投屏已在进行中");
    if (device_ids.empty()) return fail("未选择接收端");

    std::vector<DeviceInfo> registry = ctx.state.devices.get();
    std::vector<DeviceInfo> chosen;
    for (const auto& entry : registry) {
        if (std::find(device_ids.begin(), device_ids.end(), entry.id) != device_ids.end()) chosen.push_back(entry);
    }
    if (chosen.empty()) return fail("未找到选中的接收端");

    std::vector<std::string> ids, names, ips;
    std::vector<CastTarget> targets;
    for (const auto& d : chosen) {
        ids.push_back(d.id);
        names.push_back(d.name);
        ips.push_back(d.ip);
        targets.push_back({d.ip, d.port});
    }
    // Several devices share one record with joined fields: devices named A and B give the name "A,
    // B". Only the first port fits in it; the sender uses the targets list, where each device has
    // its own.
    ctx.state.cast_target.set(DeviceInfo{join(ids, ","), join(names, ", "), join(ips, ","), chosen.front().port, 0.0});
    ctx.state.cast_active = true;
    ctx.state.cast_mode.set(chosen.size() == 1 ? "unicast" : "broadcast");

    if (Status started = start_sender_thread(ctx, std::move(targets)); !started) {
        ctx.state.cast_active = false;
        return fail(started.error());
    }
    ctx.shell.emit("cast-started", join(names, ", "));
    log::info(log::target::cast, "Cast started to {} device(s)", chosen.size());
    return Json(nullptr);
}

// The address is not looked up beforehand, so one that does not resolve still starts a cast and
// shows only as a warning in the log.
CommandResult start_cast_manual(AppContext& ctx, std::string address, std::uint16_t port) {
    std::lock_guard cast(ctx.state.cast_lock);
    if (ctx.state.cast_active) return fail("投屏已在进行中");

    ctx.state.cast_target.set(DeviceInfo{"manual-" + address, "手动 (" + address + ")", address, port, seconds_since_epoch()});
    ctx.state.cast_active = true;
    ctx.state.cast_mode.set("manual");

    if (Status started = start_sender_thread(ctx, {{address, port}}); !started) {
        ctx.state.cast_active = false;
        return fail(started.error());
    }
    ctx.shell.emit("cast-started", address);
    log::info(log::target::cast, "Cast started to manual target: {}:{}", address, port);
    return Json(nullptr);
}

// Stopping when no cast runs succeeds without an event, so callers may repeat it.
CommandResult stop_cast(AppContext& ctx) {
    std::lock_guard cast(ctx.state.cast_lock);
    if (!ctx.state.cast_active) return Json(nullptr);
    ctx.state.cast_active = false;

    if (StopFlag stop = ctx.state.sender_stop.take()) stop->store(true);
    ctx.state.sender_thread.with([](std::optional<std::thread>& slot) {
        // Waits for the running pass, which may include the one-second pause after a missing
        // monitor. Once joined, nothing more is sent and the event below is true.
        if (slot && slot->joinable()) slot->join();
        slot.reset();
    });
    ctx.shell.emit("cast-stopped");
    log::info(log::target::cast, "Cast stopped");
    return Json(nullptr);
}

CommandResult get_cast_status(AppContext& ctx) {
    std::lock_guard cast(ctx.state.cast_lock);
    bool active = ctx.state.cast_active;
    std::string mode = ctx.state.cast_mode.get();
    std::optional<DeviceInfo> target = ctx.state.cast_target.get();
    std::vector<DeviceInfo> devices = ctx.state.devices.get();
    std::uint64_t frames = ctx.state.frame_count.load();

    Json status = Json::object();
    status["active"] = active;
    // Stopping clears neither target nor mode, so after a cast this still describes the latest one
    // while active is false.
    status["target_device"] = target ? to_json(*target) : Json(nullptr);
    status["mode"] = mode;
    status["frame_count"] = frames;
    Json receivers = Json::array();
    for (const auto& device : devices) receivers.push_back(to_json(device));
    status["receivers"] = std::move(receivers);
    return status;
}

}  // namespace

std::string describe_targets(const std::vector<CastTarget>& targets) {
    std::string out = "[";
    for (size_t i = 0; i < targets.size(); ++i) {
        if (i) out += ", ";
        out += "\"" + targets[i].address + ":" + std::to_string(targets[i].port) + "\"";
    }
    return out + "]";
}

// Whole nanoseconds with the rest cut off: 30 gives 33,333,333 and 60 gives 16,666,666.
std::chrono::nanoseconds frame_interval(std::uint32_t fps) {
    return std::chrono::nanoseconds(1'000'000'000LL / (fps == 0 ? 30 : fps));
}

void add_cast_commands(CommandTable& table) {
    table.add<std::vector<std::string>>("start_cast", {"deviceIds"}, start_cast);
    table.add<std::string, std::uint16_t>("start_cast_manual", {"ip", "port"}, start_cast_manual);
    table.add("stop_cast", stop_cast);
    table.add("get_cast_status", get_cast_status);
}

}  // namespace mirabeam
