#include "core/sessions/remote_control.h"

#include <algorithm>
#include <optional>

#include "core/app/events.h"
#include "core/log/log.h"
#include "base/record_lock.h"
#include "base/uuid.h"
#include "core/control/channel_wire.h"
#include "core/control/input_replay.h"
#include "core/sessions/sessions.h"
#include "platform/environment.h"
#include "platform/network.h"
#include "platform/thread_name.h"

namespace mirabeam {
namespace {

using TimePoint = platform::SteadyClock::time_point;

constexpr auto kConnectTime = std::chrono::milliseconds(3000);
// The longest a read blocks before the stop token and the deadline are looked at again, so a
// deadline can be overrun by about this much.
constexpr auto kReceiveWait = std::chrono::milliseconds(100);
// Once the request is sent: a ping to the sender this often, and the channel counts as
// gone when nothing has come from the sender for kSilence.
constexpr auto kHeartbeat = std::chrono::milliseconds(2000);
constexpr auto kSilence = std::chrono::milliseconds(6000);

enum class State { Idle, Connecting, Waiting, Granted };

const char* state_name(State state) {
    switch (state) {
        case State::Idle: return "idle";
        case State::Connecting: return "connecting";
        case State::Waiting: return "waiting";
        case State::Granted: return "granted";
    }
    return "idle";
}

}  // namespace

// Held by shared_ptr from both RemoteControl and the channel thread, so it lives as long as either
// needs it. The mutex guards every field.
struct RemoteControl::Shared {
    mutable RecordLock mutex;
    State state = State::Idle;
    std::string code;
    std::string reason;
    std::string address;  // of the sender asked, shown beside the code
    // Set while the channel is open.
    std::shared_ptr<platform::TcpStream> stream;
    std::optional<SecureChannel> channel;
    // Sealed frames not yet written, in sealing order; one thread writes them at a time
    // (sending), with no lock held.
    std::vector<std::uint8_t> outbox;
    // True while some thread is in the write loop of send_message; others then just queue their
    // frames.
    bool sending = false;

    // The caller holds the mutex. Empty strings are told as null.
    Json describe() const {
        Json out = Json::object();
        out["state"] = state_name(state);
        out["code"] = code.empty() ? Json(nullptr) : Json(code);
        out["reason"] = reason.empty() ? Json(nullptr) : Json(reason);
        out["address"] = address.empty() ? Json(nullptr) : Json(address);
        return out;
    }
};

namespace {

using ClientShared = RemoteControl::Shared;

// Changes the state and tells the views; no lock held on return.
void enter(Shell& shell, ClientShared& shared, State state, std::string_view reason = {}) {
    // Filled under the lock, so it matches the state just set, and emitted after the lock is
    // released.
    Json payload;
    {
        std::lock_guard lock(shared.mutex);
        shared.state = state;
        shared.reason = std::string(reason);
        // Both states are without a channel, so its parts go together and unsent frames are
        // dropped. The code is cleared by a new attempt, not by the end of the old one.
        if (state == State::Idle || state == State::Connecting) {
            if (state == State::Connecting) shared.code.clear();
            shared.channel.reset();
            shared.stream.reset();
            shared.outbox.clear();
        }
        payload = shared.describe();
    }
    shell.emit(event::remote_control, payload);
}

// Seals the message and writes what waits, unless another thread is writing: that one
// writes this frame too, after its own.
Status send_message(ClientShared& shared, const ChannelMessage& message) {
    // A reference of its own keeps the stream alive during an unlocked write, even if enter drops
    // the shared one meanwhile.
    std::shared_ptr<platform::TcpStream> stream;
    {
        std::lock_guard lock(shared.mutex);
        if (!shared.channel || !shared.stream) return fail("the control channel is closed");
        // Sealing and queueing happen under one hold of the lock; otherwise two threads could
        // queue their frames in another order than they sealed them.
        append_frame(shared.outbox, shared.channel->seal(to_text(message)));
        // Success here means queued, not written: if the write fails later, the writing thread
        // gets the error.
        if (shared.sending) return {};
        shared.sending = true;
        stream = shared.stream;
    }
    std::vector<std::uint8_t> bytes;
    while (true) {
        {
            std::lock_guard lock(shared.mutex);
            // The check and the clearing of the flag share one hold of the lock, so no frame is
            // left behind: one queued earlier is seen here, and one queued later finds sending
            // false and is written by its own thread.
            if (shared.outbox.empty()) {
                shared.sending = false;
                return {};
            }
            // From the second round on, bytes still holds the batch just sent, and the swap puts
            // that into the outbox; without the clear below it would be sent again.
            bytes.swap(shared.outbox);
            shared.outbox.clear();
        }
        if (Status sent = stream->send_all(bytes, kControlSendTimeout); !sent) {
            stream->shutdown();  // the channel thread sees it closed
            std::lock_guard lock(shared.mutex);
            shared.outbox.clear();
            shared.sending = false;
            return sent;
        }
    }
}

// Reads frames until one is whole. None: closed, broken, stopped or out of time.
class FrameSource {
public:
    FrameSource(platform::TcpStream& stream, platform::SteadyClock& clock, std::stop_token stop)
        : stream_(stream), clock_(clock), stop_(std::move(stop)) {}

    std::optional<std::vector<std::uint8_t>> next(std::optional<TimePoint> deadline) {
        timed_out_ = false;
        while (!stop_.stop_requested()) {
            auto frame = reader_.next();
            if (!frame) return std::nullopt;
            if (frame.value()) return std::move(*frame.value());
            if (deadline && clock_.now() >= *deadline) {
                timed_out_ = true;
                return std::nullopt;
            }
            auto got = stream_.receive(buffer_, kReceiveWait);
            if (!got || (got.value() && *got.value() == 0)) return std::nullopt;
            if (got.value()) reader_.feed(std::span(buffer_.data(), *got.value()));
        }
        return std::nullopt;
    }

    // Whether the last next() ended at its deadline rather than at the end of the stream.
    bool timed_out() const { return timed_out_; }

private:
    bool timed_out_ = false;
    platform::TcpStream& stream_;
    platform::SteadyClock& clock_;
    std::stop_token stop_;
    // Keeps the bytes read beyond the current frame for the next call, so one FrameSource must
    // serve a stream from the handshake to the end.
    FrameReader reader_;
    std::vector<std::uint8_t> buffer_ = std::vector<std::uint8_t>(2 * kMaxFrameBody);
};

// The handshake; the open channel, or none.
std::optional<SecureChannel> handshake(platform::TcpStream& stream, platform::SteadyClock& clock, FrameSource& frames,
                                       std::string& code) {
    auto deadline = clock.now() + kControlHandshakeTime;
    ClientHandshake client;
    std::vector<std::uint8_t> out;
    append_frame(out, client.hello());
    if (!stream.send_all(out, kControlSendTimeout)) return std::nullopt;

    auto key = frames.next(deadline);
    if (!key) return std::nullopt;
    auto reveal = client.on_server_key(*key);
    if (!reveal) return std::nullopt;
    out.clear();
    append_frame(out, reveal.value());
    if (!stream.send_all(out, kControlSendTimeout)) return std::nullopt;

    auto ready = frames.next(deadline);
    if (!ready) return std::nullopt;
    auto channel = client.on_server_ready(*ready);
    if (!channel) return std::nullopt;
    code = client.code();
    return std::move(channel.value());
}

void client_loop(std::stop_token stop, Shell& shell, platform::SteadyClock& clock, platform::Network& network,
                 std::shared_ptr<ClientShared> shared, std::string sender) {
    platform::set_current_thread_name("mirabeam-remote");
    auto ended = [&](std::string_view reason) {
        enter(shell, *shared, State::Idle, stop.stop_requested() ? end_reason::stopped : reason);
    };

    auto address = platform::parse_ipv4(sender);
    auto connected = address ? network.connect_tcp({*address, kControlPort}, kConnectTime)
                             : Result<std::unique_ptr<platform::TcpStream>>(fail("not an IPv4 address"));
    if (!connected) {
        log::warn(log::target::input, "Control channel to {} not opened: {}", sender, connected.error());
        return ended(end_reason::unreachable);
    }
    std::shared_ptr<platform::TcpStream> stream = std::move(connected.value());
    {
        std::lock_guard lock(shared->mutex);
        shared->stream = stream;
    }
    FrameSource frames(*stream, clock, stop);
    std::string code;
    std::optional<SecureChannel> channel = handshake(*stream, clock, frames, code);
    if (!channel) {
        log::warn(log::target::input, "Control handshake with {} failed", sender);
        return ended(end_reason::unreachable);
    }

    std::string session_id = make_uuid_v4();
    {
        std::lock_guard lock(shared->mutex);
        shared->channel.emplace(std::move(*channel));
        shared->code = code;
    }
    enter(shell, *shared, State::Waiting);
    log::info(log::target::input, "Control requested from {} for session {}", sender, session_id);
    if (!send_message(*shared, ChannelRequest{session_id, platform::host_name()})) return ended(end_reason::closed);

    std::string reason(end_reason::closed);
    auto heard = clock.now();
    auto next_ping = heard + kHeartbeat;
    while (true) {
        auto frame = frames.next(std::min(next_ping, heard + kSilence));
        if (!frame) {
            if (!frames.timed_out()) break;
            auto now = clock.now();
            if (now >= heard + kSilence) {
                log::warn(log::target::input, "Control channel with {} closed: nothing heard for {} ms", sender,
                          kSilence.count());
                break;
            }
            if (now >= next_ping) {
                next_ping = now + kHeartbeat;
                if (!send_message(*shared, ChannelPing{})) break;
            }
            continue;
        }
        heard = clock.now();
        Result<std::string> text = fail("closed");
        {
            std::lock_guard lock(shared->mutex);
            if (shared->channel) text = shared->channel->open(*frame);
        }
        if (!text) {
            log::warn(log::target::input, "Control channel with {} broken: {}", sender, text.error());
            break;
        }
        auto message = parse_channel_message(text.value());
        if (!message) continue;
        if (std::holds_alternative<ChannelGrant>(message.value())) {
            log::info(log::target::input, "Control granted by {}", sender);
            enter(shell, *shared, State::Granted);
        } else if (auto* denied = std::get_if<ChannelDeny>(&message.value())) {
            log::info(log::target::input, "Control ended by {}: {}", sender, denied->reason);
            reason = denied->reason;
            break;
        }
    }
    stream->shutdown();
    ended(reason);
}

}  // namespace

RemoteControl::RemoteControl() : shared_(std::make_shared<Shared>()) {}
RemoteControl::~RemoteControl() = default;

CommandResult RemoteControl::request(AppContext& ctx) {
    {
        std::lock_guard lock(shared_->mutex);
        if (shared_->state != State::Idle) return fail("反控请求已在进行中");
    }
    std::string sender = ctx.sessions.receiver.frame_source();
    if (!ctx.sessions.receiver.receiver_running() || sender.empty()) return fail("尚未收到投屏画面");

    // The previous channel's thread has ended (its state is idle); collect it.
    if (thread_.started()) stop_and_join(thread_.take());
    {
        std::lock_guard lock(shared_->mutex);
        shared_->address = sender;
    }
    enter(ctx.shell, *shared_, State::Connecting);
    Shell& shell = ctx.shell;
    platform::SteadyClock& clock = ctx.steady_clock;
    platform::Network& network = ctx.network;
    Status started = thread_.start(clock, [&shell, &clock, &network, shared = shared_, sender](std::stop_token stop) {
        client_loop(stop, shell, clock, network, shared, sender);
    });
    if (!started) {
        enter(ctx.shell, *shared_, State::Idle, end_reason::unreachable);
        return fail(started.error());
    }
    return Json(nullptr);
}

CommandResult RemoteControl::send(AppContext&, const RemoteInput& input) {
    {
        std::lock_guard lock(shared_->mutex);
        // The lock is released before sending. If the channel ends in between, send_message finds
        // it closed and returns the failure.
        if (shared_->state != State::Granted) return fail(kControlNotGranted);
    }
    // A send that fails has shut the channel; its thread reports the end to the views.
    if (Status sent = send_message(*shared_, ChannelMessage{input}); !sent) return fail(sent.error());
    return Json(nullptr);
}

void RemoteControl::end(AppContext&) {
    if (!thread_.started()) return;
    std::jthread thread = thread_.take();
    thread.request_stop();  // first, so the thread ends as stopped, not as closed
    std::shared_ptr<platform::TcpStream> stream;
    {
        // Copied under the lock, since the thread resets the shared pointer when it goes idle. It
        // is null while the connect is still running, and the join below then has to wait for
        // that.
        std::lock_guard lock(shared_->mutex);
        stream = shared_->stream;
    }
    if (stream) stream->shutdown();
    // Joined with the mutex free, because the thread needs it to enter Idle. The views have
    // therefore been told of the end before this returns.
    stop_and_join(std::move(thread));
}

Json RemoteControl::state() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->describe();
}

void add_remote_control_commands(CommandTable& table) {
    table.add("request_remote_control", [](AppContext& ctx) { return ctx.sessions.remote.request(ctx); });
    table.add<RemoteInput>("send_remote_input", {"event"},
                           [](AppContext& ctx, RemoteInput input) { return ctx.sessions.remote.send(ctx, input); });
    table.add("end_remote_control", [](AppContext& ctx) -> CommandResult {
        ctx.sessions.remote.end(ctx);
        return Json(nullptr);
    });
    table.add("get_remote_control", [](AppContext& ctx) -> CommandResult { return ctx.sessions.remote.state(); });
}

}  // namespace mirabeam
