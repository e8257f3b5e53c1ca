/*
 * Keeps a sliding window of abandonment times for each address and one for all together, and turns
 * a full window into a wait. A caller asks may_start before the key is shown and reports to
 * abandoned when such a handshake fails; waiting_until reads the waits that abandoned has set. No
 * lock is taken here, so calls from several threads need one outside.
 */
#include "core/sessions/handshake_limiter.h"

#include <algorithm>

namespace mirabeam {

std::chrono::seconds HandshakeLimiter::next_wait(unsigned waits) const {
    auto wait = allowance_.first_wait;
    // With the defaults the waits run 60, 120, 240, 480 and then 900 s, as 960 is cut. Stopping at
    // the ceiling also keeps a large count from overflowing.
    for (unsigned i = 0; i < waits && wait < allowance_.longest_wait; ++i) wait *= 2;
    return std::min(wait, allowance_.longest_wait);
}

void HandshakeLimiter::trim(Record& record, Clock::time_point now) const {
    while (!record.recent.empty() && record.recent.front() + allowance_.window <= now) record.recent.pop_front();
    if (record.waits > 0 && now >= record.until && now - record.last >= allowance_.forget_after) record.waits = 0;
}

std::optional<HandshakeLimiter::Clock::time_point> HandshakeLimiter::waiting_until(std::uint32_t address,
                                                                                   Clock::time_point now) const {
    Clock::time_point until = everyone_.until;
    if (auto found = by_address_.find(address); found != by_address_.end()) until = std::max(until, found->second.until);
    if (now < until) return until;
    return std::nullopt;
}

bool HandshakeLimiter::may_start(std::uint32_t address, std::size_t in_flight_from, std::size_t in_flight,
                                 Clock::time_point now) {
    if (waiting_until(address, now)) return false;
    trim(everyone_, now);
    if (everyone_.recent.size() + in_flight >= allowance_.in_all) return false;
    auto found = by_address_.find(address);
    if (found == by_address_.end()) return in_flight_from < allowance_.per_address;
    trim(found->second, now);
    return found->second.recent.size() + in_flight_from < allowance_.per_address;
}

HandshakeLimiter::Outcome HandshakeLimiter::abandoned(std::uint32_t address, Clock::time_point now) {
    // Quiet addresses are forgotten, so the table stays as small as the set of active peers.
    std::erase_if(by_address_, [&](const auto& entry) {
        const Record& r = entry.second;
        return now >= r.until && now - r.last >= allowance_.forget_after;
    });
    Outcome outcome;
    auto note = [&](Record& record, std::size_t allowed) -> std::optional<std::chrono::seconds> {
        // Trimmed before last changes, so the quiet time is measured from the previous
        // abandonment.
        trim(record, now);
        record.recent.push_back(now);
        record.last = now;
        if (&record != &everyone_) outcome.in_window = record.recent.size();
        // Handshakes already under way when a wait began may still fail during it; they are
        // recorded but start no second wait.
        if (record.recent.size() < allowed || now < record.until) return std::nullopt;
        auto wait = next_wait(record.waits++);
        record.until = now + wait;
        // The wait pays for these, so the count restarts from zero; in_window was taken before and
        // keeps the full number.
        record.recent.clear();
        return wait;
    };
    Record& mine = by_address_[address];
    outcome.address_wait = note(mine, allowance_.per_address);
    outcome.global_wait = note(everyone_, allowance_.in_all);
    return outcome;
}

}  // namespace mirabeam
