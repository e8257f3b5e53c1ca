/*
 * Passes a page's requests to the handler given at construction and emits events to the page;
 * replies are emitted by whoever answers.
 */
#include "shell/bridge.h"

#include <utility>

#include "core/paths/paths.h"

namespace mirabeam::shell {

Bridge::Bridge(QString label, Handler handler, QObject* parent)
    : QObject(parent), label_(std::move(label)), handler_(std::move(handler)) {}

QString Bridge::version() const { return QString::fromUtf8(kAppVersion); }

void Bridge::request(int id, const QString& kind, const QString& name, const QString& argsJson) {
    // Passes itself along, so the answer returns to the asking page.
    handler_(*this, id, kind, name, argsJson);
}

void Bridge::deliver(const QString& name, const QString& payload_json) { Q_EMIT event(name, payload_json); }

}  // namespace mirabeam::shell
