// A table of commands: name -> handler, with the command mechanism's own failures
// produced before a command's body runs. core/commands.h holds the table of the system;
// the desktop shell adds its window and process services to a copy of it.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/json.h"
#include "base/json_decode.h"
#include "base/result.h"
#include "core/app/app_context.h"
#include "core/app/config.h"

namespace mirabeam {

using CommandResult = Result<Json>;

// Converts one argument from JSON; the error is the reader's reason text. Plain values
// read as decode_json() reads them; records specialise this (AppConfig below,
// ControlMessage in control/input_replay.h).
template <typename T>
struct ArgDecoder {
    static Result<T> decode(const Json& value) { return decode_json<T>(value); }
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

// One request on its way through the table: who sent it, and where its answer goes.
// Every entry answers exactly once: an ordinary command as its body returns, an entry
// added with add_with_request() when it chooses - before acting (closing the window that
// asked ends its page) or later (a download).
struct Request {
    // The label of the window whose page asked; empty where the host has no windows.
    std::string caller;
    std::function<void(CommandResult)> answer;
};

class CommandTable {
public:
    using Handler = std::function<void(AppContext&, const Request&, const Json& args)>;

    // A command whose arguments are the given keys, decoded in order; the body runs only
    // when every one of them is present and parses, and its result is the answer. An
    // argument of type std::optional<T> may be left out (or null).
    template <typename... Args, typename Body>
    void add(std::string name, std::array<const char*, sizeof...(Args)> keys, Body body) {
        add_with_request<Args...>(std::move(name), keys,
                                  [body = std::move(body)](AppContext& ctx, const Request& request, Args... args) {
                                      request.answer(body(ctx, std::move(args)...));
                                  });
    }

    // A command without arguments; whatever the request carries is ignored.
    template <typename Body>
    void add(std::string name, Body body) {
        add_raw(std::move(name), [body = std::move(body)](AppContext& ctx, const Request& request, const Json&) {
            request.answer(body(ctx));
        });
    }

    // An entry whose body gets the request besides the decoded arguments and answers
    // through request.answer itself. Argument failures are answered as for add().
    template <typename... Args, typename Body>
    void add_with_request(std::string name, std::array<const char*, sizeof...(Args)> keys, Body body) {
        std::string command = name;
        add_raw(std::move(name), [command, keys, body = std::move(body)](AppContext& ctx, const Request& request,
                                                                          const Json& args) {
            decode_then_run<Args...>(ctx, request, command, args, keys, body, std::index_sequence_for<Args...>{});
        });
    }

    // The same without arguments.
    template <typename Body>
    void add_with_request(std::string name, Body body) {
        add_with_request<>(std::move(name), {}, std::move(body));
    }

    void add_raw(std::string name, Handler handler);

    // Exact, case-sensitive lookup; keys the entry does not take are ignored. An unknown
    // name is answered with command_not_found().
    void dispatch(AppContext& ctx, const Request& request, std::string_view name, const Json& args) const;

    // Runs an entry from no window and returns its answer; an entry that would answer
    // only later fails instead, since this caller cannot wait.
    CommandResult dispatch(AppContext& ctx, std::string_view name, const Json& args) const;

    bool contains(std::string_view name) const { return handlers_.find(name) != handlers_.end(); }
    std::vector<std::string> names() const;

private:
    template <typename T>
    struct Optional : std::false_type {
        using Value = T;
    };
    template <typename T>
    struct Optional<std::optional<T>> : std::true_type {
        using Value = T;
    };

    template <typename... Args, typename Body, size_t... I>
    static void decode_then_run(AppContext& ctx, const Request& request, const std::string& command, const Json& args,
                                const std::array<const char*, sizeof...(Args)>& keys, const Body& body,
                                std::index_sequence<I...>) {
        std::tuple<std::optional<Args>...> decoded;
        std::string failure;
        [[maybe_unused]] auto decode_one = [&](auto index, auto& slot) {
            if (!failure.empty()) return;
            using T = typename std::remove_reference_t<decltype(slot)>::value_type;
            constexpr bool optional = Optional<T>::value;
            const char* key = keys[decltype(index)::value];
            const Json* value = nullptr;
            if (args.is_object()) {
                auto found = args.find(key);
                if (found != args.end() && !(optional && found->is_null())) value = &*found;
            }
            if (!value) {
                if constexpr (optional) slot.emplace(std::nullopt);
                else failure = missing_key(command, key);
                return;
            }
            auto parsed = ArgDecoder<typename Optional<T>::Value>::decode(*value);
            if (!parsed) failure = invalid_arg(command, key, parsed.error());
            else slot.emplace(std::move(parsed.value()));
        };
        (decode_one(std::integral_constant<size_t, I>{}, std::get<I>(decoded)), ...);
        if (!failure.empty()) return request.answer(fail(failure));
        body(ctx, request, std::move(*std::get<I>(decoded))...);
    }

    std::map<std::string, Handler, std::less<>> handlers_;
};

}  // namespace mirabeam
