// One window of the application: a web view showing the user interface, its own web
// channel with a Bridge labelled like the window, and the navigation policy.
#pragma once

#include <QPointer>
#include <QWebEnginePage>
#include <QWidget>

#include <functional>

#include "shell/bridge.h"
#include "shell/receiver_picture.h"

class QWebEngineProfile;
class QWebEngineView;
class QWebChannel;

namespace mirabeam::shell {

// Keeps every page on our own origin. A user's click on a link meant for a browser
// (target "_blank" or a Ctrl/Shift click; http, https or mailto) goes to the system's
// handler; any other navigation away from the user interface is refused.
class UiPage final : public QWebEnginePage {
    Q_OBJECT
public:
    using ExternalOpener = std::function<void(const QUrl&)>;
    UiPage(QWebEngineProfile* profile, ExternalOpener opener, QObject* parent = nullptr);

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool is_main_frame) override;
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString& message, int line,
                                  const QString& source) override;

private:
    ExternalOpener opener_;
};

struct WindowSpec {
    QString label;
    QString title;
    int width = 800;
    int height = 600;
    bool decorated = true;
    bool transparent = false;
    bool hide_on_close = false;  // "main": closing only hides it
    // "receiver": closing hides it and loads its page afresh, so that showing it again
    // starts as the first show did.
    bool reset_on_close = false;
};

class WebWindow final : public QWidget {
    Q_OBJECT
public:
    WebWindow(const WindowSpec& spec, QWebEngineProfile* profile, Bridge::Handler bridge_handler,
              UiPage::ExternalOpener opener);

    const QString& label() const { return spec_.label; }
    Bridge& bridge() { return *bridge_; }
    QWebEngineView& view() { return *view_; }

    // Full screen on the screen the window is on (without a window manager a plain
    // showFullScreen keeps the old size, so the geometry is set first).
    void show_full_screen();

    // Lets the next close through, for quitting the application.
    void allow_close() { quitting_ = true; }

    // Paints `picture` beneath the (transparent) page; it must outlive the window.
    void show_picture(ReceiverPicture& picture);

protected:
    void closeEvent(QCloseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // A transparent window: the engine's drawing surface in the view must stay see-through.
    void watch_page_surface(QWidget* surface);
    void keep_see_through(QWidget* surface);

    WindowSpec spec_;
    QWebEngineView* view_;
    QWebChannel* channel_;
    Bridge* bridge_;
    ReceiverPicture* picture_ = nullptr;
    bool quitting_ = false;
};

}  // namespace mirabeam::shell
