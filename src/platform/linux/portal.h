// Talking to the desktop portal (org.freedesktop.portal.Desktop) on the session bus: the
// screen cast, remote desktop and global shortcuts of sandbox-friendly desktops (GNOME,
// KDE, wlroots compositors) are offered there.
//
// A portal answers most calls later, through a Request object that sends one Response
// signal when the desktop (or the user, in a dialog) has decided. A bus is used by one
// thread at a time.
#pragma once

#include <systemd/sd-bus.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <variant>
#include <vector>

#include "base/result.h"

namespace mirabeam::platform::portal {

inline constexpr const char* kService = "org.freedesktop.portal.Desktop";
inline constexpr const char* kObject = "/org/freedesktop/portal/desktop";
inline constexpr const char* kSession = "org.freedesktop.portal.Session";
inline constexpr const char* kScreenCast = "org.freedesktop.portal.ScreenCast";

// The screen cast's source type of whole monitors, and the persist mode that keeps the
// user's permission until they withdraw it (screen cast and remote desktop alike).
inline constexpr std::uint32_t kMonitorSource = 1;
inline constexpr std::uint32_t kPersistUntilRevoked = 2;

// A message held by reference.
class Message {
public:
    Message() = default;
    explicit Message(sd_bus_message* message) : message_(sd_bus_message_ref(message)) {}
    Message(const Message&) = delete;
    Message& operator=(const Message&) = delete;
    Message(Message&& other) noexcept : message_(std::exchange(other.message_, nullptr)) {}
    Message& operator=(Message&& other) noexcept;
    ~Message() { sd_bus_message_unref(message_); }
    sd_bus_message* get() const { return message_; }

private:
    sd_bus_message* message_ = nullptr;
};

// One entry of a call's options (a{sv}).
struct Option {
    std::string key;
    std::variant<bool, std::uint32_t, std::string> value;
};

// A request's answer: 0 granted, 1 cancelled by the user, 2 ended some other way; the
// message is positioned at the results (a{sv}).
struct Response {
    std::uint32_t code = 2;
    Message results;
};

// Appends the arguments that come before a call's options; may be empty.
using AppendArgs = std::function<int(sd_bus_message*)>;

class Bus {
public:
    // The session bus of this user.
    static Result<std::unique_ptr<Bus>> open();
    ~Bus();
    Bus(const Bus&) = delete;
    Bus& operator=(const Bus&) = delete;

    sd_bus* get() const { return bus_; }

    // Calls a method of the portal object that answers through a Request, with options
    // that get a fresh handle_token, and waits for the Response: as long as the desktop
    // takes (a dialog may be open), or until stop, which closes the request.
    Result<Response> request(const char* interface, const char* method, const AppendArgs& args,
                             std::vector<Option> options, const std::stop_token& stop);

    // A plain call of a method of the portal object, answered at once.
    Result<Message> call(const char* interface, const char* method, const AppendArgs& args);

    // An unsigned property of the portal object (a version, the source types offered...).
    Result<std::uint32_t> uint_property(const char* interface, const char* name);

    // Runs on_signal for every signal of that interface and member sent from path (all
    // paths when empty), while this bus is being processed; the subscription lasts as
    // long as the bus.
    Status watch(const std::string& path, const char* interface, const char* member,
                 std::function<void(sd_bus_message*)> on_signal);

    // Ends a portal session (its Close); a session already gone is fine.
    void close_session(const std::string& session);

    // Handles what has arrived, then waits at most timeout_us for more (0: does not wait).
    Status pump(std::uint64_t timeout_us);

    // A token for handle_token and session_handle_token options, unique on this bus.
    std::string new_token();

private:
    explicit Bus(sd_bus* bus) : bus_(bus) {}
    struct Watch;
    static int on_watched(sd_bus_message* message, void* userdata, sd_bus_error* error);

    sd_bus* bus_ = nullptr;
    std::vector<std::shared_ptr<Watch>> watches_;
    std::uint32_t tokens_ = 0;
};

// Reads the a{sv} at the message's position: on_entry gets each key with the message at
// its variant and either reads the variant whole (returning a negative errno on failure)
// or returns 0 without touching it, which skips it.
Status read_options(sd_bus_message* message, const std::function<int(const char* key, sd_bus_message*)>& on_entry);

// Readers of a variant of the given type for read_options.
int read_variant_uint(sd_bus_message* message, std::uint32_t& out);
int read_variant_string(sd_bus_message* message, std::string& out);
// A session handle: portals differ in whether they send it as a string or an object path.
int read_variant_handle(sd_bus_message* message, std::string& out);

// "Cannot reach the desktop portal: No such file or directory": a failed sd-bus step
// (a negative errno) in words.
std::string describe(const char* step, int error, const sd_bus_error* bus_error = nullptr);

}  // namespace mirabeam::platform::portal
