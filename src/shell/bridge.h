// The object each window's page reaches over the web channel as "mirabeam".
//
//   request(id, kind, name, argsJson)  kind "command": a command of the core's table;
//                                      kind "service": a shell service (window.*, app.*,
//                                      updater.*, process.*, opener.*); both kinds are
//                                      answered from one table (shell/services.h), with
//                                      the same argument failures
//   reply(id, resultJson)              {"ok": value} or {"error": "failure text"}
//   event(name, payloadJson)           every core event, in every window
//   eventBytes(name, base64)           an event whose payload is a byte string (a frame),
//                                      as Base64 text: a third of the size of its JSON
//                                      array, turned back into the same bytes by the page;
//                                      sent only to pages that listen for that event
//   listen(name, on)                   a client of the page starts (true) or stops (false)
//                                      listening for an event
//   taken(name)                        the page has handled the last byte event of that name
//
// Byte events are paced by the page: while one is on its way, a newer one waits, and a
// still newer one replaces it, so a page that falls behind a fast cast gets the latest
// frame next instead of a growing backlog. Other events keep their order behind them: a
// waiting byte event goes out before the next event of any kind.
#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <map>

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
    Q_INVOKABLE void listen(const QString& name, bool on);
    Q_INVOKABLE void taken(const QString& name);

    // Delivers an event to the page, after any byte event that waits.
    void deliver(const QString& name, const QString& payload_json);
    // Delivers a byte event to the page if it listens for it, paced as described above.
    void deliver_bytes(const QString& name, const QString& base64);

Q_SIGNALS:
    void reply(int id, const QString& resultJson);
    void event(const QString& name, const QString& payloadJson);
    void eventBytes(const QString& name, const QString& base64);

private:
    QString label_;
    Handler handler_;
    struct ByteStream {
        int listeners = 0;     // clients of the page listening
        bool in_flight = false;  // sent, not yet taken
        QString waiting;       // the newest one not yet sent
    };
    void send_waiting();

    std::map<QString, ByteStream> byte_streams_;
};

}  // namespace mirabeam::shell
