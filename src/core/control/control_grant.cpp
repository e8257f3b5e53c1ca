/*
 * Decides which connection may drive this desktop, turning each happening into an ordered list of
 * effects for the caller to carry out. A request fills pending_, an accepting answer moves it to
 * granted_, and a refusal, timeout, closed connection or stop clears it, so at most one of the two
 * is filled. Local messages can also set control_granted_ with no connection involved; withdraw
 * clears it and ends a channel grant with it. Replayed remote actions are reported back through
 * injected, which builds the list of held presses that end_grant releases.
 */
#include "core/control/control_grant.h"

#include <algorithm>
#include <type_traits>

#include <fmt/format.h>

namespace mirabeam {
namespace {

using namespace grant_effect;

void emit(GrantEffects& out, EventSpec event, Json payload) { out.emplace_back(Emit{event, std::move(payload)}); }

template <typename... Args>
void info(GrantEffects& out, fmt::format_string<Args...> format, Args&&... args) {
    out.emplace_back(Log{log::Level::Info, fmt::format(format, std::forward<Args>(args)...)});
}

}  // namespace

Json GrantMachine::describe(const Asking& asking, bool granted) {
    Json out = Json::object();
    out["session_id"] = asking.session_id;
    out["name"] = asking.name;
    out["address"] = asking.address;
    out["code"] = asking.code;
    out["state"] = granted ? "granted" : "pending";
    return out;
}

// Send comes before Close so the peer still learns the reason. Only the effects are added here;
// clearing pending_ or granted_ is left to the caller.
void GrantMachine::deny(const Asking& asking, std::string_view reason, GrantEffects& out) {
    out.emplace_back(Send{asking.connection, ChannelDeny{asking.session_id, std::string(reason)}});
    out.emplace_back(Close{asking.connection});
}

// Needs a filled pending_. It does not emit control_denied; answer, tick and user_stop do that
// themselves.
void GrantMachine::refuse_pending(std::string_view reason, TimePoint now, GrantEffects& out) {
    // Keyed by host, so reconnecting does not get round the pause.
    refused_at_[pending_->ip] = now;
    deny(*pending_, reason, out);
    pending_.reset();
    emit(out, event::control_session, nullptr);
}

// announce: control_granted goes back and the views hear of it, unless the caller's own
// step already did both.
void GrantMachine::end_grant(std::string_view why, bool announce, GrantEffects& out) {
    // Needs a filled granted_. The grant is moved out first because its id, connection and held
    // presses are still needed once the member is empty.
    Asking ended = std::move(*granted_);
    granted_.reset();
    info(out, "Control ended for session {}: {}", ended.session_id, why);
    // The last press first, as a user's hand would let go.
    for (auto press = ended.held.rbegin(); press != ended.held.rend(); ++press) out.emplace_back(Release{*press});
    deny(ended, deny_reason::ended, out);
    if (announce) {
        control_granted_ = false;
        emit(out, event::control_denied, ended.session_id);
    }
    emit(out, event::control_session, nullptr);
}

void GrantMachine::withdraw(std::string_view why, GrantEffects& out) {
    // Cleared even without a channel grant, since local control depends on the same flag.
    control_granted_ = false;
    if (granted_) end_grant(why, false, out);
}

// The host's own limits are tested first, then whether the single slot is free. A request turned
// away by any of them leaves pending_, granted_ and the current session as they were.
GrantEffects GrantMachine::request(PeerRequest request, TimePoint now) {
    GrantEffects out;
    Asking asking{request.connection, request.ip, std::move(request.address), std::move(request.code),
                  std::move(request.request.session_id), std::move(request.request.name), {}};
    // Records nothing in refused_at_, so asking too early does not lengthen the pause.
    auto refuse = [&](std::string_view reason) {
        deny(asking, reason, out);
        return out;
    };
    // With the default pause of 10 s, a host refused at 0 s gets "wait" at 9.9 s and passes this
    // test at 10 s.
    if (auto refused = refused_at_.find(asking.ip);
        refused != refused_at_.end() && now < refused->second + limits_.refusal_pause) {
        info(out, "Control request from {} refused: asked again too soon", asking.address);
        return refuse(deny_reason::wait);
    }
    // A sliding minute: with the default limit of 3 and dialogs at 0, 15 and 30 s, a request at 50
    // s is refused, while at 60 s the first entry drops out and there is room again.
    auto& shown = shown_requests_[asking.ip];
    while (!shown.empty() && shown.front() + std::chrono::minutes(1) <= now) shown.pop_front();
    if (shown.size() >= limits_.requests_per_minute) {
        info(out, "Control request from {} refused: {} requests in a minute", asking.address, shown.size());
        return refuse(deny_reason::wait);
    }
    // Tested before the time is recorded, so a "busy" refusal does not use up one of the host's
    // dialogs.
    if (pending_ || granted_) {
        info(out, "Control request from {} refused: another request is open", asking.address);
        return refuse(deny_reason::busy);
    }
    shown.push_back(now);
    // Forgets hosts without a dialog in the last minute, including empty lists left by refused
    // requests, so the map does not keep them. The asking host stays, as its newest entry is now.
    std::erase_if(shown_requests_, [&](const auto& entry) {
        return entry.second.empty() || entry.second.back() + std::chrono::minutes(1) <= now;
    });
    info(out, "Control request from {} at {}", asking.name, asking.address);
    emit(out, event::control_session, describe(asking, false));
    // Copied because asking is moved from on the next line.
    std::string session_id = asking.session_id;
    pending_ = std::move(asking);
    pending_deadline_ = now + limits_.answer_time;
    // The request reaches the local control state as a control request would.
    GrantEffects local = *local_message(ControlRequest{session_id});
    out.insert(out.end(), std::make_move_iterator(local.begin()), std::make_move_iterator(local.end()));
    return out;
}

GrantEffects GrantMachine::input(ConnectionId connection, const RemoteInput& input) {
    if (granted_ && granted_->connection == connection && control_granted_) return {InjectRemote{connection, input}};
    return {RefuseInput{connection}};
}

GrantEffects GrantMachine::injected(ConnectionId connection, const RemoteAction& action) {
    // Looked up afresh, because effects are carried out outside the caller's lock and the grant
    // may have ended since input allowed this action.
    const bool holding = granted_ && granted_->connection == connection;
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
    // A press that raced with the end of the grant is let go of at once.
    auto keep = [&](auto matches) -> GrantEffects {
        if (!holding) return {Release{action}};
        // Key repeat sends the same press again; it is kept once, at its first place. Scan codes
        // 42, 30, 30 leave 42, 30 in the list, to be released as 30, then 42.
        if (std::none_of(granted_->held.begin(), granted_->held.end(), matches)) granted_->held.push_back(action);
        return {};
    };
    if (const auto* key = std::get_if<KeyPress>(&action)) return keep(same_key(key->scan_code));
    // Only buttons 0 and 1 are kept for release; a press of another button falls through and
    // changes nothing.
    if (const auto* down = std::get_if<MouseDown>(&action); down && down->button <= 1)
        return keep(same_button(down->button));
    // A release or a move from a connection without the grant leaves nothing to undo.
    if (!holding) return {};
    if (const auto* up = std::get_if<KeyRelease>(&action)) std::erase_if(granted_->held, same_key(up->scan_code));
    if (const auto* up = std::get_if<MouseUp>(&action)) std::erase_if(granted_->held, same_button(up->button));
    return {};
}

std::optional<GrantEffects> GrantMachine::local_message(const ControlMessage& message) {
    GrantEffects out;
    if (const auto* request = std::get_if<ControlRequest>(&message)) {
        current_session_ = request->session_id;
        control_granted_ = false;
        emit(out, event::control_request, request->session_id);
        info(out, "Control request received from receiver");
        // The flag is already false; this call is for the channel grant, if there is one.
        withdraw("control was withdrawn on this machine", out);
    } else if (const auto* grant = std::get_if<ControlGrant>(&message)) {
        current_session_ = grant->session_id;
        // Opens control to local messages only. granted_ is not filled, so input from a connection
        // without a grant is still refused.
        control_granted_ = true;
        emit(out, event::control_granted, grant->session_id);
        info(out, "Control granted");
    } else if (std::holds_alternative<ControlDeny>(message)) {
        control_granted_ = false;
        emit(out, event::control_denied, nullptr);
        // Ends the grant without announcing it, so the views get one control_denied rather than
        // two.
        withdraw("control was withdrawn on this machine", out);
    } else if (control_granted_) {
        // What remains are pointer and key messages; without control they give no effects list at
        // all, which tells the caller they were refused.
        out.emplace_back(InjectLocal{message});
    } else {
        return std::nullopt;
    }
    return out;
}

GrantEffects GrantMachine::answer(const std::string& session_id, bool accepted, TimePoint now) {
    GrantEffects out;
    // An answer naming another session still changes the local state, but the waiting request goes
    // on waiting.
    const bool answers_pending = pending_ && pending_->session_id == session_id;
    if (accepted) {
        current_session_ = session_id;
        control_granted_ = true;
        emit(out, event::control_granted, session_id);
        info(out, "Control accepted for session {}", session_id);
        if (answers_pending) {
            // held starts out empty, since input from this connection was refused until now.
            granted_ = std::move(*pending_);
            pending_.reset();
            out.emplace_back(Send{granted_->connection, ChannelGrant{granted_->session_id}});
            emit(out, event::control_session, describe(*granted_, true));
            info(out, "Control granted to {} at {}", granted_->name, granted_->address);
        }
        return out;
    }
    control_granted_ = false;
    emit(out, event::control_denied, session_id);
    info(out, "Control rejected for session {}", session_id);
    if (answers_pending) refuse_pending(deny_reason::refused, now, out);
    // reject_control withdraws any grant, whatever session it names.
    withdraw("control was rejected on this machine", out);
    return out;
}

GrantEffects GrantMachine::tick(TimePoint now) {
    GrantEffects out;
    // With the default 30 s, a request made at 100 s is refused by the first tick at or after 130
    // s. This starts the host's pause like any other refusal.
    if (pending_ && now >= pending_deadline_) {
        // Copied because refuse_pending clears pending_ before the last event needs the id.
        std::string session_id = pending_->session_id;
        info(out, "Control request timed out for session {}", session_id);
        refuse_pending(deny_reason::timeout, now, out);
        emit(out, event::control_denied, session_id);
    }
    return out;
}

// A connection that neither waits nor holds the grant, such as one already refused, closes without
// effects.
GrantEffects GrantMachine::closed(ConnectionId connection, TimePoint now) {
    GrantEffects out;
    if (granted_ && granted_->connection == connection) {
        end_grant("the connection closed", true, out);
    } else if (pending_ && pending_->connection == connection) {
        info(out, "Control request withdrawn for session {}", pending_->session_id);
        // A withdrawal counts as a refusal: asking and withdrawing at once must not raise
        // dialog after dialog.
        refused_at_[pending_->ip] = now;
        // No Send or Close is added, as the peer has already gone.
        pending_.reset();
        emit(out, event::control_session, nullptr);
    }
    return out;
}

// Leaves refused_at_ alone, so the host can ask again without a pause; its dialogs of the last
// minute still count.
GrantEffects GrantMachine::cast_stopped() {
    GrantEffects out;
    if (granted_) end_grant("the cast stopped", true, out);
    if (pending_) {
        deny(*pending_, deny_reason::ended, out);
        pending_.reset();
        emit(out, event::control_session, nullptr);
    }
    return out;
}

// Refusing a waiting request starts the host's pause; ending a grant does not.
GrantEffects GrantMachine::user_stop(TimePoint now) {
    GrantEffects out;
    if (granted_) {
        end_grant("ended by this machine's user", true, out);
    } else if (pending_) {
        std::string session_id = pending_->session_id;
        refuse_pending(deny_reason::refused, now, out);
        control_granted_ = false;
        emit(out, event::control_denied, session_id);
    }
    return out;
}

bool GrantMachine::holds(ConnectionId connection) const {
    return (pending_ && pending_->connection == connection) || (granted_ && granted_->connection == connection);
}

// Built from the same fields as the control_session events, so a view that asks late sees what the
// events would have told it.
Json GrantMachine::session() const {
    if (granted_) return describe(*granted_, true);
    if (pending_) return describe(*pending_, false);
    return nullptr;
}

}  // namespace mirabeam
