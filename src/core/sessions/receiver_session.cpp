#include "core/sessions/receiver_session.h"

#include <optional>
#include <stop_token>

#include "core/app/events.h"
#include "core/sessions/discovery_wire.h"
#include "core/sessions/sessions.h"
#include "core/app/log.h"
#include "core/frames/media_datagram.h"
#include "core/app/uuid.h"
#include "platform/udp.h"

namespace mirabeam {
namespace {

// Upper bounds of one wait, as the two sockets' read time-outs.
constexpr auto kDiscoveryWait = std::chrono::milliseconds(500);

void answer_discovery(platform::UdpSocket& socket, const platform::Datagram& request, const std::string& receiver_id) {
    // Answer with the address the request came in on, so the sender reaches us on the
    // network it asked from; the route probe only when the system does not tell.
    std::string ip = request.local_address && *request.local_address != platform::kAnyAddress
                         ? platform::ipv4_to_string(*request.local_address)
                         : platform::probe_local_address();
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

void receiver_loop(std::stop_token stop, Shell& shell, AppState& state) {
    platform::set_current_thread_name("mirabeam-receiver");
    const std::string receiver_id = make_uuid_v4();

    auto discovery_bound = platform::UdpSocket::bind(platform::kAnyAddress, kDiscoveryPort);
    if (!discovery_bound) {
        log::warn(log::target::cast, "Receiver discovery bind failed: {}", discovery_bound.error());
        return;
    }
    platform::UdpSocket discovery = std::move(discovery_bound.value());
    (void)discovery.enable_broadcast();
    (void)discovery.enable_local_address_info();

    auto media_bound = platform::UdpSocket::bind(platform::kAnyAddress, kMediaPort);
    if (!media_bound) {
        log::warn(log::target::cast, "Receiver media bind failed: {}", media_bound.error());
        return;
    }
    platform::UdpSocket media = std::move(media_bound.value());
    (void)media.set_receive_buffer(4 * 1024 * 1024);  // room for bursts of full-size frames
    log::info(log::target::cast, "Receiver started: id={}, listening on port {}", receiver_id, kMediaPort);

    std::vector<std::uint8_t> buffer(kReceiveBufferSize, 0);
    platform::UdpSocket* sockets[] = {&discovery, &media};
    std::vector<bool> ready;
    std::optional<std::uint32_t> source;  // of the latest frame, as recorded in state

    // One thread serves both sockets: wait for either, then take everything waiting on
    // the ready ones, each datagram as soon as it is there.
    while (!stop.stop_requested()) {
        if (!platform::wait_readable(sockets, kDiscoveryWait, ready)) continue;
        if (ready[0]) {
            drain(discovery, buffer, stop, [&](const platform::Datagram& datagram) {
                if (is_discovery_request(std::span(buffer.data(), datagram.size)))
                    answer_discovery(discovery, datagram, receiver_id);
            });
        }
        if (ready[1]) {
            drain(media, buffer, stop, [&](const platform::Datagram& datagram) {
                auto frame = read_media_datagram(std::span(buffer.data(), datagram.size));
                if (!frame) return;
                if (source != datagram.from.address) {
                    source = datagram.from.address;
                    state.frame_source.set(platform::ipv4_to_string(*source));
                }
                log::info(log::target::cast, "Received frame #{}: {} bytes", frame->frame_number, frame->payload.size());
                shell.emit_bytes(event::receiver_frame, frame->payload);
            });
        }
    }
    log::info(log::target::cast, "Receiver thread stopped");
}

}  // namespace

CommandResult ReceiverSession::start(AppContext& ctx) {
    {
        std::lock_guard cast(ctx.state.cast_lock);
        if (ctx.state.receiver_running) return fail("接收端已在运行");
        Shell& shell = ctx.shell;
        AppState& state = ctx.state;
        state.frame_source.set("");
        Status started =
            receiver_.start([&shell, &state](std::stop_token stop) { receiver_loop(stop, shell, state); });
        if (!started) return fail(started.error());
        ctx.state.receiver_running = true;
    }
    ctx.shell.window(kReceiverWindow, WindowOp::Show);
    ctx.shell.window(kReceiverWindow, WindowOp::Focus);
    ctx.shell.emit(event::receiver_started);
    log::info(log::target::cast, "Receiver started");
    return Json(nullptr);
}

CommandResult ReceiverSession::stop(AppContext& ctx) {
    std::optional<std::jthread> receiver = receiver_.end(ctx.state.cast_lock, ctx.state.receiver_running);
    if (!receiver) return Json(nullptr);
    stop_and_join(std::move(*receiver));
    ctx.sessions.remote.end(ctx);  // the picture it drove by is gone
    ctx.shell.window(kReceiverWindow, WindowOp::Hide);
    ctx.shell.emit(event::receiver_stopped);
    log::info(log::target::cast, "Receiver stopped");
    return Json(nullptr);
}

CommandResult ReceiverSession::status(AppContext& ctx) const {
    std::lock_guard cast(ctx.state.cast_lock);
    return Json(ctx.state.receiver_running);
}

void add_receiver_commands(CommandTable& table) {
    table.add("start_receiver", [](AppContext& ctx) { return ctx.sessions.receiver.start(ctx); });
    table.add("stop_receiver", [](AppContext& ctx) { return ctx.sessions.receiver.stop(ctx); });
    table.add("get_receiver_status", [](AppContext& ctx) { return ctx.sessions.receiver.status(ctx); });
}

}  // namespace mirabeam
