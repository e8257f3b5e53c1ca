// Screen capture in a Wayland session: the desktop portal's screen cast, whose pictures
// come over PipeWire.
//
// The portal asks the user once which screen to share (a restore token in the state
// folder lets later casts through without asking again); the desktop then sends a picture
// whenever the screen changes. The talking happens on a thread of the capturer, so a
// dialog the user has not answered yet never blocks a pass: until the first picture, the
// capture fails with a lasting "no picture yet", and a stop ends the wait at once.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpedantic"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#include <pipewire/pipewire.h>
#include <spa/debug/types.h>
#include <spa/param/video/format-utils.h>
#pragma GCC diagnostic pop

#include "platform/files.h"
#include "platform/linux/backends.h"
#include "platform/linux/portal.h"

namespace mirabeam::platform {
namespace {

constexpr const char* kTokenFile = "screencast-restore-token";

// Cursor modes of the screen-cast interface.
constexpr std::uint32_t kCursorHidden = 1;
constexpr std::uint32_t kCursorEmbedded = 2;
// How long the first pass waits for the desktop to share the screen or refuse, before it
// says that it waits.
constexpr auto kFirstAnswerWait = std::chrono::seconds(1);
// Wait between two looks at a stop while the session runs.
constexpr std::uint64_t kBusSliceUs = 100'000;

using Trouble = ScreenCapturer::Trouble;

std::once_flag pipewire_initialised;

// What the capturer knows, shared by the caller's thread, the portal thread and
// PipeWire's thread.
struct Shared {
    std::mutex mutex;
    std::condition_variable changed;
    // The latest picture of the stream, tightly packed rows; empty before the first.
    std::vector<std::uint8_t> latest;
    std::uint32_t width = 0, height = 0;
    PixelFormat format = PixelFormat::BGRX;
    bool fresh = false;  // a picture came since the last capture
    // Where the shared screen lies on the desktop, as the portal says.
    std::int32_t x = 0, y = 0;
    // Why there is no picture to give; Other with an empty text while all is well.
    Trouble trouble = Trouble::NoPicture;
    std::string failure = "waiting for the desktop to share the screen";

    void fail(Trouble kind, std::string text) {
        std::lock_guard lock(mutex);
        if (trouble == Trouble::Refused || trouble == Trouble::SessionEnded) return;  // the first reason stays
        trouble = kind;
        failure = std::move(text);
        changed.notify_all();
    }
};

// The PipeWire side: a stream of the node the portal handed over, on a connection made
// from the portal's file descriptor, with a thread of its own.
class PipeWireStream {
public:
    PipeWireStream(Shared& shared, int fd, std::uint32_t node) : shared_(shared) {
        std::call_once(pipewire_initialised, [] { pw_init(nullptr, nullptr); });
        loop_ = pw_thread_loop_new("mirabeam-pw", nullptr);
        if (!loop_) {
            ::close(fd);
            shared_.fail(Trouble::SessionEnded, "cannot start PipeWire's loop");
            return;
        }
        context_ = pw_context_new(pw_thread_loop_get_loop(loop_), nullptr, 0);
        if (!context_ || pw_thread_loop_start(loop_) < 0) {
            ::close(fd);
            shared_.fail(Trouble::SessionEnded, "cannot start PipeWire's loop");
            return;
        }
        pw_thread_loop_lock(loop_);
        core_ = pw_context_connect_fd(context_, fd, nullptr, 0);  // takes the descriptor
        if (!core_) {
            pw_thread_loop_unlock(loop_);
            shared_.fail(Trouble::SessionEnded, std::string("cannot connect to PipeWire: ") + std::strerror(errno));
            return;
        }
        stream_ = pw_stream_new(core_, "Mirabeam screen",
                                pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY, "Capture",
                                                  PW_KEY_MEDIA_ROLE, "Screen", nullptr));
        if (stream_) {
            pw_stream_add_listener(stream_, &listener_, &kEvents, this);
            std::uint8_t buffer[1024];
            const spa_pod* params[] = {format_offer(buffer, sizeof buffer)};
            int r = pw_stream_connect(stream_, PW_DIRECTION_INPUT, node,
                                      static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS | PW_STREAM_FLAG_DONT_RECONNECT),
                                      params, 1);
            if (r < 0) shared_.fail(Trouble::SessionEnded, std::string("cannot open the screen's stream: ") + std::strerror(-r));
        } else {
            shared_.fail(Trouble::SessionEnded, "cannot make PipeWire stream");
        }
        pw_thread_loop_unlock(loop_);
    }

    ~PipeWireStream() {
        if (loop_) pw_thread_loop_stop(loop_);
        if (stream_) pw_stream_destroy(stream_);
        if (core_) pw_core_disconnect(core_);
        if (context_) pw_context_destroy(context_);
        if (loop_) pw_thread_loop_destroy(loop_);
    }

private:
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpedantic"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
    // The formats whose bytes the encoder takes as they are, at any size and rate.
    static const spa_pod* format_offer(std::uint8_t* buffer, std::uint32_t size) {
        spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, size);
        spa_rectangle least = SPA_RECTANGLE(1, 1), usual = SPA_RECTANGLE(1920, 1080), most = SPA_RECTANGLE(16384, 16384);
        spa_fraction none = SPA_FRACTION(0, 1), rate = SPA_FRACTION(30, 1), fastest = SPA_FRACTION(1000, 1);
        return static_cast<const spa_pod*>(spa_pod_builder_add_object(
            &b, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_video),
            SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), SPA_FORMAT_VIDEO_format,
            SPA_POD_CHOICE_ENUM_Id(5, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_RGBx,
                                   SPA_VIDEO_FORMAT_BGRA, SPA_VIDEO_FORMAT_RGBA),
            SPA_FORMAT_VIDEO_size, SPA_POD_CHOICE_RANGE_Rectangle(&usual, &least, &most), SPA_FORMAT_VIDEO_framerate,
            SPA_POD_CHOICE_RANGE_Fraction(&rate, &none, &fastest)));
    }

    // Buffers in memory we can read (never GPU buffers), with the crop of the picture.
    void ask_for_buffers() {
        std::uint8_t buffer[1024];
        spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
        const spa_pod* params[2];
        params[0] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
            &b, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_dataType,
            SPA_POD_CHOICE_FLAGS_Int((1 << SPA_DATA_MemPtr) | (1 << SPA_DATA_MemFd))));
        params[1] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
            &b, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type, SPA_POD_Id(SPA_META_VideoCrop),
            SPA_PARAM_META_size, SPA_POD_Int(sizeof(spa_meta_region))));
        pw_stream_update_params(stream_, params, 2);
    }
#pragma GCC diagnostic pop

    static void on_state_changed(void* data, pw_stream_state old, pw_stream_state state, const char* error) {
        auto* self = static_cast<PipeWireStream*>(data);
        if (state == PW_STREAM_STATE_ERROR)
            self->shared_.fail(Trouble::SessionEnded, std::string("the screen's stream failed: ") + (error ? error : "?"));
        // The desktop's screen cast went away (its back end ended, say).
        else if (state == PW_STREAM_STATE_UNCONNECTED && old != PW_STREAM_STATE_CONNECTING)
            self->shared_.fail(Trouble::SessionEnded, "the desktop stopped sending the screen");
    }

    static void on_param_changed(void* data, std::uint32_t id, const spa_pod* param) {
        auto* self = static_cast<PipeWireStream*>(data);
        if (id != SPA_PARAM_Format || !param) return;
        spa_video_info_raw info{};
        if (spa_format_video_raw_parse(param, &info) < 0) return;
        self->width_ = info.size.width;
        self->height_ = info.size.height;
        self->format_ = (info.format == SPA_VIDEO_FORMAT_RGBx || info.format == SPA_VIDEO_FORMAT_RGBA) ? PixelFormat::RGBX
                                                                                                       : PixelFormat::BGRX;
        self->ask_for_buffers();
    }

    // Keeps the newest picture of those waiting; the others go back at once.
    static void on_process(void* data) {
        auto* self = static_cast<PipeWireStream*>(data);
        pw_buffer* newest = nullptr;
        while (pw_buffer* b = pw_stream_dequeue_buffer(self->stream_)) {
            if (newest) pw_stream_queue_buffer(self->stream_, newest);
            newest = b;
        }
        if (!newest) return;
        self->take(*newest->buffer);
        pw_stream_queue_buffer(self->stream_, newest);
    }

    void take(const spa_buffer& buffer) {
        if (buffer.n_datas < 1) return;
        const spa_data& plane = buffer.datas[0];
        if (!plane.data || !plane.chunk || (plane.chunk->flags & SPA_CHUNK_FLAG_CORRUPTED)) return;
        std::uint32_t left = 0, top = 0, width = width_, height = height_;
        if (auto* crop = static_cast<spa_meta_region*>(
                spa_buffer_find_meta_data(&buffer, SPA_META_VideoCrop, sizeof(spa_meta_region)));
            crop && crop->region.size.width > 0 && crop->region.size.height > 0) {
            left = static_cast<std::uint32_t>(std::max(crop->region.position.x, 0));
            top = static_cast<std::uint32_t>(std::max(crop->region.position.y, 0));
            width = std::min(crop->region.size.width, width_ - std::min(left, width_));
            height = std::min(crop->region.size.height, height_ - std::min(top, height_));
        }
        const std::size_t stride = plane.chunk->stride > 0 ? static_cast<std::size_t>(plane.chunk->stride) : width_ * 4;
        const std::size_t offset = plane.chunk->offset % (plane.maxsize ? plane.maxsize : 1);
        const std::size_t row = std::size_t{width} * 4;
        if (width == 0 || height == 0 || offset + (top + height - 1) * stride + left * 4 + row > plane.maxsize) return;

        const auto* source = static_cast<const std::uint8_t*>(plane.data) + offset;
        std::lock_guard lock(shared_.mutex);
        shared_.latest.resize(row * height);
        for (std::uint32_t y = 0; y < height; ++y)
            std::memcpy(shared_.latest.data() + y * row, source + (top + y) * stride + left * 4, row);
        shared_.width = width;
        shared_.height = height;
        shared_.format = format_;
        shared_.fresh = true;
        if (shared_.trouble == Trouble::NoPicture) {
            shared_.trouble = Trouble::Other;
            shared_.failure.clear();
        }
        shared_.changed.notify_all();
    }

    static constexpr pw_stream_events kEvents = [] {
        pw_stream_events events{};
        events.version = PW_VERSION_STREAM_EVENTS;
        events.state_changed = &PipeWireStream::on_state_changed;
        events.param_changed = &PipeWireStream::on_param_changed;
        events.process = &PipeWireStream::on_process;
        return events;
    }();

    Shared& shared_;
    pw_thread_loop* loop_ = nullptr;
    pw_context* context_ = nullptr;
    pw_core* core_ = nullptr;
    pw_stream* stream_ = nullptr;
    spa_hook listener_{};
    // The negotiated format; PipeWire's thread alone touches these.
    std::uint32_t width_ = 0, height_ = 0;
    PixelFormat format_ = PixelFormat::BGRX;
};

std::string read_token(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::string token;
    std::getline(in, token);
    return token;
}

// The first stream of Start's results: its PipeWire node and where it lies on the desktop.
struct StartedStream {
    std::uint32_t node = 0;
    std::int32_t x = 0, y = 0;
    bool found = false;
};

int read_streams(sd_bus_message* m, StartedStream& out) {
    int r = sd_bus_message_enter_container(m, 'v', "a(ua{sv})");
    if (r < 0) return r;
    if ((r = sd_bus_message_enter_container(m, 'a', "(ua{sv})")) < 0) return r;
    while ((r = sd_bus_message_enter_container(m, 'r', "ua{sv}")) > 0) {
        std::uint32_t node = 0;
        if ((r = sd_bus_message_read(m, "u", &node)) < 0) return r;
        StartedStream stream{node, 0, 0, true};
        Status read = portal::read_options(m, [&](const char* key, sd_bus_message* v) -> int {
            if (std::strcmp(key, "position") != 0) return 0;
            int q = sd_bus_message_read(v, "v", "(ii)", &stream.x, &stream.y);
            return q < 0 ? q : 1;
        });
        if (!read) return -EBADMSG;
        if (!out.found) out = stream;
        if ((r = sd_bus_message_exit_container(m)) < 0) return r;
    }
    if (r < 0) return r;
    if ((r = sd_bus_message_exit_container(m)) < 0) return r;
    if ((r = sd_bus_message_exit_container(m)) < 0) return r;
    return 1;
}

class PortalCapturer final : public ScreenCapturer {
public:
    explicit PortalCapturer(CapturerOptions options) : options_(std::move(options)) {}

    ~PortalCapturer() override {
        if (worker_.joinable()) {
            worker_.request_stop();
            worker_.join();
        }
    }

    // The desktop shares one screen, the one the user chose: that is the one monitor.
    // A capturer that may not ask lists none, since only asking would tell its size.
    std::vector<MonitorHandle> enumerate_monitors() override {
        if (!options_.may_ask_user) return {};
        if (!worker_.joinable()) worker_ = std::jthread([this](std::stop_token stop) { run(stop); });
        return {0};
    }

    Result<MonitorGeometry> monitor_geometry(MonitorHandle monitor) override {
        std::unique_lock lock(shared_.mutex);
        // Where nobody needs to be asked, the desktop answers within moments: the first
        // pass waits for that rather than report a wait that is over at once.
        if (!waited_) {
            waited_ = true;
            shared_.changed.wait_for(lock, kFirstAnswerWait, [this] { return shared_.trouble != Trouble::NoPicture; });
        }
        last_trouble_ = shared_.trouble;
        if (monitor != 0) return fail("monitor " + std::to_string(monitor) + " is gone");
        if (shared_.latest.empty() || shared_.trouble != Trouble::Other) return fail(shared_.failure);
        return MonitorGeometry{shared_.x, shared_.y, shared_.width, shared_.height};
    }

    Result<FrameView> capture(const MonitorGeometry& area) override {
        std::lock_guard lock(shared_.mutex);
        last_trouble_ = shared_.trouble;
        if (shared_.latest.empty() || shared_.trouble != Trouble::Other) return fail(shared_.failure);
        if (area.width != shared_.width || area.height != shared_.height)
            return fail("the shared screen changed its size");
        // The stream's picture stays put until the next one comes, so the still screen is
        // captured again from it.
        if (shared_.fresh || shown_.empty()) {
            shown_.assign(shared_.latest.begin(), shared_.latest.end());
            shown_format_ = shared_.format;
        }
        shared_.fresh = false;
        captured_ = area;
        return FrameView{shown_.data(), area.width, area.height, std::size_t{area.width} * 4, shown_format_};
    }

    bool unchanged_since_last_capture(const MonitorGeometry& area) override {
        std::lock_guard lock(shared_.mutex);
        return captured_ == area && !shared_.fresh && shared_.trouble == Trouble::Other;
    }

    ChangeWait wait_for_change(std::chrono::steady_clock::time_point until) override {
        std::unique_lock lock(shared_.mutex);
        if (!captured_) return ChangeWait::NotReported;
        const bool changed = shared_.changed.wait_until(
            lock, until, [this] { return shared_.fresh || shared_.trouble != Trouble::Other; });
        return changed ? ChangeWait::Changed : ChangeWait::TimedOut;
    }

    Trouble trouble() const override { return last_trouble_; }

private:
    // The portal thread: asks for the screen, hands the stream to PipeWire, then watches
    // the session until the capturer goes.
    void run(std::stop_token stop) {
        auto opened = portal::Bus::open();
        if (!opened) return shared_.fail(Trouble::NoService, opened.error());
        portal::Bus& bus = *opened.value();
        std::string session;
        std::optional<PipeWireStream> stream;
        if (auto fd = start_session(bus, session, stop); fd) stream.emplace(shared_, fd.value(), node_);
        while (!stop.stop_requested() && bus.pump(kBusSliceUs)) {
        }
        stream.reset();
        if (!session.empty())
            bus.close_session(session);
    }

    // CreateSession, SelectSources, Start and OpenPipeWireRemote; the PipeWire descriptor.
    Result<int> start_session(portal::Bus& bus, std::string& session, const std::stop_token& stop) {
        auto version = bus.uint_property(portal::kScreenCast, "version");
        if (!version) {
            shared_.fail(Trouble::NoService, "this desktop offers no screen cast (" + version.error() + ")");
            return fail("");
        }
        auto sources = bus.uint_property(portal::kScreenCast, "AvailableSourceTypes");
        if (sources && !(sources.value() & portal::kMonitorSource)) {
            shared_.fail(Trouble::NoService, "this desktop's screen cast offers no whole screens");
            return fail("");
        }
        auto cursors = bus.uint_property(portal::kScreenCast, "AvailableCursorModes");
        const std::uint32_t cursor = cursors && (cursors.value() & kCursorEmbedded) ? kCursorEmbedded : kCursorHidden;

        auto created = bus.request(portal::kScreenCast, "CreateSession", {}, {{"session_handle_token", bus.new_token()}}, stop);
        if (!answered(created, "CreateSession")) return fail("");
        Status read = portal::read_options(created.value().results.get(), [&](const char* key, sd_bus_message* m) {
            return std::strcmp(key, "session_handle") == 0 ? portal::read_variant_handle(m, session) : 0;
        });
        if (!read || session.empty()) {
            shared_.fail(Trouble::SessionEnded, "the desktop portal made no screen-cast session");
            return fail("");
        }
        // Until Start has answered, the answers of the requests say why a session closes.
        Status watched = bus.watch(session, portal::kSession, "Closed", [this](sd_bus_message*) {
            if (sharing_) shared_.fail(Trouble::SessionEnded, "the desktop ended the screen sharing");
        });
        if (!watched) {
            shared_.fail(Trouble::SessionEnded, watched.error());
            return fail("");
        }

        std::vector<portal::Option> choice{{"types", portal::kMonitorSource}, {"multiple", false}, {"cursor_mode", cursor}};
        const std::filesystem::path token_file = options_.state_dir.empty() ? "" : options_.state_dir / kTokenFile;
        if (version.value() >= 4) {
            choice.push_back({"persist_mode", portal::kPersistUntilRevoked});
            if (std::string token = token_file.empty() ? "" : read_token(token_file); !token.empty())
                choice.push_back({"restore_token", token});
        }
        auto on_session = [&session](sd_bus_message* m) { return sd_bus_message_append(m, "o", session.c_str()); };
        auto selected = bus.request(portal::kScreenCast, "SelectSources", on_session, choice, stop);
        if (!answered(selected, "SelectSources")) return forget(token_file);

        auto started = bus.request(
            portal::kScreenCast, "Start",
            [&](sd_bus_message* m) { return sd_bus_message_append(m, "os", session.c_str(), ""); }, {}, stop);
        if (!answered(started, "Start")) return forget(token_file);
        StartedStream first;
        std::string new_token;
        read = portal::read_options(started.value().results.get(), [&](const char* key, sd_bus_message* m) {
            if (std::strcmp(key, "streams") == 0) return read_streams(m, first);
            if (std::strcmp(key, "restore_token") == 0) return portal::read_variant_string(m, new_token);
            return 0;
        });
        if (!read || !first.found) {
            shared_.fail(Trouble::SessionEnded, "the desktop shares no screen");
            return fail("");
        }
        if (!token_file.empty() && !new_token.empty()) (void)replace_file(token_file, new_token + "\n");
        {
            std::lock_guard lock(shared_.mutex);
            shared_.x = first.x;
            shared_.y = first.y;
        }
        node_ = first.node;
        sharing_ = true;

        auto remote = bus.call(portal::kScreenCast, "OpenPipeWireRemote", [&](sd_bus_message* m) {
            int r = sd_bus_message_append(m, "o", session.c_str());
            return r < 0 ? r : sd_bus_message_append(m, "a{sv}", 0);
        });
        int fd = -1;
        if (remote && sd_bus_message_read(remote.value().get(), "h", &fd) >= 0 && fd >= 0)
            fd = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);  // the message keeps its own
        if (fd < 0) {
            shared_.fail(Trouble::SessionEnded,
                         "the desktop portal gave no PipeWire connection" + (remote ? std::string() : ": " + remote.error()));
            return fail("");
        }
        return fd;
    }

    // Whether a request was granted; otherwise records why not.
    bool answered(const Result<portal::Response>& response, const char* method) {
        if (!response) {
            shared_.fail(Trouble::SessionEnded, "the desktop portal failed to answer: " + response.error());
            return false;
        }
        if (response.value().code == 0) return true;
        if (response.value().code == 1)
            shared_.fail(Trouble::Refused, "the request to share the screen was declined");
        else
            shared_.fail(Trouble::Refused, std::string("the desktop portal ended the request to share the screen (") +
                                               method + ")");
        return false;
    }

    // A permission that no longer holds is not offered again.
    Result<int> forget(const std::filesystem::path& token_file) {
        if (!token_file.empty()) {
            std::error_code ignored;
            std::filesystem::remove(token_file, ignored);
        }
        return fail("");
    }

    CapturerOptions options_;
    Shared shared_;
    std::uint32_t node_ = 0;
    bool sharing_ = false;  // the desktop said which screen it shares; the portal thread's
    std::vector<std::uint8_t> shown_;  // the picture of the last capture
    PixelFormat shown_format_ = PixelFormat::BGRX;
    std::optional<MonitorGeometry> captured_;
    Trouble last_trouble_ = Trouble::Other;
    bool waited_ = false;  // for the desktop's first answer
    std::jthread worker_;  // last: it goes first
};

}  // namespace

std::unique_ptr<ScreenCapturer> make_portal_capturer(const CapturerOptions& options) {
    return std::make_unique<PortalCapturer>(options);
}

}  // namespace mirabeam::platform
