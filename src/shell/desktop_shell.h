// The Qt host of the core: the two windows, the tray icon, events to every page and the
// services the pages ask for.
#pragma once

#include <QObject>
#include <QPointer>

#include <deque>
#include <map>
#include <memory>
#include <mutex>

#include "core/app/app_context.h"
#include "core/app/command_table.h"
#include "core/app/shell.h"
#include "platform/window_theme.h"
#include "shell/web_window.h"

class QMenu;
class QSystemTrayIcon;
class QWebEngineProfile;

namespace mirabeam::shell {

class QtTrayIcon;

class DesktopShell final : public QObject, public Shell {
    Q_OBJECT
public:
    // The windows get their native theme through the given service, which must outlive
    // the shell.
    DesktopShell(QWebEngineProfile* profile, platform::WindowTheme& theme);
    ~DesktopShell() override;

    // Wires the application handle in once it exists, with the table that answers the
    // pages' requests (shell/services.h).
    void attach(AppContext& ctx, CommandTable requests) {
        ctx_ = &ctx;
        requests_ = std::move(requests);
    }

    // Creates the windows of the window table: "main" shown and centred, "receiver"
    // hidden until the receiver starts.
    void create_windows();

    // Shell
    void emit_json(std::string_view event, std::string_view payload_json) override;
    void emit_bytes(std::string_view event, std::span<const std::uint8_t> bytes) override;
    void window(std::string_view label, WindowOp op) override;
    void set_native_theme(bool dark) override;
    Status create_tray_icon(std::string_view id, const std::string& tooltip) override;
    TrayIcon* tray_icon(std::string_view id) override;
    void exit(int status) override;

    WebWindow* find_window(const QString& label) const;

private:
    // An event on its way to the pages, as JSON text.
    struct PendingEvent {
        QString name;
        QString payload;
    };
    // Events go out in the order in which they were emitted, from whichever thread: every
    // emitter appends to one queue; the main thread delivers it, at once when it emitted
    // itself (so a command's events precede its reply), else on its next turn.
    void enqueue(PendingEvent event);
    void deliver_pending();

    // Both kinds of request, "command" and "service", through the one table; each kind
    // reaches only its own names.
    void handle_request(Bridge& from, int id, const QString& kind, const QString& name, const QString& args_json);
    void apply_theme(WebWindow& window);
    void open_externally(const QUrl& url);

    QWebEngineProfile* profile_;
    platform::WindowTheme& theme_;
    bool theme_refusal_logged_ = false;
    AppContext* ctx_ = nullptr;
    CommandTable requests_;
    std::map<QString, QPointer<WebWindow>> windows_;
    std::unique_ptr<QtTrayIcon> tray_;
    bool dark_ = true;

    // The receiver window's picture: frames go there, not to the pages, which hear of each
    // frame painted instead. It outlives the window, which may be closed for good.
    std::unique_ptr<ReceiverPicture> picture_;

    std::mutex events_mutex_;
    std::deque<PendingEvent> events_;
    bool delivery_posted_ = false;
};

}  // namespace mirabeam::shell
