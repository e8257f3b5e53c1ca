// Every command of the system in one table, shared by every host (the desktop shell adds
// its window and process services to a copy of it).
#pragma once

#include <string_view>

#include "core/app/command_table.h"

namespace mirabeam {

// Every command of the core, built once.
const CommandTable& command_table();

// Runs a command by name, as a view would.
inline CommandResult dispatch(AppContext& ctx, std::string_view name, const Json& args = Json::object()) {
    return command_table().dispatch(ctx, name, args);
}

}  // namespace mirabeam
