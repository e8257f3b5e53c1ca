/*
 * Parses semantic versions and orders them by precedence. parse_version cuts the build part and
 * then the pre-release part off the text, so that only the three numbers remain, and checks each
 * piece as it goes. compare relies on those checks: identifiers without leading zeros can be
 * ordered as text, with no conversion to a number.
 */
#include "core/update/version.h"

#include <algorithm>
#include <limits>

namespace mirabeam::update {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_identifier_char(char c) {
    return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// True for an empty text as well, so the parsing code rules out empty pieces before it calls this.
bool all_digits(std::string_view text) { return std::all_of(text.begin(), text.end(), is_digit); }

// Gives one part more than there are separators, and empty parts are kept: "1..2" gives "1", ""
// and "2", and an empty text gives one empty part. That is how missing numbers and identifiers get
// noticed.
std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    for (;;) {
        size_t at = text.find(separator);
        parts.push_back(text.substr(0, at));
        if (at == std::string_view::npos) return parts;
        text.remove_prefix(at + 1);
    }
}

// One of major, minor and patch.
Result<std::uint64_t> parse_number(std::string_view part) {
    if (part.empty()) return fail("a number is missing");
    if (!all_digits(part)) return fail(in_quotes(part) + " is not a number");
    if (part.size() > 1 && part[0] == '0') return fail(in_quotes(part) + " has a leading zero");
    std::uint64_t value = 0;
    for (char c : part) {
        auto digit = static_cast<std::uint64_t>(c - '0');
        // Tests before multiplying, so value cannot wrap around. With value at 1844674407370955161
        // a further 5 still fits, giving the largest 64-bit number, while a 6 is refused.
        if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10)
            return fail(in_quotes(part) + " is too large");
        value = value * 10 + digit;
    }
    return value;
}

Status check_identifiers(std::string_view text, bool numbers_without_leading_zero) {
    for (std::string_view identifier : split(text, '.')) {
        if (identifier.empty()) return fail("an identifier is empty");
        if (!std::all_of(identifier.begin(), identifier.end(), is_identifier_char))
            return fail(in_quotes(identifier) + " has a character other than 0-9, A-Z, a-z and -");
        // Applies to pre-release identifiers only: "1.0.0-01" is refused, while "1.0.0+01" and
        // "1.0.0-0a" are accepted.
        if (numbers_without_leading_zero && identifier.size() > 1 && identifier[0] == '0' && all_digits(identifier))
            return fail(in_quotes(identifier) + " has a leading zero");
    }
    return {};
}

// Pre-release identifiers: numeric ones by value (they have no leading zeros, so the
// longer one is larger), numeric before alphanumeric, alphanumeric ones in ASCII order.
std::weak_ordering compare_identifier(const std::string& a, const std::string& b) {
    bool a_number = all_digits(a), b_number = all_digits(b);
    if (a_number && b_number) {
        // So "9" ranks below "10", which a plain text comparison would reverse, and a number of
        // any length can be compared without overflow.
        if (a.size() != b.size()) return a.size() <=> b.size();
        return a.compare(b) <=> 0;
    }
    if (a_number != b_number) return a_number ? std::weak_ordering::less : std::weak_ordering::greater;
    return a.compare(b) <=> 0;
}

}  // namespace

Result<Version> parse_version(std::string_view text) {
    auto invalid = [&](const std::string& reason) {
        return fail("version " + in_quotes(text) + " is not a semantic version: " + reason);
    };
    std::string_view rest = text;
    Version version;

    // The build part must go first because it may contain dashes: in "1.0.0+a-b" the dash belongs
    // to the build and starts no pre-release.
    if (size_t plus = rest.find('+'); plus != std::string_view::npos) {
        version.build = std::string(rest.substr(plus + 1));
        if (Status checked = check_identifiers(version.build, false); !checked) return invalid(checked.error());
        rest = rest.substr(0, plus);
    }
    // The first dash ends the numbers and later ones belong to the identifiers, so "1.0.0-rc-1"
    // has the single identifier "rc-1".
    if (size_t dash = rest.find('-'); dash != std::string_view::npos) {
        std::string_view pre = rest.substr(dash + 1);
        if (Status checked = check_identifiers(pre, true); !checked) return invalid(checked.error());
        for (std::string_view identifier : split(pre, '.')) version.pre_release.emplace_back(identifier);
        rest = rest.substr(0, dash);
    }

    std::vector<std::string_view> numbers = split(rest, '.');
    if (numbers.size() != 3) return invalid("expected major.minor.patch");
    std::uint64_t* fields[] = {&version.major, &version.minor, &version.patch};
    for (size_t i = 0; i < 3; ++i) {
        Result<std::uint64_t> number = parse_number(numbers[i]);
        if (!number) return invalid(number.error());
        *fields[i] = *number;
    }
    return version;
}

// The build part is not looked at, so versions that differ only there are equivalent though not
// identical, hence the weak ordering.
std::weak_ordering compare(const Version& a, const Version& b) {
    if (auto order = a.major <=> b.major; order != 0) return order;
    if (auto order = a.minor <=> b.minor; order != 0) return order;
    if (auto order = a.patch <=> b.patch; order != 0) return order;
    // A release ranks above every pre-release of it.
    if (a.pre_release.empty() != b.pre_release.empty())
        return a.pre_release.empty() ? std::weak_ordering::greater : std::weak_ordering::less;
    size_t common = std::min(a.pre_release.size(), b.pre_release.size());
    for (size_t i = 0; i < common; ++i)
        if (auto order = compare_identifier(a.pre_release[i], b.pre_release[i]); order != 0) return order;
    // When all shared identifiers are equal, the longer list ranks higher: 1.0.0-alpha is below
    // 1.0.0-alpha.1.
    return a.pre_release.size() <=> b.pre_release.size();
}

std::string in_quotes(std::string_view text) {
    std::string quoted;  // built by appending: GCC 12 warns wrongly about "\"" + string
    // Room for the text and its two quotes; quotes inside the text are copied without escaping.
    quoted.reserve(text.size() + 2);
    quoted += '"';
    quoted += text;
    quoted += '"';
    return quoted;
}

}  // namespace mirabeam::update
