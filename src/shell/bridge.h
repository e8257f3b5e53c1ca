// The object each window's page reaches over the web channel as "mirabeam".
//
//   request(id, kind, name, argsJson)  kind "command": a command of the core's table;
//                                      kind "service": a shell service (window.*, app.*,
//                                      updater.*, process.*, opener.*); both kinds are
//                                      answered from one table (shell/services.h), with
//                                      the same argument failures
//   reply(id, resultJson)              {"ok": value} or {"error": "failure text"}
//   event(name, payloadJson)           every core event, in every window (frames are not
//                                      sent: the receiver window paints them, and the pages
//                                      hear of each frame painted, shell/receiver_picture.h)
#pragma once

#include <QObject>
#include <QString>

#include <functional>

namespace mirabeam::shell {

class Bridge : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString label READ label CONSTANT)
    Q_PROPERTY(QString version READ version CONSTANT)

public:
    // Answers a request; the reply may come later (asynchronous services).
    using Handler = std::function<void(Bridge& from, int id, const QString& kind, const QString& name,
                                       const QString& args_json)>;

    Bridge(QString label, Handler handler, QObject* parent = nullptr);

    QString label() const { return label_; }
    QString version() const;

    Q_INVOKABLE void request(int id, const QString& kind, const QString& name, const QString& argsJson);

    // Delivers an event to the page.
    void deliver(const QString& name, const QString& payload_json);

Q_SIGNALS:
    void reply(int id, const QString& resultJson);
    void event(const QString& name, const QString& payloadJson);

private:
    QString label_;
    Handler handler_;
};

}  // namespace mirabeam::shell
