// Addresses from a view, handed to the system's default handler.
#pragma once

#include <string>

#include "core/app/command_table.h"

namespace mirabeam {

// The body of open_url (and of the desktop shell's "opener.open"): succeeds once the
// system's handler took the address.
CommandResult open_url(AppContext& ctx, std::string url);

// open_url {"url"}.
void add_link_commands(CommandTable& table);

}  // namespace mirabeam
