#include "support/fake_shell.h"

#include "base/record_lock.h"

namespace mirabeam::testing {

Status FakeTray::set_menu(const std::vector<TrayMenuItem>& items) {
    std::lock_guard lock(mutex_);
    // The refusal works once: the flag resets itself, the previous menu stays, and the next call
    // succeeds.
    if (fail_next_menu) {
        fail_next_menu = false;
        return fail("menu refused");
    }
    menu = items;
    return {};
}

std::vector<std::string> FakeTray::ids() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& item : menu) out.push_back(item.id);
    return out;
}

void RecordingShell::note_locks_held() {
    // Only counts, so the call goes on and a test can judge the total at its end.
    if (RecordLock::held_by_this_thread() > 0) calls_under_a_lock_.fetch_add(1);
}

void RecordingShell::emit_json(std::string_view event, std::string_view payload_json) {
    note_locks_held();
    std::lock_guard lock(mutex_);
    events_.push_back({std::string(event), Json::parse(payload_json)});
}

void RecordingShell::emit_bytes(std::string_view event, std::span<const std::uint8_t> bytes) {
    if (!keep_bytes) return Shell::emit_bytes(event, bytes);
    note_locks_held();
    std::lock_guard lock(mutex_);
    events_.push_back({std::string(event), Json(nullptr)});
    bytes_.emplace_back(bytes.begin(), bytes.end());
}

std::vector<std::vector<std::uint8_t>> RecordingShell::bytes_emitted() const {
    std::lock_guard lock(mutex_);
    return bytes_;
}

void RecordingShell::window(std::string_view label, WindowOp op) {
    note_locks_held();
    std::lock_guard lock(mutex_);
    window_ops.emplace_back(std::string(label), op);
}

Status RecordingShell::create_tray_icon(std::string_view, const std::string& tooltip) {
    has_tray = true;
    tray.tooltip = tooltip;
    return {};
}

std::vector<RecordedEvent> RecordingShell::events() const {
    std::lock_guard lock(mutex_);
    return events_;
}

std::vector<RecordedEvent> RecordingShell::events_named(const std::string& name) const {
    std::lock_guard lock(mutex_);
    std::vector<RecordedEvent> out;
    for (const auto& e : events_)
        if (e.name == name) out.push_back(e);
    return out;
}

}  // namespace mirabeam::testing
