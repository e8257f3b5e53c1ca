#include "shell/app.h"

#include <QApplication>
#include <QMetaObject>
#include <QWebEngineProfile>

#include <filesystem>

#include "core/app/paths.h"
#include "core/application.h"
#include "platform/autostart.h"
#include "platform/hotkeys.h"
#include "platform/input.h"
#include "platform/paths.h"
#include "shell/desktop_shell.h"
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

}  // namespace

int run(int argc, char** argv) {
    const platform::Paths& paths = platform::system_paths();

    // Portable mode keeps the web profile in the portable directory's "webview".
    std::optional<std::filesystem::path> portable_profile = prepare_portable_webview(paths);

    prefer_software_rendering_without_gpu();
    load_ui_resources();
    register_ui_scheme();
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Mirabeam"));
    QApplication::setApplicationVersion(QString::fromLatin1(kAppVersion));
    QApplication::setOrganizationDomain(QStringLiteral("velmora.com"));
    QApplication::setDesktopFileName(QString::fromLatin1(kAppIdentifier));
    QApplication::setQuitOnLastWindowClosed(false);  // the tray keeps the process

    auto* profile = new QWebEngineProfile(QStringLiteral("mirabeam"), &app);
    if (portable_profile) {
        QString dir = QString::fromStdString(portable_profile->string());
        profile->setPersistentStoragePath(dir + QStringLiteral("/storage"));
        profile->setCachePath(dir + QStringLiteral("/cache"));
    }
    profile->installUrlSchemeHandler(kUiScheme, new UiSchemeHandler(&app));

    DesktopShell shell(profile);
    Updater updater(updater_settings_of_this_build());
    shell.set_updater([&updater](Bridge& from, int id, const QString& name, const QString&) {
        updater.serve(name, [to = QPointer<Bridge>(&from), id](const QString& reply) {
            if (to) Q_EMIT to->reply(id, reply);  // the window may have gone meanwhile
        });
    });
    auto post_to_main = [](std::function<void()> task) {
        QMetaObject::invokeMethod(qApp, std::move(task), Qt::QueuedConnection);
    };
    std::unique_ptr<platform::HotkeyService> hotkeys = platform::make_hotkey_service(post_to_main);
    std::unique_ptr<platform::InputInjector> injector = platform::make_input_injector();
    std::unique_ptr<platform::Autostart> autostart = platform::make_autostart();
    Application application(shell, paths, {hotkeys.get(), injector.get(), autostart.get()});
    shell.attach(application.context());

    shell.create_windows();
    if (!application.start()) return kStartupFailedStatus;

    QObject::connect(&app, &QCoreApplication::aboutToQuit, [&application] { application.run_exit_handler(); });
    int status = QApplication::exec();

    // Session threads are ended before the records they share go away.
    application.shut_down();
    return status;
}

}  // namespace mirabeam::shell
