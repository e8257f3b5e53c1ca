#include "shell/receiver_picture.h"

#include <QPainter>
#include <QRegion>
#include <QScreen>
#include <QTimer>

#include "core/log/log.h"
#include "core/frames/jpeg_decoder.h"
#include "core/frames/letterbox.h"
#include "platform/thread_name.h"

namespace mirabeam::shell {

ReceiverPicture::ReceiverPicture(std::function<void(const DrawnFrame&)> drawn) : drawn_(std::move(drawn)) {
    paint_timer_.setSingleShot(true);
    paint_timer_.setTimerType(Qt::PreciseTimer);
    connect(&paint_timer_, &QTimer::timeout, this, [this] { repaint_now(); });
    decoder_ = std::thread([this] { decode_loop(); });
}

ReceiverPicture::~ReceiverPicture() {
    {
        std::lock_guard lock(mutex_);
        quitting_ = true;
    }
    wake_.notify_all();
    decoder_.join();
}

void ReceiverPicture::take(std::span<const std::uint8_t> jpeg) {
    {
        std::lock_guard lock(mutex_);
        if (has_waiting_) ++replaced_;
        waiting_.assign(jpeg.begin(), jpeg.end());
        has_waiting_ = true;
    }
    wake_.notify_one();
}

void ReceiverPicture::drop_pending() {
    std::lock_guard lock(mutex_);
    ++generation_;
    has_waiting_ = false;
    ready_ = QImage();
}

void ReceiverPicture::clear() {
    drop_pending();
    shown_ = QImage();
    if (surface_) surface_->update();
}

void ReceiverPicture::decode_loop() {
    platform::set_current_thread_name("mirabeam-decode");
    JpegDecoder decoder;
    DecodedPicture decoded;
    std::vector<std::uint8_t> jpeg;
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return quitting_ || has_waiting_; });
        if (quitting_) return;
        jpeg.swap(waiting_);
        has_waiting_ = false;
        const std::uint64_t generation = generation_;
        lock.unlock();

        Status status = decoder.decode(jpeg, decoded);
        QImage picture;
        if (status) {
            // The decoded rows become the image without another copy; the image owns them.
            auto* pixels = new std::vector<std::uint8_t>(std::move(decoded.pixels));
            picture = QImage(pixels->data(), decoded.width, decoded.height, decoded.width * 4, QImage::Format_RGB32,
                             [](void* owned) { delete static_cast<std::vector<std::uint8_t>*>(owned); }, pixels);
            decoded.pixels = {};
        } else {
            log::debug(log::target::lib, "A received frame does not decode: {}", status.error());
        }

        lock.lock();
        if (picture.isNull() || generation != generation_) continue;
        if (!ready_.isNull()) ++replaced_;
        ready_ = std::move(picture);
        ready_bytes_ = jpeg.size();
        if (!paint_posted_) {
            paint_posted_ = true;
            QMetaObject::invokeMethod(this, [this] { schedule_paint(); }, Qt::QueuedConnection);
        }
    }
}

qint64 ReceiverPicture::refresh_interval_ms() const {
    double hz = surface_ && surface_->screen() ? surface_->screen()->refreshRate() : 60.0;
    if (hz < 1.0) hz = 60.0;
    return static_cast<qint64>(1000.0 / hz);
}

void ReceiverPicture::schedule_paint() {
    // At most one new picture per refresh of the screen the window is on.
    const qint64 interval_ms = refresh_interval_ms();
    const qint64 since = last_paint_.isValid() ? last_paint_.elapsed() : interval_ms;
    if (since >= interval_ms) repaint_now();
    else if (!paint_timer_.isActive()) paint_timer_.start(static_cast<int>(interval_ms - since));
}

void ReceiverPicture::repaint_now() {
    {
        std::lock_guard lock(mutex_);
        paint_posted_ = false;
    }
    if (surface_) surface_->update();  // the whole window
}

void ReceiverPicture::paint(QPainter& painter, const QRect& area, const QRegion& exposed, const QRegion& visible) {
    std::optional<DrawnFrame> fresh;
    // The window is painted for other reasons too (the page above it changed, often only
    // the status bar): a new picture is taken only by a paint of the whole window, and no
    // sooner than one refresh after the last; else a paint of its own follows. Where a child
    // of the window is opaque, Qt never exposes the parent beneath it, so only the rest of
    // the window needs to be exposed.
    const QRegion whole = visible.isEmpty() ? QRegion(area) : QRegion(area) & visible;
    const bool due = (whole - exposed).isEmpty() &&
                     (!last_paint_.isValid() || last_paint_.elapsed() >= refresh_interval_ms());
    if (due) {
        std::lock_guard lock(mutex_);
        if (!ready_.isNull()) {
            shown_ = std::move(ready_);
            ready_ = QImage();
            fresh = DrawnFrame{shown_.width(), shown_.height(), ready_bytes_, replaced_};
        }
    }
    if (fresh) {
        last_paint_.start();
    } else if (!due) {
        // A picture that came too soon waits for a paint of its own.
        std::lock_guard lock(mutex_);
        if (!ready_.isNull() && !paint_posted_) {
            paint_posted_ = true;
            QMetaObject::invokeMethod(this, [this] { schedule_paint(); }, Qt::QueuedConnection);
        }
    }
    if (shown_.isNull()) {
        painter.fillRect(area, Qt::black);
    } else {
        const PixelRect box = letterbox(area.width(), area.height(), shown_.width(), shown_.height());
        const QRect target(area.x() + box.x, area.y() + box.y, box.width, box.height);
        // Black only on the bars: every pixel of the window is painted once per frame.
        const QRegion bars = QRegion(area) - QRegion(target);
        for (const QRect& bar : bars) painter.fillRect(bar, Qt::black);
        // Nearest pixel: a smooth filter over a full screen costs more than the frame's decode.
        painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
        painter.drawImage(target, shown_);
    }
    // Told at once, so that the pages hear of it before any later event (a stop) and
    // count frames as they are seen.
    if (fresh && drawn_) drawn_(*fresh);
}

}  // namespace mirabeam::shell
