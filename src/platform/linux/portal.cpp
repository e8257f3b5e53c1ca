#include "platform/linux/portal.h"

#include <cstring>
#include <optional>
#include <utility>

namespace mirabeam::platform::portal {
namespace {

constexpr const char* kRequestInterface = "org.freedesktop.portal.Request";
// One wait on the bus between two looks at a stop.
constexpr std::uint64_t kWaitSliceUs = 100'000;

int append_options(sd_bus_message* m, const std::vector<Option>& options) {
    int r = sd_bus_message_open_container(m, 'a', "{sv}");
    for (const auto& option : options) {
        if (r < 0) return r;
        r = sd_bus_message_open_container(m, 'e', "sv");
        if (r >= 0) r = sd_bus_message_append(m, "s", option.key.c_str());
        if (r >= 0) {
            if (const bool* b = std::get_if<bool>(&option.value)) r = sd_bus_message_append(m, "v", "b", int(*b));
            else if (const std::uint32_t* u = std::get_if<std::uint32_t>(&option.value))
                r = sd_bus_message_append(m, "v", "u", *u);
            else r = sd_bus_message_append(m, "v", "s", std::get<std::string>(option.value).c_str());
        }
        if (r >= 0) r = sd_bus_message_close_container(m);
    }
    if (r >= 0) r = sd_bus_message_close_container(m);
    return r;
}

// The object path of the Request a call with this token makes: the caller's unique name
// without its ':' and with '_' for '.', then the token.
std::string request_path(sd_bus* bus, const std::string& token) {
    const char* unique = nullptr;
    if (sd_bus_get_unique_name(bus, &unique) < 0 || !unique) return {};
    std::string sender = unique[0] == ':' ? unique + 1 : unique;
    for (char& c : sender) {
        if (c == '.') c = '_';
    }
    return std::string(kObject) + "/request/" + sender + "/" + token;
}

}  // namespace

Message& Message::operator=(Message&& other) noexcept {
    if (this != &other) {
        sd_bus_message_unref(message_);
        message_ = std::exchange(other.message_, nullptr);
    }
    return *this;
}

struct Bus::Watch {
    std::function<void(sd_bus_message*)> on_signal;
    sd_bus_slot* slot = nullptr;
};

int Bus::on_watched(sd_bus_message* message, void* userdata, sd_bus_error*) {
    static_cast<Watch*>(userdata)->on_signal(message);
    return 0;
}

std::string describe(const char* step, int error, const sd_bus_error* bus_error) {
    std::string text = step;
    text += ": ";
    if (bus_error && sd_bus_error_is_set(bus_error) && bus_error->message) text += bus_error->message;
    else text += std::strerror(error < 0 ? -error : error);
    return text;
}

Result<std::unique_ptr<Bus>> Bus::open() {
    sd_bus* bus = nullptr;
    int r = sd_bus_open_user(&bus);
    if (r < 0) return fail(describe("cannot reach the session bus", r));
    return std::unique_ptr<Bus>(new Bus(bus));
}

Bus::~Bus() {
    for (auto& watch : watches_) sd_bus_slot_unref(watch->slot);
    sd_bus_flush_close_unref(bus_);
}

std::string Bus::new_token() { return "mirabeam" + std::to_string(++tokens_); }

Status Bus::watch(const std::string& path, const char* interface, const char* member,
                  std::function<void(sd_bus_message*)> on_signal) {
    auto watch = std::make_shared<Watch>();
    watch->on_signal = std::move(on_signal);
    int r = sd_bus_match_signal(bus_, &watch->slot, nullptr, path.empty() ? nullptr : path.c_str(), interface, member,
                                &Bus::on_watched, watch.get());
    if (r < 0) return fail(describe("cannot subscribe to the desktop portal's signals", r));
    watches_.push_back(std::move(watch));
    return {};
}

void Bus::close_session(const std::string& session) {
    sd_bus_call_method(bus_, kService, session.c_str(), kSession, "Close", nullptr, nullptr, "");
}

Status Bus::pump(std::uint64_t timeout_us) {
    for (;;) {
        int r = sd_bus_process(bus_, nullptr);
        if (r < 0) return fail(describe("the session bus connection broke", r));
        if (r == 0) break;
    }
    if (timeout_us == 0) return {};
    int r = sd_bus_wait(bus_, timeout_us);
    if (r < 0 && r != -EINTR) return fail(describe("the session bus connection broke", r));
    return {};
}

Result<Message> Bus::call(const char* interface, const char* method, const AppendArgs& args) {
    sd_bus_message* m = nullptr;
    int r = sd_bus_message_new_method_call(bus_, &m, kService, kObject, interface, method);
    if (r >= 0 && args) r = args(m);
    if (r < 0) {
        sd_bus_message_unref(m);
        return fail(describe(method, r));
    }
    sd_bus_error error{};  // SD_BUS_ERROR_NULL, without its compound literal
    sd_bus_message* reply = nullptr;
    r = sd_bus_call(bus_, m, 0, &error, &reply);
    sd_bus_message_unref(m);
    if (r < 0) {
        std::string text = describe(method, r, &error);
        sd_bus_error_free(&error);
        return fail(text);
    }
    Message held(reply);
    sd_bus_message_unref(reply);
    return held;
}

Result<Response> Bus::request(const char* interface, const char* method, const AppendArgs& args,
                              std::vector<Option> options, const std::stop_token& stop) {
    const std::string token = new_token();
    std::string path = request_path(bus_, token);
    std::optional<Response> response;
    auto on_response = [&response](sd_bus_message* m) {
        std::uint32_t code = 2;
        if (sd_bus_message_read(m, "u", &code) < 0) code = 2;
        response = Response{code, Message(m)};
    };
    // Subscribed before the call, so that an answer given at once is not missed.
    sd_bus_slot* slot = nullptr;
    auto subscribe = [&](const std::string& at) {
        sd_bus_slot_unref(slot);
        slot = nullptr;
        return sd_bus_match_signal(
            bus_, &slot, nullptr, at.c_str(), kRequestInterface, "Response",
            [](sd_bus_message* m, void* userdata, sd_bus_error*) {
                (*static_cast<decltype(on_response)*>(userdata))(m);
                return 0;
            },
            &on_response);
    };
    if (int r = subscribe(path); r < 0) return fail(describe(method, r));

    options.push_back({"handle_token", token});
    auto sent = call(interface, method, [&](sd_bus_message* m) {
        int r = args ? args(m) : 0;
        return r < 0 ? r : append_options(m, options);
    });
    if (!sent) {
        sd_bus_slot_unref(slot);
        return fail(sent.error());
    }
    const char* handle = nullptr;
    if (sd_bus_message_read(sent.value().get(), "o", &handle) >= 0 && handle && path != handle) {
        path = handle;  // a portal older than the handle_token convention
        subscribe(path);
    }

    Status alive;
    while (!response && alive && !stop.stop_requested()) alive = pump(kWaitSliceUs);
    sd_bus_slot_unref(slot);
    if (response) return std::move(*response);
    if (alive) {
        sd_bus_call_method(bus_, kService, path.c_str(), kRequestInterface, "Close", nullptr, nullptr, "");
        return fail(std::string(method) + ": given up");
    }
    return fail(alive.error());
}

Result<std::uint32_t> Bus::uint_property(const char* interface, const char* name) {
    sd_bus_error error{};  // SD_BUS_ERROR_NULL, without its compound literal
    std::uint32_t value = 0;
    int r = sd_bus_get_property_trivial(bus_, kService, kObject, interface, name, &error, 'u', &value);
    if (r < 0) {
        std::string text = describe(name, r, &error);
        sd_bus_error_free(&error);
        return fail(text);
    }
    return value;
}

Status read_options(sd_bus_message* m, const std::function<int(const char* key, sd_bus_message*)>& on_entry) {
    int r = sd_bus_message_enter_container(m, 'a', "{sv}");
    if (r < 0) return fail(describe("unreadable answer of the desktop portal", r));
    while ((r = sd_bus_message_enter_container(m, 'e', "sv")) > 0) {
        const char* key = nullptr;
        r = sd_bus_message_read(m, "s", &key);
        if (r >= 0) r = on_entry(key, m);
        if (r == 0) r = sd_bus_message_skip(m, "v");
        if (r >= 0) r = sd_bus_message_exit_container(m);
        if (r < 0) break;
    }
    if (r >= 0) r = sd_bus_message_exit_container(m);
    if (r < 0) return fail(describe("unreadable answer of the desktop portal", r));
    return {};
}

int read_variant_uint(sd_bus_message* m, std::uint32_t& out) {
    int r = sd_bus_message_read(m, "v", "u", &out);
    return r < 0 ? r : 1;
}

int read_variant_string(sd_bus_message* m, std::string& out) {
    const char* text = nullptr;
    int r = sd_bus_message_read(m, "v", "s", &text);
    if (r >= 0 && text) out = text;
    return r < 0 ? r : 1;
}

int read_variant_handle(sd_bus_message* m, std::string& out) {
    const char* contents = nullptr;
    int r = sd_bus_message_peek_type(m, nullptr, &contents);
    if (r < 0) return r;
    if (!contents || (std::strcmp(contents, "s") != 0 && std::strcmp(contents, "o") != 0)) return 0;
    const char* text = nullptr;
    r = sd_bus_message_enter_container(m, 'v', contents);
    if (r >= 0) r = sd_bus_message_read_basic(m, contents[0], &text);
    if (r >= 0) r = sd_bus_message_exit_container(m);
    if (r >= 0 && text) out = text;
    return r < 0 ? r : 1;
}

}  // namespace mirabeam::platform::portal
