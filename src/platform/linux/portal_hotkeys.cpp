// Global hotkeys on Wayland: the GlobalShortcuts interface of the desktop portal. A
// Wayland client cannot grab keys itself; it asks the desktop to bind shortcuts to a
// session, and the desktop may ask the user about them in a dialog first.
//
// The portal binds a whole set per session, and binding may wait on that dialog, so a
// registration is checked and taken at once and the binding happens later on the
// service's own thread: the registrations made during one turn of the main loop (the
// start and stop hotkeys of one pass) are bound together, in a fresh session, so the
// desktop shows the set in one dialog. Presses (Activated) go to the main thread;
// releases (Deactivated) are not reported.
//
// The thread owns the bus. Main-thread calls wait only for the first look at the portal
// (whether it offers GlobalShortcuts at all), never for a request.
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/hotkeys.h"
#include "platform/linux/backends.h"
#include "platform/linux/portal.h"

namespace mirabeam::platform {
namespace {

constexpr const char* kShortcuts = "org.freedesktop.portal.GlobalShortcuts";

// The key of an accelerator as an XKB keysym name, as the shortcuts format of the portal
// (and the X11 backend's grabs) names it.
std::string keysym_name(Key key) {
    auto index = static_cast<int>(key);
    if (key >= Key::A && key <= Key::Z) return std::string(1, char('a' + (index - static_cast<int>(Key::A))));
    if (key >= Key::Digit0 && key <= Key::Digit9)
        return std::string(1, char('0' + (index - static_cast<int>(Key::Digit0))));
    if (key >= Key::F1 && key <= Key::F24) return "F" + std::to_string(1 + index - static_cast<int>(Key::F1));
    switch (key) {
        case Key::Space: return "space";
        case Key::Enter: return "Return";
        case Key::Tab: return "Tab";
        case Key::Escape: return "Escape";
        case Key::Backspace: return "BackSpace";
        case Key::Delete: return "Delete";
        case Key::Insert: return "Insert";
        case Key::Home: return "Home";
        case Key::End: return "End";
        case Key::PageUp: return "Prior";
        case Key::PageDown: return "Next";
        case Key::Up: return "Up";
        case Key::Down: return "Down";
        case Key::Left: return "Left";
        case Key::Right: return "Right";
        case Key::Plus: return "plus";
        case Key::Minus: return "minus";
        case Key::Comma: return "comma";
        case Key::Period: return "period";
        case Key::Slash: return "slash";
        case Key::Semicolon: return "semicolon";
        case Key::Quote: return "apostrophe";
        case Key::BracketLeft: return "bracketleft";
        case Key::BracketRight: return "bracketright";
        case Key::Backslash: return "backslash";
        case Key::Backquote: return "grave";
        case Key::Equal: return "equal";
        default: return {};
    }
}

// "CTRL+SHIFT+c": the preferred trigger of a shortcut, in the XDG shortcuts format.
std::string trigger(const Accelerator& accelerator) {
    std::string text;
    if (accelerator.modifiers & modifier::ctrl) text += "CTRL+";
    if (accelerator.modifiers & modifier::alt) text += "ALT+";
    if (accelerator.modifiers & modifier::shift) text += "SHIFT+";
    if (accelerator.modifiers & modifier::super) text += "LOGO+";
    std::string key = keysym_name(accelerator.key);
    return key.empty() ? std::string() : text + key;
}

// "Ctrl+Shift+C", for the desktop's list of shortcuts.
std::string readable(const Accelerator& accelerator) {
    std::string text;
    if (accelerator.modifiers & modifier::ctrl) text += "Ctrl+";
    if (accelerator.modifiers & modifier::alt) text += "Alt+";
    if (accelerator.modifiers & modifier::shift) text += "Shift+";
    if (accelerator.modifiers & modifier::super) text += "Super+";
    std::string key = keysym_name(accelerator.key);
    if (key.size() == 1) key[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(key[0])));
    return text + key;
}

// Why the portal cannot give global shortcuts; empty when it can.
std::string look_at_portal(portal::Bus& bus) {
    sd_bus_error error{};  // SD_BUS_ERROR_NULL, without its compound literal
    std::uint32_t version = 0;
    int r = sd_bus_get_property_trivial(bus.get(), portal::kService, portal::kObject, kShortcuts, "version", &error,
                                        'u', &version);
    std::string reason;
    if (r < 0) {
        if (sd_bus_error_has_names(&error, SD_BUS_ERROR_SERVICE_UNKNOWN, SD_BUS_ERROR_NAME_HAS_NO_OWNER))
            reason = "no desktop portal (" + std::string(portal::kService) + ") runs on the session bus";
        else
            reason = std::string("the desktop portal has no global shortcuts (") + kShortcuts + ": " +
                     portal::describe("version", r, &error).substr(std::strlen("version: ")) + ")";
    } else if (version < 1) {
        reason = "the desktop portal's global shortcuts are of an unknown version " + std::to_string(version);
    }
    sd_bus_error_free(&error);
    return reason;
}

class PortalHotkeyService final : public HotkeyService {
public:
    explicit PortalHotkeyService(PostToMain post_to_main)
        : shared_(std::make_shared<Shared>()), post_to_main_(std::move(post_to_main)) {
        shared_->wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        availability_ = probed_.get_future().share();
        thread_ = std::jthread([this](std::stop_token stop) { run(stop); });
    }

    ~PortalHotkeyService() override {
        thread_.request_stop();
        {
            std::lock_guard lock(shared_->mutex);
            shared_->tasks.clear();
            shared_->in_flight.request_stop();
        }
        wake();
        thread_.join();
        if (shared_->wake >= 0) ::close(shared_->wake);
    }

    Status register_hotkey(const Accelerator& accelerator, Handler on_press) override {
        if (std::string reason = unavailable_reason(); !reason.empty()) return fail(reason);
        std::string id = trigger(accelerator);
        if (id.empty()) return fail("the keyboard has no key for this combination");
        bool post = false;
        {
            std::lock_guard lock(shared_->mutex);
            for (const auto& entry : shared_->entries)
                if (entry.id == id) return fail("the key combination is already registered");
            shared_->entries.push_back({id, "Mirabeam: " + readable(accelerator), std::move(on_press)});
            shared_->dirty = true;
            post = !std::exchange(shared_->commit_posted, true);
        }
        // Bound once the main thread is back in its loop, with whatever else was
        // registered on this turn.
        if (post) post_to_main_([weak = std::weak_ptr<Shared>(shared_), this] {
            if (auto shared = weak.lock()) commit(*shared);
        });
        return {};
    }

    Status unregister_all() override {
        shared_->generation->fetch_add(1);
        if (!unavailable_reason().empty()) return {};  // nothing was ever registered
        {
            std::lock_guard lock(shared_->mutex);
            shared_->entries.clear();
            shared_->dirty = false;
            // A set not bound yet is not worth a dialog any more.
            shared_->tasks.clear();
            shared_->tasks.push_back(Task{});  // no set: close the session
            shared_->in_flight.request_stop();
        }
        wake();
        return {};
    }

    std::string unavailable_reason() const override { return availability_.get(); }

private:
    struct Entry {
        std::string id;  // the preferred trigger: stable for a combination
        std::string description;
        Handler handler;
    };
    // A set to bind in a new session; none closes the session.
    struct Task {
        std::optional<std::vector<Entry>> set;
        std::uint64_t generation = 0;
    };
    // What outlives the service in functions posted to the main thread.
    struct Shared {
        std::mutex mutex;
        std::vector<Entry> entries;
        bool dirty = false;
        bool commit_posted = false;
        std::deque<Task> tasks;
        std::stop_source in_flight;  // the request of the task being run
        int wake = -1;
        // Bumped by every unregister_all; a reported press runs only while it is unchanged.
        std::shared_ptr<std::atomic<std::uint64_t>> generation = std::make_shared<std::atomic<std::uint64_t>>(0);
    };

    // On the main thread: hands the registrations to the service's thread.
    void commit(Shared& shared) {
        {
            std::lock_guard lock(shared.mutex);
            shared.commit_posted = false;
            if (!std::exchange(shared.dirty, false)) return;
            shared.tasks.push_back(Task{shared.entries, shared.generation->load()});
        }
        wake();
    }

    void wake() {
        std::uint64_t one = 1;
        while (::write(shared_->wake, &one, sizeof one) < 0 && errno == EINTR) {
        }
    }

    void run(const std::stop_token& stop) {
        pthread_setname_np(pthread_self(), "mirabeam-hotkey");
        std::string reason;
        if (auto opened = portal::Bus::open()) {
            bus_ = std::move(opened.value());
            reason = look_at_portal(*bus_);
            if (reason.empty()) {
                Status watched = bus_->watch(portal::kObject, kShortcuts, "Activated",
                                             [this](sd_bus_message* m) { activated(m); });
                if (!watched) reason = watched.error();
            }
        } else {
            reason = "no session bus (" + opened.error() + ")";
        }
        probed_.set_value(reason);
        if (!reason.empty()) {
            bus_.reset();
            return;  // registrations fail from now on; nothing to serve
        }

        while (!stop.stop_requested() && bus_) {
            for (;;) {
                std::optional<Task> task;
                {
                    std::lock_guard lock(shared_->mutex);
                    if (shared_->tasks.empty()) break;
                    task = std::move(shared_->tasks.front());
                    shared_->tasks.pop_front();
                    shared_->in_flight = std::stop_source();
                }
                if (task->set) bind(*task);
                else close_session();
                if (stop.stop_requested()) break;
            }
            if (!bus_->pump(0)) break;
            pollfd fds[2] = {{shared_->wake, POLLIN, 0}, {sd_bus_get_fd(bus_->get()), 0, 0}};
            int events = sd_bus_get_events(bus_->get());
            fds[1].events = static_cast<short>(events < 0 ? POLLIN : events);
            std::uint64_t until = 0;
            int timeout = -1;
            if (sd_bus_get_timeout(bus_->get(), &until) > 0 && until != UINT64_MAX) timeout = 100;
            (void)::poll(fds, 2, timeout);
            std::uint64_t drained = 0;
            (void)::read(shared_->wake, &drained, sizeof drained);
        }
        close_session();
    }

    // A new session with exactly this set bound; the previous one goes first.
    void bind(const Task& task) {
        close_session();
        std::stop_token stop;
        {
            std::lock_guard lock(shared_->mutex);
            stop = shared_->in_flight.get_token();
        }
        auto created = bus_->request(kShortcuts, "CreateSession", nullptr,
                                     {{"session_handle_token", bus_->new_token()}}, stop);
        if (!created || created.value().code != 0) return;
        std::string handle;
        (void)portal::read_options(created.value().results.get(), [&](const char* key, sd_bus_message* m) {
            return std::string_view(key) == "session_handle" ? portal::read_variant_handle(m, handle) : 0;
        });
        if (handle.empty()) return;
        session_ = handle;
        if (task.set->empty()) return;
        // Ready before the answer: a press may be handled in the same read as the answer.
        for (const auto& entry : *task.set) handlers_[entry.id] = entry.handler;
        generation_seen_ = task.generation;

        auto bound = bus_->request(
            kShortcuts, "BindShortcuts",
            [&](sd_bus_message* m) {
                int r = sd_bus_message_append(m, "o", handle.c_str());
                if (r >= 0) r = sd_bus_message_open_container(m, 'a', "(sa{sv})");
                for (const auto& entry : *task.set) {
                    if (r >= 0) r = sd_bus_message_open_container(m, 'r', "sa{sv}");
                    if (r >= 0)
                        r = sd_bus_message_append(m, "sa{sv}", entry.id.c_str(), 2, "description", "s",
                                                  entry.description.c_str(), "preferred_trigger", "s",
                                                  entry.id.c_str());
                    if (r >= 0) r = sd_bus_message_close_container(m);
                }
                if (r >= 0) r = sd_bus_message_close_container(m);
                if (r >= 0) r = sd_bus_message_append(m, "s", "");
                return r;
            },
            {}, stop);
        if (!bound || bound.value().code != 0) close_session();  // refused or cancelled: nothing is bound
    }

    void close_session() {
        handlers_.clear();
        if (session_.empty() || !bus_) return;
        bus_->close_session(session_);
        session_.clear();
    }

    void activated(sd_bus_message* m) {
        const char* session = nullptr;
        const char* id = nullptr;
        if (sd_bus_message_read(m, "os", &session, &id) < 0 || !session || !id) return;
        if (session_ != session) return;  // a session closed since
        auto found = handlers_.find(id);
        if (found == handlers_.end()) return;
        post_to_main_([handler = found->second, generation = shared_->generation, seen = generation_seen_] {
            if (generation->load() == seen) handler();
        });
    }

    std::shared_ptr<Shared> shared_;
    PostToMain post_to_main_;
    std::promise<std::string> probed_;
    std::shared_future<std::string> availability_;

    // Owned by the service's thread.
    std::unique_ptr<portal::Bus> bus_;
    std::string session_;
    std::map<std::string, Handler> handlers_;
    std::uint64_t generation_seen_ = 0;

    std::jthread thread_;  // last: it uses everything above
};

}  // namespace

std::unique_ptr<HotkeyService> make_portal_hotkey_service(PostToMain post_to_main) {
    return std::make_unique<PortalHotkeyService>(std::move(post_to_main));
}

}  // namespace mirabeam::platform
