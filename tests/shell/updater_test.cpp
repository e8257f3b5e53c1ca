// The shell's updater against local HTTPS servers with a test certificate authority and
// packages signed by Debian's minisign.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <sys/stat.h>

#include <cstdlib>
#include <memory>
#include <set>

#include "core/update/release.h"
#include "shell/replies.h"
#include "shell/updater.h"
#include "support/temp_dir.h"
#include "support/update_tools.h"
#include "support/web_server.h"

namespace mirabeam::shell {
namespace {

namespace fs = std::filesystem;
using testing::MinisignKey;
using testing::WebServer;

// The updater asks for this path, so each test that serves a manifest registers it here, and
// settings() appends it to the base address of the chosen server.
constexpr const char* kManifestPath = "/downloads/mirabeam/latest.json";
const QByteArray kOldProgram = "#!/bin/sh\necho 1.1.2\n";

std::string text(const QString& value) { return value.toStdString(); }

// Calls an "updater.*" service and waits for its answer, in the form a page gets it.
std::string call(Updater& updater, const QString& service) {
    // Services answer through a callback, possibly after network traffic, so a local event loop
    // runs until the callback stores the reply and calls quit().
    QEventLoop loop;
    std::optional<QString> reply;
    updater.serve(service, [&](const Result<Json>& answer) {
        reply = answer ? reply_ok(*answer) : reply_error(answer.error());
        loop.quit();
    });
    // A service may answer inside serve() itself. The quit() made then has no effect, since the
    // loop is not running yet, and entering exec() afterwards would wait out the full 60 s guard.
    if (!reply) {
        QTimer::singleShot(60'000, &loop, &QEventLoop::quit);  // a guard against hanging only
        loop.exec();
    }
    // After a timeout the text "no reply" is returned. It is not JSON, so it fails the comparison
    // with the expected answer and the test ends instead of hanging.
    return reply ? text(*reply) : "no reply";
}

// Lists bare file names as a set, because directory iteration has no fixed order. Comparing the
// whole set also reveals temporary files left beside the program.
std::set<std::string> names_in(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename().string());
    return names;
}

class UpdaterTest : public ::testing::Test {
protected:
    // Certificates, servers and keys are made once per suite and shared by its tests through
    // static members. BuildSettings inherits this function, so GoogleTest runs it again for that
    // suite.
    static void SetUpTestSuite() {
        material_ = std::make_unique<testing::TempDir>();
        const fs::path& dir = material_->path();
        authority_ = std::make_unique<testing::TestAuthority>(dir, "Mirabeam Test CA");
        testing::TestAuthority rogue(dir, "Rogue CA");
        testing::ServerCertificate good = authority_->issue("loopback", "IP:127.0.0.1");
        testing::ServerCertificate rogue_certificate = rogue.issue("rogue-loopback", "IP:127.0.0.1");
        // The opposite fault to the rogue certificate: the issuer is the trusted authority, but
        // the name is not the loopback address, so only the host name check can reject it.
        testing::ServerCertificate elsewhere = authority_->issue("elsewhere", "DNS:elsewhere.example");
        server_ = std::make_unique<WebServer>(good.certificate, good.key);
        rogue_server_ = std::make_unique<WebServer>(rogue_certificate.certificate, rogue_certificate.key);
        elsewhere_server_ = std::make_unique<WebServer>(elsewhere.certificate, elsewhere.key);
        plain_server_ = std::make_unique<WebServer>();
        key_ = testing::make_minisign_key(dir, "release");
        other_key_ = testing::make_minisign_key(dir, "other");
    }

    // Servers go first and material_ last, because the authority, certificates and keys were all
    // made in its directory.
    static void TearDownTestSuite() {
        server_.reset();
        rogue_server_.reset();
        elsewhere_server_.reset();
        plain_server_.reset();
        authority_.reset();
        material_.reset();
    }

    void SetUp() override {
        // The servers outlive a single test. Without clearing them, answers and request counts
        // from earlier tests would leak in and break expectations such as zero requests for the
        // package.
        for (WebServer* server : {server_.get(), rogue_server_.get(), elsewhere_server_.get(), plain_server_.get()})
            server->clear();
        fs::create_directories(install_dir_.path());
        program_ = install_dir_ / "mirabeam";
        testing::write_file(program_, kOldProgram.toStdString());
        ::chmod(program_.c_str(), 0755);
        // Read after the file is written, so that expect_program_unchanged() can tell this very
        // file from a replacement with equal bytes.
        old_inode_ = inode(program_);
    }

    // Renaming another file over the program changes the inode number, while rewriting it in place
    // does not. The structure starts zeroed, so a path that cannot be read yields 0.
    static ino_t inode(const fs::path& path) {
        struct stat st {};
        ::stat(path.c_str(), &st);
        return st.st_ino;
    }

    // Builds settings with which a check against server_ succeeds. Tests for failures copy them
    // and change one thing, such as the server, a size limit or the authority, so that a refusal
    // has a single cause.
    UpdaterSettings settings(const WebServer& server) const {
        UpdaterSettings settings;
        settings.manifest_url = QUrl(server.base_url() + kManifestPath);
        // The test authority is trusted in addition here; the test that clears this list shows
        // that the loopback certificate is refused without it.
        settings.extra_ca_certificates =
            QSslCertificate::fromPath(QString::fromStdString(authority_->certificate().string()));
        settings.public_key = key_.public_file_base64;
        // Fixed rather than taken from the machine, since entry() writes its package under exactly
        // this key.
        settings.platform = "linux-x86_64";
        settings.running_version = "1.1.2";
        settings.program_file = program_;
        return settings;
    }
    UpdaterSettings settings() const { return settings(*server_); }

    // The text is joined without escaping. The version gets its quotes here, but notes and
    // platforms must already be JSON: notes is passed as "\"Faster.\"" with inner quotes, or as
    // null, and platforms as a whole object such as {}.
    static QByteArray manifest(const std::string& version, const std::string& platforms,
                               const std::string& notes = "\"Faster.\"") {
        return QByteArray::fromStdString(R"({"version": ")" + version + R"(", "notes": )" + notes +
                                         R"(, "pub_date": "2026-03-09T07:05:04Z", "platforms": )" + platforms + "}");
    }

    static std::string entry(const QString& url, const std::string& signature_base64) {
        return R"({"linux-x86_64": {"url": ")" + text(url) + R"(", "signature": ")" + signature_base64 + R"("}})";
    }

    // Signs package with key and returns the manifest's form of the signature.
    std::string signature_of(const QByteArray& package, const MinisignKey& key, bool legacy = false,
                             const std::string& trusted_comment = "mirabeam 1.2.0 linux-x86_64") const {
        fs::path file = work_dir_ / "signing-input";
        testing::write_file(file, package.toStdString());
        std::string signature = testing::minisign_sign(key, file, legacy, trusted_comment);
        fs::remove(file);
        return testing::to_base64(signature);
    }

    // Offers version 1.2.0 with a package under /packages/mirabeam, signed as given.
    void publish(const QByteArray& served, const std::string& signature_base64) {
        // The served bytes and the signature are separate arguments, so a test can pair a package
        // with a signature that does not belong to it.
        server_->serve("/packages/mirabeam", {200, served});
        server_->serve(kManifestPath, {200, manifest("1.2.0", entry(server_->base_url() + "/packages/mirabeam", signature_base64))});
    }

    // Content, inode and directory listing each catch something different: altered bytes, a
    // replacement by an identical file, and a partial download left next to the program.
    void expect_program_unchanged() const {
        EXPECT_EQ(testing::read_file(program_), kOldProgram.toStdString());
        EXPECT_EQ(inode(program_), old_inode_);
        EXPECT_EQ(names_in(install_dir_.path()), std::set<std::string>{"mirabeam"});
    }

    static inline std::unique_ptr<testing::TempDir> material_;
    static inline std::unique_ptr<testing::TestAuthority> authority_;
    static inline std::unique_ptr<WebServer> server_, rogue_server_, elsewhere_server_, plain_server_;
    static inline MinisignKey key_, other_key_;

    // GoogleTest creates a new fixture object for each test, so these directories are not shared
    // between tests, unlike the static material above.
    testing::TempDir work_dir_;
    testing::TempDir install_dir_;
    fs::path program_;
    ino_t old_inode_ = 0;
};

TEST_F(UpdaterTest, OffersAHigherVersion) {
    struct Case {
        std::string version;
        std::string notes;
        std::string reply;
    };
    // Versions compare by number and part: 1.10.0 is above 1.1.2 because minor 10 exceeds 1, and
    // 1.1.3-beta.1 is above it because 1.1.3 outranks 1.1.2 even as a pre-release. Notes that are
    // null stay null, and empty notes stay an empty string.
    const Case cases[] = {
        {"1.2.0", "\"Faster.\\nSmaller.\"", R"({"ok":{"version":"1.2.0","notes":"Faster.\nSmaller."}})"},
        {"1.1.3", "null", R"({"ok":{"version":"1.1.3","notes":null}})"},
        {"1.10.0", "\"新版本\"", R"({"ok":{"version":"1.10.0","notes":"新版本"}})"},
        {"1.1.3-beta.1", "\"\"", R"({"ok":{"version":"1.1.3-beta.1","notes":""}})"},
    };
    for (const auto& c : cases) {
        server_->serve(kManifestPath, {200, manifest(c.version, entry("https://dl.example/m", "c2ln"), c.notes)});
        Updater updater(settings());
        EXPECT_EQ(call(updater, "updater.check"), c.reply) << c.version;
    }
}

TEST_F(UpdaterTest, OffersNothingForTheSameOrALowerVersion) {
    // Build metadata does not raise a version, so 1.1.2+build.9 equals 1.1.2. The pre-release
    // 1.1.2-rc.1 comes before 1.1.2, and in 1.0.10 the lower minor number decides before the patch
    // number 10 is looked at.
    for (const char* version : {"1.1.2", "1.1.2+build.9", "1.1.1", "1.0.10", "0.9.0", "1.1.2-rc.1"}) {
        server_->serve(kManifestPath, {200, manifest(version, entry("https://dl.example/m", "c2ln"))});
        Updater updater(settings());
        EXPECT_EQ(call(updater, "updater.check"), R"({"ok":null})") << version;
    }
}

TEST_F(UpdaterTest, CheckFailsOnAManifestItCannotUse) {
    struct Case {
        QByteArray manifest;
        std::string reply;
    };
    // An empty reply marks the case whose full message depends on the JSON parser's wording; only
    // its beginning is compared.
    const Case cases[] = {
        {manifest("1.2.0", R"({"windows-x86_64": {"url": "https://dl.example/m.exe", "signature": "c2ln"}})"),
         R"({"error":"the update manifest has no entry for linux-x86_64"})"},
        {manifest("1.2.0", "{}"), R"({"error":"the update manifest has no entry for linux-x86_64"})"},
        {manifest("1.2.0", R"({"linux-x86_64": {"url": "https://dl.example/m"}})"),
         R"({"error":"invalid update manifest: missing \"platforms\".\"linux-x86_64\".\"signature\""})"},
        {R"({"version": 2, "platforms": {}})", R"({"error":"invalid update manifest: \"version\" must be a string, not integer `2`"})"},
        {manifest("1.2.0", entry("http://dl.example/m", "c2ln")),
         R"({"error":"the update package address \"http://dl.example/m\" does not use https"})"},
        {"<html>maintenance</html>", ""},
    };
    for (const auto& c : cases) {
        server_->serve(kManifestPath, {200, c.manifest});
        Updater updater(settings());
        std::string reply = call(updater, "updater.check");
        // Searching backwards from position 0 can match only at the very start, so a result of 0
        // means "starts with". Later tests use the same idiom.
        if (c.reply.empty()) EXPECT_EQ(reply.rfind(R"({"error":"invalid update manifest: )", 0), 0u) << reply;
        else EXPECT_EQ(reply, c.reply);
    }
}

TEST_F(UpdaterTest, TrustsOnlyVerifiedHttpsServers) {
    const QByteArray good_manifest = manifest("1.2.0", entry("https://dl.example/m", "c2ln"));
    // All four servers offer the same usable manifest, so a refusal can only come from the
    // connection and not from the content.
    for (WebServer* server : {server_.get(), rogue_server_.get(), elsewhere_server_.get(), plain_server_.get()})
        server->serve(kManifestPath, {200, good_manifest});

    UpdaterSettings without_test_authority = settings();
    without_test_authority.extra_ca_certificates.clear();
    struct Case {
        const char* what;
        UpdaterSettings settings;
        std::string reply_start;
    };
    const Case cases[] = {
        {"certificate from an unknown authority", settings(*rogue_server_), R"({"error":"cannot fetch the update manifest: )"},
        {"certificate for another host", settings(*elsewhere_server_), R"({"error":"cannot fetch the update manifest: )"},
        {"the test authority not trusted", without_test_authority, R"({"error":"cannot fetch the update manifest: )"},
        {"plain http", settings(*plain_server_),
         R"({"error":"cannot fetch the update manifest: )" + text(plain_server_->base_url()) + kManifestPath +
             " is not an https address\"}"},
        {"trusted", settings(), R"({"ok":{"version":"1.2.0")"},
    };
    for (const auto& c : cases) {
        Updater updater(c.settings);
        std::string reply = call(updater, "updater.check");
        EXPECT_EQ(reply.rfind(c.reply_start, 0), 0u) << c.what << ": " << reply;
    }
    // Plain http is refused before a connection is opened. The two servers with bad certificates
    // may see a connection, since the certificate arrives during the handshake, so for them the
    // rule is that no request gets through.
    EXPECT_EQ(plain_server_->connections(), 0);
    EXPECT_EQ(rogue_server_->requests_for(kManifestPath), 0);
    EXPECT_EQ(elsewhere_server_->requests_for(kManifestPath), 0);
}

TEST_F(UpdaterTest, FollowsRedirectsOnlyToHttps) {
    const QByteArray good_manifest = manifest("1.2.0", entry("https://dl.example/m", "c2ln"));
    // The target exists on both servers, so following the second redirect would have produced a
    // valid offer; its refusal is due to the scheme alone.
    server_->serve("/moved.json", {200, good_manifest});
    plain_server_->serve("/moved.json", {200, good_manifest});

    server_->serve(kManifestPath, {302, "", (server_->base_url() + "/moved.json").toUtf8()});
    Updater follows(settings());
    EXPECT_EQ(call(follows, "updater.check"), R"({"ok":{"version":"1.2.0","notes":"Faster."}})");

    server_->serve(kManifestPath, {301, "", (plain_server_->base_url() + "/moved.json").toUtf8()});
    Updater refuses(settings());
    EXPECT_EQ(call(refuses, "updater.check"),
              R"({"error":"cannot fetch the update manifest: refused the redirect to )" + text(plain_server_->base_url()) +
                  "/moved.json, which is not https\"}");
    // The redirect target must be judged before it is contacted, not after the answer has come in.
    EXPECT_EQ(plain_server_->connections(), 0);
}

TEST_F(UpdaterTest, CheckFailsWhenTheServerDoesNotDeliver) {
    UpdaterSettings small = settings();
    // The body of 5000 bytes below exceeds this limit, and the reply must name the limit of 1000.
    small.max_manifest_bytes = 1000;
    UpdaterSettings impatient = settings();
    // Far below the 60 s guard in call(), so the reply comes from the updater's own timeout and
    // not from the guard.
    impatient.transfer_timeout = std::chrono::milliseconds(300);
    struct Case {
        const char* what;
        WebServer::Response response;
        UpdaterSettings settings;
        std::string reply_start;
    };
    const Case cases[] = {
        {"not found", {404, "gone"}, settings(), R"({"error":"cannot fetch the update manifest: )"},
        {"too large", {200, QByteArray(5000, ' ')}, small,
         R"({"error":"cannot fetch the update manifest: the download is larger than 1000 bytes"})"},
        {"no answer", {200, "", "", true}, impatient,
         R"({"error":"cannot fetch the update manifest: the server did not answer within 300 ms"})"},
    };
    for (const auto& c : cases) {
        server_->serve(kManifestPath, c.response);
        Updater updater(c.settings);
        std::string reply = call(updater, "updater.check");
        EXPECT_EQ(reply.rfind(c.reply_start, 0), 0u) << c.what << ": " << reply;
    }
}

TEST_F(UpdaterTest, InstallsAVerifiedPackageOverTheProgram) {
    for (bool legacy : {false, true}) {
        // The filler letter differs per round. Otherwise the second round would install bytes
        // equal to those already in place, and the content check would pass without any
        // installation.
        QByteArray package = "#!/bin/sh\necho 1.2.0\n" + QByteArray(200'000, legacy ? 'l' : 'p');
        publish(package, signature_of(package, key_, legacy));
        // Taken anew in each round, because the first round has already replaced the file whose
        // inode SetUp() recorded.
        ino_t before = inode(program_);
        Updater updater(settings());
        ASSERT_EQ(call(updater, "updater.check"), R"({"ok":{"version":"1.2.0","notes":"Faster."}})");

        // Ed and ED are minisign's algorithm marks for legacy and prehashed signatures; both forms
        // must be accepted.
        EXPECT_EQ(call(updater, "updater.install"), R"({"ok":null})") << (legacy ? "Ed" : "ED");

        EXPECT_EQ(testing::read_file(program_), package.toStdString());
        struct stat st {};
        ::stat(program_.c_str(), &st);
        // The new file needs the same 0755 mode that SetUp() gave the old one, or the program
        // could no longer be started after the update.
        EXPECT_EQ(st.st_mode & 07777, 0755u);
        EXPECT_NE(st.st_ino, before);  // renamed into place
        EXPECT_EQ(names_in(install_dir_.path()), std::set<std::string>{"mirabeam"});
    }
}

TEST_F(UpdaterTest, InstallsNothingUnverified) {
    const QByteArray package = "#!/bin/sh\necho 1.2.0\n" + QByteArray(50'000, 'x');
    QByteArray tampered = package;
    tampered[100] = 'y';
    // An older release's signature whose comment was edited to name this one.
    std::string changed_comment = testing::from_base64(signature_of(package, key_, false, "mirabeam 1.1.0 linux-x86_64"));
    changed_comment.replace(changed_comment.find("mirabeam 1.1.0"), 14, "mirabeam 1.2.0");

    struct Case {
        const char* what;
        QByteArray served;
        std::string signature;
        std::string reply;
    };
    const Case cases[] = {
        {"signed with another key", package, signature_of(package, other_key_),
         R"({"error":"the update was signed with another key (key id )" + other_key_.key_id + ", expected " +
             key_.key_id + ")\"}"},
        {"tampered package", tampered, signature_of(package, key_),
         R"({"error":"the update package does not match its signature"})"},
        {"malformed signature", package, testing::to_base64("not a signature"),
         R"({"error":"malformed update signature: expected 4 lines, found 1"})"},
        {"signature not Base64", package, "%%%", R"({"error":"malformed update signature: not Base64"})"},
        {"changed trusted comment", package, testing::to_base64(changed_comment),
         R"({"error":"the trusted comment of the update signature is not signed by the update key"})"},
        {"an older release's package", package, signature_of(package, key_, false, "mirabeam 1.1.0 linux-x86_64"),
         R"({"error":"the update signature is for \"mirabeam 1.1.0 linux-x86_64\", not for \"mirabeam 1.2.0 linux-x86_64\""})"},
        {"another platform's package", package, signature_of(package, key_, false, "mirabeam 1.2.0 windows-x86_64"),
         R"({"error":"the update signature is for \"mirabeam 1.2.0 windows-x86_64\", not for \"mirabeam 1.2.0 linux-x86_64\""})"},
        {"minisign's own comment", package, signature_of(package, key_, false, "timestamp:1773039904\tfile:mirabeam"),
         R"({"error":"the update signature is for \"timestamp:1773039904\tfile:mirabeam\", not for \"mirabeam 1.2.0 linux-x86_64\""})"},
    };
    for (const auto& c : cases) {
        publish(c.served, c.signature);
        Updater updater(settings());
        ASSERT_EQ(call(updater, "updater.check"), R"({"ok":{"version":"1.2.0","notes":"Faster."}})");
        EXPECT_EQ(call(updater, "updater.install"), c.reply) << c.what;
        expect_program_unchanged();
    }
}

// A program the package manager installed is left to it: the install says where the new
// version comes from and replaces nothing.
TEST_F(UpdaterTest, LeavesAPackageManagedProgramToThePackageManager) {
    const std::pair<const char*, bool> places[] = {
        {"/usr/bin/mirabeam", true},          {"/usr/lib/mirabeam/mirabeam", true}, {"/usr/local/bin/mirabeam", false},
        {"/opt/mirabeam/mirabeam", false},    {"/home/a/Mirabeam.AppImage", false}, {"/usr/../home/a/mirabeam", false},
    };
    for (const auto& [place, managed] : places) EXPECT_EQ(package_managed(place), managed) << place;

    const QByteArray package = "#!/bin/sh\necho 1.2.0\n";
    publish(package, signature_of(package, key_));
    UpdaterSettings managed = settings();
    managed.program_file = "/usr/bin/mirabeam";
    Updater updater(managed);
    ASSERT_EQ(call(updater, "updater.check"), R"({"ok":{"version":"1.2.0","notes":"Faster."}})");
    EXPECT_EQ(call(updater, "updater.install"),
              R"({"error":"Mirabeam was installed by the system's package manager: install version 1.2.0 with it )"
              R"((the mirabeam_1.2.0_amd64.deb package), not from here"})");
}

TEST_F(UpdaterTest, InstallFailsWhenThePackageCannotBeFetched) {
    const QByteArray package = "#!/bin/sh\necho 1.2.0\n";
    std::string signature = signature_of(package, key_);
    UpdaterSettings small = settings();
    // The package is 21 bytes long, so a limit of 10 is exceeded by an otherwise valid download.
    small.max_package_bytes = 10;
    plain_server_->serve("/packages/mirabeam", {200, package});

    struct Case {
        const char* what;
        WebServer::Response response;
        UpdaterSettings settings;
        std::string reply_start;
    };
    const Case cases[] = {
        {"not found", {404, "gone"}, settings(), R"({"error":"cannot download the update: )"},
        {"too large", {200, package}, small, R"({"error":"cannot download the update: the download is larger than 10 bytes"})"},
        {"redirected to http", {302, "", (plain_server_->base_url() + "/packages/mirabeam").toUtf8()}, settings(),
         R"({"error":"cannot download the update: refused the redirect to )"},
    };
    for (const auto& c : cases) {
        publish(package, signature);
        // Must follow publish(), which registers the good package under the same path and would
        // overwrite the response of this case.
        server_->serve("/packages/mirabeam", c.response);
        Updater updater(c.settings);
        ASSERT_EQ(call(updater, "updater.check"), R"({"ok":{"version":"1.2.0","notes":"Faster."}})");
        std::string reply = call(updater, "updater.install");
        EXPECT_EQ(reply.rfind(c.reply_start, 0), 0u) << c.what << ": " << reply;
        expect_program_unchanged();
    }
    EXPECT_EQ(plain_server_->connections(), 0);
}

TEST_F(UpdaterTest, InstallsOnlyWhatTheLastCheckOffered) {
    const QByteArray package = "#!/bin/sh\necho 1.2.0\n";
    publish(package, signature_of(package, key_));
    // A valid, signed update is on offer here, yet installation is refused because this updater
    // has not run a check itself.
    Updater never_checked(settings());
    EXPECT_EQ(call(never_checked, "updater.install"),
              R"({"error":"there is no update to install; check for updates first"})");

    Updater up_to_date(settings());
    // Replaces the manifest published above with one for the running version, so the check
    // succeeds but leaves nothing to install.
    server_->serve(kManifestPath, {200, manifest("1.1.2", entry(server_->base_url() + "/packages/mirabeam", "c2ln"))});
    ASSERT_EQ(call(up_to_date, "updater.check"), R"({"ok":null})");
    EXPECT_EQ(call(up_to_date, "updater.install"),
              R"({"error":"there is no update to install; check for updates first"})");
    expect_program_unchanged();
    // Covers both updaters: neither refusal may come after a download.
    EXPECT_EQ(server_->requests_for("/packages/mirabeam"), 0);
}

TEST_F(UpdaterTest, AnswersUnknownServicesWithAnError) {
    Updater updater(settings());
    // An unknown name still gets an answer, so a page that calls it is not left waiting.
    EXPECT_EQ(call(updater, "updater.downgrade"), R"({"error":"unknown service updater.downgrade"})");
}

// The settings of this build, and the two variables that point it at a test server.
class BuildSettings : public UpdaterTest {
protected:
    // Environment variables belong to the process, so anything set here would change the settings
    // read by later tests.
    void TearDown() override {
        for (const char* name : {"MIRABEAM_UPDATE_BASE_URL", "MIRABEAM_UPDATE_CA_FILE", "APPIMAGE", "APPDIR"})
            ::unsetenv(name);
    }
};

TEST_F(BuildSettings, UseTheBuildsDownloadHostAndReleaseKey) {
    UpdaterSettings settings = updater_settings_of_this_build();
    EXPECT_EQ(text(settings.manifest_url.toString()),
              "https://" + std::string(update::kUpdateHost) + "/downloads/mirabeam/latest.json");
    EXPECT_EQ(settings.public_key, update::kReleasePublicKey);
    // Spelled out, so this line has to change along with the version of the build.
    EXPECT_EQ(settings.running_version, "1.1.2");
    EXPECT_TRUE(settings.extra_ca_certificates.isEmpty());
    EXPECT_EQ(settings.settings_error, "");
}

TEST_F(BuildSettings, ReachATestServerThroughTheOverrides) {
    // The running version comes from the build in this test, and 9.0.0 is high enough to count as
    // an update for it.
    server_->serve(kManifestPath, {200, manifest("9.0.0", entry("https://dl.example/m", "c2ln"))});
    ::setenv("MIRABEAM_UPDATE_BASE_URL", (text(server_->base_url()) + "/").c_str(), 1);
    ::setenv("MIRABEAM_UPDATE_CA_FILE", authority_->certificate().c_str(), 1);
    // The base address was set with a trailing slash. The manifest is served only at
    // kManifestPath, so the slash must not be doubled when the two are joined.
    UpdaterSettings settings = updater_settings_of_this_build();
    settings.platform = "linux-x86_64";
    Updater updater(settings);
    EXPECT_EQ(call(updater, "updater.check"), R"({"ok":{"version":"9.0.0","notes":"Faster."}})");
}

TEST_F(BuildSettings, RefuseOverridesThatWouldWeakenTheCheck) {
    struct Case {
        const char* base_url;
        const char* ca_file;
        std::string reply;
    };
    // Kept in a named string because the case below stores only a pointer to its characters.
    const std::string missing = (material_->path() / "missing.pem").string();
    const Case cases[] = {
        {"http://127.0.0.1:1", "", R"({"error":"the update address http://127.0.0.1:1 is not an https address"})"},
        {"127.0.0.1:1", "", R"({"error":"the update address 127.0.0.1:1 is not an https address"})"},
        {"", missing.c_str(), R"({"error":"no certificate could be read from )" + missing + "\"}"},
    };
    for (const auto& c : cases) {
        // Clears the variables of the previous case. The last case sets no address, and with the
        // one before it still in place it would report the address instead of the certificate
        // file.
        TearDown();
        if (*c.base_url) ::setenv("MIRABEAM_UPDATE_BASE_URL", c.base_url, 1);
        if (*c.ca_file) ::setenv("MIRABEAM_UPDATE_CA_FILE", c.ca_file, 1);
        Updater updater(updater_settings_of_this_build());
        EXPECT_EQ(call(updater, "updater.check"), c.reply) << c.base_url << c.ca_file;
        // Installation reports the settings error too, rather than saying that no update was
        // checked for.
        EXPECT_EQ(call(updater, "updater.install"), c.reply) << c.base_url << c.ca_file;
    }
}

TEST_F(BuildSettings, ReplaceTheAppImageOnlyWhenRunningFromIt) {
    fs::path executable = QCoreApplication::applicationFilePath().toStdString();
    fs::path appimage = install_dir_ / "Mirabeam.AppImage";
    testing::write_file(appimage, "AppImage");
    struct Case {
        std::string appdir;
        fs::path program_file;
    };
    // APPIMAGE is set in each case, so APPDIR decides: the image is replaced only if the running
    // executable lies under that directory, with or without a trailing slash. Otherwise the
    // executable itself is the program file.
    const Case cases[] = {
        {executable.parent_path().string(), appimage},          // inside the AppImage's mount
        {executable.parent_path().string() + "/", appimage},
        {(install_dir_ / "elsewhere").string(), executable},    // inherited from another AppImage
        {"", executable},
    };
    for (const auto& c : cases) {
        ::setenv("APPIMAGE", appimage.c_str(), 1);
        if (c.appdir.empty()) ::unsetenv("APPDIR");
        else ::setenv("APPDIR", c.appdir.c_str(), 1);
        EXPECT_EQ(updater_settings_of_this_build().program_file, c.program_file) << c.appdir;
    }
}

}  // namespace
}  // namespace mirabeam::shell

int main(int argc, char** argv) {
    // The event loops, timers and applicationFilePath() used by the tests need this object, so it
    // must exist before the tests run and outlive them.
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
