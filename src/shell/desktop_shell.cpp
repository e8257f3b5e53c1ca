#include "shell/desktop_shell.h"

#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QThread>
#include <QWebEngineView>

#include "core/commands.h"
#include "base/json.h"
#include "core/app/events.h"
#include "core/log/log.h"
#include "core/desktop/tray.h"
#include "core/desktop/links.h"
#include "shell/replies.h"

namespace mirabeam::shell {

// The tray icon: a 32×32 square of #0A1626 with the menu of the texts in force. The menu
// opens on a left click as well as a right one.
class QtTrayIcon final : public TrayIcon {
public:
    using ItemHandler = std::function<void(const std::string& id)>;

    QtTrayIcon(const std::string& tooltip, ItemHandler on_item) : on_item_(std::move(on_item)) {
        QPixmap image(32, 32);
        image.fill(QColor(10, 22, 38));
        icon_.setIcon(QIcon(image));
        icon_.setToolTip(QString::fromStdString(tooltip));
        QObject::connect(&icon_, &QSystemTrayIcon::activated, [this](QSystemTrayIcon::ActivationReason reason) {
            // A click soon after the previous one (say, right after the menu was dismissed)
            // comes as a double click; it is a click all the same.
            if ((reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick) && menu_)
                menu_->popup(QCursor::pos());
        });
        icon_.show();
        if (!QSystemTrayIcon::isSystemTrayAvailable())
            log::warn(log::target::lib, "No system tray is running; the tray icon appears once one starts");
    }

    // The menu may be rebuilt on a session's thread (a remote grant begins or ends there);
    // Qt's widgets are the main thread's, so the new menu is installed there.
    Status set_menu(const std::vector<TrayMenuItem>& items) override {
        if (QThread::currentThread() != icon_.thread()) {
            QMetaObject::invokeMethod(&icon_, [this, items] { install(items); }, Qt::QueuedConnection);
            return {};
        }
        install(items);
        return {};
    }

    void set_tooltip(const std::string& text) override {
        QMetaObject::invokeMethod(&icon_, [this, tip = QString::fromStdString(text)] { icon_.setToolTip(tip); },
                                  QThread::currentThread() == icon_.thread() ? Qt::DirectConnection
                                                                             : Qt::QueuedConnection);
    }
    void set_visible(bool visible) override { icon_.setVisible(visible); }

    QSystemTrayIcon& icon() { return icon_; }
    QMenu* menu() { return menu_.get(); }

private:
    void install(const std::vector<TrayMenuItem>& items) {
        auto menu = std::make_unique<QMenu>();
        for (const auto& item : items) {
            if (item.id.empty()) {
                menu->addSeparator();
                continue;
            }
            QAction* action = menu->addAction(QString::fromStdString(item.text));
            action->setObjectName(QString::fromStdString(item.id));
            QObject::connect(action, &QAction::triggered, [this, id = item.id] { on_item_(id); });
        }
        icon_.setContextMenu(menu.get());
        // Later, not now: the old menu may be the one whose item is being handled (its
        // "stop_control" ends the grant, which rebuilds the menu).
        if (QMenu* old = menu_.release()) old->deleteLater();
        menu_ = std::move(menu);
    }

    QSystemTrayIcon icon_;
    std::unique_ptr<QMenu> menu_;
    ItemHandler on_item_;
};

namespace {

// A command's arguments from a page.
constexpr std::size_t kArgsMaxBytes = 4 * 1024 * 1024;

bool on_main_thread() { return QThread::currentThread() == qApp->thread(); }

QString label_of(std::string_view window) { return QString::fromUtf8(window.data(), static_cast<qsizetype>(window.size())); }

// Window ids are X window ids on X11 and HWNDs on Windows, which the theme service takes;
// elsewhere (Wayland) they name nothing it could reach.
bool native_window_ids() {
    const QString platform = QGuiApplication::platformName();
    return platform == QLatin1String("xcb") || platform == QLatin1String("windows");
}

}  // namespace

DesktopShell::DesktopShell(QWebEngineProfile* profile, platform::WindowTheme& theme) : profile_(profile), theme_(theme) {}

// The windows' pages must go before the web profile they use, which the application object
// owns and deletes after the shell.
DesktopShell::~DesktopShell() {
    for (auto& [label, window] : windows_) delete window.data();
    picture_.reset();
}

void DesktopShell::create_windows() {
    auto handler = [this](Bridge& from, int id, const QString& kind, const QString& name, const QString& args) {
        handle_request(from, id, kind, name, args);
    };
    auto opener = [this](const QUrl& url) { open_externally(url); };

    auto* main = new WebWindow({.label = label_of(kMainWindow),
                                .title = QStringLiteral("光影匣 Mirabeam"),
                                .width = 520,
                                .height = 640,
                                .hide_on_close = true},
                               profile_, handler, opener);
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect area = screen->availableGeometry();
        // QRect::center() rounds down twice; this leaves equal margins (within one pixel).
        main->move(area.x() + (area.width() - main->width()) / 2, area.y() + (area.height() - main->height()) / 2);
    }
    windows_[main->label()] = main;

    // Kept when its exit button closes it, so that turning the receiver on again shows it.
    auto* receiver = new WebWindow({.label = label_of(kReceiverWindow),
                                    .title = QStringLiteral("Mirabeam Receiver"),
                                    .width = 800,
                                    .height = 600,
                                    .decorated = false,
                                    .transparent = true,
                                    .reset_on_close = true},
                                   profile_, handler, opener);
    windows_[receiver->label()] = receiver;
    picture_ = std::make_unique<ReceiverPicture>([this](const DrawnFrame& frame) {
        Json drawn{{"width", frame.width}, {"height", frame.height}, {"bytes", frame.bytes}, {"replaced", frame.replaced}};
        enqueue({QString::fromUtf8(event::receiver_frame.name.data(), static_cast<qsizetype>(event::receiver_frame.name.size())),
                 QString::fromStdString(to_compact(drawn))});
    });
    receiver->show_picture(*picture_);

    for (auto& [label, window] : windows_) apply_theme(*window);
    main->show();
}

WebWindow* DesktopShell::find_window(const QString& label) const {
    auto found = windows_.find(label);
    return found == windows_.end() ? nullptr : found->second.data();
}

void DesktopShell::emit_json(std::string_view event, std::string_view payload_json) {
    // Nothing the receiver took in before it stopped is painted after.
    if (event == mirabeam::event::receiver_stopped.name && picture_) picture_->drop_pending();
    enqueue({QString::fromUtf8(event.data(), static_cast<qsizetype>(event.size())),
             QString::fromUtf8(payload_json.data(), static_cast<qsizetype>(payload_json.size()))});
}

void DesktopShell::emit_bytes(std::string_view event, std::span<const std::uint8_t> bytes) {
    // Frames go to the receiver window's picture; the pages hear of each one painted.
    if (event == mirabeam::event::receiver_frame.name) {
        if (picture_) picture_->take(bytes);
        return;
    }
    Shell::emit_bytes(event, bytes);
}

void DesktopShell::enqueue(PendingEvent event) {
    const bool here = on_main_thread();
    bool post = false;
    {
        std::lock_guard lock(events_mutex_);
        events_.push_back(std::move(event));
        if (!here && !delivery_posted_) post = delivery_posted_ = true;
    }
    if (here) deliver_pending();
    else if (post) QMetaObject::invokeMethod(this, [this] { deliver_pending(); }, Qt::QueuedConnection);
}

void DesktopShell::deliver_pending() {
    std::deque<PendingEvent> batch;
    {
        std::lock_guard lock(events_mutex_);
        batch.swap(events_);
        delivery_posted_ = false;
    }
    for (const PendingEvent& event : batch) {
        for (auto& [label, window] : windows_)
            if (window) window->bridge().deliver(event.name, event.payload);
    }
}

void DesktopShell::window(std::string_view label_text, WindowOp op) {
    QString label = label_of(label_text);
    auto act = [this, label, op] {
        WebWindow* target = find_window(label);
        if (!target) return;
        switch (op) {
            case WindowOp::Show:
                if (label == label_of(kReceiverWindow)) target->show_full_screen();
                else target->show();
                break;
            case WindowOp::Hide: target->hide(); break;
            case WindowOp::Focus:
                target->raise();
                target->activateWindow();
                break;
            case WindowOp::Fullscreen:
                // A hidden window stays hidden: the receiver's page asks for full screen as
                // it loads, long before the receiver starts and shows its window.
                if (target->isVisible()) target->show_full_screen();
                else target->setWindowState(target->windowState() | Qt::WindowFullScreen);
                break;
            case WindowOp::Close: target->close(); break;
        }
    };
    if (on_main_thread()) act();
    else QMetaObject::invokeMethod(this, act, Qt::QueuedConnection);
}

void DesktopShell::set_native_theme(bool dark) {
    dark_ = dark;
    for (auto& [label, window] : windows_)
        if (window) apply_theme(*window);
}

void DesktopShell::apply_theme(WebWindow& window) {
    if (!native_window_ids()) return;
    Status applied = theme_.apply(static_cast<platform::NativeWindow>(window.winId()), dark_);
    // Said once: a system without the setting refuses every window and every change.
    if (!applied && !theme_refusal_logged_) {
        theme_refusal_logged_ = true;
        log::warn(log::target::lib, "Cannot give the windows the native theme: {}", applied.error());
    }
}

Status DesktopShell::create_tray_icon(std::string_view id, const std::string& tooltip) {
    if (id != kTrayIconId) return fail("unknown tray icon " + std::string(id));
    tray_ = std::make_unique<QtTrayIcon>(tooltip, [this](const std::string& item) {
        if (ctx_) handle_tray_item(*ctx_, item);
    });
    return {};
}

TrayIcon* DesktopShell::tray_icon(std::string_view id) { return id == kTrayIconId ? tray_.get() : nullptr; }

void DesktopShell::exit(int status) {
    for (auto& [label, window] : windows_)
        if (window) window->allow_close();
    QMetaObject::invokeMethod(qApp, [status] { QCoreApplication::exit(status); }, Qt::QueuedConnection);
}

void DesktopShell::open_externally(const QUrl& url) {
    if (Status opened = open_link(url.toString(QUrl::FullyEncoded).toStdString()); !opened)
        log::warn(log::target::lib, "Cannot open {}: {}", url.toString().toStdString(), opened.error());
}

void DesktopShell::handle_request(Bridge& from, int id, const QString& kind, const QString& name,
                                  const QString& args_json) {
    Request request{from.label().toStdString(), [to = QPointer<Bridge>(&from), id](CommandResult result) {
                        // A late answer may find the window gone.
                        if (to) Q_EMIT to->reply(id, result ? reply_ok(result.value()) : reply_error(result.error()));
                    }};
    const bool service = kind == QLatin1String("service");
    if ((!service && kind != QLatin1String("command")) || !ctx_)
        return request.answer(fail("unknown request kind " + kind.toStdString()));

    // Text the page cannot parse, or that breaks the readers' bounds, counts as no arguments.
    auto parsed = parse_json(args_json.toStdString(), kArgsMaxBytes);
    Json args = parsed ? std::move(parsed.value()) : Json(nullptr);
    if (args.is_null()) args = Json::object();
    if (!args.is_object()) return request.answer(fail(std::string(kArgsNotAnObject)));

    // Commands are the core's entries; services are those the shell added to them.
    const std::string entry = name.toStdString();
    const bool known = service ? requests_.contains(entry) && !command_table().contains(entry)
                               : command_table().contains(entry);
    if (!known) return request.answer(fail(service ? "unknown service " + entry : command_not_found(entry)));
    requests_.dispatch(*ctx_, request, entry, args);
}

}  // namespace mirabeam::shell
