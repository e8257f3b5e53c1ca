/*
 * Answers HTTP requests on a loopback port from a table of prepared responses, counting
 * connections and requests for the test to check. Both constructors end in listen(), which passes
 * each new socket to on_connection; there the request head is gathered, its path looked up and one
 * response sent before the connection closes. serve() fills the table and clear() empties it
 * together with the counts. Everything is driven by signals, so nothing is answered unless the
 * event loop runs.
 */
#include "support/web_server.h"

#include <QFile>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>

#include <stdexcept>

namespace mirabeam::testing {

namespace {

QByteArray read_all(const std::filesystem::path& path) {
    QFile file(QString::fromStdString(path.string()));
    if (!file.open(QIODevice::ReadOnly)) throw std::runtime_error("cannot read " + path.string());
    return file.readAll();
}

QByteArray reason(int status) {
    switch (status) {
        case 200: return "OK";
        case 301: return "Moved Permanently";
        case 302: return "Found";
        case 404: return "Not Found";
        default: return "Status";
    }
}

}  // namespace

WebServer::WebServer(const std::filesystem::path& certificate, const std::filesystem::path& key) : tls_(true) {
    auto server = std::make_unique<QSslServer>();
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.setLocalCertificate(QSslCertificate(read_all(certificate), QSsl::Pem));
    // The key is parsed as an elliptic-curve key, the kind TestAuthority makes; an RSA key would
    // come out null and be refused below.
    config.setPrivateKey(QSslKey(read_all(key), QSsl::Ec, QSsl::Pem));
    // Clients are not asked for a certificate.
    config.setPeerVerifyMode(QSslSocket::VerifyNone);
    if (config.localCertificate().isNull() || config.privateKey().isNull())
        throw std::runtime_error("cannot load the test server's certificate");
    server->setSslConfiguration(config);
    server_ = std::move(server);
    listen();
}

WebServer::WebServer() : server_(std::make_unique<QTcpServer>()), tls_(false) { listen(); }

WebServer::~WebServer() = default;

void WebServer::listen() {
    // Port 0 lets the system pick a free port, so servers can run side by side; base_url() reports
    // the one chosen.
    if (!server_->listen(QHostAddress::LocalHost, 0)) throw std::runtime_error("cannot listen on 127.0.0.1");
    // QSslServer hands sockets over once their handshake is done.
    connect(server_.get(), &QTcpServer::pendingConnectionAvailable, this, [this] {
        while (QTcpSocket* socket = server_->nextPendingConnection()) on_connection(socket);
    });
}

QString WebServer::base_url() const {
    return QStringLiteral("%1://127.0.0.1:%2").arg(tls_ ? "https" : "http").arg(server_->serverPort());
}

// A second call for the same path replaces the first response.
void WebServer::serve(const QString& path, Response response) { routes_[path] = std::move(response); }

void WebServer::clear() {
    routes_.clear();
    requests_.clear();
    connections_ = 0;
}

int WebServer::requests_for(const QString& path) const {
    auto found = requests_.find(path);
    return found == requests_.end() ? 0 : found->second;
}

// With TLS, connections_ counts only finished handshakes, so a client that rejects the certificate
// during the handshake may not be counted.
void WebServer::on_connection(QTcpSocket* socket) {
    ++connections_;
    socket->setParent(this);
    // Shared with the handler below, so the partial request lives as long as the socket's
    // connection to it.
    auto buffer = std::make_shared<QByteArray>();
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    auto on_data = [this, socket, buffer] {
        *buffer += socket->readAll();
        // A request may arrive in pieces; until the blank line that ends its head is there, wait
        // for more data.
        qsizetype end = buffer->indexOf("\r\n\r\n");
        if (end < 0) return;
        QList<QByteArray> request_line = buffer->left(buffer->indexOf("\r\n")).split(' ');
        buffer->clear();
        // "GET /a?b=1 HTTP/1.1" gives "/a?b=1": the query stays part of the path that serve() and
        // requests_for() must match.
        QString path = request_line.size() >= 2 ? QString::fromUtf8(request_line[1]) : QString();
        // Counted before the lookup, so requests that get a 404 or no answer count too.
        ++requests_[path];
        auto route = routes_.find(path);
        Response response = route != routes_.end() ? route->second : Response{404, "not here", {}, false};
        // The socket stays open and silent, which lets a test run into the client's timeout.
        if (response.never_answer) return;
        QByteArray head = "HTTP/1.1 " + QByteArray::number(response.status) + " " + reason(response.status) +
                          "\r\nContent-Length: " + QByteArray::number(response.body.size()) +
                          "\r\nContent-Type: application/octet-stream\r\nConnection: close\r\n";
        if (!response.location.isEmpty()) head += "Location: " + response.location + "\r\n";
        socket->write(head + "\r\n" + response.body);
        // Qt closes the socket only after the pending response has been written.
        socket->disconnectFromHost();
    };
    connect(socket, &QTcpSocket::readyRead, socket, on_data);
    // Data that came before the handler was connected raises no further readyRead by itself.
    if (socket->bytesAvailable() > 0) on_data();  // arrived with the handshake
}

}  // namespace mirabeam::testing
