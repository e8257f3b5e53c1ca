/*
 * Registers the interface's scheme and answers GET requests for host "app" from the program's
 * built-in resources. A request passes the host, method and path checks, is mapped to a resource,
 * and gets that resource's bytes with a type chosen by extension.
 */
#include "shell/ui_scheme.h"

#include <QBuffer>
#include <QFile>
#include <QMimeDatabase>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>

namespace mirabeam::shell {

void register_ui_scheme() {
    QWebEngineUrlScheme scheme(kUiScheme);
    scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
    scheme.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::LocalAccessAllowed |
                    QWebEngineUrlScheme::CorsEnabled);
    QWebEngineUrlScheme::registerScheme(scheme);
}

void UiSchemeHandler::requestStarted(QWebEngineUrlRequestJob* job) {
    const QUrl url = job->requestUrl();
    if (url.host() != QLatin1String("app") || job->requestMethod() != "GET") {
        job->fail(QWebEngineUrlRequestJob::RequestDenied);
        return;
    }
    QString path = url.path();
    if (path.isEmpty() || path == QLatin1String("/")) path = QStringLiteral("/index.html");
    if (path.contains(QLatin1String(".."))) {
        job->fail(QWebEngineUrlRequestJob::RequestDenied);
        return;
    }
    // For example, "/" has become "/index.html" by now and is read from ":/ui/index.html".
    const QString resource = path == QLatin1String("/qwebchannel.js") ? QStringLiteral(":/qtwebchannel/qwebchannel.js")
                                                                      : QStringLiteral(":/ui") + path;
    QFile file(resource);
    if (!file.open(QIODevice::ReadOnly)) {
        job->fail(QWebEngineUrlRequestJob::UrlNotFound);
        return;
    }
    static const QMimeDatabase mime;
    QByteArray type = mime.mimeTypeForFile(path, QMimeDatabase::MatchExtension).name().toUtf8();
    // Browsers run module scripts only when served with a JavaScript type, so it is set here
    // whatever name the MIME database gives.
    if (path.endsWith(QLatin1String(".js")) || path.endsWith(QLatin1String(".mjs"))) type = "text/javascript";
    // The job owns the buffer, which therefore lasts as long as the reply reads from it.
    auto* body = new QBuffer(job);
    body->setData(file.readAll());
    job->reply(type, body);
}

}  // namespace mirabeam::shell
