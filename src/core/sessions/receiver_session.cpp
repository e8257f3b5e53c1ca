#include "core/sessions/receiver_session.h"

#include <optional>
#include <stop_token>
#include <unordered_map>

#include "core/app/events.h"
#include "core/sessions/discovery_wire.h"
#include "core/sessions/frame_log.h"
#include "core/sessions/watched_sender.h"
#include "core/sessions/sessions.h"
#include "core/log/log.h"
#include "core/frames/media_datagram.h"
#include "core/frames/split_frame_assembler.h"
#include "base/uuid.h"
#include "platform/network.h"
#include "platform/steady_clock.h"
#include "platform/thread_name.h"

namespace mirabeam {
namespace {

// Upper bounds of one wait, as the two sockets' read time-outs.
constexpr auto kDiscoveryWait = std::chrono::milliseconds(500);
// How often the senders of split frames hear what arrived of them.
constexpr auto kLossReportInterval = std::chrono::milliseconds(500);

std::uint64_t source_key(const platform::Endpoint& from) { return (std::uint64_t{from.address} << 16) | from.port; }
platform::Endpoint endpoint_of(std::uint64_t key) {
    return {static_cast<std::uint32_t>(key >> 16), static_cast<std::uint16_t>(key & 0xFFFF)};
}

// A request of 13 bytes draws an answer of about 140, so a forged source address could aim
// our answers at a third host. Each source address is answered at most kAnswersPerSource
// times in a window of a second (a sender asks about once a second); the table of sources
// is emptied with every window and holds at most kMaxSources, new sources beyond it going
// unanswered until the next window.
class DiscoveryRateLimit {
public:
    static constexpr int kAnswersPerSource = 4;
    static constexpr std::size_t kMaxSources = 4096;
    static constexpr auto kWindow = std::chrono::seconds(1);

    bool allow(std::uint32_t source, platform::SteadyClock::time_point now) {
        if (now - window_start_ >= kWindow) {
            answered_.clear();
            window_start_ = now;
        }
        auto it = answered_.find(source);
        if (it == answered_.end()) {
            if (answered_.size() >= kMaxSources) return refuse();
            it = answered_.emplace(source, 0).first;
        }
        if (it->second >= kAnswersPerSource) return refuse();
        ++it->second;
        return true;
    }
    std::uint64_t refused() const { return refused_; }

private:
    bool refuse() {
        ++refused_;
        return false;
    }

    platform::SteadyClock::time_point window_start_{};
    std::unordered_map<std::uint32_t, int> answered_;
    std::uint64_t refused_ = 0;
};

void answer_discovery(platform::Network& network, platform::UdpSocket& socket, const platform::Datagram& request,
                      const std::string& receiver_id) {
    // Name the address the answer leaves from (the route's source toward the asker):
    // senders take an answer only from the address it names. The address the request came
    // in on, then the route probe, only when the system cannot tell.
    std::optional<std::uint32_t> local = network.local_address_toward(request.from.address);
    if (!local && request.local_address && *request.local_address != platform::kAnyAddress)
        local = request.local_address;
    const std::string ip = local ? platform::ipv4_to_string(*local) : network.probe_local_address();
    (void)socket.send_to(build_discovery_response(receiver_id, ip), request.from);
    log::info(log::target::cast, "Responded to discovery from {}", request.from.to_string());
}

// Hands every datagram already waiting on the socket to handle, in arrival order.
template <typename Handle>
void drain(platform::UdpSocket& socket, std::vector<std::uint8_t>& buffer, const std::stop_token& stop, Handle handle) {
    while (!stop.stop_requested()) {
        auto got = socket.receive(buffer, std::chrono::milliseconds(0));
        if (!got || !got.value()) return;
        handle(*got.value());
    }
}

void receiver_loop(std::stop_token stop, Shell& shell, ReceiverSession& session, platform::SteadyClock& clock,
                   platform::Network& network) {
    platform::set_current_thread_name("mirabeam-receiver");
    const std::string receiver_id = make_uuid_v4();

    auto discovery_bound = network.open_udp(platform::kAnyAddress, kDiscoveryPort);
    if (!discovery_bound) {
        log::warn(log::target::cast, "Receiver discovery bind failed: {}", discovery_bound.error());
        return;
    }
    std::unique_ptr<platform::UdpSocket> discovery = std::move(discovery_bound.value());
    (void)discovery->enable_broadcast();
    (void)discovery->enable_local_address_info();

    auto media_bound = network.open_udp(platform::kAnyAddress, kMediaPort);
    if (!media_bound) {
        log::warn(log::target::cast, "Receiver media bind failed: {}", media_bound.error());
        return;
    }
    std::unique_ptr<platform::UdpSocket> media = std::move(media_bound.value());
    (void)media->set_receive_buffer(4 * 1024 * 1024);  // room for bursts of full-size frames
    log::info(log::target::cast, "Receiver started: id={}, listening on port {}", receiver_id, kMediaPort);

    std::vector<std::uint8_t> buffer(kReceiveBufferSize, 0);
    platform::Waitable* sockets[] = {discovery.get(), media.get()};
    std::vector<bool> ready;
    WatchedSender watched;  // reported to the session as the frame source
    FrameLog frame_log;
    DiscoveryRateLimit rate_limit;
    SplitFrameAssembler assembler;
    auto next_report = clock.now() + kLossReportInterval;
    const auto show = [&](const MediaFrame& frame, const platform::Endpoint& from) {
        const auto now = clock.now();
        if (watched.on_frame(from.address, now)) session.set_frame_source(platform::ipv4_to_string(*watched.current()));
        frame_log.frame(frame.frame_number, frame.payload.size(), now);
        session.frame_received();
        shell.emit_bytes(event::receiver_frame, frame.payload);
    };

    // One thread serves both sockets: wait for either, then take everything waiting on
    // the ready ones, each datagram as soon as it is there.
    while (!stop.stop_requested()) {
        frame_log.tick(clock.now());
        if (clock.now() >= next_report) {
            next_report = clock.now() + kLossReportInterval;
            for (const SourcedLossReport& report : assembler.take_loss_reports())
                (void)media->send_to(write_loss_report(report.report), endpoint_of(report.source));
            session.split_frames_counted(assembler.counters());
        }
        if (!network.wait_readable(sockets, kDiscoveryWait, ready)) continue;
        if (ready[0]) {
            drain(*discovery, buffer, stop, [&](const platform::Datagram& datagram) {
                if (is_discovery_request(std::span(buffer.data(), datagram.size)) &&
                    rate_limit.allow(datagram.from.address, clock.now()))
                    answer_discovery(network, *discovery, datagram, receiver_id);
            });
        }
        if (ready[1]) {
            drain(*media, buffer, stop, [&](const platform::Datagram& datagram) {
                const std::span received(buffer.data(), datagram.size);
                if (auto frame = read_media_datagram(received)) return show(*frame, datagram.from);
                if (auto frame = assembler.add(received, source_key(datagram.from))) {
                    show(*frame, datagram.from);
                    session.split_frames_counted(assembler.counters());
                }
            });
        }
    }
    frame_log.flush();
    session.split_frames_counted(assembler.counters());
    if (rate_limit.refused() > 0)
        log::info(log::target::cast, "{} discovery requests over the rate limit were not answered", rate_limit.refused());
    log::info(log::target::cast, "Receiver thread stopped");
}

}  // namespace

CommandResult ReceiverSession::start(AppContext& ctx) {
    {
        std::lock_guard lock(lock_);
        if (receiver_.started()) return fail("接收端已在运行");
        frame_source_.clear();
        counters_ = {};
        frames_received_.store(0);
        Shell& shell = ctx.shell;
        platform::SteadyClock& clock = ctx.steady_clock;
        platform::Network& network = ctx.network;
        Status started = receiver_.start(clock, [&shell, &clock, &network, this](std::stop_token stop) {
            receiver_loop(stop, shell, *this, clock, network);
        });
        if (!started) return fail(started.error());
    }
    ctx.shell.window(kReceiverWindow, WindowOp::Show);
    ctx.shell.window(kReceiverWindow, WindowOp::Focus);
    ctx.shell.emit(event::receiver_started);
    log::info(log::target::cast, "Receiver started");
    return Json(nullptr);
}

CommandResult ReceiverSession::stop(AppContext& ctx) {
    std::jthread receiver;
    {
        std::lock_guard lock(lock_);
        if (!receiver_.started()) return Json(nullptr);
        receiver = receiver_.take();
    }
    stop_and_join(std::move(receiver));
    ctx.sessions.remote.end(ctx);  // the picture it drove by is gone
    ctx.shell.window(kReceiverWindow, WindowOp::Hide);
    ctx.shell.emit(event::receiver_stopped);
    log::info(log::target::cast, "Receiver stopped");
    return Json(nullptr);
}

CommandResult ReceiverSession::status(AppContext&) const { return Json(receiver_running()); }

bool ReceiverSession::receiver_running() const {
    std::lock_guard lock(lock_);
    return receiver_.started();
}

std::string ReceiverSession::frame_source() const {
    std::lock_guard lock(lock_);
    return frame_source_;
}

void ReceiverSession::set_frame_source(std::string sender) {
    std::lock_guard lock(lock_);
    frame_source_ = std::move(sender);
}

void ReceiverSession::split_frames_counted(const AssemblyCounters& counters) {
    std::lock_guard lock(lock_);
    counters_ = counters;
}

Json ReceiverSession::stats() const {
    AssemblyCounters split;
    {
        std::lock_guard lock(lock_);
        split = counters_;
    }
    Json stats = Json::object();
    stats["frames_received"] = frames_received_.load();
    stats["frames_incomplete"] = split.frames_incomplete;
    stats["frames_rebuilt"] = split.frames_rebuilt;
    stats["datagrams_lost"] = split.datagrams_lost;
    return stats;
}

void add_receiver_commands(CommandTable& table) {
    table.add("start_receiver", [](AppContext& ctx) { return ctx.sessions.receiver.start(ctx); });
    table.add("stop_receiver", [](AppContext& ctx) { return ctx.sessions.receiver.stop(ctx); });
    table.add("get_receiver_status", [](AppContext& ctx) { return ctx.sessions.receiver.status(ctx); });
    table.add("get_receiver_stats", [](AppContext& ctx) -> CommandResult { return ctx.sessions.receiver.stats(); });
}

}  // namespace mirabeam
