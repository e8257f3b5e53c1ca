#include "shell/app.h"

#include <QApplication>
#include <QMetaObject>
#include <QWebEngineProfile>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "core/paths/paths.h"
#include "core/app/config.h"
#include "core/application.h"
#include "platform/autostart.h"
#include "platform/hotkeys.h"
#include "platform/input.h"
#include "platform/network.h"
#include "platform/paths.h"
#include "platform/update_install.h"
#include "platform/window_theme.h"
#include "shell/desktop_shell.h"
#include "shell/services.h"
#include "shell/ui_scheme.h"
#include "shell/updater.h"

// The built user interface lives in a static library; this keeps the linker from
// dropping it. Q_INIT_RESOURCE must be used outside any namespace.
static void load_ui_resources() { Q_INIT_RESOURCE(ui); }

namespace mirabeam::shell {
namespace {

// Without a GPU (no render node: virtual machines, remote and virtual screens) OpenGL is
// Mesa's software rasteriser, which costs more than the frames themselves; Qt's software
// scene graph with Chromium's GPU process off draws the receiver's frames at about twice
// the rate there. Settings the user made are left alone.
void prefer_software_rendering_without_gpu() {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", error))
        if (entry.path().filename().string().starts_with("renderD")) return;
    if (qEnvironmentVariableIsSet("QT_QUICK_BACKEND")) return;
    qputenv("QT_QUICK_BACKEND", "software");
    QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    if (!flags.contains("--disable-gpu")) {
        if (!flags.isEmpty()) flags += ' ';
        qputenv("QTWEBENGINE_CHROMIUM_FLAGS", flags + "--disable-gpu");
    }
}

// What Qt WebEngine needs before the application object exists: the way to draw, the
// user interface's resources and its URL scheme, OpenGL contexts shared between views.
void prepare_web_engine() {
    prefer_software_rendering_without_gpu();
    ::load_ui_resources();
    register_ui_scheme();
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
}

// The names the desktop and Qt know the program by, and a process the tray keeps alive.
void describe_application() {
    QApplication::setApplicationName(QStringLiteral("Mirabeam"));
    QApplication::setApplicationVersion(QString::fromLatin1(kAppVersion));
    QApplication::setOrganizationDomain(QStringLiteral("velmora.com"));
    QApplication::setDesktopFileName(QString::fromLatin1(kAppIdentifier));
    QApplication::setQuitOnLastWindowClosed(false);  // the tray keeps the process
}

// An environment variable set for as long as the object lives, then put back as it was.
class ScopedEnvironment {
public:
    ScopedEnvironment(const char* name, const QString& value)
        : name_(name), was_set_(qEnvironmentVariableIsSet(name)), old_(qgetenv(name)) {
        qputenv(name, value.toLocal8Bit());
    }
    ~ScopedEnvironment() {
        if (was_set_) qputenv(name_, old_);
        else qunsetenv(name_);
    }
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    const char* name_;
    bool was_set_;
    QByteArray old_;
};

// The web profile both windows share, serving the user interface under its own scheme.
// Portable mode keeps its storage and cache in the portable directory's "webview". Qt
// WebEngine writes a new profile's preferences (user_prefs.json) at the default storage
// location below XDG_DATA_HOME before a storage path can be set, so that location points
// into the folder while the profile is made; the log keeps following the user's folder.
QWebEngineProfile* make_web_profile(QApplication& app, const std::optional<std::filesystem::path>& portable_profile) {
    std::optional<ScopedEnvironment> default_storage;
    if (portable_profile)
        default_storage.emplace("XDG_DATA_HOME", QString::fromStdString((*portable_profile / "data").string()));
    auto* profile = new QWebEngineProfile(QStringLiteral("mirabeam"), &app);
    if (portable_profile) {
        QString dir = QString::fromStdString(portable_profile->string());
        profile->setPersistentStoragePath(dir + QStringLiteral("/storage"));
        profile->setCachePath(dir + QStringLiteral("/cache"));
    }
    profile->installUrlSchemeHandler(kUiScheme, new UiSchemeHandler(&app));
    return profile;
}

// The platform services of the desktop session; hotkey handlers run on the main thread.
struct DesktopServices {
    std::unique_ptr<platform::HotkeyService> hotkeys;
    std::unique_ptr<platform::InputInjector> injector;
    std::unique_ptr<platform::Autostart> autostart;
    std::unique_ptr<platform::WindowTheme> window_theme;

    PlatformServices handles() const {
        return {hotkeys.get(), injector.get(), autostart.get(), &platform::system_network()};
    }
};

DesktopServices make_desktop_services() {
    auto post_to_main = [](std::function<void()> task) {
        QMetaObject::invokeMethod(qApp, std::move(task), Qt::QueuedConnection);
    };
    return {platform::make_hotkey_service(post_to_main), platform::make_input_injector(config_dir(platform::system_paths())), platform::make_autostart(),
            platform::make_window_theme()};
}

}  // namespace

int run(int argc, char** argv) {
    platform::remove_replaced_program();  // what the last update left behind
    const platform::Paths& paths = platform::system_paths();
    std::optional<std::filesystem::path> portable_profile = prepare_portable_webview(paths);

    prepare_web_engine();
    // Mesa opens its shader cache below XDG_CACHE_HOME with the first OpenGL context, which
    // the application object makes; portable mode keeps that cache in the folder too.
    std::optional<ScopedEnvironment> shader_cache;
    if (portable_profile && !qEnvironmentVariableIsSet("MESA_SHADER_CACHE_DIR"))
        shader_cache.emplace("MESA_SHADER_CACHE_DIR", QString::fromStdString(portable_profile->string()));
    QApplication app(argc, argv);
    shader_cache.reset();  // programs started later (a browser for a link) keep the user's
    describe_application();

    DesktopServices services = make_desktop_services();
    DesktopShell shell(make_web_profile(app, portable_profile), *services.window_theme);
    Updater updater(updater_settings_of_this_build());
    Application application(shell, paths, services.handles());
    shell.attach(application.context(), request_table(shell, &updater));

    shell.create_windows();
    if (!application.start()) return kStartupFailedStatus;

    QObject::connect(&app, &QCoreApplication::aboutToQuit, [&application] { application.run_exit_handler(); });
    int status = QApplication::exec();

    // Session threads are ended before the records they share go away.
    application.shut_down();
    return status;
}

}  // namespace mirabeam::shell
