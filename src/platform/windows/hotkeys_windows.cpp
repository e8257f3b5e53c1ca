// Global hotkeys on Windows: RegisterHotKey on a thread of the service with its own
// message loop. A hotkey belongs to the thread that registered it and its WM_HOTKEY
// messages arrive in that thread's queue, so registrations are handed to the thread and
// waited for.
#include <windows.h>

#include <atomic>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include "platform/files.h"
#include "platform/hotkeys.h"

#ifndef MOD_NOREPEAT
// For SDK headers that do not define it.
#define MOD_NOREPEAT 0x4000
#endif

namespace mirabeam::platform {
namespace {

// A bare wake-up message: the work itself waits in tasks_.
constexpr UINT kRunTasks = WM_APP + 1;

// Letters, digits and F-keys are computed from their distance to the first of their range, so
// Key::C gives 'A' + 2 = 'C'. This needs each range of Key to stay in unbroken order. Zero means
// that no key matches.
UINT virtual_key(Key key) {
    auto index = static_cast<int>(key);
    if (key >= Key::A && key <= Key::Z) return 'A' + (index - static_cast<int>(Key::A));
    if (key >= Key::Digit0 && key <= Key::Digit9) return '0' + (index - static_cast<int>(Key::Digit0));
    if (key >= Key::F1 && key <= Key::F24) return VK_F1 + (index - static_cast<int>(Key::F1));
    switch (key) {
        case Key::Space: return VK_SPACE;
        case Key::Enter: return VK_RETURN;
        case Key::Tab: return VK_TAB;
        case Key::Escape: return VK_ESCAPE;
        case Key::Backspace: return VK_BACK;
        case Key::Delete: return VK_DELETE;
        case Key::Insert: return VK_INSERT;
        case Key::Home: return VK_HOME;
        case Key::End: return VK_END;
        case Key::PageUp: return VK_PRIOR;
        case Key::PageDown: return VK_NEXT;
        case Key::Up: return VK_UP;
        case Key::Down: return VK_DOWN;
        case Key::Left: return VK_LEFT;
        case Key::Right: return VK_RIGHT;
        // Plus and Equal are the same physical key, so with equal modifiers they are one hotkey to
        // the system, and registering the second fails.
        case Key::Plus: return VK_OEM_PLUS;
        case Key::Equal: return VK_OEM_PLUS;
        case Key::Minus: return VK_OEM_MINUS;
        case Key::Comma: return VK_OEM_COMMA;
        case Key::Period: return VK_OEM_PERIOD;
        // The numbered OEM codes follow the US layout; on other layouts these keys may carry other
        // characters.
        case Key::Slash: return VK_OEM_2;
        case Key::Semicolon: return VK_OEM_1;
        case Key::Quote: return VK_OEM_7;
        case Key::BracketLeft: return VK_OEM_4;
        case Key::BracketRight: return VK_OEM_6;
        case Key::Backslash: return VK_OEM_5;
        case Key::Backquote: return VK_OEM_3;
        default: return 0;
    }
}

// MOD_NOREPEAT is always set, so holding the keys down reports one press. Ctrl+Shift gives 0x4000
// | 0x2 | 0x4 = 0x4006.
UINT windows_modifiers(std::uint8_t modifiers) {
    UINT mask = MOD_NOREPEAT;
    if (modifiers & modifier::ctrl) mask |= MOD_CONTROL;
    if (modifiers & modifier::shift) mask |= MOD_SHIFT;
    if (modifiers & modifier::alt) mask |= MOD_ALT;
    if (modifiers & modifier::super) mask |= MOD_WIN;
    return mask;
}

Failure last_error(const char* what) {
    return fail(std::string(what) + ": " + os_error_text(static_cast<int>(GetLastError())));
}

// Public calls wrap their work in a task, queue it and block until the service's thread has run
// it. Presses go the other way: the thread finds the handler and passes it to post_to_main_, so
// handlers do not run on the service's thread itself.
class WindowsHotkeyService final : public HotkeyService {
public:
    explicit WindowsHotkeyService(PostToMain post_to_main) : post_to_main_(std::move(post_to_main)) {
        std::promise<DWORD> started;
        std::future<DWORD> id = started.get_future();
        // Started in the body, not in the initialiser list, because the thread uses members
        // declared after thread_.
        thread_ = std::thread([this, &started] {
            MSG msg;
            // The queue must exist before the id is handed out, as messages cannot be posted to a
            // thread without one.
            PeekMessageW(&msg, nullptr, WM_USER, WM_USER, PM_NOREMOVE);  // makes the queue
            started.set_value(GetCurrentThreadId());
            run();
        });
        thread_id_ = id.get();
    }

    ~WindowsHotkeyService() override {
        (void)call([this]() -> Status {
            (void)release_all();
            // Must run on the service's thread, since it ends the loop of the thread that calls
            // it. The hotkeys are released first, while that thread still lives.
            PostQuitMessage(0);
            return {};
        });
        thread_.join();
    }

    Status register_hotkey(const Accelerator& accelerator, Handler on_press) override {
        // Capturing by reference works because call() does not return before the task has run.
        return call([&]() -> Status {
            UINT key = virtual_key(accelerator.key);
            if (key == 0) return fail("the keyboard has no key for this combination");
            // Ids are not reused, even after a failure, so a late message for a released hotkey
            // cannot reach a newer handler.
            int id = next_id_++;
            // With no window given, WM_HOTKEY goes to the queue of the calling thread, which is
            // the one run() reads.
            if (!RegisterHotKey(nullptr, id, windows_modifiers(accelerator.modifiers), key))
                return last_error("RegisterHotKey failed");
            handlers_[id] = std::move(on_press);
            return {};
        });
    }

    Status unregister_all() override {
        return call([this]() -> Status { return release_all(); });
    }

private:
    // Runs task on the service's thread and waits for its result.
    Status call(std::function<Status()> task) {
        // Must not be used on the service's own thread: it would wait for a task that only this
        // thread can run.
        std::packaged_task<Status()> job(std::move(task));
        std::future<Status> result = job.get_future();
        {
            std::lock_guard lock(tasks_mutex_);
            // Queued before the message is posted, so the wake-up finds the task.
            tasks_.push_back(std::move(job));
        }
        if (!PostThreadMessageW(thread_id_, kRunTasks, 0, 0)) return last_error("PostThreadMessage failed");
        return result.get();
    }

    void run() {
        MSG msg;
        // Zero means the quit message and a negative value an error; both end the thread.
        while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
            if (msg.message == kRunTasks) {
                std::deque<std::packaged_task<Status()>> jobs;
                {
                    std::lock_guard lock(tasks_mutex_);
                    // Takes all waiting tasks at once and runs them without the lock. One wake-up
                    // may serve several callers, and a later one may then find nothing to do.
                    jobs.swap(tasks_);
                }
                for (auto& job : jobs) job();
            } else if (msg.message == WM_HOTKEY) {
                auto found = handlers_.find(static_cast<int>(msg.wParam));
                // The press was queued before its hotkey was released.
                if (found == handlers_.end()) continue;
                std::uint64_t seen = generation_->load();
                // The closure holds the handler and shares the counter, so it can still run after
                // the service is gone. If the press saw 3 and a release has since made it 4, the
                // handler is skipped.
                post_to_main_([handler = found->second, generation = generation_, seen] {
                    if (generation->load() == seen) handler();
                });
            }
        }
    }

    Status release_all() {
        // Raised first, so presses already posted to the main thread are dropped too.
        generation_->fetch_add(1);
        Status status;
        // Goes on after a failure so that each hotkey is tried; the first error is the one
        // returned.
        for (const auto& entry : handlers_)
            if (!UnregisterHotKey(nullptr, entry.first) && status) status = last_error("UnregisterHotKey failed");
        handlers_.clear();
        return status;
    }

    PostToMain post_to_main_;
    std::thread thread_;
    DWORD thread_id_ = 0;
    // Guards tasks_, which callers fill and the service's thread empties.
    std::mutex tasks_mutex_;
    std::deque<std::packaged_task<Status()>> tasks_;

    // Owned by the service's thread.
    std::map<int, Handler> handlers_;
    // Changed only inside tasks on the service's thread, so it needs no lock.
    int next_id_ = 1;
    // Bumped by every unregister_all; a reported press runs only while it is unchanged.
    std::shared_ptr<std::atomic<std::uint64_t>> generation_ = std::make_shared<std::atomic<std::uint64_t>>(0);
};

}  // namespace

std::unique_ptr<HotkeyService> make_hotkey_service(PostToMain post_to_main) {
    return std::make_unique<WindowsHotkeyService>(std::move(post_to_main));
}

}  // namespace mirabeam::platform
