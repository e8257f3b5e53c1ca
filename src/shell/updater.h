// The update check and install behind the pages' "updater.*" services.
//
// Check: fetch the manifest over HTTPS (certificates verified, redirects only to https,
// an inactivity time-out, a size limit), pick this platform's entry and offer it when
// its version is higher than the running one. Install: download that entry's package
// the same way, verify its minisign signature against the build's public key, and only
// then put it in place (Linux: atomically over the program file; Windows: start it as
// the installer). Nothing unverified is written over the program or started.
#pragma once

#include <QList>
#include <QObject>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QString>
#include <QUrl>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"
#include "core/update/manifest.h"

class QByteArray;
class QNetworkAccessManager;
class QThread;

namespace mirabeam::shell {

struct UpdaterSettings {
    QUrl manifest_url;
    QList<QSslCertificate> extra_ca_certificates;  // trusted besides the system's
    std::string public_key;                         // Base64 of a minisign public-key file
    std::string platform;                           // the manifest's key for this build
    std::string running_version;
    std::filesystem::path program_file;  // the file an update replaces
    std::chrono::milliseconds transfer_timeout{30'000};  // without any data arriving
    qint64 max_manifest_bytes = qint64{1} << 20;
    qint64 max_package_bytes = qint64{1} << 30;
    std::string settings_error;  // when set, every check and install fails with it
};

// The trusted comment a release package's signature carries: "mirabeam 1.2.0 linux-x86_64".
// The updater takes a package only when it names the version and platform of the manifest
// entry it came from.
std::string release_comment(std::string_view version, std::string_view platform);

// Whether the system's package manager owns the program file (below /usr, apart from
// /usr/local): an update must come through it, never by replacing the file.
bool package_managed(const std::filesystem::path& program_file);

// The file an update replaces and a restart starts: the running executable, or the
// AppImage it was started from. $APPIMAGE counts only when this executable lies inside the
// AppImage's mount ($APPDIR); programs started from an AppImage inherit both variables.
std::filesystem::path running_program_file();

// The settings of this build: https://<build's download host>/downloads/mirabeam/latest.json,
// the release key, this platform and version, and the running program file (the AppImage
// named by $APPIMAGE when running from one). For tests and staging servers,
//   MIRABEAM_UPDATE_BASE_URL  replaces "https://<host>"; it must be https as well
//   MIRABEAM_UPDATE_CA_FILE   a PEM file of certificate authorities trusted besides
//                             the system's (certificates are verified all the same)
UpdaterSettings updater_settings_of_this_build();

class Updater final : public QObject {
public:
    explicit Updater(UpdaterSettings settings, QObject* parent = nullptr);
    ~Updater() override;

    using CheckDone = std::function<void(const Result<std::optional<update::Update>>&)>;
    using InstallDone = std::function<void(const Status&)>;

    // Answers nothing when the manifest's version is not higher; remembers the update
    // it offers for install().
    void check(CheckDone done);
    // Downloads, verifies and installs the update of the last check.
    void install(InstallDone done);

    // The services: "updater.check" → null or {"version", "notes"}; "updater.install"
    // → null; answered once the transfer is over, as a value or a failure text.
    void serve(const QString& name, std::function<void(Result<Json>)> answer);

private:
    void fetch(const QUrl& url, qint64 max_bytes, std::function<void(Result<QByteArray>)> done);
    // Runs on the worker thread, after the signature was verified.
    Status put_in_place(std::string_view package) const;

    UpdaterSettings settings_;
    QSslConfiguration tls_;
    QNetworkAccessManager* network_;
    QThread* worker_ = nullptr;
    std::optional<update::Update> found_;
    bool busy_ = false;
};

}  // namespace mirabeam::shell
