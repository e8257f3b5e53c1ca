// Input through the desktop portal's remote desktop (org.freedesktop.portal.RemoteDesktop),
// for compositors that offer no wlroots virtual pointer: GNOME, KDE.
//
// The session also asks for a screen cast of the monitor: only a stream tells where the
// screen lies, and absolute motion is relative to one. Without it (a portal without
// ScreenCast, or one that refuses the sources) the pointer moves by differences, from where
// the injector believes it, which is wrong as soon as anybody else moved it.
//
// The session is set up on a thread of its own, since the desktop may show its user a
// dialog first; callers are never kept waiting for it: until the desktop has answered,
// their calls fail at once. Once it has, the thread ends and the callers use the bus
// themselves, one at a time. The permission is kept as a restore token for as long as the
// process runs, so a session that the desktop ends is set up again without a question.
#include <linux/input-event-codes.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "platform/files.h"
#include "platform/linux/backends.h"
#include "platform/linux/portal.h"

namespace mirabeam::platform {
namespace portal_remote_desktop {
namespace {

constexpr const char* kRemoteDesktop = "org.freedesktop.portal.RemoteDesktop";
constexpr std::uint32_t kKeyboard = 1;
constexpr std::uint32_t kPointer = 2;

// Where the desktop's permission is kept between runs, beside the screen cast's.
constexpr const char* kTokenFile = "remotedesktop-restore-token";

// The screen cast stream of the session: its PipeWire node and where it lies on the desktop.
struct Stream {
    std::uint32_t node = 0;
    std::int32_t x = 0, y = 0, width = 0, height = 0;
};

// The first stream of Start's "streams" (a(ua{sv})).
int read_first_stream(sd_bus_message* m, std::optional<Stream>& out) {
    int r = sd_bus_message_enter_container(m, 'v', "a(ua{sv})");
    if (r < 0) return r;
    if ((r = sd_bus_message_enter_container(m, 'a', "(ua{sv})")) < 0) return r;
    while ((r = sd_bus_message_enter_container(m, 'r', "ua{sv}")) > 0) {
        Stream stream;
        if ((r = sd_bus_message_read(m, "u", &stream.node)) < 0) return r;
        Status read = portal::read_options(m, [&](const char* key, sd_bus_message* v) -> int {
            int q = 0;
            if (std::strcmp(key, "position") == 0) q = sd_bus_message_read(v, "v", "(ii)", &stream.x, &stream.y);
            else if (std::strcmp(key, "size") == 0) q = sd_bus_message_read(v, "v", "(ii)", &stream.width, &stream.height);
            else return 0;
            return q < 0 ? q : 1;
        });
        if (!read) return -EBADMSG;
        if (!out) out = stream;
        if ((r = sd_bus_message_exit_container(m)) < 0) return r;
    }
    if (r < 0) return r;
    if ((r = sd_bus_message_exit_container(m)) < 0) return r;
    return sd_bus_message_exit_container(m) < 0 ? -EBADMSG : 1;
}

class RemoteDesktop final : public PortalInput {
public:
    explicit RemoteDesktop(const std::filesystem::path& state_dir)
        : token_file_(state_dir.empty() ? std::filesystem::path() : state_dir / kTokenFile) {
        if (token_file_.empty()) return;
        std::ifstream in(token_file_);
        std::getline(in, restore_token_);
    }

    ~RemoteDesktop() override {
        if (worker_.joinable()) {
            worker_.request_stop();
            worker_.join();
        }
        std::lock_guard lock(mutex_);
        if (bus_ && !session_.empty())
            bus_->close_session(session_);
    }

    // Absolute on the session's stream, which makes the injector's belief true again.
    Status move_to(PointerPosition from, PointerPosition to) override {
        std::lock_guard lock(mutex_);
        if (Status ready = ready_locked(); !ready) return ready;
        if (!stream_) {
            if (to == from) return {};
            return notify_locked(kPointer, "NotifyPointerMotion", [&](sd_bus_message* m) {
                return sd_bus_message_append(m, "dd", double(to.x - from.x), double(to.y - from.y));
            });
        }
        auto within = [](std::int32_t at, std::int32_t extent) {
            return extent > 0 ? std::clamp(at, 0, extent - 1) : std::max(at, 0);
        };
        const Stream& stream = *stream_;
        const double x = within(to.x - stream.x, stream.width), y = within(to.y - stream.y, stream.height);
        return notify_locked(kPointer, "NotifyPointerMotionAbsolute", [&](sd_bus_message* m) {
            return sd_bus_message_append(m, "udd", stream.node, x, y);
        });
    }

    Status button(std::uint32_t evdev_button, bool down) override {
        return notify(kPointer, "NotifyPointerButton", [&](sd_bus_message* m) {
            return sd_bus_message_append(m, "iu", static_cast<std::int32_t>(evdev_button), down ? 1u : 0u);
        });
    }

    Status wheel(std::uint32_t wayland_axis, std::int32_t steps) override {
        return notify(kPointer, "NotifyPointerAxisDiscrete", [&](sd_bus_message* m) {
            return sd_bus_message_append(m, "ui", wayland_axis, steps);
        });
    }

    Status key(std::uint32_t evdev_code, bool down) override {
        return notify(kKeyboard, "NotifyKeyboardKeycode", [&](sd_bus_message* m) {
            return sd_bus_message_append(m, "iu", static_cast<std::int32_t>(evdev_code), down ? 1u : 0u);
        });
    }

private:
    enum class State { Idle, Starting, Ready, Failed };

    // One Notify call on a started session: the session handle, empty options, the rest.
    Status notify(std::uint32_t device, const char* method, const std::function<int(sd_bus_message*)>& rest) {
        std::lock_guard lock(mutex_);
        if (Status ready = ready_locked(); !ready) return ready;
        return notify_locked(device, method, rest);
    }

    Status notify_locked(std::uint32_t device, const char* method, const std::function<int(sd_bus_message*)>& rest) {
        if (!(devices_ & device))
            return fail(std::string("the desktop did not allow control of its ") +
                        (device == kPointer ? "pointer" : "keyboard"));
        auto sent = bus_->call(kRemoteDesktop, method, [&](sd_bus_message* m) {
            int r = sd_bus_message_append(m, "o", session_.c_str());
            if (r >= 0) r = sd_bus_message_append(m, "a{sv}", 0);
            return r < 0 ? r : rest(m);
        });
        if (!sent) return fail("the desktop portal refused the input: " + sent.error());
        return {};
    }

    // Whether the session runs; starts setting it up when none does.
    Status ready_locked() {
        if (state_ == State::Ready) {
            // A Closed signal may be waiting: the desktop (or its user) ended the session.
            if (Status alive = bus_->pump(0); !alive || closed_) {
                forget_session_locked();
                state_ = State::Idle;
                return fail(alive ? "the desktop ended the remote control; asking it again" : alive.error());
            }
            return {};
        }
        if (state_ == State::Failed) return fail(failure_);
        if (state_ == State::Idle) {
            if (worker_.joinable()) worker_.join();  // a set-up that has finished
            state_ = State::Starting;
            worker_ = std::jthread([this](std::stop_token stop) { start(stop); });
        }
        return fail("waiting for the desktop to allow remote control");
    }

    void forget_session_locked() {
        if (bus_ && !session_.empty())
            bus_->close_session(session_);
        bus_.reset();
        session_.clear();
        stream_.reset();
        closed_ = false;
    }

    // The worker: CreateSession, SelectDevices, SelectSources and Start, then the bus goes
    // to the callers.
    void start(std::stop_token stop) {
        std::unique_ptr<portal::Bus> bus;
        std::string session;
        std::uint32_t devices = 0;
        std::optional<Stream> stream;
        Status started = set_up(bus, session, devices, stream, stop);
        std::lock_guard lock(mutex_);
        if (!started) {
            if (bus && !session.empty())
                bus->close_session(session);
            failure_ = started.error();
            state_ = State::Failed;
            return;
        }
        bus_ = std::move(bus);
        session_ = std::move(session);
        devices_ = devices;
        stream_ = stream;
        state_ = State::Ready;
    }

    Status set_up(std::unique_ptr<portal::Bus>& bus, std::string& session, std::uint32_t& devices,
                  std::optional<Stream>& stream, const std::stop_token& stop) {
        auto opened = portal::Bus::open();
        if (!opened) return fail(opened.error());
        bus = std::move(opened.value());
        auto version = bus->uint_property(kRemoteDesktop, "version");
        if (!version) return fail("this desktop offers no remote control (" + version.error() + ")");
        auto offered = bus->uint_property(kRemoteDesktop, "AvailableDeviceTypes");
        if (offered && !(offered.value() & (kKeyboard | kPointer)))
            return fail("this desktop's remote control offers neither keyboard nor pointer");

        auto created = bus->request(kRemoteDesktop, "CreateSession", {},
                                    {{"session_handle_token", bus->new_token()}}, stop);
        if (Status answered = check(created, "CreateSession"); !answered) return answered;
        Status read = portal::read_options(created.value().results.get(), [&](const char* key, sd_bus_message* m) {
            return std::strcmp(key, "session_handle") == 0 ? portal::read_variant_handle(m, session) : 0;
        });
        if (!read || session.empty()) return fail("the desktop portal made no remote control session");
        Status watched = bus->watch(session, portal::kSession, "Closed", [this](sd_bus_message*) { closed_ = true; });
        if (!watched) return watched;

        auto on_session = [&session](sd_bus_message* m) { return sd_bus_message_append(m, "o", session.c_str()); };
        std::vector<portal::Option> choice{{"types", kKeyboard | kPointer}};
        if (version.value() >= 2) {
            choice.push_back({"persist_mode", portal::kPersistUntilRevoked});
            std::string token;
            {
                std::lock_guard lock(mutex_);
                token = restore_token_;
            }
            if (!token.empty()) choice.push_back({"restore_token", token});
        }
        auto selected = bus->request(kRemoteDesktop, "SelectDevices", on_session, choice, stop);
        if (Status answered = check(selected, "SelectDevices"); !answered) return forget(answered);

        // No persist_mode: GNOME refuses it for the sources of a remote desktop session.
        auto sources = bus->request(portal::kScreenCast, "SelectSources", on_session,
                                    {{"types", portal::kMonitorSource}, {"multiple", false}}, stop);
        if (stop.stop_requested()) return fail("the remote control is no longer wanted");
        const bool with_stream = sources && sources.value().code == 0;

        auto started = bus->request(
            kRemoteDesktop, "Start",
            [&](sd_bus_message* m) { return sd_bus_message_append(m, "os", session.c_str(), ""); }, {}, stop);
        if (Status answered = check(started, "Start"); !answered) return forget(answered);
        std::string token;
        read = portal::read_options(started.value().results.get(), [&](const char* key, sd_bus_message* m) {
            if (std::strcmp(key, "devices") == 0) return portal::read_variant_uint(m, devices);
            if (std::strcmp(key, "restore_token") == 0) return portal::read_variant_string(m, token);
            if (std::strcmp(key, "streams") == 0 && with_stream) return read_first_stream(m, stream);
            return 0;
        });
        if (!read) return read;
        if (!(devices & (kKeyboard | kPointer))) return fail("the desktop allowed control of no device");
        // mutter adds the session's keyboard to the seat at its first key and drops that
        // key; a Shift pressed and released types nothing.
        if (devices & kKeyboard) {
            for (std::uint32_t down : {1u, 0u}) {
                (void)bus->call(kRemoteDesktop, "NotifyKeyboardKeycode", [&](sd_bus_message* m) {
                    int r = sd_bus_message_append(m, "o", session.c_str());
                    if (r >= 0) r = sd_bus_message_append(m, "a{sv}", 0);
                    return r < 0 ? r : sd_bus_message_append(m, "iu", std::int32_t{KEY_LEFTSHIFT}, down);
                });
            }
        }
        if (!token.empty()) {
            std::lock_guard lock(mutex_);
            restore_token_ = token;
            if (!token_file_.empty()) (void)replace_file(token_file_, token + "\n");
        }
        return {};
    }

    // A permission the desktop no longer honours is not offered again.
    Status forget(Status failure) {
        std::lock_guard lock(mutex_);
        restore_token_.clear();
        std::error_code ignored;
        if (!token_file_.empty()) std::filesystem::remove(token_file_, ignored);
        return failure;
    }

    static Status check(const Result<portal::Response>& response, const char* method) {
        if (!response) return fail("the desktop portal failed to answer: " + response.error());
        if (response.value().code == 0) return {};
        if (response.value().code == 1) return fail("the request to control this desktop was declined");
        return fail(std::string("the desktop portal ended the request to control this desktop (") + method + ")");
    }

    std::mutex mutex_;
    State state_ = State::Idle;
    std::string failure_;
    std::unique_ptr<portal::Bus> bus_;  // the callers' once the session runs
    std::string session_;
    std::uint32_t devices_ = 0;
    std::optional<Stream> stream_;  // none: the pointer moves by differences
    std::atomic<bool> closed_ = false;  // set while the bus is pumped
    std::string restore_token_;
    const std::filesystem::path token_file_;
    std::jthread worker_;  // last: it ends before what it uses goes
};

}  // namespace
}  // namespace portal_remote_desktop

std::unique_ptr<PortalInput> make_portal_input(const std::filesystem::path& state_dir) {
    return std::make_unique<portal_remote_desktop::RemoteDesktop>(state_dir);
}

}  // namespace mirabeam::platform
