/*
 * Formats events and window requests as JSON lines and passes them to the shared LineWriter, whose
 * lock spans text, line feed and flush.
 */
#include "headless/headless_shell.h"

#include "base/json.h"

namespace mirabeam::headless {

void LineWriter::write_line(std::string_view line) {
    std::lock_guard lock(mutex_);
    std::fwrite(line.data(), 1, line.size(), out_);
    std::fputc('\n', out_);
    std::fflush(out_);
}

void HeadlessShell::emit_json(std::string_view event, std::string_view payload_json) {
    std::string line;
    line.reserve(payload_json.size() + event.size() + 32);
    line += "{\"event\":";
    line += to_compact(Json(std::string(event)));
    line += ",\"payload\":";
    // Spliced in unparsed: the payload must already be valid JSON without raw line feeds, or it
    // would break the line.
    line += payload_json;
    line += '}';
    out_.write_line(line);
}

void HeadlessShell::window(std::string_view label, WindowOp op) {
    Json request = Json::object();
    request["window"] = std::string(label);
    request["op"] = std::string(to_string(op));
    out_.write_line(to_compact(request));
}

}  // namespace mirabeam::headless
