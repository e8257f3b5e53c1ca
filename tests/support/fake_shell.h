// A shell that records what the core asks of it.
#pragma once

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

class FakeTray final : public TrayIcon {
public:
    std::vector<TrayMenuItem> menu;
    std::string tooltip;
    bool visible = true;
    bool fail_next_menu = false;

    Status set_menu(const std::vector<TrayMenuItem>& items) override;
    void set_tooltip(const std::string& text) override { tooltip = text; }
    void set_visible(bool v) override { visible = v; }
};

class RecordingShell final : public Shell {
public:
    bool has_tray = false;
    FakeTray tray;
    std::vector<bool> themes;  // every set_native_theme call, true for dark
    std::vector<std::pair<std::string, WindowOp>> window_ops;
    std::optional<int> exit_status;

    void emit_json(std::string_view event, std::string_view payload_json) override;
    void window(std::string_view label, WindowOp op) override;
    void set_native_theme(bool dark) override { themes.push_back(dark); }
    Status create_tray_icon(std::string_view, const std::string& tooltip) override;
    TrayIcon* tray_icon(std::string_view id) override { return has_tray && id == "main" ? &tray : nullptr; }
    void exit(int status) override { exit_status = status; }

    std::vector<RecordedEvent> events() const;
    std::vector<RecordedEvent> events_named(const std::string& name) const;

private:
    mutable std::mutex mutex_;
    std::vector<RecordedEvent> events_;
};

}  // namespace mirabeam::testing
