// Counts the control handshakes that were given up after this machine showed its key, per
// peer address and in all, and decides when a further one may start.
//
// Each abandoned handshake is one guess at the short code for a host in the middle (it
// learns the code the moment the key is shown), so the guesses are rationed: a few a
// minute per address and in all; who goes beyond waits, and each further wait doubles, up
// to a ceiling. Handshakes still under way count against the same allowance, so opening
// many at once buys nothing. The times are passed in, so the rules are plain arithmetic.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>

namespace mirabeam {

struct HandshakeAllowance {
    std::size_t per_address = 3;  // abandoned handshakes per window and address
    std::size_t in_all = 6;       // abandoned handshakes per window from every address
    std::chrono::seconds window{60};
    std::chrono::seconds first_wait{60};  // then 2x, 4x, ... up to longest_wait
    std::chrono::seconds longest_wait{900};
    std::chrono::seconds forget_after{3600};  // a quiet address starts afresh
};

class HandshakeLimiter {
public:
    using Clock = std::chrono::steady_clock;

    explicit HandshakeLimiter(HandshakeAllowance allowance = {}) : allowance_(allowance) {}

    // Whether a handshake from this address may show the key now; `in_flight_from` and
    // `in_flight` are the handshakes of that address and of all that have shown the key
    // and not yet ended.
    bool may_start(std::uint32_t address, std::size_t in_flight_from, std::size_t in_flight, Clock::time_point now);

    // One handshake gave up after the key was shown. When this starts a wait, its length.
    struct Outcome {
        std::size_t in_window = 0;  // from this address, this one included
        std::optional<std::chrono::seconds> address_wait;
        std::optional<std::chrono::seconds> global_wait;
    };
    Outcome abandoned(std::uint32_t address, Clock::time_point now);

    // Until when an address (or everybody) waits; none when it may go on.
    std::optional<Clock::time_point> waiting_until(std::uint32_t address, Clock::time_point now) const;

private:
    struct Record {
        std::deque<Clock::time_point> recent;  // abandonments inside the window
        Clock::time_point until{};             // no new handshake before this
        unsigned waits = 0;                    // how many waits it has served; doubles the next
        Clock::time_point last{};
    };
    std::chrono::seconds next_wait(unsigned waits) const;
    void trim(Record& record, Clock::time_point now) const;

    HandshakeAllowance allowance_;
    std::map<std::uint32_t, Record> by_address_;
    Record everyone_;
};

}  // namespace mirabeam
