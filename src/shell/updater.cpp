#include "shell/updater.h"

#include <QCoreApplication>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslSocket>
#include <QThread>

#include <memory>

#include "base/json.h"
#include "core/paths/paths.h"
#include "core/update/minisign.h"
#include "core/update/release.h"
#include "platform/program_file.h"
#include "platform/update_install.h"

namespace mirabeam::shell {
namespace {

// The length is passed along because a string_view need not end in a null character.
QString text_of(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

bool is_https(const QUrl& url) { return url.isValid() && url.scheme() == QLatin1String("https") && !url.host().isEmpty(); }

}  // namespace

std::string release_comment(std::string_view version, std::string_view platform) {
    return "mirabeam " + std::string(version) + " " + std::string(platform);
}

bool package_managed(const std::filesystem::path& program_file) {
#ifdef _WIN32
    (void)program_file;
    return false;
#else
    const std::filesystem::path file = program_file.lexically_normal();
    auto below = [&file](const char* folder) {
        auto relative = file.lexically_relative(folder);
        return !relative.empty() && *relative.begin() != "..";
    };
    return below("/usr") && !below("/usr/local");
#endif
}

std::filesystem::path running_program_file() {
    // Asked now, before an update can replace the file; Qt keeps the answer.
    return platform::program_file(QFile::encodeName(QCoreApplication::applicationFilePath()).toStdString());
}

UpdaterSettings updater_settings_of_this_build() {
    UpdaterSettings settings;
    QString base = QStringLiteral("https://") + text_of(update::kUpdateHost);
    if (QString override_base = qEnvironmentVariable("MIRABEAM_UPDATE_BASE_URL"); !override_base.isEmpty()) {
        while (override_base.endsWith(QLatin1Char('/'))) override_base.chop(1);
        base = override_base;
    }
    settings.manifest_url = QUrl(base + text_of(update::kManifestPath), QUrl::StrictMode);
    // An override that is not https does not fall back to the default host; the error set here
    // makes every check and install fail.
    if (!is_https(settings.manifest_url))
        settings.settings_error = "the update address " + base.toStdString() + " is not an https address";

    if (QString ca_file = qEnvironmentVariable("MIRABEAM_UPDATE_CA_FILE"); !ca_file.isEmpty()) {
        settings.extra_ca_certificates = QSslCertificate::fromPath(ca_file, QSsl::Pem);
        // An unreadable file is an error too, rather than a silent return to the system's
        // certificates; its text replaces an earlier one.
        if (settings.extra_ca_certificates.isEmpty())
            settings.settings_error = "no certificate could be read from " + ca_file.toStdString();
    }
    settings.public_key = std::string(update::kReleasePublicKey);
    settings.platform = std::string(update::running_platform());
    settings.running_version = kAppVersion;
    settings.program_file = running_program_file();
    return settings;
}

Updater::Updater(UpdaterSettings settings, QObject* parent)
    : QObject(parent), settings_(std::move(settings)), network_(new QNetworkAccessManager(this)) {
    tls_ = QSslConfiguration::defaultConfiguration();
    tls_.setPeerVerifyMode(QSslSocket::VerifyPeer);
    tls_.setProtocol(QSsl::TlsV1_2OrLater);
    // setCaCertificates replaces the whole list, so the system's certificates must be put in again
    // beside the extra ones.
    if (!settings_.extra_ca_certificates.isEmpty())
        tls_.setCaCertificates(QSslConfiguration::systemCaCertificates() + settings_.extra_ca_certificates);
}

// The worker uses settings_ through `this`, so destruction blocks until it ends. The finished
// handler does not run after that, which is why the thread is deleted here; the caller's callback
// is then not called.
Updater::~Updater() {
    if (worker_) {
        worker_->wait();
        delete worker_;
    }
}

// Calls `done` once: before returning if the address is not https, otherwise from the finished
// handler.
void Updater::fetch(const QUrl& url, qint64 max_bytes, std::function<void(Result<QByteArray>)> done) {
    if (!is_https(url)) return done(fail(url.toString().toStdString() + " is not an https address"));

    QNetworkRequest request(url);
    // Under this policy a redirect is followed only after redirectAllowed is emitted, which gives
    // the handler below its say on each new address.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::UserVerifiedRedirectPolicy);
    request.setMaximumRedirectsAllowed(5);
    request.setTransferTimeout(static_cast<int>(settings_.transfer_timeout.count()));
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setHeader(QNetworkRequest::UserAgentHeader,
                      QStringLiteral("Mirabeam/") + QString::fromStdString(settings_.running_version));
    request.setSslConfiguration(tls_);

    QNetworkReply* reply = network_->get(request);
    // Our own reason to stop a transfer, which Qt would report as "Operation canceled".
    auto refusal = std::make_shared<std::string>();
    connect(reply, &QNetworkReply::redirected, reply, [reply, refusal](const QUrl& to) {
        if (is_https(to)) {
            Q_EMIT reply->redirectAllowed();
            return;
        }
        *refusal = "refused the redirect to " + to.toString().toStdString() + ", which is not https";
        // Aborting leads to the finished handler, which reads `refusal`, so the text must be set
        // before this call.
        reply->abort();
    });
    // An announced length over the limit stops the transfer early. When the length is unknown,
    // `total` is -1 and passes, and the count of received bytes decides.
    connect(reply, &QNetworkReply::downloadProgress, reply, [reply, refusal, max_bytes](qint64 received, qint64 total) {
        if (received <= max_bytes && total <= max_bytes) return;
        *refusal = "the download is larger than " + std::to_string(max_bytes) + " bytes";
        reply->abort();
    });
    connect(reply, &QNetworkReply::finished, this,
            [reply, refusal, max_bytes, timeout_ms = settings_.transfer_timeout.count(), done = std::move(done)] {
        reply->deleteLater();
        // Tested first, because our own abort also shows up as OperationCanceledError and would be
        // reported as a time-out.
        if (!refusal->empty()) return done(fail(*refusal));
        // The transfer time-out aborts the reply; nothing else here does.
        if (reply->error() == QNetworkReply::OperationCanceledError || reply->error() == QNetworkReply::TimeoutError)
            return done(fail("the server did not answer within " + std::to_string(timeout_ms) + " ms"));
        if (reply->error() != QNetworkReply::NoError) return done(fail(reply->errorString().toStdString()));
        int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (status != 200) return done(fail("the server answered with HTTP status " + std::to_string(status)));
        QByteArray body = reply->readAll();
        // The body is measured again, so the limit does not depend on when progress was last
        // reported.
        if (body.size() > max_bytes) return done(fail("the download is larger than " + std::to_string(max_bytes) + " bytes"));
        done(std::move(body));
    });
}

void Updater::check(CheckDone done) {
    if (!settings_.settings_error.empty()) return done(fail(settings_.settings_error));
    if (busy_) return done(fail("an update check or installation is already running"));
    busy_ = true;
    // The old offer goes before the transfer starts, so after a failed check there is nothing to
    // install.
    found_.reset();
    fetch(settings_.manifest_url, settings_.max_manifest_bytes, [this, done = std::move(done)](Result<QByteArray> body) {
        // Cleared before any answer, so that the callback can itself start an install or another
        // check.
        busy_ = false;
        if (!body) return done(fail("cannot fetch the update manifest: " + body.error()));
        Result<update::Manifest> manifest =
            update::parse_manifest(std::string_view(body->constData(), static_cast<size_t>(body->size())));
        if (!manifest) return done(fail(manifest.error()));
        Result<std::optional<update::Update>> offered =
            update::select_update(*manifest, settings_.platform, settings_.running_version);
        // A successful check without a higher version stores an empty optional, so install() still
        // refuses.
        if (offered) found_ = *offered;
        done(offered);
    });
}

void Updater::install(InstallDone done) {
    if (!settings_.settings_error.empty()) return done(fail(settings_.settings_error));
    if (busy_) return done(fail("an update check or installation is already running"));
    if (!found_) return done(fail("there is no update to install; check for updates first"));
    if (package_managed(settings_.program_file))
        return done(fail("Mirabeam was installed by the system's package manager: install version " + found_->version +
                         " with it (the mirabeam_" + found_->version + "_amd64.deb package), not from here"));

    Result<update::PublicKey> key = update::decode_public_key(settings_.public_key);
    if (!key) return done(fail(key.error()));
    Result<update::Signature> signature = update::decode_signature(found_->package.signature);
    if (!signature) return done(fail(signature.error()));
    QUrl url(text_of(found_->package.url), QUrl::StrictMode);

    // The signature vouches for its trusted comment, which names the package's version and
    // platform: an older signed package, or another platform's, cannot pass for this entry.
    const std::string expected_comment = release_comment(found_->version, settings_.platform);
    if (signature->trusted_comment != expected_comment)
        return done(fail("the update signature is for \"" + signature->trusted_comment + "\", not for \"" +
                         expected_comment + "\""));

    busy_ = true;
    fetch(url, settings_.max_package_bytes,
          [this, key = *key, signature = *signature, done = std::move(done)](Result<QByteArray> package) mutable {
              if (!package) {
                  busy_ = false;
                  return done(fail("cannot download the update: " + package.error()));
              }
              // Hashing and writing a large package would stall the windows: off the
              // main thread, one job at a time (busy_ stays set meanwhile).
              auto outcome = std::make_shared<Status>();
              worker_ = QThread::create([this, outcome, key, signature, bytes = std::move(*package)] {
                  std::string_view view(bytes.constData(), static_cast<size_t>(bytes.size()));
                  *outcome = update::verify(key, signature, view);
                  if (*outcome) *outcome = put_in_place(view);
              });
              connect(worker_, &QThread::finished, this, [this, outcome, done = std::move(done)] {
                  worker_->deleteLater();
                  worker_ = nullptr;
                  busy_ = false;
                  if (*outcome) found_.reset();
                  done(*outcome);
              });
              worker_->start();
          });
}

// Runs on the worker while the updater's thread goes on, so it only reads settings_, which does
// not change after construction.
Status Updater::put_in_place(std::string_view package) const {
    if (settings_.program_file.empty()) return fail("cannot install the update: the program file is unknown");
    Status installed = platform::replace_program_file(settings_.program_file, package);
    if (!installed) return fail("cannot install the update: " + installed.error());
    return {};
}

void Updater::serve(const QString& name, std::function<void(Result<Json>)> answer) {
    if (name == QLatin1String("updater.check")) {
        check([answer = std::move(answer)](const Result<std::optional<update::Update>>& offered) {
            if (!offered) return answer(fail(offered.error()));
            // Two levels are unpacked: a failed check answers with its error, while a successful
            // one without an offer answers null.
            if (!*offered) return answer(Json(nullptr));
            Json found = Json::object();
            found["version"] = (*offered)->version;
            found["notes"] = (*offered)->notes ? Json((*offered)->notes.value()) : Json(nullptr);
            answer(std::move(found));
        });
        return;
    }
    if (name == QLatin1String("updater.install")) {
        install([answer = std::move(answer)](const Status& installed) {
            answer(installed ? Result<Json>(Json(nullptr)) : fail(installed.error()));
        });
        return;
    }
    answer(fail("unknown service " + name.toStdString()));
}

}  // namespace mirabeam::shell
