/*
 * Filters addresses by their prefix and passes the accepted ones to the platform's opener. The
 * open_url command goes through open_link, which applies the filter before anything reaches the
 * system.
 */
#include "core/desktop/links.h"

#include <algorithm>
#include <array>
#include <cctype>

#include "platform/opener.h"

namespace mirabeam {
namespace {

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
    // The size test must come first, as std::equal reads prefix.size() characters of the text.
    return text.size() >= prefix.size() &&
           std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
               // tolower is undefined for negative values, which a plain char holding a non-ASCII
               // byte can have.
               return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
           });
}

}  // namespace

bool is_openable_link(std::string_view url) {
    constexpr std::array<std::string_view, 3> kAllowed{"http://", "https://", "mailto:"};
    // Control characters have no place in an address a handler is given.
    if (std::any_of(url.begin(), url.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; }))
        return false;
    return std::any_of(kAllowed.begin(), kAllowed.end(), [&](std::string_view scheme) {
        // A bare scheme is refused: "mailto:" has 7 characters, not more than 7.
        return starts_with_ignoring_case(url, scheme) && url.size() > scheme.size();
    });
}

Status open_link(const std::string& url) {
    if (!is_openable_link(url)) return fail(kLinkNotAllowed);
    return platform::open_with_default_handler(url);
}

CommandResult open_url(AppContext&, std::string url) {
    if (Status opened = open_link(url); !opened) return fail(opened.error());
    return Json(nullptr);
}

void add_link_commands(CommandTable& table) { table.add<std::string>("open_url", {"url"}, open_url); }

}  // namespace mirabeam
