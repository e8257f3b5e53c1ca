/*
 * Builds the table that answers a page's requests: the core's commands first, then handlers that
 * need the shell or the updater. The window handlers act on the window named by request.caller, so
 * a page reaches only its own window through them. The handlers keep the shell by reference and
 * the updater by pointer, so both must outlive the table. Those that may end the page or the
 * program answer before they do so.
 */
#include "shell/services.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>

#include <optional>
#include <utility>

#include "core/paths/paths.h"
#include "core/commands.h"
#include "core/desktop/links.h"
#include "shell/desktop_shell.h"
#include "shell/updater.h"

namespace mirabeam::shell {
namespace {

void add_window_services(CommandTable& table, DesktopShell& shell) {
    const std::pair<const char*, WindowOp> plain[] = {
        {"window.show", WindowOp::Show},
        {"window.hide", WindowOp::Hide},
        {"window.focus", WindowOp::Focus},
        {"window.close", WindowOp::Close},
    };
    for (auto [name, op] : plain) {
        table.add_with_request(name, [&shell, op](AppContext&, const Request& request) {
            request.answer(Json(nullptr));  // answered first: closing the window ends its page
            shell.window(request.caller, op);
        });
    }
    // Without the argument the window goes full screen, as with true; only an explicit false
    // restores it. When leaving, a caller whose window is not found still gets null.
    table.add_with_request<std::optional<bool>>(
        "window.fullscreen", {"fullscreen"},
        [&shell](AppContext&, const Request& request, std::optional<bool> fullscreen) {
            if (!fullscreen.value_or(true)) {
                if (WebWindow* own = shell.find_window(QString::fromStdString(request.caller))) own->showNormal();
                return request.answer(Json(nullptr));
            }
            request.answer(Json(nullptr));
            shell.window(request.caller, WindowOp::Fullscreen);
        });
}

void add_update_services(CommandTable& table, Updater* updater) {
    // The handler keeps just the pointer `name`, which stays valid because it points at a string
    // literal.
    for (const char* name : {"updater.check", "updater.install"}) {
        table.add_with_request(name, [updater, name](AppContext&, const Request& request) {
            if (!updater) return request.answer(fail("updates are not available in this build"));
            updater->serve(QString::fromLatin1(name), request.answer);
        });
    }
}

void add_process_services(CommandTable& table, DesktopShell& shell) {
    table.add("app.version", [](AppContext&) -> CommandResult { return Json(kAppVersion); });
    table.add_with_request("process.restart", [&shell](AppContext&, const Request& request) {
        // The file an update replaces is the one to start again (from an AppImage, the
        // AppImage itself, not the binary inside its old mount).
        const QString program = QFile::decodeName(QByteArray::fromStdString(running_program_file().string()));
        // The new process is started before this one exits, so a failed start is reported and the
        // program keeps running.
        if (!QProcess::startDetached(program, {})) return request.answer(fail("cannot start Mirabeam again"));
        request.answer(Json(nullptr));
        shell.exit(0);
    });
}

}  // namespace

CommandTable request_table(DesktopShell& shell, Updater* updater) {
    CommandTable table = command_table();
    add_window_services(table, shell);
    add_process_services(table, shell);
    table.add<std::string>("opener.open", {"url"}, open_url);  // the same body as open_url
    add_update_services(table, updater);
    return table;
}

}  // namespace mirabeam::shell
