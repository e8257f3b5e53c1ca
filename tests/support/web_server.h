// A small HTTP/1.1 server on 127.0.0.1 for the updater's tests: HTTPS with a given
// certificate, or plain HTTP. Runs on the thread of the Qt event loop that the test spins.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include <filesystem>
#include <map>
#include <memory>
#include <vector>

class QTcpServer;
class QTcpSocket;

namespace mirabeam::testing {

class WebServer : public QObject {
public:
    struct Response {
        Response(int status = 200, QByteArray body = {}, QByteArray location = {}, bool never_answer = false)
            : status(status), body(std::move(body)), location(std::move(location)), never_answer(never_answer) {}

        int status = 200;
        QByteArray body;
        QByteArray location;  // for redirects
        bool never_answer = false;
    };

    // HTTPS with this certificate and key.
    WebServer(const std::filesystem::path& certificate, const std::filesystem::path& key);
    // Plain HTTP.
    WebServer();
    ~WebServer() override;

    QString base_url() const;  // "https://127.0.0.1:<port>" or "http://…"
    void serve(const QString& path, Response response);
    void clear();
    int requests_for(const QString& path) const;
    int connections() const { return connections_; }

private:
    void listen();
    void on_connection(QTcpSocket* socket);

    std::unique_ptr<QTcpServer> server_;
    bool tls_;
    std::map<QString, Response> routes_;
    std::map<QString, int> requests_;
    int connections_ = 0;
};

}  // namespace mirabeam::testing
