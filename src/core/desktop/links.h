// Addresses from a view, handed to the system's default handler.
#pragma once

#include "core/app/command_table.h"

namespace mirabeam {

// open_url {"url"}: succeeds once the system's handler took the address.
void add_link_commands(CommandTable& table);

}  // namespace mirabeam
