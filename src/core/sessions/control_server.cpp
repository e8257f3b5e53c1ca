#include "core/sessions/control_server.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <utility>

#include "core/app/events.h"
#include "core/log/log.h"
#include "core/control/channel_messages.h"
#include "core/control/channel_wire.h"
#include "core/control/control_grant.h"
#include "core/control/input_replay.h"
#include "core/control/pointer_mapping.h"
#include "core/sessions/handshake_limiter.h"
#include "core/sessions/sessions.h"
#include "platform/network.h"
#include "platform/steady_clock.h"
#include "platform/thread_name.h"

namespace mirabeam {
namespace {

using TimePoint = platform::SteadyClock::time_point;

// Upper bound of one wait for sockets, and so of the time a stop waits for the thread.
constexpr auto kPollWait = std::chrono::milliseconds(100);
// After its last message a refused connection may still be read until the peer closes.
constexpr auto kClosingTime = std::chrono::milliseconds(2000);
// A receiver needs one connection; a few more cover one that is still closing. Beyond
// these, new connections are closed at once, so no peer can pile them up.
constexpr std::size_t kConnectionsPerHost = 4;
constexpr std::size_t kConnections = 32;
// Refusals and abandoned handshakes of one address are logged at most once per period.
constexpr auto kLogPeriod = std::chrono::seconds(60);

// The connection's own stages. Once its request is handed over, whether it waits for an
// answer or holds the grant is the grant machine's to say (Asked); a deny closes it.
enum class Stage { Hello, Reveal, Open, Asked, Closing };

struct Connection {
    ConnectionId id = 0;
    std::unique_ptr<platform::TcpStream> stream;
    std::string address;  // the peer's dotted IPv4
    std::uint32_t ip = 0;
    TimePoint deadline;  // of the handshake, of the request, or of a closing connection
    TimePoint last_heard;  // the last frame from the peer
    TimePoint next_ping;

    // Read and written by the server thread only.
    FrameReader reader;
    ServerHandshake handshake;

    // Under Shared::mutex.
    Stage stage = Stage::Hello;
    std::optional<SecureChannel> channel;
    std::string code;
    bool refusal_logged = false;
    std::vector<std::vector<std::uint8_t>> outbox;  // whole frames, in the order they were sealed
    // A thread is writing the outbox; frames queued meanwhile are written by that thread,
    // so they leave in their order and nobody writes under the lock.
    bool sending = false;
};

using ConnectionPtr = std::shared_ptr<Connection>;

}  // namespace

struct ControlServer::Shared {
    // The one lock of the grant and the connections.
    mutable RecordLock mutex;
    // What the deadlines are kept by: the clock of the application that started the channel.
    platform::SteadyClock* clock = &platform::system_steady_clock();
    ControlLimits limits;
    GrantMachine grant;
    std::vector<std::uint32_t> allowed;
    std::vector<ConnectionPtr> connections;
    ConnectionId next_id = 1;
    HandshakeLimiter limiter;
    // Of an address's next log line about abandoned handshakes, and about refused connections.
    std::map<std::uint32_t, TimePoint> quiet_until;
    std::map<std::uint32_t, TimePoint> refusal_quiet_until;
    // Told, with no lock held, after the remote session changed (watch_session).
    std::function<void()> session_watcher;
    // The watcher is told one thread at a time, so that the last call sees the latest
    // session: two threads' calls may race, and an earlier state must not land last.
    std::mutex watcher_turn;
};

namespace {

using Shared = ControlServer::Shared;

// What a step leaves to do once the lock is let go: connections with frames to write,
// and the grant's effects that are not messages, in order.
struct Aftermath {
    std::vector<ConnectionPtr> shut;  // gone: shut before anything is written
    std::vector<ConnectionPtr> flush;
    GrantEffects effects;
};

void send_frames(Shared& shared, Connection& c) {
    {
        std::lock_guard lock(shared.mutex);
        if (c.sending) return;
        c.sending = true;
    }
    std::vector<std::uint8_t> bytes;
    while (true) {
        {
            std::lock_guard lock(shared.mutex);
            if (c.outbox.empty()) {
                c.sending = false;
                return;
            }
            bytes.clear();
            for (const auto& frame : c.outbox) bytes.insert(bytes.end(), frame.begin(), frame.end());
            c.outbox.clear();
        }
        if (Status sent = c.stream->send_all(bytes, kControlSendTimeout); !sent) {
            log::warn(log::target::input, "Control channel to {} failed: {}", c.address, sent.error());
            c.stream->shutdown();  // the server thread sees it closed and lets it go
            std::lock_guard lock(shared.mutex);
            c.outbox.clear();
            c.sending = false;
            return;
        }
    }
}

// Under the lock: queues a frame body, sealed when the channel is open.
void queue(Connection& c, std::span<const std::uint8_t> body) {
    std::vector<std::uint8_t> frame;
    append_frame(frame, body);
    c.outbox.push_back(std::move(frame));
}

void queue_message(Connection& c, const ChannelMessage& message) {
    if (c.channel) queue(c, c.channel->seal(to_text(message)));
}

ConnectionPtr find(const Shared& shared, ConnectionId id) {
    auto found = std::find_if(shared.connections.begin(), shared.connections.end(),
                              [id](const ConnectionPtr& c) { return c->id == id; });
    return found == shared.connections.end() ? nullptr : *found;
}

// Under the lock: the grant's messages are sealed into their connections' outboxes in the
// order it decided them (a connection's secret stream must seal in sending order), and its
// log lines written; the rest waits for the lock to be let go.
void take(Shared& shared, GrantEffects effects, Aftermath& after) {
    for (auto& effect : effects) {
        if (auto* send = std::get_if<grant_effect::Send>(&effect)) {
            if (ConnectionPtr c = find(shared, send->connection)) {
                queue_message(*c, send->message);
                after.flush.push_back(std::move(c));
            }
        } else if (auto* close = std::get_if<grant_effect::Close>(&effect)) {
            // The peer closes on reading the last message; until then it may still be read.
            if (ConnectionPtr c = find(shared, close->connection)) {
                c->stage = Stage::Closing;
                c->deadline = shared.clock->now() + kClosingTime;
            }
        } else if (auto* line = std::get_if<grant_effect::Log>(&effect)) {
            log::write(line->level, log::target::input, line->text);
        } else {
            after.effects.push_back(std::move(effect));
        }
    }
}

void run(AppContext& ctx, Shared& shared, Aftermath& after);

// Replays granted input with no lock held, then tells the grant, which keeps count of what
// the peer holds down so that the end of the grant can let go of it.
void apply_input(AppContext& ctx, Shared& shared, ConnectionId id, const RemoteInput& input) {
    DesktopPoint at;
    if (!std::holds_alternative<KeyPress>(input.action) && !std::holds_alternative<KeyRelease>(input.action)) {
        std::optional<platform::MonitorGeometry> monitor = ctx.sessions.cast.cast_monitor();
        if (!monitor) return;  // no frame was shown yet
        double x = 0, y = 0;
        std::visit(
            [&](const auto& a) {
                if constexpr (requires { a.x; }) {
                    x = a.x;
                    y = a.y;
                }
            },
            input.action);
        auto mapped = frame_to_desktop(x, y, input.frame, *monitor);
        if (!mapped) return;
        at = *mapped;
    }
    replay_remote_action(ctx, input.action, at);
    Aftermath after;
    {
        std::lock_guard lock(shared.mutex);
        take(shared, shared.grant.injected(id, input.action), after);
    }
    run(ctx, shared, after);
}

// With no lock held: connections gone are shut, presses let go of, frames written, then
// the rest in order.
void run(AppContext& ctx, Shared& shared, Aftermath& after) {
    for (const auto& c : after.shut) c->stream->shutdown();
    for (const auto& effect : after.effects) {
        if (const auto* release = std::get_if<grant_effect::Release>(&effect)) release_remote_press(ctx, release->press);
    }
    for (const auto& c : after.flush) send_frames(shared, *c);
    bool session_changed = false;
    for (auto& effect : after.effects) {
        if (auto* emit = std::get_if<grant_effect::Emit>(&effect)) {
            ctx.shell.emit(emit->event, emit->payload);
            session_changed = session_changed || emit->event.name == event::control_session.name;
        } else if (auto* inject = std::get_if<grant_effect::InjectRemote>(&effect)) {
            apply_input(ctx, shared, inject->connection, inject->input);
        } else if (auto* local = std::get_if<grant_effect::InjectLocal>(&effect)) {
            replay_local_action(ctx, local->message);
        } else if (auto* refused = std::get_if<grant_effect::RefuseInput>(&effect)) {
            ConnectionPtr c;
            {
                std::lock_guard lock(shared.mutex);
                c = find(shared, refused->connection);
                if (c && std::exchange(c->refusal_logged, true)) c = nullptr;
            }
            if (c)
                log::warn(log::target::input, "Control input from {} refused: control is not granted to it",
                          c->address);
        }
    }
    after = {};
    if (session_changed) {
        std::function<void()> watcher;
        {
            std::lock_guard lock(shared.mutex);
            watcher = shared.session_watcher;
        }
        if (watcher) {
            std::lock_guard turn(shared.watcher_turn);
            watcher();
        }
    }
}

// Under the lock: whether this address's next log line of the kind is due; at most one a
// period, so a peer that hammers cannot fill the log.
bool log_due(std::map<std::uint32_t, TimePoint>& quiet_until, std::uint32_t key,
             TimePoint now) {
    auto& until = quiet_until[key];
    if (now < until) return false;
    until = now + kLogPeriod;
    return true;
}

// Under the lock: a connection saw this machine's key and ends without a request the user
// sees: one guess at the code, counted against its address and everyone.
void count_abandoned(Shared& shared, const Connection& c) {
    auto now = shared.clock->now();
    HandshakeLimiter::Outcome outcome = shared.limiter.abandoned(c.ip, now);
    if (outcome.address_wait) {
        log::warn(log::target::input, "Control handshake from {} abandoned {} times in a minute; refused for {} s",
                  c.address, outcome.in_window, outcome.address_wait->count());
        shared.quiet_until[c.ip] = now + kLogPeriod;
    } else if (log_due(shared.quiet_until, c.ip, now)) {
        log::warn(log::target::input, "Control handshake from {} abandoned", c.address);
    }
    if (outcome.global_wait)
        log::warn(log::target::input, "Control handshakes abandoned too often; every address refused for {} s",
                  outcome.global_wait->count());
}

// Under the lock: a connection refused because its address (or everyone) waits after too
// many abandoned handshakes; logged once a period per address.
void log_refused_for_abandoning(Shared& shared, std::uint32_t ip, const std::string& address,
                                TimePoint now) {
    if (log_due(shared.refusal_quiet_until, ip, now))
        log::warn(log::target::input, "Control connection from {} refused: too many abandoned handshakes", address);
}

bool shows_key(const Connection& c) { return c.stage == Stage::Reveal || c.stage == Stage::Open; }

// Under the lock: a connection goes away (closed by the peer, broken, or out of time).
void drop(Shared& shared, ConnectionPtr c, Aftermath& after) {
    if (shows_key(*c)) count_abandoned(shared, *c);
    // Told while the connection is still listed, so the grant's last word is queued to it.
    take(shared, shared.grant.closed(c->id, shared.clock->now()), after);
    std::erase(shared.connections, c);
    c->stage = Stage::Closing;
    after.shut.push_back(std::move(c));
}

void on_request(Shared& shared, const ConnectionPtr& c, ChannelRequest request, Aftermath& after) {
    auto now = shared.clock->now();
    take(shared, shared.grant.request({c->id, c->ip, c->address, c->code, std::move(request)}, now), after);
    if (shared.grant.holds(c->id)) {
        c->stage = Stage::Asked;
        c->next_ping = now + shared.limits.heartbeat;
    } else {
        // A request that nobody sees is a free guess at the code, so it counts as an
        // abandoned handshake.
        count_abandoned(shared, *c);
    }
}

// One frame of a connection, on the server thread, under the lock.
void on_frame(Shared& shared, const ConnectionPtr& c, std::span<const std::uint8_t> body, Aftermath& after) {
    switch (c->stage) {
        case Stage::Hello: {
            auto now = shared.clock->now();
            std::size_t in_flight = 0, in_flight_from = 0;
            for (const auto& other : shared.connections) {
                if (!shows_key(*other)) continue;
                ++in_flight;
                if (other->ip == c->ip) ++in_flight_from;
            }
            if (!shared.limiter.may_start(c->ip, in_flight_from, in_flight, now)) {
                // Closed before the key is shown: no guess.
                log_refused_for_abandoning(shared, c->ip, c->address, now);
                drop(shared, c, after);
                return;
            }
            auto reply = c->handshake.on_hello(body);
            if (!reply) break;
            queue(*c, reply.value());
            c->stage = Stage::Reveal;
            after.flush.push_back(c);
            return;
        }
        case Stage::Reveal: {
            auto established = c->handshake.on_reveal(body);
            if (!established) {
                log::warn(log::target::input, "Control handshake with {} failed: {}", c->address, established.error());
                drop(shared, c, after);
                return;
            }
            queue(*c, established.value().ready);
            c->channel.emplace(std::move(established.value().channel));
            c->code = c->handshake.code();
            c->stage = Stage::Open;
            c->deadline = shared.clock->now() + shared.limits.request_time;
            after.flush.push_back(c);
            log::info(log::target::input, "Control channel open with {}", c->address);
            return;
        }
        case Stage::Closing:
            return;  // read and let go
        case Stage::Open:
        case Stage::Asked: {
            auto text = c->channel->open(body);
            if (!text) {
                log::warn(log::target::input, "Control channel with {} broken: {}", c->address, text.error());
                drop(shared, c, after);
                return;
            }
            auto message = parse_channel_message(text.value());
            if (!message) {
                log::debug(log::target::input, "Control message from {} ignored: {}", c->address, message.error());
                return;
            }
            if (std::holds_alternative<ChannelPing>(message.value())) return;
            if (auto* request = std::get_if<ChannelRequest>(&message.value())) {
                if (c->stage == Stage::Open) on_request(shared, c, std::move(*request), after);
                return;
            }
            if (auto* input = std::get_if<RemoteInput>(&message.value())) take(shared, shared.grant.input(c->id, *input), after);
            return;
        }
    }
    log::warn(log::target::input, "Control handshake with {} failed", c->address);
    drop(shared, c, after);
}

void read_from(AppContext& ctx, Shared& shared, const ConnectionPtr& c, std::vector<std::uint8_t>& buffer) {
    auto got = c->stream->receive(buffer, std::chrono::milliseconds(0));
    Aftermath after;
    if (!got || (got.value() && *got.value() == 0)) {
        std::lock_guard lock(shared.mutex);
        drop(shared, c, after);
    } else if (got.value()) {
        {
            std::lock_guard lock(shared.mutex);
            c->last_heard = shared.clock->now();
        }
        c->reader.feed(std::span(buffer.data(), *got.value()));
        while (true) {
            auto frame = c->reader.next();
            if (!frame) {
                log::warn(log::target::input, "Control channel with {} broken: {}", c->address, frame.error());
                std::lock_guard lock(shared.mutex);
                drop(shared, c, after);
                break;
            }
            if (!frame.value()) break;
            {
                std::lock_guard lock(shared.mutex);
                on_frame(shared, c, *frame.value(), after);
            }
            // Each frame's effects, input included, before the next frame.
            run(ctx, shared, after);
        }
    }
    run(ctx, shared, after);
}

void accept_from(Shared& shared, platform::TcpListener& listener) {
    while (true) {
        auto accepted = listener.accept(std::chrono::milliseconds(0));
        if (!accepted || !accepted.value()) return;
        std::unique_ptr<platform::TcpStream> stream = std::move(*accepted.value());
        platform::Endpoint peer = stream->peer_endpoint();
        std::string address = platform::ipv4_to_string(peer.address);
        std::lock_guard lock(shared.mutex);
        if (std::find(shared.allowed.begin(), shared.allowed.end(), peer.address) == shared.allowed.end()) {
            log::warn(log::target::input, "Control connection from {} refused: not a receiver of this cast", address);
            continue;  // closed as it goes out of scope
        }
        if (auto now = shared.clock->now(); shared.limiter.waiting_until(peer.address, now)) {
            log_refused_for_abandoning(shared, peer.address, address, now);
            continue;
        }
        auto from_host = std::count_if(shared.connections.begin(), shared.connections.end(),
                                       [&](const ConnectionPtr& c) { return c->ip == peer.address; });
        if (static_cast<std::size_t>(from_host) >= kConnectionsPerHost || shared.connections.size() >= kConnections) {
            log::debug(log::target::input, "Control connection from {} closed: too many open", address);
            continue;
        }
        auto c = std::make_shared<Connection>();
        c->id = shared.next_id++;
        c->stream = std::move(stream);
        c->address = std::move(address);
        c->ip = peer.address;
        c->deadline = shared.clock->now() + shared.limits.handshake_time;
        c->last_heard = shared.clock->now();
        shared.connections.push_back(std::move(c));
    }
}

void check_deadlines(Shared& shared, Aftermath& after) {
    std::lock_guard lock(shared.mutex);
    auto now = shared.clock->now();
    take(shared, shared.grant.tick(now), after);
    std::vector<ConnectionPtr> expired;
    for (const auto& c : shared.connections) {
        bool handshaking = c->stage == Stage::Hello || c->stage == Stage::Reveal;
        bool live = c->stage == Stage::Asked;
        if ((handshaking || c->stage == Stage::Closing) && now >= c->deadline) {
            expired.push_back(c);
        } else if (c->stage == Stage::Open && now >= c->deadline) {
            log::warn(log::target::input, "Control connection from {} closed: no request within {} ms", c->address,
                      shared.limits.request_time.count());
            expired.push_back(c);
        } else if (live && now >= c->last_heard + shared.limits.silence) {
            log::warn(log::target::input, "Control connection from {} closed: nothing heard for {} ms", c->address,
                      shared.limits.silence.count());
            expired.push_back(c);
        } else if (live && now >= c->next_ping) {
            queue_message(*c, ChannelPing{});
            c->next_ping = now + shared.limits.heartbeat;
            after.flush.push_back(c);
        }
    }
    for (const auto& c : expired) drop(shared, c, after);
}

void serve(std::stop_token stop, AppContext ctx, std::shared_ptr<Shared> shared, std::vector<std::string> receivers) {
    platform::set_current_thread_name("mirabeam-control");
    std::vector<std::uint32_t> allowed;
    for (const auto& receiver : receivers) {
        if (auto address = ctx.network.resolve_ipv4(receiver)) allowed.push_back(address.value());
    }
    {
        std::lock_guard lock(shared->mutex);
        shared->allowed = std::move(allowed);
    }
    auto listening = ctx.network.listen_tcp(platform::kAnyAddress, kControlPort);
    if (!listening) {
        log::warn(log::target::input, "Control channel not available on port {}: {}", kControlPort, listening.error());
        return;
    }
    std::unique_ptr<platform::TcpListener> listener = std::move(listening.value());
    log::info(log::target::input, "Control channel listening on port {}", kControlPort);

    std::vector<std::uint8_t> buffer(2 * kMaxFrameBody);
    std::vector<platform::Waitable*> handles;
    std::vector<ConnectionPtr> watched;
    std::vector<bool> ready;
    while (!stop.stop_requested()) {
        {
            std::lock_guard lock(shared->mutex);
            watched = shared->connections;
        }
        handles.assign(1, listener.get());
        for (const auto& c : watched) handles.push_back(c->stream.get());
        if (ctx.network.wait_readable(handles, kPollWait, ready)) {
            if (ready[0]) accept_from(*shared, *listener);
            for (std::size_t i = 0; i < watched.size(); ++i) {
                if (ready[i + 1]) read_from(ctx, *shared, watched[i], buffer);
            }
        }
        Aftermath after;
        check_deadlines(*shared, after);
        run(ctx, *shared, after);
    }
}

}  // namespace

ControlServer::ControlServer() : shared_(std::make_shared<Shared>()) {}
ControlServer::~ControlServer() = default;

void ControlServer::start(AppContext& ctx, const std::vector<std::string>& receiver_addresses) {
    if (thread_.started()) return;
    {
        std::lock_guard lock(shared_->mutex);
        shared_->clock = &ctx.steady_clock;
    }
    (void)thread_.start(ctx.steady_clock, [ctx, shared = shared_, receivers = receiver_addresses](std::stop_token stop) {
        serve(stop, ctx, shared, receivers);
    });
}

void ControlServer::stop(AppContext& ctx) {
    if (!thread_.started()) return;
    stop_and_join(thread_.take());
    Aftermath after;
    std::vector<ConnectionPtr> closing;
    {
        std::lock_guard lock(shared_->mutex);
        take(*shared_, shared_->grant.cast_stopped(), after);
        closing.swap(shared_->connections);
        shared_->allowed.clear();
    }
    run(ctx, *shared_, after);
    for (auto& c : closing) c->stream->shutdown();
}

CommandResult ControlServer::local_message(AppContext& ctx, const ControlMessage& message) {
    Aftermath after;
    {
        std::lock_guard lock(shared_->mutex);
        std::optional<GrantEffects> effects = shared_->grant.local_message(message);
        if (!effects) return fail(kControlNotGranted);
        take(*shared_, std::move(*effects), after);
    }
    run(ctx, *shared_, after);
    return Json(nullptr);
}

void ControlServer::answer(AppContext& ctx, const std::string& session_id, bool accepted) {
    Aftermath after;
    {
        std::lock_guard lock(shared_->mutex);
        take(*shared_, shared_->grant.answer(session_id, accepted, ctx.steady_clock.now()), after);
    }
    run(ctx, *shared_, after);
}

void ControlServer::end_remote(AppContext& ctx) {
    Aftermath after;
    {
        std::lock_guard lock(shared_->mutex);
        take(*shared_, shared_->grant.user_stop(ctx.steady_clock.now()), after);
    }
    run(ctx, *shared_, after);
}

Json ControlServer::session() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->grant.session();
}

std::string ControlServer::current_session() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->grant.current_session();
}

bool ControlServer::control_granted() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->grant.control_granted();
}

void ControlServer::watch_session(std::function<void()> changed) {
    std::lock_guard lock(shared_->mutex);
    shared_->session_watcher = std::move(changed);
}

void ControlServer::set_limits(const ControlLimits& limits) {
    std::lock_guard lock(shared_->mutex);
    shared_->limits = limits;
    shared_->grant.set_limits({limits.answer_time, limits.refusal_pause, limits.requests_per_minute});
    shared_->limiter = HandshakeLimiter(limits.handshakes);
}

namespace {

// The local user's answer: the control state changes, and a waiting request hears it.
void add_answer_command(CommandTable& table, const char* name, bool accepted) {
    table.add<std::string>(name, {"sessionId"}, [name, accepted](AppContext& ctx, std::string id) -> CommandResult {
        if (id.size() > kMaxSessionIdBytes)
            return fail(invalid_arg(name, "sessionId",
                                    "`sessionId` longer than " + std::to_string(kMaxSessionIdBytes) + " bytes"));
        ctx.sessions.control.answer(ctx, id, accepted);
        return Json(nullptr);
    });
}

}  // namespace

void add_control_server_commands(CommandTable& table) {
    table.add<ControlMessage>("send_input_event", {"event"}, [](AppContext& ctx, ControlMessage message) {
        return ctx.sessions.control.local_message(ctx, message);
    });
    add_answer_command(table, "accept_control", true);
    add_answer_command(table, "reject_control", false);
    table.add("get_control_session", [](AppContext& ctx) -> CommandResult { return ctx.sessions.control.session(); });
    table.add("stop_remote_control", [](AppContext& ctx) -> CommandResult {
        ctx.sessions.control.end_remote(ctx);
        return Json(nullptr);
    });
}

}  // namespace mirabeam
