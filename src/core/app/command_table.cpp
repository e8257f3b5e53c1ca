#include "core/app/command_table.h"

namespace mirabeam {

Result<std::string> ArgDecoder<std::string>::decode(const Json& value) {
    if (!value.is_string()) return fail("invalid type: " + describe_json_type(value) + ", expected a string");
    return value.get<std::string>();
}

Result<bool> ArgDecoder<bool>::decode(const Json& value) {
    if (!value.is_boolean()) return fail("invalid type: " + describe_json_type(value) + ", expected a boolean");
    return value.get<bool>();
}

Result<std::uint16_t> ArgDecoder<std::uint16_t>::decode(const Json& value) {
    auto number = read_unsigned(value, std::numeric_limits<std::uint16_t>::max(), "u16");
    if (!number) return fail(number.error());
    return static_cast<std::uint16_t>(number.value());
}

Result<std::vector<std::string>> ArgDecoder<std::vector<std::string>>::decode(const Json& value) {
    if (!value.is_array()) return fail("invalid type: " + describe_json_type(value) + ", expected a sequence");
    std::vector<std::string> items;
    items.reserve(value.size());
    for (const Json& item : value) {
        auto text = ArgDecoder<std::string>::decode(item);
        if (!text) return fail(text.error());
        items.push_back(std::move(text.value()));
    }
    return items;
}

Result<AppConfig> ArgDecoder<AppConfig>::decode(const Json& value) { return app_config_from_json(value); }

std::string command_not_found(std::string_view name) { return "Command " + std::string(name) + " not found"; }

std::string missing_key(std::string_view name, std::string_view key) {
    return "command " + std::string(name) + " missing required key " + std::string(key);
}

std::string invalid_arg(std::string_view name, std::string_view key, std::string_view reason) {
    return "invalid args `" + std::string(key) + "` for command `" + std::string(name) + "`: " + std::string(reason);
}

void CommandTable::add_raw(std::string name, Handler handler) { handlers_[std::move(name)] = std::move(handler); }

CommandResult CommandTable::dispatch(AppContext& ctx, std::string_view name, const Json& args) const {
    auto found = handlers_.find(name);
    if (found == handlers_.end()) return fail(command_not_found(name));
    return found->second(ctx, args);
}

std::vector<std::string> CommandTable::names() const {
    std::vector<std::string> out;
    for (const auto& [name, handler] : handlers_) out.push_back(name);
    return out;
}

}  // namespace mirabeam
