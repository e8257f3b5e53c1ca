/*
 * Turns each input line into one reply line: serve reads it, handle_line has read_request check
 * it, dispatch runs the command and reply wraps the outcome. A refusal travels through the variant
 * as a finished reply, so bad input costs one error line and the loop goes on.
 */
#include "headless/driver.h"

#include "core/commands.h"

namespace mirabeam::headless {
namespace {

// One input line: a command and its arguments.
constexpr std::size_t kLineMaxBytes = 4 * 1024 * 1024;

std::string reply(const Json& id, const char* kind, const Json& value) {
    Json out = Json::object();
    out["id"] = id;
    out[kind] = value;
    return to_compact(out);
}

}  // namespace

std::variant<Request, std::string> read_request(std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);

    auto parsed = parse_json(line, kLineMaxBytes);
    if (!parsed) return reply(nullptr, "error", parsed.error());
    Json request = std::move(parsed.value());

    // Taken before the other checks, so that a refusal still carries the caller's id; it stays
    // null when the line is no object or has none.
    Json id = nullptr;
    if (request.is_object() && request.contains("id")) id = request["id"];
    if (!request.is_object() || !request.contains("cmd") || !request["cmd"].is_string())
        return reply(id, "error", "expected a JSON object with a string \"cmd\"");

    Json args = Json::object();
    // A null "args" counts as left out and gives the empty object; an array or a string is
    // refused.
    if (auto found = request.find("args"); found != request.end() && !found->is_null()) {
        if (!found->is_object()) return reply(id, "error", std::string(kArgsNotAnObject));
        args = *found;
    }
    return Request{std::move(id), request["cmd"].get<std::string>(), std::move(args)};
}

std::string handle_line(AppContext& ctx, std::string_view line) {
    auto read = read_request(line);
    if (auto* refusal = std::get_if<std::string>(&read)) return std::move(*refusal);
    auto& request = std::get<Request>(read);
    CommandResult result = dispatch(ctx, request.cmd, request.args);
    return result ? reply(request.id, "ok", result.value()) : reply(request.id, "error", result.error());
}

void serve(AppContext& ctx, HeadlessShell& shell, LineWriter& out, std::istream& in) {
    // The exit check comes before the read, so the command that asks for exit is still answered
    // and no further line is awaited.
    std::string line;
    while (!shell.exit_requested() && std::getline(in, line)) out.write_line(handle_line(ctx, line));
}

}  // namespace mirabeam::headless
