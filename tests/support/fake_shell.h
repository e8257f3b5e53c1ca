// A shell that records what the core asks of it.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "base/json.h"
#include "core/app/shell.h"

namespace mirabeam::testing {

struct RecordedEvent {
    std::string name;
    Json payload;
};

// The menu may be rebuilt on a session's thread: read it through ids() there.
class FakeTray final : public TrayIcon {
public:
    std::vector<TrayMenuItem> menu;
    std::string tooltip;
    bool visible = true;
    bool fail_next_menu = false;

    Status set_menu(const std::vector<TrayMenuItem>& items) override;
    void set_tooltip(const std::string& text) override {
        std::lock_guard lock(mutex_);
        tooltip = text;
    }
    void set_visible(bool v) override { visible = v; }
    // The items' ids, top to bottom.
    std::vector<std::string> ids() const;

private:
    mutable std::mutex mutex_;
};

class RecordingShell final : public Shell {
public:
    bool has_tray = false;
    FakeTray tray;
    std::vector<bool> themes;  // every set_native_theme call, true for dark
    std::vector<std::pair<std::string, WindowOp>> window_ops;
    std::optional<int> exit_status;

    // Byte payloads kept as they are (their events then record a null payload): large
    // frames would make arrays of numbers of many megabytes.
    bool keep_bytes = false;

    void emit_json(std::string_view event, std::string_view payload_json) override;
    void emit_bytes(std::string_view event, std::span<const std::uint8_t> bytes) override;
    void window(std::string_view label, WindowOp op) override;
    void set_native_theme(bool dark) override { themes.push_back(dark); }
    Status create_tray_icon(std::string_view, const std::string& tooltip) override;
    TrayIcon* tray_icon(std::string_view id) override { return has_tray && id == "main" ? &tray : nullptr; }
    void exit(int status) override { exit_status = status; }

    std::vector<RecordedEvent> events() const;
    std::vector<RecordedEvent> events_named(const std::string& name) const;
    // The byte payloads kept, in order.
    std::vector<std::vector<std::uint8_t>> bytes_emitted() const;

    // Events and window requests that arrived while the calling thread held a lock of the
    // records or of a session (a RecordLock): each one a fault.
    int calls_under_a_lock() const { return calls_under_a_lock_.load(); }
    void reset_lock_faults() { calls_under_a_lock_.store(0); }

private:
    void note_locks_held();

    mutable std::mutex mutex_;
    std::vector<RecordedEvent> events_;
    std::vector<std::vector<std::uint8_t>> bytes_;
    std::atomic<int> calls_under_a_lock_{0};
};

}  // namespace mirabeam::testing
