// Autostart on Linux desktops: an XDG autostart desktop entry, which the session manager
// of every XDG-compliant desktop starts at log-in.
#include <system_error>

#include "platform/autostart.h"
#include "platform/files.h"
#include "platform/linux/desktop_entry.h"
#include "platform/paths.h"
#include "platform/program_file.h"

namespace mirabeam::platform {

namespace fs = std::filesystem;

std::string desktop_exec_argument(const std::string& argument) {
    std::string quoted = "\"";
    for (char c : argument) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
        quoted += c;
    }
    quoted += '"';

    // The second pass doubles the backslashes the first one added, since a reader undoes the
    // string escapes before the quoting: $ becomes \$ and then \\$, and a single backslash ends up
    // as four.
    std::string value;
    for (char c : quoted) {
        switch (c) {
            case '\\': value += "\\\\"; break;
            case '\n': value += "\\n"; break;
            case '\t': value += "\\t"; break;
            case '\r': value += "\\r"; break;
            // A lone % would start a field code, such as %f, which the launcher replaces.
            case '%': value += "%%"; break;
            default: value += c;
        }
    }
    return value;
}

std::string autostart_desktop_entry(const fs::path& exe) {
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Mirabeam\n"
           "Exec=" + desktop_exec_argument(exe.string()) + "\n";
}

namespace {

constexpr const char* kEntryName = "com.velmora.mirabeam.desktop";

Failure os_failure(const std::error_code& ec) { return fail(os_error_text(ec.value())); }

class XdgAutostart final : public Autostart {
public:
    Status enable() override {
        auto entry = entry_path();
        if (!entry) return fail(entry.error());
        std::error_code ec;
        fs::path exe = fs::read_symlink("/proc/self/exe", ec);
        if (ec) return os_failure(ec);
        exe = program_file(exe);  // from an AppImage, the AppImage: its mount goes with the program
        fs::create_directories(entry->parent_path(), ec);
        if (ec) return os_failure(ec);
        return replace_file(*entry, autostart_desktop_entry(exe));
    }

    Status disable() override {
        auto entry = entry_path();
        if (!entry) return fail(entry.error());
        std::error_code ec;
        // A missing file leaves ec clear, so disabling twice succeeds.
        fs::remove(*entry, ec);
        if (ec) return os_failure(ec);
        return {};
    }

    Result<bool> is_enabled() override {
        auto entry = entry_path();
        if (!entry) return fail(entry.error());
        std::error_code ec;
        // Only the presence of the file counts; its Exec line is not compared with this binary. A
        // missing file gives false without setting ec.
        bool exists = fs::exists(*entry, ec);
        if (ec) return os_failure(ec);
        return exists;
    }

private:
    // Read anew each time, like the other per-user folders.
    static Result<fs::path> entry_path() {
        auto config = system_paths().roaming_data_dir();
        if (!config) return fail("neither XDG_CONFIG_HOME nor HOME is set");
        return *config / "autostart" / kEntryName;
    }
};

}  // namespace

std::unique_ptr<Autostart> make_autostart() { return std::make_unique<XdgAutostart>(); }

}  // namespace mirabeam::platform
