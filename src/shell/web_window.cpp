#include "shell/web_window.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QPaintEvent>
#include <QPainter>
#include <QQuickWidget>
#include <QScreen>
#include <QVBoxLayout>
#include <QWebChannel>
#include <QWebEngineNewWindowRequest>
#include <QWebEngineProfile>
#include <QWebEngineView>

#include "core/log/log.h"
#include "shell/ui_scheme.h"

namespace mirabeam::shell {
namespace {

bool is_browser_scheme(const QUrl& url) {
    const QString scheme = url.scheme();
    return scheme == QLatin1String("http") || scheme == QLatin1String("https") || scheme == QLatin1String("mailto");
}

bool is_ours(const QUrl& url) { return url.scheme() == QLatin1String(kUiScheme) && url.host() == QLatin1String("app"); }

// A page that exists only to take a new window's first address: the page that asked for
// the window waits until one takes it. It hands the address on when `opener` is set.
class LinkCatcher final : public QWebEnginePage {
public:
    LinkCatcher(QWebEngineProfile* profile, UiPage::ExternalOpener opener, QObject* parent)
        : QWebEnginePage(profile, parent), opener_(std::move(opener)) {}

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType, bool) override {
        if (opener_ && is_browser_scheme(url)) opener_(url);
        deleteLater();
        return false;
    }

private:
    UiPage::ExternalOpener opener_;
};

}  // namespace

UiPage::UiPage(QWebEngineProfile* profile, ExternalOpener opener, QObject* parent)
    : QWebEnginePage(profile, parent), opener_(std::move(opener)) {
    // A "_blank" link or a Ctrl/Shift click asks for a new window. Only the user's own
    // click goes to the browser; a script's window.open() does not, and no window is made.
    connect(this, &QWebEnginePage::newWindowRequested, this, [this](QWebEngineNewWindowRequest& request) {
        request.openIn(new LinkCatcher(this->profile(), request.isUserInitiated() ? opener_ : nullptr, this));
    });
}

bool UiPage::acceptNavigationRequest(const QUrl& url, NavigationType, bool) {
    // The interface never leaves its own origin. Qt reports a script's change of
    // window.location as a clicked link too, so nothing here is handed to the system.
    return is_ours(url);
}

void UiPage::javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString& message, int line,
                                      const QString& source) {
    if (level == ErrorMessageLevel)
        qWarning("page error: %s (%s:%d)", qPrintable(message), qPrintable(source), line);
}

WebWindow::WebWindow(const WindowSpec& spec, QWebEngineProfile* profile, Bridge::Handler bridge_handler,
                     UiPage::ExternalOpener opener)
    : spec_(spec) {
    setWindowTitle(spec.title);
    resize(spec.width, spec.height);
    if (!spec.decorated) setWindowFlag(Qt::FramelessWindowHint);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    view_ = new QWebEngineView(this);
    auto* page = new UiPage(profile, std::move(opener), view_);
    if (spec.transparent) {
        setAttribute(Qt::WA_TranslucentBackground);
        page->setBackgroundColor(Qt::transparent);
    }
    view_->setPage(page);
    layout->addWidget(view_);
    if (spec.transparent) {
        view_->installEventFilter(this);
        for (QQuickWidget* surface : view_->findChildren<QQuickWidget*>()) watch_page_surface(surface);
    }

    channel_ = new QWebChannel(this);
    bridge_ = new Bridge(spec.label, std::move(bridge_handler), this);
    channel_->registerObject(QStringLiteral("mirabeam"), bridge_);
    page->setWebChannel(channel_);
    page->setUrl(QUrl(QString::fromLatin1(kUiOrigin) + QStringLiteral("/index.html")));
}

void WebWindow::show_full_screen() {
    QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    if (screen) setGeometry(screen->geometry());
    showFullScreen();
}

void WebWindow::show_picture(ReceiverPicture& picture) {
    picture_ = &picture;
    picture.set_surface(this);
}

void WebWindow::paintEvent(QPaintEvent* event) {
    if (!picture_) return;
    QPainter painter(this);
    picture_->paint(painter, rect(), event->region(), visibleRegion());
}

// The engine draws the page on a QQuickWidget inside the view, and makes it anew when the
// page loads again. Now and then, after such a reload, the engine forgets that the page is
// transparent: the page gets a white background, and the surface an opaque clear colour and
// WA_OpaquePaintEvent, so that Qt never paints this window beneath it and a receiver window
// shown again shows no picture. Whenever the surface is shown or painted opaque, the page's
// transparent background is given to the engine again, which makes both see-through.
bool WebWindow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == view_) {
        if (event->type() == QEvent::ChildPolished) {
            if (auto* surface = qobject_cast<QQuickWidget*>(static_cast<QChildEvent*>(event)->child()))
                watch_page_surface(surface);
        }
    } else if (event->type() == QEvent::Show || event->type() == QEvent::Paint) {
        auto* surface = static_cast<QWidget*>(watched);
        if (surface->testAttribute(Qt::WA_OpaquePaintEvent)) {
            // Not in the middle of the surface's own event.
            QMetaObject::invokeMethod(this, [this, surface = QPointer<QWidget>(surface)] { keep_see_through(surface); },
                                      Qt::QueuedConnection);
        }
    }
    return QWidget::eventFilter(watched, event);
}

void WebWindow::watch_page_surface(QWidget* surface) {
    surface->removeEventFilter(this);  // once, however often it is met
    surface->installEventFilter(this);
    keep_see_through(surface);
}

void WebWindow::keep_see_through(QWidget* surface) {
    auto* quick = qobject_cast<QQuickWidget*>(surface);
    if (!quick || !quick->testAttribute(Qt::WA_OpaquePaintEvent)) return;
    log::info(log::target::lib, "The {} window's page lost its transparent background; it is set again",
              spec_.label.toStdString());
    // The page still holds its transparent colour, and setting the same colour again does
    // nothing: another one goes first.
    QWebEnginePage* page = view_->page();
    page->setBackgroundColor(QColor(0, 0, 0, 1));
    page->setBackgroundColor(Qt::transparent);
    if (quick->testAttribute(Qt::WA_OpaquePaintEvent)) {
        quick->setClearColor(Qt::transparent);
        quick->setAttribute(Qt::WA_AlwaysStackOnTop, true);
        quick->setAttribute(Qt::WA_OpaquePaintEvent, false);
    }
    update();  // the picture beneath shows again
}

void WebWindow::closeEvent(QCloseEvent* event) {
    if ((spec_.hide_on_close || spec_.reset_on_close) && !quitting_) {
        event->ignore();
        hide();
        if (spec_.reset_on_close) {
            if (picture_) picture_->clear();
            view_->reload();
        }
        return;
    }
    event->accept();
}

}  // namespace mirabeam::shell
