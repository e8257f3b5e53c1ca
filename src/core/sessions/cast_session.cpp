#include "core/sessions/cast_session.h"

#include <algorithm>
#include <optional>
#include <random>
#include <span>

#include "core/app/events.h"
#include "core/sessions/discovery_wire.h"
#include "core/sessions/sessions.h"
#include "core/frames/frame_producer.h"
#include "core/frames/jpeg_fitter.h"
#include "core/app/config.h"
#include "core/log/log.h"
#include "core/frames/media_datagram.h"
#include "core/frames/split_frame.h"
#include "platform/network.h"
#include "platform/thread_name.h"

namespace mirabeam {
namespace {

constexpr auto kNoMonitorPause = std::chrono::seconds(1);
constexpr auto kCaptureFailedPause = std::chrono::milliseconds(500);
// While the screen does not change, the last frame goes out again this often, so that a
// receiver that joins late still gets a picture.
constexpr auto kKeepAliveInterval = std::chrono::milliseconds(500);
// Upper bound of one wait for a change of the screen, and so of the time a stop waits.
constexpr auto kChangeWaitSlice = std::chrono::milliseconds(100);

struct SenderSettings {
    std::vector<CastTarget> targets;
    std::uint32_t fps = 30;
    int quality = 80;
    std::size_t monitor = kCastMonitorIndex;
    FullSizeSettings full_size;
};

// Until a receiver tells what it loses, split frames carry the parity for this share.
constexpr double kAssumedLoss = 0.01;
// A receiver's report counts once it speaks of this many datagrams.
constexpr std::uint32_t kLeastReportedParts = 32;

// A target whose address is resolved once per cast. Problems are reported once per cast
// and target, not once per frame.
struct ResolvedTarget {
    CastTarget target;
    std::optional<platform::Endpoint> endpoint;
    bool send_failure_reported = false;
    double loss = kAssumedLoss;  // of split frames, as the receiver reports it
};

// A target that cannot be resolved stays in the list without an endpoint and is skipped when
// sending, so one bad address does not keep the others from getting frames. It is not looked up
// again during this cast.
std::vector<ResolvedTarget> resolve_targets(platform::Network& network, const std::vector<CastTarget>& targets) {
    std::vector<ResolvedTarget> resolved;
    for (const auto& target : targets) {
        ResolvedTarget entry{target, std::nullopt, false};
        auto address = network.resolve_ipv4(target.address);
        if (address) entry.endpoint = platform::Endpoint{address.value(), target.port};
        else log::warn(log::target::cast, "Cannot resolve target {}: {}", target.address, address.error());
        resolved.push_back(std::move(entry));
    }
    return resolved;
}

// What a pass that produced no frame does; the pauses keep a missing monitor or a failing
// capture from spinning. A lasting capture failure (the user declined to share the screen,
// say) is logged once, until another comes. True when the pass should start again at once.
bool report_unproduced(const ProducedFrame& frame, platform::SteadyClock& clock, std::string& lasting_told) {
    switch (frame.status) {
        case ProducedFrame::Status::NoMonitor:
            log::warn(log::target::cast, "Monitor {} not found", kCastMonitorIndex);
            clock.sleep_for(kNoMonitorPause);
            return true;
        case ProducedFrame::Status::CaptureFailed:
            if (frame.trouble == platform::ScreenCapturer::Trouble::Other || frame.error != lasting_told)
                log::warn(log::target::cast, "Capture error: {}", frame.error);
            lasting_told = frame.trouble == platform::ScreenCapturer::Trouble::Other ? "" : frame.error;
            clock.sleep_for(kCaptureFailedPause);
            return true;
        case ProducedFrame::Status::EncodingFailed:
            log::warn(log::target::cast, "JPEG encode error: {}", frame.error);
            return false;
        case ProducedFrame::Status::TooLarge:
            log::warn(log::target::cast, "Frame dropped: {}", frame.error);
            return false;
        case ProducedFrame::Status::Encoded:
        case ProducedFrame::Status::Unchanged:
            break;
    }
    return false;
}

// One datagram to every target of one kind; a target that fails is named once per cast.
void send_to_targets(platform::UdpSocket& socket, std::span<const std::uint8_t> datagram,
                     std::vector<ResolvedTarget>& targets, bool split_frames) {
    for (auto& target : targets) {
        if (!target.endpoint || target.target.split_frames != split_frames) continue;
        Status sent = socket.send_to(datagram, *target.endpoint);
        if (!sent && !target.send_failure_reported) {
            target.send_failure_reported = true;
            log::warn(log::target::cast, "Send to {}:{} failed: {}", target.target.address, target.target.port,
                      sent.error());
        }
    }
}

// The receivers of split frames report what arrived; a report counts only from the
// target's own address and port and for this cast's stream. Rising loss is followed at
// once, falling loss slowly, so that a burst does not leave the next frames unprotected.
void read_loss_reports(platform::UdpSocket& socket, std::vector<std::uint8_t>& buffer, std::uint32_t stream,
                       std::vector<ResolvedTarget>& targets) {
    while (true) {
        auto got = socket.receive(buffer, std::chrono::milliseconds(0));
        if (!got || !got.value()) return;
        auto report = read_loss_report(std::span(buffer.data(), got.value()->size));
        if (!report || report->stream != stream || report->expected < kLeastReportedParts) continue;
        for (auto& target : targets) {
            if (!target.target.split_frames || !target.endpoint || !(*target.endpoint == got.value()->from)) continue;
            const double measured = 1.0 - static_cast<double>(report->received) / report->expected;
            target.loss = measured > target.loss ? measured : 0.8 * target.loss + 0.2 * measured;
        }
    }
}

double worst_loss(const std::vector<ResolvedTarget>& targets) {
    double loss = 0;
    for (const auto& target : targets) {
        if (target.target.split_frames) loss = std::max(loss, target.loss);
    }
    return loss;
}

// Pacing: each pass starts one interval after the previous one; a late pass starts the
// next at once instead of trying to catch up.
class PassClock {
public:
    PassClock(platform::SteadyClock& clock, std::chrono::nanoseconds interval)
        : clock_(clock), interval_(interval), next_(clock.now()) {}

    void wait_for_next() {
        if (next_ > clock_.now()) clock_.sleep_until(next_);
        next_ = std::max(next_ + interval_, clock_.now());
    }
    // After a pause, the next pass starts at once.
    void restart() { next_ = clock_.now(); }

private:
    platform::SteadyClock& clock_;
    std::chrono::nanoseconds interval_;
    platform::SteadyClock::time_point next_;
};

// On a desktop that reports its changes, the pass after a picture waits for the next change
// touching it, or for the next keep-alive, and starts the moment the change comes rather
// than at the next tick. Elsewhere it returns at once.
void wait_for_change(platform::ScreenCapturer& capturer, platform::SteadyClock& clock,
                     platform::SteadyClock::time_point until, const std::stop_token& stop) {
    while (!stop.stop_requested()) {
        const auto now = clock.now();
        if (now >= until) return;
        if (capturer.wait_for_change(std::min(until, now + kChangeWaitSlice)) !=
            platform::ScreenCapturer::ChangeWait::TimedOut)
            return;
    }
}

// A stream number for this cast's split frames, so that a receiver never mixes them with
// those of an earlier cast or another sender.
std::uint32_t new_stream_number() {
    std::random_device random;
    return static_cast<std::uint32_t>(random());
}

void sender_loop(std::stop_token stop, AppContext ctx, SenderSettings settings) {
    platform::set_current_thread_name("mirabeam-sender");

    auto bound = ctx.network.open_udp(platform::kAnyAddress, 0);
    if (!bound) {
        log::warn(log::target::cast, "Sender socket bind failed: {}", bound.error());
        return;
    }
    std::unique_ptr<platform::UdpSocket> socket = std::move(bound.value());
    log::info(log::target::cast, "Sender thread started: targets={}, fps={}", describe_targets(settings.targets),
              settings.fps);

    std::vector<ResolvedTarget> targets = resolve_targets(ctx.network, settings.targets);
    Encodings encodings{false, false};
    for (const auto& target : targets) {
        (target.target.split_frames ? encodings.full_size : encodings.one_datagram) = true;
        if (target.target.split_frames)
            log::info(log::target::cast, "Full-size split frames to {}:{}", target.target.address, target.target.port);
    }
    auto capturer = ctx.make_capturer ? ctx.make_capturer()
                                      : platform::make_screen_capturer({config_dir(ctx.paths), true});
    FrameProducer producer(*capturer, settings.quality, settings.monitor, settings.full_size);
    PassClock clock(ctx.steady_clock, frame_interval(settings.fps));

    std::vector<std::uint8_t> datagram;  // the last one-datagram frame sent; empty before the first
    datagram.reserve(kMediaHeaderSize + kMaxSendablePayload);
    SplitFrameWriter split(new_stream_number());  // the last split frame sent; no parts before the first
    std::vector<std::uint8_t> report_buffer(kReceiveBufferSize);
    std::uint32_t frame_number = 0;
    platform::MonitorGeometry shown_monitor;
    bool falling_back = false;  // the chosen monitor is gone and the first is cast instead
    bool have_picture = false;   // the last pass saw the screen
    platform::SteadyClock::time_point last_sent{};
    std::string lasting_told;  // the lasting capture failure logged last

    while (!stop.stop_requested()) {
        clock.wait_for_next();
        if (have_picture) wait_for_change(*capturer, ctx.steady_clock, last_sent + kKeepAliveInterval, stop);
        if (encodings.full_size) read_loss_reports(*socket, report_buffer, split.stream(), targets);
        log::trace(log::target::cast, "Pass started for frame #{}", frame_number);

        ProducedFrame frame = producer.produce(encodings);
        const bool unchanged = frame.status == ProducedFrame::Status::Unchanged;
        const bool captured = frame.status == ProducedFrame::Status::Encoded || unchanged ||
                              frame.status == ProducedFrame::Status::TooLarge ||
                              frame.status == ProducedFrame::Status::EncodingFailed;
        have_picture = frame.status == ProducedFrame::Status::Encoded || unchanged;
        if (have_picture) {
            if (const bool now_falling_back = frame.monitor_index != settings.monitor; now_falling_back != falling_back) {
                falling_back = now_falling_back;
                if (falling_back)
                    log::warn(log::target::cast, "Monitor {} not found, casting monitor {}", settings.monitor,
                              frame.monitor_index);
            }
        }
        bool send_datagram = false, send_split = false;
        if (unchanged) {
            ctx.sessions.cast.frame_unchanged();
            if (ctx.steady_clock.now() - last_sent < kKeepAliveInterval) continue;
            // The same picture under the next number.
            if ((send_datagram = !datagram.empty()))
                write_media_header(frame_number, static_cast<std::uint32_t>(datagram.size() - kMediaHeaderSize),
                                   datagram.data());
            if ((send_split = split.parts() > 0)) split.renumber(frame_number);
        } else if (captured) {
            // Each encoding that worked goes to its targets, even when the other failed.
            if (frame.fit.status == FitResult::Status::Fitted) {
                write_media_datagram(frame_number, frame.fit.jpeg, datagram);
                send_datagram = true;
            }
            if (frame.full.status == FitResult::Status::Fitted) {
                split.write(frame_number, frame.full.jpeg, worst_loss(targets));
                send_split = true;
            }
            if (frame.status == ProducedFrame::Status::TooLarge) ctx.sessions.cast.frame_too_large();
            report_unproduced(frame, ctx.steady_clock, lasting_told);
            if ((send_datagram || send_split) && frame.monitor != shown_monitor) {
                shown_monitor = frame.monitor;
                ctx.sessions.cast.monitor_shown(shown_monitor);
            }
        } else {
            if (frame.status == ProducedFrame::Status::CaptureFailed)
                ctx.sessions.cast.capture_failed(frame.trouble, frame.error);
            if (report_unproduced(frame, ctx.steady_clock, lasting_told)) clock.restart();
            continue;
        }
        if (!send_datagram && !send_split) continue;
        if (send_datagram) send_to_targets(*socket, datagram, targets, false);
        if (send_split) {
            for (std::size_t k = 0; k < split.parts(); ++k) send_to_targets(*socket, split.part(k), targets, true);
        }
        last_sent = ctx.steady_clock.now();
        ++frame_number;
        ctx.sessions.cast.frame_sent();
    }
    log::info(log::target::cast, "Sender thread stopped");
}

std::string join(const std::vector<std::string>& parts, const char* separator) {
    std::string out;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i) out += separator;
        out += parts[i];
    }
    return out;
}

std::vector<std::string> addresses_of(const std::vector<CastTarget>& targets) {
    std::vector<std::string> addresses;
    for (const auto& t : targets) addresses.push_back(t.address);
    return addresses;
}

}  // namespace

Status CastSession::begin(AppContext& ctx, DeviceInfo target, std::string mode, std::vector<CastTarget> targets) {
    cast_target_ = std::move(target);
    cast_mode_ = std::move(mode);

    SenderSettings settings;
    settings.targets = std::move(targets);
    settings.fps = ctx.state.current_config.with([](const AppConfig& c) { return c.cast.fps; });
    settings.quality = ctx.state.current_config.with([](const AppConfig& c) { return jpeg_quality_for(c.cast.resolution); });
    settings.monitor = ctx.state.current_config.with([](const AppConfig& c) { return std::size_t{c.cast.monitor}; });
    settings.full_size = ctx.state.current_config.with([](const AppConfig& c) {
        return full_size_settings(c.cast.resolution, c.cast.quality, c.cast.bitrate, c.cast.fps);
    });

    frame_count_.store(0);
    frames_unchanged_.store(0);
    frames_too_large_.store(0);
    capture_problem_.reset();
    capture_problem_known_.store(false);
    Status started = sender_.start(ctx.steady_clock, [ctx, settings = std::move(settings)](std::stop_token stop) mutable {
        sender_loop(stop, ctx, std::move(settings));
    });
    return started;
}

CommandResult CastSession::start(AppContext& ctx, const std::vector<std::string>& device_ids) {
    std::vector<DeviceInfo> chosen;
    std::string names_text;
    std::vector<std::string> receivers;
    {
        std::lock_guard lock(lock_);
        if (sender_.started()) return fail("投屏已在进行中");
        if (device_ids.empty()) return fail("未选择接收端");

        std::vector<DeviceInfo> registry = ctx.state.devices.get();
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
            targets.push_back({d.ip, d.port, d.takes_split_frames});
        }
        names_text = join(names, ", ");
        DeviceInfo target{join(ids, ","), names_text, join(ips, ","), chosen.front().port, 0.0};
        std::string mode = chosen.size() == 1 ? "unicast" : "broadcast";
        receivers = addresses_of(targets);
        if (Status started = begin(ctx, std::move(target), std::move(mode), std::move(targets)); !started)
            return fail(started.error());
    }
    ctx.sessions.control.start(ctx, receivers);
    ctx.shell.emit(event::cast_started, names_text);
    log::info(log::target::cast, "Cast started to {} device(s)", chosen.size());
    return Json(nullptr);
}

CommandResult CastSession::start_manual(AppContext& ctx, const std::string& address, std::uint16_t port) {
    {
        std::lock_guard lock(lock_);
        if (sender_.started()) return fail("投屏已在进行中");
        DeviceInfo target{"manual-" + address, "手动 (" + address + ")", address, port, ctx.clock.seconds_since_epoch()};
        const bool split = ctx.state.current_config.with([](const AppConfig& c) { return c.cast.manual_split_frames; });
        if (Status started = begin(ctx, std::move(target), "manual", {{address, port, split}}); !started)
            return fail(started.error());
    }
    ctx.sessions.control.start(ctx, {address});
    ctx.shell.emit(event::cast_started, address);
    log::info(log::target::cast, "Cast started to manual target: {}:{}", address, port);
    return Json(nullptr);
}

CommandResult CastSession::stop(AppContext& ctx) {
    std::jthread sender;
    {
        std::lock_guard lock(lock_);
        if (!sender_.started()) return Json(nullptr);
        // Taken out under the lock but joined after it is released: the sender thread takes the
        // same lock in monitor_shown, and joining while holding it could deadlock.
        sender = sender_.take();
    }
    stop_and_join(std::move(sender));
    ctx.sessions.control.stop(ctx);  // the grant ends with the cast
    ctx.shell.emit(event::cast_stopped);
    log::info(log::target::cast, "Cast stopped");
    return Json(nullptr);
}

CommandResult CastSession::status(AppContext& ctx) const {
    bool active;
    std::string mode;
    std::optional<DeviceInfo> target;
    std::uint64_t frames, unchanged, too_large;
    std::optional<CaptureProblem> problem;
    {
        std::lock_guard lock(lock_);
        active = sender_.started();
        mode = cast_mode_;
        target = cast_target_;
        frames = frame_count_.load();
        unchanged = frames_unchanged_.load();
        too_large = frames_too_large_.load();
        problem = capture_problem_;
    }
    std::vector<DeviceInfo> devices = ctx.state.devices.get();

    Json status = Json::object();
    status["active"] = active;
    status["target_device"] = target ? to_json(*target) : Json(nullptr);
    status["mode"] = mode;
    status["frame_count"] = frames;
    Json receivers = Json::array();
    for (const auto& device : devices) receivers.push_back(to_json(device));
    status["receivers"] = std::move(receivers);
    // Beyond the record: the passes whose picture had not changed (nothing encoded), and
    // the pictures that no JPEG of one datagram could hold.
    status["frames_unchanged"] = unchanged;
    status["frames_too_large"] = too_large;
    // Why the running cast shows nothing, while it does: "capture_problem" names the kind
    // for the view's words, "capture_error" is the text of the log.
    status["capture_problem"] = problem ? Json(problem->kind) : Json(nullptr);
    status["capture_error"] = problem ? Json(problem->error) : Json(nullptr);
    return status;
}

// Returns a copy made under the lock, as the sender thread may replace the rectangle at any
// moment.
std::optional<platform::MonitorGeometry> CastSession::cast_monitor() const {
    std::lock_guard lock(lock_);
    return cast_monitor_;
}

void CastSession::capture_failed(platform::ScreenCapturer::Trouble trouble, const std::string& error) {
    using Trouble = platform::ScreenCapturer::Trouble;
    const char* kind = "failed";
    switch (trouble) {
        case Trouble::Refused: kind = "refused"; break;
        case Trouble::SessionEnded: kind = "ended"; break;
        case Trouble::NoService: kind = "no_service"; break;
        case Trouble::NoPicture: kind = "waiting"; break;
        case Trouble::Other: break;
    }
    std::lock_guard lock(lock_);
    capture_problem_ = CaptureProblem{kind, error};
    capture_problem_known_.store(true, std::memory_order_relaxed);
}

void CastSession::frame_sent() {
    frame_count_.fetch_add(1, std::memory_order_relaxed);
    if (capture_problem_known_.load(std::memory_order_relaxed)) {
        std::lock_guard lock(lock_);
        capture_problem_.reset();
        capture_problem_known_.store(false, std::memory_order_relaxed);
    }
}

void CastSession::monitor_shown(const platform::MonitorGeometry& monitor) {
    std::lock_guard lock(lock_);
    cast_monitor_ = monitor;
}

std::string describe_targets(const std::vector<CastTarget>& targets) {
    std::string out = "[";
    for (size_t i = 0; i < targets.size(); ++i) {
        if (i) out += ", ";
        out += "\"" + targets[i].address + ":" + std::to_string(targets[i].port) + "\"";
    }
    return out + "]";
}

std::chrono::nanoseconds frame_interval(std::uint32_t fps) {
    // Whole nanoseconds, rounded down: 60 fps gives 16,666,666. Replacing 0 also avoids a division
    // by zero.
    return std::chrono::nanoseconds(1'000'000'000LL / (fps == 0 ? 30 : fps));
}

// The handlers only forward to the session, which does its own locking and refusals, so they hold
// no state.
void add_cast_commands(CommandTable& table) {
    table.add<std::vector<std::string>>("start_cast", {"deviceIds"}, [](AppContext& ctx, std::vector<std::string> ids) {
        return ctx.sessions.cast.start(ctx, ids);
    });
    table.add<std::string, std::uint16_t>("start_cast_manual", {"ip", "port"},
                                          [](AppContext& ctx, std::string address, std::uint16_t port) {
                                              return ctx.sessions.cast.start_manual(ctx, address, port);
                                          });
    table.add("stop_cast", [](AppContext& ctx) { return ctx.sessions.cast.stop(ctx); });
    table.add("get_cast_status", [](AppContext& ctx) { return ctx.sessions.cast.status(ctx); });
}

// get_monitors: the monitors a cast can show, in enumeration order; "index" is the
// position in that order, so a monitor whose geometry cannot be read leaves a gap.
void add_monitor_commands(CommandTable& table) {
    table.add("get_monitors", [](AppContext& ctx) -> CommandResult {
        // Listing never asks the user anything: where only the desktop's own dialog can
        // choose the screen (a Wayland session), the list is empty.
        auto capturer = ctx.make_capturer ? ctx.make_capturer() : platform::make_screen_capturer({{}, false});
        std::vector<platform::MonitorHandle> handles = capturer->enumerate_monitors();
        Json monitors = Json::array();
        for (size_t index = 0; index < handles.size(); ++index) {
            auto geometry = capturer->monitor_geometry(handles[index]);
            if (!geometry) continue;
            const platform::MonitorGeometry& area = geometry.value();
            monitors.push_back(
                {{"index", index}, {"x", area.x}, {"y", area.y}, {"width", area.width}, {"height", area.height}});
        }
        return monitors;
    });
}

}  // namespace mirabeam
