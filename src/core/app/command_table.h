// A table of commands: name -> handler, with the command mechanism's own failures
// produced before a command's body runs. core/commands.h holds the table of the system.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "core/app/app_context.h"
#include "core/app/config.h"
#include "base/json.h"
#include "base/result.h"

namespace mirabeam {

using CommandResult = Result<Json>;

// Converts one argument from JSON; the error is the reader's reason text.
template <typename T>
struct ArgDecoder;

template <>
struct ArgDecoder<std::string> {
    static Result<std::string> decode(const Json& value);
};
template <>
struct ArgDecoder<bool> {
    static Result<bool> decode(const Json& value);
};
template <>
struct ArgDecoder<std::uint16_t> {
    static Result<std::uint16_t> decode(const Json& value);
};
template <>
struct ArgDecoder<std::vector<std::string>> {
    static Result<std::vector<std::string>> decode(const Json& value);
};
template <>
struct ArgDecoder<AppConfig> {
    static Result<AppConfig> decode(const Json& value);
};

// The failure of a request whose arguments are not a JSON object (null counts as none).
inline constexpr std::string_view kArgsNotAnObject = "\"args\" must be a JSON object";

std::string command_not_found(std::string_view name);
std::string missing_key(std::string_view name, std::string_view key);
std::string invalid_arg(std::string_view name, std::string_view key, std::string_view reason);

class CommandTable {
public:
    using Handler = std::function<CommandResult(AppContext&, const Json& args)>;

    // A command whose arguments are the given keys, decoded in order; the body runs only
    // when every one of them is present and parses.
    template <typename... Args, typename Body>
    void add(std::string name, std::array<const char*, sizeof...(Args)> keys, Body body) {
        std::string command = name;
        add_raw(std::move(name), [command, keys, body = std::move(body)](AppContext& ctx, const Json& args) -> CommandResult {
            return decode_then_run<Args...>(ctx, command, args, keys, body, std::index_sequence_for<Args...>{});
        });
    }

    // A command without arguments.
    template <typename Body>
    void add(std::string name, Body body) {
        add_raw(std::move(name), [body = std::move(body)](AppContext& ctx, const Json&) -> CommandResult { return body(ctx); });
    }

    void add_raw(std::string name, Handler handler);

    // Exact, case-sensitive lookup; keys the command does not take are ignored.
    CommandResult dispatch(AppContext& ctx, std::string_view name, const Json& args) const;

    bool contains(std::string_view name) const { return handlers_.find(name) != handlers_.end(); }
    std::vector<std::string> names() const;

private:
    template <typename... Args, typename Body, size_t... I>
    static CommandResult decode_then_run(AppContext& ctx, const std::string& command, const Json& args,
                                         const std::array<const char*, sizeof...(Args)>& keys, const Body& body,
                                         std::index_sequence<I...>) {
        std::tuple<std::optional<Args>...> decoded;
        std::string failure;
        auto decode_one = [&](auto index, auto& slot) {
            if (!failure.empty()) return;
            using T = typename std::remove_reference_t<decltype(slot)>::value_type;
            const char* key = keys[decltype(index)::value];
            const Json* value = nullptr;
            if (args.is_object()) {
                auto found = args.find(key);
                if (found != args.end()) value = &*found;
            }
            if (!value) {
                failure = missing_key(command, key);
                return;
            }
            auto parsed = ArgDecoder<T>::decode(*value);
            if (!parsed) failure = invalid_arg(command, key, parsed.error());
            else slot.emplace(std::move(parsed.value()));
        };
        (decode_one(std::integral_constant<size_t, I>{}, std::get<I>(decoded)), ...);
        if (!failure.empty()) return fail(failure);
        return body(ctx, std::move(*std::get<I>(decoded))...);
    }

    std::map<std::string, Handler, std::less<>> handlers_;
};

}  // namespace mirabeam
