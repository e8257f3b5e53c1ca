// Global hotkeys on X11: passive key grabs on the root window, on an X connection of
// their own that one thread of the service owns. Every request of that connection is
// made on that thread, so protocol errors reach the ErrorTrap that waits for them;
// registrations are handed to the thread and waited for.
//
// A grab matches the modifiers exactly, so each combination is grabbed once for every
// state of Caps Lock and Num Lock. Key repeats of a held combination are recognised with
// the XKB detectable auto-repeat of the connection and not reported.
#include <X11/XKBlib.h>

#include "platform/linux/xlib.h"

#include <X11/keysym.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <deque>
#include <future>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "platform/hotkeys.h"
#include "platform/linux/backends.h"
#include "platform/linux/x11_connection.h"

namespace mirabeam::platform {
namespace {

// The modifiers that tell registrations apart; lock states are left out so that a press compares
// equal whatever they are. Ctrl+Shift with Num Lock on Mod2 arrives as state 0x15, and masking
// with 0x4D leaves 0x05, the registered value.
constexpr unsigned kModifierMask = ShiftMask | ControlMask | Mod1Mask | Mod4Mask;

// The three ranges are computed by offset, so they rely on Key listing letters, digits and
// function keys without gaps, as the keysyms do: Key::C is 2 past Key::A and gives XK_a + 2, which
// is XK_c. Letters use the lower-case keysym; Shift is expressed through the modifiers alone.
KeySym keysym_for(Key key) {
    auto index = static_cast<int>(key);
    if (key >= Key::A && key <= Key::Z) return XK_a + (index - static_cast<int>(Key::A));
    if (key >= Key::Digit0 && key <= Key::Digit9) return XK_0 + (index - static_cast<int>(Key::Digit0));
    if (key >= Key::F1 && key <= Key::F24) return XK_F1 + (index - static_cast<int>(Key::F1));
    switch (key) {
        case Key::Space: return XK_space;
        case Key::Enter: return XK_Return;
        case Key::Tab: return XK_Tab;
        case Key::Escape: return XK_Escape;
        case Key::Backspace: return XK_BackSpace;
        case Key::Delete: return XK_Delete;
        case Key::Insert: return XK_Insert;
        case Key::Home: return XK_Home;
        case Key::End: return XK_End;
        case Key::PageUp: return XK_Prior;
        case Key::PageDown: return XK_Next;
        case Key::Up: return XK_Up;
        case Key::Down: return XK_Down;
        case Key::Left: return XK_Left;
        case Key::Right: return XK_Right;
        case Key::Plus: return XK_plus;
        case Key::Minus: return XK_minus;
        case Key::Comma: return XK_comma;
        case Key::Period: return XK_period;
        case Key::Slash: return XK_slash;
        case Key::Semicolon: return XK_semicolon;
        case Key::Quote: return XK_apostrophe;
        case Key::BracketLeft: return XK_bracketleft;
        case Key::BracketRight: return XK_bracketright;
        case Key::Backslash: return XK_backslash;
        case Key::Backquote: return XK_grave;
        case Key::Equal: return XK_equal;
        default: return NoSymbol;
    }
}

unsigned x_modifiers(std::uint8_t modifiers) {
    unsigned mask = 0;
    if (modifiers & modifier::ctrl) mask |= ControlMask;
    if (modifiers & modifier::shift) mask |= ShiftMask;
    if (modifiers & modifier::alt) mask |= Mod1Mask;
    if (modifiers & modifier::super) mask |= Mod4Mask;
    return mask;
}

// The modifier bit that Num Lock sets in this server's modifier map; 0 when none does.
unsigned num_lock_mask(Display* dpy) {
    KeyCode num_lock = XKeysymToKeycode(dpy, XK_Num_Lock);
    if (num_lock == 0) return 0;
    XModifierKeymap* map = XGetModifierMapping(dpy);
    if (!map) return 0;
    unsigned mask = 0;
    // The map is a table of 8 rows, one per modifier bit, with max_keypermod key codes each. With
    // 4 codes per row, Num Lock found at entry 17 is in row 4, which gives 1 << 4, the value of
    // Mod2Mask. The first row that holds the key wins.
    for (int modifier = 0; modifier < 8 && mask == 0; ++modifier)
        for (int i = 0; i < map->max_keypermod; ++i)
            if (map->modifiermap[modifier * map->max_keypermod + i] == num_lock) {
                mask = 1u << modifier;
                break;
            }
    XFreeModifiermap(map);
    return mask;
}

// Public calls become jobs that the service's thread runs between waits for X events, so the
// connection, the registrations and the held keys need no lock. Only the job queue is shared under
// a mutex. Presses go the other way: the thread matches them and hands the handler to
// post_to_main_ instead of running it itself.
class X11HotkeyService final : public HotkeyService {
public:
    explicit X11HotkeyService(PostToMain post_to_main) : post_to_main_(std::move(post_to_main)) {
        if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) {
            setup_error_ = "cannot create the hotkey thread's wake-up pipe (errno " + std::to_string(errno) + ")";
            return;
        }
        // Started in the constructor's body, when the members declared after thread_ are
        // initialized too; run() uses them at once.
        thread_ = std::thread([this] { run(); });
    }

    ~X11HotkeyService() override {
        if (thread_.joinable()) {
            (void)call([this]() -> Status {
                // Set through a job, so the plain bool is touched by the service's thread alone
                // and the poll is woken to notice it. The thread must be joined before the pipe is
                // closed, because it still reads from it.
                stopping_ = true;
                return {};
            });
            thread_.join();
        }
        for (int fd : wake_)
            if (fd >= 0) ::close(fd);
    }

    Status register_hotkey(const Accelerator& accelerator, Handler on_press) override {
        // Capturing by reference is fine because call() returns only after the job has run, while
        // the caller's arguments are still alive.
        return call([&]() -> Status { return grab(accelerator, std::move(on_press)); });
    }

    Status unregister_all() override {
        return call([&]() -> Status { return ungrab_all(); });
    }

private:
    struct Registration {
        KeyCode keycode = 0;
        unsigned modifiers = 0;
        std::vector<unsigned> grabbed;  // modifiers | each lock state
        Handler handler;
    };

    // Runs task on the service's thread and waits for its result.
    Status call(std::function<Status()> task) {
        // Without the pipe no thread was started, so a queued job would never run and the wait
        // below would not end.
        if (!setup_error_.empty()) return fail(setup_error_);
        std::packaged_task<Status()> job(std::move(task));
        std::future<Status> result = job.get_future();
        {
            std::lock_guard lock(tasks_mutex_);
            tasks_.push_back(std::move(job));
        }
        char byte = 1;
        // The byte only wakes the poll; its value is ignored. A full pipe needs no retry, since
        // the unread bytes in it already make the read end readable.
        while (::write(wake_[1], &byte, 1) < 0 && errno == EINTR) {
        }
        // Blocks until the service's thread has run the job, so call() must not be used on that
        // thread: it would wait for itself.
        return result.get();
    }

    void run() {
        pthread_setname_np(pthread_self(), "mirabeam-hotkey");
        while (!stopping_) {
            // poll() skips an entry whose descriptor is negative, so with no usable connection the
            // thread sleeps until a job arrives.
            pollfd fds[2] = {{wake_[0], POLLIN, 0}, {-1, POLLIN, 0}};
            if (usable()) fds[1].fd = ConnectionNumber(connection_.get());
            (void)::poll(fds, 2, -1);  // an interruption just goes round again

            char drain[64];
            // The pipe is drained before the queue is taken, while call() queues before it writes.
            // In the reverse order, a job queued between the two steps would lose its wake-up byte
            // and its caller could wait on. The read end is non-blocking, so the loop ends once
            // the pipe is empty.
            while (::read(wake_[0], drain, sizeof drain) > 0) {
            }
            std::deque<std::packaged_task<Status()>> jobs;
            {
                std::lock_guard lock(tasks_mutex_);
                // Taking the whole queue at once lets the jobs run without the mutex, so other
                // threads can queue more meanwhile.
                jobs.swap(tasks_);
            }
            for (auto& job : jobs) job();
            // Requests made by the jobs may have read events into Xlib's queue.
            read_events();
        }
    }

    bool usable() const { return connection_.get() && !connection_.broken(); }

    void read_events() {
        if (!usable()) {
            if (connection_.get()) forget();  // the server went away, and the grabs with it
            return;
        }
        Display* dpy = connection_.get();
        // XNextEvent blocks on an empty queue, which would hold up waiting jobs, so it is called
        // only while XPending reports events.
        while (XPending(dpy) > 0) {
            XEvent event;
            XNextEvent(dpy, &event);
            if (event.type == KeyPress) pressed(event.xkey);
            else if (event.type == KeyRelease) held_.erase(static_cast<KeyCode>(event.xkey.keycode));
        }
    }

    void pressed(const XKeyEvent& event) {
        auto keycode = static_cast<KeyCode>(event.keycode);
        unsigned modifiers = event.state & kModifierMask;
        for (const auto& registration : registrations_) {
            if (registration.keycode != keycode || registration.modifiers != modifiers) continue;
            // Detectable auto-repeat sends repeated presses without releases in between, so the
            // key code stays in held_ until the real release. Holding a key that yields one press
            // and 20 repeats posts its handler once.
            if (!held_.insert(keycode).second) return;  // a repeat of the held key
            // The task carries the count seen now and shares ownership of the counter, so it can
            // still compare them after the service is gone. If unregister_all() raises the count
            // from 4 to 5 before the task runs, the handler is skipped.
            std::uint64_t seen = generation_->load();
            post_to_main_([handler = registration.handler, generation = generation_, seen] {
                if (generation->load() == seen) handler();
            });
            return;
        }
    }

    Status grab(const Accelerator& accelerator, Handler handler) {
        // Read before ensure_open(), which would make a replaced connection look usable. A new
        // connection holds no grabs and has default keyboard settings, so the old registrations
        // are dropped and auto-repeat is set again.
        bool fresh = !usable();
        std::string error;
        if (!connection_.ensure_open(error)) return fail(error);
        Display* dpy = connection_.get();
        if (fresh) {
            forget();
            XkbSetDetectableAutoRepeat(dpy, True, nullptr);
        }

        KeySym keysym = keysym_for(accelerator.key);
        // XKeysymToKeycode gives 0 for a keysym that is missing from the server's keyboard map, so
        // both kinds of unknown key end in the same failure.
        KeyCode keycode = keysym == NoSymbol ? 0 : XKeysymToKeycode(dpy, keysym);
        if (keycode == 0) return fail("the keyboard has no key for this combination");
        unsigned modifiers = x_modifiers(accelerator.modifiers);
        for (const auto& registration : registrations_)
            if (registration.keycode == keycode && registration.modifiers == modifiers)
                return fail("the key combination is already registered");

        Registration registration{keycode, modifiers, {}, std::move(handler)};
        const unsigned num_lock = num_lock_mask(dpy);
        // With Ctrl+Shift (5), Caps Lock (2) and Num Lock on Mod2 (16), the grabs are 5, 7, 21 and
        // 23. When num_lock is 0 the list repeats itself, and dropping duplicates leaves 5 and 7.
        for (unsigned locks : {0u, unsigned(LockMask), num_lock, LockMask | num_lock}) {
            unsigned grabbed = modifiers | locks;
            bool known = false;
            for (unsigned g : registration.grabbed) known = known || g == grabbed;
            if (!known) registration.grabbed.push_back(grabbed);
        }

        Window root = DefaultRootWindow(dpy);
        x11::ErrorTrap trap(dpy);
        for (unsigned grabbed : registration.grabbed)
            XGrabKey(dpy, keycode, grabbed, root, False, GrabModeAsync, GrabModeAsync);
        // XGrabKey has no reply, so a refusal shows only after this round trip. One code stands
        // for the whole group: a single refused lock state fails the registration.
        int code = trap.sync_and_check();
        if (connection_.broken()) return fail(kClosed);
        if (code != 0) {
            // Give back the lock states that were granted before the refusal.
            for (unsigned grabbed : registration.grabbed) XUngrabKey(dpy, keycode, grabbed, root);
            (void)trap.sync_and_check();
            if (code == BadAccess) return fail("the key combination is held by another program");
            return fail("the X server refused the key grab: " + trap.describe(code));
        }
        // Recorded only once all its grabs are granted, so a failed attempt leaves nothing for
        // pressed() to match or for ungrab_all() to release.
        registrations_.push_back(std::move(registration));
        return {};
    }

    Status ungrab_all() {
        // Raised first, so presses already posted but not yet run are dropped even when the
        // connection is gone or a release fails.
        generation_->fetch_add(1);
        if (!usable()) {
            forget();
            return {};
        }
        Display* dpy = connection_.get();
        Window root = DefaultRootWindow(dpy);
        x11::ErrorTrap trap(dpy);
        for (const auto& registration : registrations_)
            for (unsigned grabbed : registration.grabbed) XUngrabKey(dpy, registration.keycode, grabbed, root);
        int code = trap.sync_and_check();
        // The list is cleared whatever the server answered, so the same combinations can be
        // registered again; code was read beforehand and still decides the result.
        forget();
        if (connection_.broken()) return {};  // the grabs went with the server
        if (code != 0) return fail("the X server refused to release a key grab: " + trap.describe(code));
        return {};
    }

    void forget() {
        registrations_.clear();
        held_.clear();
    }

    static constexpr const char* kClosed = "the X server closed the connection";

    PostToMain post_to_main_;
    int wake_[2] = {-1, -1};
    std::string setup_error_;
    std::mutex tasks_mutex_;
    std::deque<std::packaged_task<Status()>> tasks_;
    std::thread thread_;

    // Owned by the service's thread.
    bool stopping_ = false;
    x11::Connection connection_;
    std::vector<Registration> registrations_;
    std::set<KeyCode> held_;
    // Bumped by every unregister_all; a reported press runs only while it is unchanged.
    std::shared_ptr<std::atomic<std::uint64_t>> generation_ = std::make_shared<std::atomic<std::uint64_t>>(0);
};

}  // namespace

std::unique_ptr<HotkeyService> make_x11_hotkey_service(PostToMain post_to_main) {
    return std::make_unique<X11HotkeyService>(std::move(post_to_main));
}

}  // namespace mirabeam::platform
