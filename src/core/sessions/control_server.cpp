#include "core/sessions/control_server.h"

#include <algorithm>
#include <deque>
#include <map>
#include <mutex>

#include "core/app/events.h"
#include "core/app/log.h"
#include "core/control/channel_messages.h"
#include "core/control/channel_wire.h"
#include "core/control/input.h"
#include "core/control/pointer_mapping.h"
#include "core/sessions/handshake_limiter.h"
#include "core/sessions/sessions.h"
#include "platform/network.h"
#include "platform/thread_name.h"

namespace mirabeam {
namespace {

using SteadyClock = std::chrono::steady_clock;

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

enum class Stage { Hello, Reveal, Open, Pending, Granted, Closing };

struct Connection {
    std::unique_ptr<platform::TcpStream> stream;
    std::string address;  // the peer's dotted IPv4
    std::uint32_t ip = 0;
    SteadyClock::time_point deadline;  // of the handshake, of the request, or of a closing connection
    SteadyClock::time_point last_heard;  // the last frame from the peer
    SteadyClock::time_point next_ping;

    // Read and written by the server thread only.
    FrameReader reader;
    ServerHandshake handshake;
    bool refusal_logged = false;

    // Under Shared::mutex.
    Stage stage = Stage::Hello;
    std::optional<SecureChannel> channel;
    std::string code;
    std::string session_id;
    std::string name;
    // Keys and buttons the peer pressed and has not let go, oldest first.
    std::vector<RemoteAction> held;
    std::vector<std::vector<std::uint8_t>> outbox;  // whole frames, in the order they were sealed

    // Held while the outbox is sent, so frames leave in their order.
    std::mutex send_mutex;
};

using ConnectionPtr = std::shared_ptr<Connection>;

Json describe(const Connection& c) {
    Json out = Json::object();
    out["session_id"] = c.session_id;
    out["name"] = c.name;
    out["address"] = c.address;
    out["code"] = c.code;
    out["state"] = c.stage == Stage::Granted ? "granted" : "pending";
    return out;
}

}  // namespace

struct ControlServer::Shared {
    mutable std::mutex mutex;
    ControlLimits limits;
    std::vector<std::uint32_t> allowed;
    std::vector<ConnectionPtr> connections;
    ConnectionPtr pending;
    SteadyClock::time_point pending_deadline;
    ConnectionPtr granted;
    std::map<std::uint32_t, SteadyClock::time_point> refused_at;
    std::map<std::uint32_t, std::deque<SteadyClock::time_point>> shown_requests;  // inside the last minute
    HandshakeLimiter limiter;
    // Of an address's next log line about abandoned handshakes, and about refused connections.
    std::map<std::uint32_t, SteadyClock::time_point> quiet_until;
    std::map<std::uint32_t, SteadyClock::time_point> refusal_quiet_until;
};

namespace {

using Shared = ControlServer::Shared;

// What a step decided under the lock and does after it: send, emit, apply.
struct Effects {
    std::vector<ConnectionPtr> flush;
    std::vector<RemoteAction> release;  // presses to let go of, in this order
    std::vector<std::pair<EventSpec, Json>> events;
    std::optional<std::string> request;  // a new request, applied as a control request
    bool withdraw_grant = false;         // the grant flag goes back to false

    void run(AppContext& ctx, Shared& shared);
};

void send_frames(Shared& shared, Connection& c) {
    std::lock_guard send(c.send_mutex);
    std::vector<std::vector<std::uint8_t>> frames;
    {
        std::lock_guard lock(shared.mutex);
        frames.swap(c.outbox);
    }
    std::vector<std::uint8_t> bytes;
    for (const auto& frame : frames) bytes.insert(bytes.end(), frame.begin(), frame.end());
    if (bytes.empty()) return;
    if (Status sent = c.stream->send_all(bytes, kControlSendTimeout); !sent) {
        log::warn(log::target::input, "Control channel to {} failed: {}", c.address, sent.error());
        c.stream->shutdown();  // the server thread sees it closed and lets it go
    }
}

void Effects::run(AppContext& ctx, Shared& shared) {
    for (const auto& press : release) release_remote_press(ctx, press);
    for (auto& c : flush) send_frames(shared, *c);
    if (withdraw_grant) ctx.input.control_granted.store(false);
    for (auto& [spec, payload] : events) ctx.shell.emit(spec, payload);
    if (request) (void)apply_control_message(ctx, ControlRequest{*request});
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

// Under the lock: the last message of a connection; the peer closes on reading it.
// Takes the connection by value: callers may name shared.pending or shared.granted, which
// this clears.
void deny(Shared& shared, ConnectionPtr c, std::string_view reason, Effects& effects) {
    queue_message(*c, ChannelDeny{c->session_id, std::string(reason)});
    c->stage = Stage::Closing;
    c->deadline = SteadyClock::now() + kClosingTime;
    if (shared.pending == c) shared.pending = nullptr;
    if (shared.granted == c) shared.granted = nullptr;
    effects.flush.push_back(c);
}

void refuse_pending(Shared& shared, std::string_view reason, Effects& effects) {
    ConnectionPtr c = shared.pending;
    shared.refused_at[c->ip] = SteadyClock::now();
    deny(shared, c, reason, effects);
    effects.events.emplace_back(event::control_session, nullptr);
}

// Under the lock: the grant ends. The grant flag goes back and the views hear of it,
// unless the caller's command already did both.
void end_grant(Shared& shared, std::string_view why, Effects& effects, bool announce) {
    ConnectionPtr c = shared.granted;
    log::info(log::target::input, "Control ended for session {}: {}", c->session_id, why);
    // The last press first, as a user's hand would let go.
    effects.release.insert(effects.release.end(), c->held.rbegin(), c->held.rend());
    c->held.clear();
    deny(shared, c, deny_reason::ended, effects);
    if (announce) {
        effects.withdraw_grant = true;
        effects.events.emplace_back(event::control_denied, c->session_id);
    }
    effects.events.emplace_back(event::control_session, nullptr);
}

// Under the lock: whether this address's next log line of the kind is due; at most one a
// period, so a peer that hammers cannot fill the log.
bool log_due(std::map<std::uint32_t, SteadyClock::time_point>& quiet_until, std::uint32_t key,
             SteadyClock::time_point now) {
    auto& until = quiet_until[key];
    if (now < until) return false;
    until = now + kLogPeriod;
    return true;
}

// Under the lock: a connection saw this machine's key and ends without a request the user
// sees: one guess at the code, counted against its address and everyone.
void count_abandoned(Shared& shared, const Connection& c) {
    auto now = SteadyClock::now();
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
                                SteadyClock::time_point now) {
    if (log_due(shared.refusal_quiet_until, ip, now))
        log::warn(log::target::input, "Control connection from {} refused: too many abandoned handshakes", address);
}

bool shows_key(const Connection& c) { return c.stage == Stage::Reveal || c.stage == Stage::Open; }

// Under the lock: a connection goes away (closed by the peer, broken, or out of time).
void drop(Shared& shared, ConnectionPtr c, Effects& effects) {
    std::erase(shared.connections, c);
    if (shows_key(*c)) count_abandoned(shared, *c);
    if (shared.granted == c) {
        end_grant(shared, "the connection closed", effects, true);
    } else if (shared.pending == c) {
        log::info(log::target::input, "Control request withdrawn for session {}", c->session_id);
        // A withdrawal counts as a refusal: asking and withdrawing at once must not raise
        // dialog after dialog.
        shared.refused_at[c->ip] = SteadyClock::now();
        shared.pending = nullptr;
        effects.events.emplace_back(event::control_session, nullptr);
    }
    c->stage = Stage::Closing;
    c->stream->shutdown();
}

void on_request(Shared& shared, const ConnectionPtr& c, ChannelRequest request, Effects& effects) {
    auto now = SteadyClock::now();
    c->session_id = std::move(request.session_id);
    c->name = std::move(request.name);
    // A request that nobody sees is a free guess at the code, so it counts as an
    // abandoned handshake.
    auto refuse = [&](std::string_view reason) {
        count_abandoned(shared, *c);
        deny(shared, c, reason, effects);
    };
    if (auto refused = shared.refused_at.find(c->ip);
        refused != shared.refused_at.end() && now < refused->second + shared.limits.refusal_pause) {
        log::info(log::target::input, "Control request from {} refused: asked again too soon", c->address);
        return refuse(deny_reason::wait);
    }
    auto& shown = shared.shown_requests[c->ip];
    while (!shown.empty() && shown.front() + std::chrono::minutes(1) <= now) shown.pop_front();
    if (shown.size() >= shared.limits.requests_per_minute) {
        log::info(log::target::input, "Control request from {} refused: {} requests in a minute", c->address,
                  shown.size());
        return refuse(deny_reason::wait);
    }
    if (shared.pending || shared.granted) {
        log::info(log::target::input, "Control request from {} refused: another request is open", c->address);
        return refuse(deny_reason::busy);
    }
    shown.push_back(now);
    std::erase_if(shared.shown_requests, [&](const auto& entry) {
        return entry.second.empty() || entry.second.back() + std::chrono::minutes(1) <= now;
    });
    c->stage = Stage::Pending;
    c->next_ping = now + shared.limits.heartbeat;
    shared.pending = c;
    shared.pending_deadline = now + shared.limits.answer_time;
    log::info(log::target::input, "Control request from {} at {}", c->name, c->address);
    effects.events.emplace_back(event::control_session, describe(*c));
    effects.request = c->session_id;
}

// One frame of a connection, on the server thread. Input to apply is handed back.
std::optional<RemoteInput> on_frame(Shared& shared, const ConnectionPtr& c, std::span<const std::uint8_t> body,
                                    Effects& effects) {
    std::lock_guard lock(shared.mutex);
    switch (c->stage) {
        case Stage::Hello: {
            auto now = SteadyClock::now();
            std::size_t in_flight = 0, in_flight_from = 0;
            for (const auto& other : shared.connections) {
                if (!shows_key(*other)) continue;
                ++in_flight;
                if (other->ip == c->ip) ++in_flight_from;
            }
            if (!shared.limiter.may_start(c->ip, in_flight_from, in_flight, now)) {
                // Closed before the key is shown: no guess.
                log_refused_for_abandoning(shared, c->ip, c->address, now);
                drop(shared, c, effects);
                return std::nullopt;
            }
            auto reply = c->handshake.on_hello(body);
            if (!reply) break;
            queue(*c, reply.value());
            c->stage = Stage::Reveal;
            effects.flush.push_back(c);
            return std::nullopt;
        }
        case Stage::Reveal: {
            auto established = c->handshake.on_reveal(body);
            if (!established) {
                log::warn(log::target::input, "Control handshake with {} failed: {}", c->address, established.error());
                drop(shared, c, effects);
                return std::nullopt;
            }
            queue(*c, established.value().ready);
            c->channel.emplace(std::move(established.value().channel));
            c->code = c->handshake.code();
            c->stage = Stage::Open;
            c->deadline = SteadyClock::now() + shared.limits.request_time;
            effects.flush.push_back(c);
            log::info(log::target::input, "Control channel open with {}", c->address);
            return std::nullopt;
        }
        case Stage::Closing:
            return std::nullopt;  // read and let go
        case Stage::Open:
        case Stage::Pending:
        case Stage::Granted: {
            auto text = c->channel->open(body);
            if (!text) {
                log::warn(log::target::input, "Control channel with {} broken: {}", c->address, text.error());
                drop(shared, c, effects);
                return std::nullopt;
            }
            auto message = parse_channel_message(text.value());
            if (!message) {
                log::debug(log::target::input, "Control message from {} ignored: {}", c->address, message.error());
                return std::nullopt;
            }
            if (std::holds_alternative<ChannelPing>(message.value())) return std::nullopt;
            if (auto* request = std::get_if<ChannelRequest>(&message.value())) {
                if (c->stage == Stage::Open) on_request(shared, c, std::move(*request), effects);
                return std::nullopt;
            }
            if (auto* input = std::get_if<RemoteInput>(&message.value())) {
                if (c->stage == Stage::Granted && shared.granted == c) return std::move(*input);
                if (!c->refusal_logged) {
                    c->refusal_logged = true;
                    log::warn(log::target::input, "Control input from {} refused: control is not granted to it",
                              c->address);
                }
            }
            return std::nullopt;
        }
    }
    log::warn(log::target::input, "Control handshake with {} failed", c->address);
    drop(shared, c, effects);
    return std::nullopt;
}

// Keeps count of what the granted peer holds down, so the end of the grant can let go of
// it. A press that raced with the end of the grant is let go of at once.
void note_press(AppContext& ctx, Shared& shared, const ConnectionPtr& c, const RemoteAction& action) {
    auto same_key = [](std::uint16_t scan) {
        return [scan](const RemoteAction& held) {
            const auto* key = std::get_if<KeyPress>(&held);
            return key && key->scan_code == scan;
        };
    };
    auto same_button = [](std::uint8_t button) {
        return [button](const RemoteAction& held) {
            const auto* down = std::get_if<MouseDown>(&held);
            return down && down->button == button;
        };
    };
    bool let_go = false;
    {
        std::lock_guard lock(shared.mutex);
        auto& held = c->held;
        if (const auto* key = std::get_if<KeyPress>(&action)) {
            let_go = shared.granted != c;
            if (!let_go && std::none_of(held.begin(), held.end(), same_key(key->scan_code))) held.push_back(action);
        } else if (const auto* up = std::get_if<KeyRelease>(&action)) {
            std::erase_if(held, same_key(up->scan_code));
        } else if (const auto* down = std::get_if<MouseDown>(&action); down && down->button <= 1) {
            let_go = shared.granted != c;
            if (!let_go && std::none_of(held.begin(), held.end(), same_button(down->button))) held.push_back(action);
        } else if (const auto* up = std::get_if<MouseUp>(&action)) {
            std::erase_if(held, same_button(up->button));
        }
    }
    if (let_go) release_remote_press(ctx, action);
}

// Applies granted input with no lock held; a grant withdrawn meanwhile by this machine's
// own commands ends the channel's grant too.
void apply_input(AppContext& ctx, Shared& shared, const ConnectionPtr& c, const RemoteInput& input) {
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
    if (apply_remote_action(ctx, input.action, at)) {
        note_press(ctx, shared, c, input.action);
        return;
    }

    Effects effects;
    {
        std::lock_guard lock(shared.mutex);
        if (shared.granted == c) end_grant(shared, "control was withdrawn on this machine", effects, false);
    }
    effects.run(ctx, shared);
}

void read_from(AppContext& ctx, Shared& shared, const ConnectionPtr& c, std::vector<std::uint8_t>& buffer) {
    auto got = c->stream->receive(buffer, std::chrono::milliseconds(0));
    Effects effects;
    if (!got || (got.value() && *got.value() == 0)) {
        std::lock_guard lock(shared.mutex);
        drop(shared, c, effects);
    } else if (got.value()) {
        {
            std::lock_guard lock(shared.mutex);
            c->last_heard = SteadyClock::now();
        }
        c->reader.feed(std::span(buffer.data(), *got.value()));
        while (true) {
            auto frame = c->reader.next();
            if (!frame) {
                log::warn(log::target::input, "Control channel with {} broken: {}", c->address, frame.error());
                std::lock_guard lock(shared.mutex);
                drop(shared, c, effects);
                break;
            }
            if (!frame.value()) break;
            std::optional<RemoteInput> input = on_frame(shared, c, *frame.value(), effects);
            if (input) {
                effects.run(ctx, shared);
                effects = {};
                apply_input(ctx, shared, c, *input);
            }
        }
    }
    effects.run(ctx, shared);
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
        if (auto now = SteadyClock::now(); shared.limiter.waiting_until(peer.address, now)) {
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
        c->stream = std::move(stream);
        c->address = std::move(address);
        c->ip = peer.address;
        c->deadline = SteadyClock::now() + shared.limits.handshake_time;
        c->last_heard = SteadyClock::now();
        shared.connections.push_back(std::move(c));
    }
}

void check_deadlines(Shared& shared, Effects& effects) {
    auto now = SteadyClock::now();
    std::lock_guard lock(shared.mutex);
    if (shared.pending && now >= shared.pending_deadline) {
        ConnectionPtr c = shared.pending;
        log::info(log::target::input, "Control request timed out for session {}", c->session_id);
        refuse_pending(shared, deny_reason::timeout, effects);
        effects.events.emplace_back(event::control_denied, c->session_id);
    }
    std::vector<ConnectionPtr> expired;
    for (const auto& c : shared.connections) {
        bool handshaking = c->stage == Stage::Hello || c->stage == Stage::Reveal;
        bool live = c->stage == Stage::Pending || c->stage == Stage::Granted;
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
            effects.flush.push_back(c);
        }
    }
    for (const auto& c : expired) drop(shared, c, effects);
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
        Effects effects;
        check_deadlines(*shared, effects);
        effects.run(ctx, *shared);
    }
}

}  // namespace

ControlServer::ControlServer() : shared_(std::make_shared<Shared>()) {}
ControlServer::~ControlServer() = default;

void ControlServer::start(AppContext& ctx, const std::vector<std::string>& receiver_addresses) {
    if (thread_.started()) return;
    (void)thread_.start([ctx, shared = shared_, receivers = receiver_addresses](std::stop_token stop) {
        serve(stop, ctx, shared, receivers);
    });
}

void ControlServer::stop(AppContext& ctx) {
    if (!thread_.started()) return;
    stop_and_join(thread_.take());
    Effects effects;
    std::vector<ConnectionPtr> closing;
    {
        std::lock_guard lock(shared_->mutex);
        if (shared_->granted) end_grant(*shared_, "the cast stopped", effects, true);
        if (ConnectionPtr waiting = shared_->pending) {
            deny(*shared_, waiting, deny_reason::ended, effects);
            effects.events.emplace_back(event::control_session, nullptr);
        }
        closing.swap(shared_->connections);
        shared_->allowed.clear();
    }
    effects.run(ctx, *shared_);
    for (auto& c : closing) c->stream->shutdown();
}

void ControlServer::answer(AppContext& ctx, const std::string& session_id, bool accepted) {
    Effects effects;
    {
        std::lock_guard lock(shared_->mutex);
        Shared& shared = *shared_;
        if (shared.pending && shared.pending->session_id == session_id) {
            if (accepted) {
                ConnectionPtr c = shared.pending;
                shared.pending = nullptr;
                shared.granted = c;
                c->stage = Stage::Granted;
                queue_message(*c, ChannelGrant{c->session_id});
                effects.flush.push_back(c);
                effects.events.emplace_back(event::control_session, describe(*c));
                log::info(log::target::input, "Control granted to {} at {}", c->name, c->address);
            } else {
                refuse_pending(shared, deny_reason::refused, effects);
            }
        } else if (!accepted && shared.granted) {
            // reject_control withdraws any grant, whatever session it names.
            end_grant(shared, "control was rejected on this machine", effects, false);
        }
    }
    effects.run(ctx, *shared_);
}

void ControlServer::end_remote(AppContext& ctx) {
    Effects effects;
    {
        std::lock_guard lock(shared_->mutex);
        if (shared_->granted) {
            end_grant(*shared_, "ended by this machine's user", effects, true);
        } else if (shared_->pending) {
            std::string id = shared_->pending->session_id;
            refuse_pending(*shared_, deny_reason::refused, effects);
            effects.withdraw_grant = true;
            effects.events.emplace_back(event::control_denied, id);
        }
    }
    effects.run(ctx, *shared_);
}

Json ControlServer::session() const {
    std::lock_guard lock(shared_->mutex);
    if (shared_->granted) return describe(*shared_->granted);
    if (shared_->pending) return describe(*shared_->pending);
    return nullptr;
}

void ControlServer::set_limits(const ControlLimits& limits) {
    std::lock_guard lock(shared_->mutex);
    shared_->limits = limits;
    shared_->limiter = HandshakeLimiter(limits.handshakes);
}

namespace {

// The local user's answer: the control state's own steps, then the channel hears it.
void add_answer_command(CommandTable& table, const char* name, bool accepted) {
    table.add<std::string>(name, {"sessionId"}, [name, accepted](AppContext& ctx, std::string id) -> CommandResult {
        if (id.size() > kMaxSessionIdBytes)
            return fail(invalid_arg(name, "sessionId",
                                    "`sessionId` longer than " + std::to_string(kMaxSessionIdBytes) + " bytes"));
        CommandResult result = accepted ? accept_control(ctx, id) : reject_control(ctx, id);
        ctx.sessions.control.answer(ctx, id, accepted);
        return result;
    });
}

}  // namespace

void add_control_server_commands(CommandTable& table) {
    add_answer_command(table, "accept_control", true);
    add_answer_command(table, "reject_control", false);
    table.add("get_control_session", [](AppContext& ctx) -> CommandResult { return ctx.sessions.control.session(); });
    table.add("stop_remote_control", [](AppContext& ctx) -> CommandResult {
        ctx.sessions.control.end_remote(ctx);
        return Json(nullptr);
    });
}

}  // namespace mirabeam
