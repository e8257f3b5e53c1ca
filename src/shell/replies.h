// The two forms of a reply to a page's request: {"ok": value} and {"error": "text"}.
#pragma once

#include <QString>

#include <string>

#include "base/json.h"

namespace mirabeam::shell {

inline QString reply_ok(const Json& value) {
    Json out = Json::object();
    out["ok"] = value;
    return QString::fromStdString(to_compact(out));
}

inline QString reply_error(const std::string& text) {
    Json out = Json::object();
    out["error"] = text;
    return QString::fromStdString(to_compact(out));
}

}  // namespace mirabeam::shell
