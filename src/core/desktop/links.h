// Addresses from a view, handed to the system's default handler.
//
// Only web and mail addresses go out: any other text (a local path, "file:", a network
// share, a custom scheme) could make the system start a program, so it is refused.
#pragma once

#include <string>
#include <string_view>

#include "core/app/command_table.h"

namespace mirabeam {

// The refusal of an address that is not http, https or mailto.
inline constexpr const char* kLinkNotAllowed = "只能打开 http、https 或 mailto 地址";

// True for "http://…", "https://…" (scheme in any case) and "mailto:…".
bool is_openable_link(std::string_view url);

// Hands an openable address to the system and returns at once; refuses any other.
Status open_link(const std::string& url);

// The body of open_url (and of the desktop shell's "opener.open").
CommandResult open_url(AppContext& ctx, std::string url);

// open_url {"url"}.
void add_link_commands(CommandTable& table);

}  // namespace mirabeam
