#include "shell/bridge.h"

#include <algorithm>
#include <utility>

#include "core/app/log.h"
#include "core/app/paths.h"

namespace mirabeam::shell {

Bridge::Bridge(QString label, Handler handler, QObject* parent)
    : QObject(parent), label_(std::move(label)), handler_(std::move(handler)) {}

QString Bridge::version() const { return QString::fromUtf8(kAppVersion); }

void Bridge::request(int id, const QString& kind, const QString& name, const QString& argsJson) {
    handler_(*this, id, kind, name, argsJson);
}

void Bridge::listen(const QString& name, bool on) {
    ByteStream& stream = byte_streams_[name];
    stream.listeners = on ? stream.listeners + 1 : std::max(stream.listeners - 1, 0);
    // A page that starts or stops listening has nothing on its way any more.
    stream.in_flight = false;
    stream.waiting.clear();
}

void Bridge::taken(const QString& name) {
    auto found = byte_streams_.find(name);
    if (found == byte_streams_.end()) return;
    ByteStream& stream = found->second;
    stream.in_flight = false;
    if (!stream.waiting.isEmpty()) {
        stream.in_flight = true;
        Q_EMIT eventBytes(name, std::exchange(stream.waiting, QString()));
    }
}

void Bridge::send_waiting() {
    for (auto& [name, stream] : byte_streams_)
        if (!stream.waiting.isEmpty()) Q_EMIT eventBytes(name, std::exchange(stream.waiting, QString()));
}

void Bridge::deliver(const QString& name, const QString& payload_json) {
    send_waiting();
    Q_EMIT event(name, payload_json);
}

void Bridge::deliver_bytes(const QString& name, const QString& base64) {
    auto found = byte_streams_.find(name);
    if (found == byte_streams_.end() || found->second.listeners == 0) return;
    ByteStream& stream = found->second;
    if (!stream.in_flight) {
        stream.in_flight = true;
        Q_EMIT eventBytes(name, base64);
        return;
    }
    if (!stream.waiting.isEmpty())
        log::debug(log::target::lib, "The {} window's page had not taken a {} yet: a newer one replaces it",
                   label_.toStdString(), name.toStdString());
    stream.waiting = base64;
}

}  // namespace mirabeam::shell
