// The receiver window's picture: the newest received frame, decoded off the main thread
// and painted natively beneath the window's page.
//
// Frames never queue. A frame that arrives while the decoder is busy waits, and a newer one
// replaces it; a decoded picture waits for the window's next paint, and a newer decoded
// picture replaces it. Every replaced frame is counted. The window paints at most once per
// turn of the event loop, whatever the rate of frames; for each new picture painted, the
// `drawn` callback tells the pages (so that they count frames as the user sees them).
#pragma once

#include <QElapsedTimer>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <vector>

class QPainter;
class QRegion;

namespace mirabeam::shell {

struct DrawnFrame {
    int width = 0;
    int height = 0;
    std::size_t bytes = 0;    // length of the JPEG
    std::uint64_t replaced = 0;  // frames replaced by a newer one so far, in all
};

class ReceiverPicture final : public QObject {
    Q_OBJECT
public:
    // `drawn` runs on the main thread for each new picture painted, as it is painted.
    explicit ReceiverPicture(std::function<void(const DrawnFrame&)> drawn);

    // The widget that paints the picture (through paint()); none: nothing is painted.
    void set_surface(QWidget* surface) { surface_ = surface; }
    ~ReceiverPicture() override;

    // Takes in one JPEG; from any thread. Returns at once.
    void take(std::span<const std::uint8_t> jpeg);
    // Lets go of every frame not yet painted, and of any decode under way: what comes
    // after the receiver stopped is never painted. The last picture stays. Any thread.
    void drop_pending();
    // Lets go of the last picture as well, so that the next show starts black, as the first
    // did (main thread).
    void clear();

    // Paints the picture into `area` of the surface, black bars around it, where `exposed`
    // needs it (main thread).
    // `visible` is what of the surface its children leave to be painted: a paint exposing all
    // of that counts as a paint of the whole window.
    void paint(QPainter& painter, const QRect& area, const QRegion& exposed, const QRegion& visible);

private:
    void decode_loop();
    void schedule_paint();
    qint64 refresh_interval_ms() const;
    void repaint_now();

    QPointer<QWidget> surface_;
    std::function<void(const DrawnFrame&)> drawn_;

    std::mutex mutex_;
    std::condition_variable wake_;
    bool quitting_ = false;
    std::uint64_t generation_ = 0;  // a drop makes decodes of the frames before it useless
    std::vector<std::uint8_t> waiting_;  // the newest JPEG, not yet decoded
    bool has_waiting_ = false;
    QImage ready_;  // the newest decoded picture, not yet painted
    std::size_t ready_bytes_ = 0;
    bool paint_posted_ = false;
    std::uint64_t replaced_ = 0;

    // Main thread only.
    QImage shown_;
    QElapsedTimer last_paint_;  // since the last new picture was painted
    QTimer paint_timer_;
    std::thread decoder_;
};

}  // namespace mirabeam::shell
