/*
 * Finds a handler by name, runs it, and supplies the texts for requests that fail before a body
 * runs. The dispatch without a request builds one whose answer fills a slot, sends it through the
 * other dispatch, and reads the slot once that returns.
 */
#include "core/app/command_table.h"

#include <memory>

namespace mirabeam {

Result<AppConfig> ArgDecoder<AppConfig>::decode(const Json& value) { return app_config_from_json(value); }

std::string command_not_found(std::string_view name) { return "Command " + std::string(name) + " not found"; }

std::string missing_key(std::string_view name, std::string_view key) {
    return "command " + std::string(name) + " missing required key " + std::string(key);
}

std::string invalid_arg(std::string_view name, std::string_view key, std::string_view reason) {
    return "invalid args `" + std::string(key) + "` for command `" + std::string(name) + "`: " + std::string(reason);
}

// Assignment replaces a handler already stored under the name, so a later registration overrides
// an earlier one.
void CommandTable::add_raw(std::string name, Handler handler) { handlers_[std::move(name)] = std::move(handler); }

void CommandTable::dispatch(AppContext& ctx, const Request& request, std::string_view name, const Json& args) const {
    auto found = handlers_.find(name);
    if (found == handlers_.end()) return request.answer(fail(command_not_found(name)));
    found->second(ctx, request, args);
}

CommandResult CommandTable::dispatch(AppContext& ctx, std::string_view name, const Json& args) const {
    // Shared, so that an entry answering after this returned writes into a live slot.
    auto answer = std::make_shared<std::optional<CommandResult>>();
    Request request{{}, [answer](CommandResult result) {
                        // The first answer is kept and a further one is dropped.
                        if (!*answer) answer->emplace(std::move(result));
                    }};
    dispatch(ctx, request, name, args);
    // An empty slot means the handler returned without answering; an answer arriving afterwards is
    // never read.
    if (!*answer) return fail("command " + std::string(name) + " answers later, which this caller cannot wait for");
    return std::move(**answer);
}

std::vector<std::string> CommandTable::names() const {
    std::vector<std::string> out;
    for (const auto& [name, handler] : handlers_) out.push_back(name);
    return out;
}

}  // namespace mirabeam
