// The JSON-lines command loop of mirabeam-headless.
//
// In:  {"id": <any>, "cmd": "<command>", "args": {...}}   ("args" may be left out)
// Out: {"id": <same>, "ok": <result>} or {"id": <same>, "error": "<text>"}, one per line in.
#pragma once

#include <istream>
#include <string>
#include <string_view>
#include <variant>

#include "core/app/app_context.h"
#include "headless/headless_shell.h"

namespace mirabeam::headless {

// One input line as a command to run.
struct Request {
    Json id;
    std::string cmd;
    Json args;
};

// Reads one input line (a trailing CR is dropped): the request, or the reply line that
// refuses it.
std::variant<Request, std::string> read_request(std::string_view line);

// The reply line for one input line.
std::string handle_line(AppContext& ctx, std::string_view line);

// Answers every line of in until it ends or the shell is asked to exit.
void serve(AppContext& ctx, HeadlessShell& shell, LineWriter& out, std::istream& in);

}  // namespace mirabeam::headless
