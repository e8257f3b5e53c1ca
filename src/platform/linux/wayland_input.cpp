// Input injection on wlroots compositors (sway and the like) with their virtual pointer and
// virtual keyboard, on a Wayland connection of its own.
//
// A Wayland client cannot read where the pointer is, so the injector keeps its own idea of
// it: it starts at the centre of the outputs and follows what the injector does. Every
// motion is sent as an absolute one, so the pointer lands where the remote user pointed
// even when the local user moved the mouse in between.
//
// Compositors without these devices (GNOME, KDE) get the input through the desktop
// portal's remote desktop (portal_input.cpp); the connection still tells the layout.
#include <fcntl.h>
#include <linux/input-event-codes.h>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/input.h"
#include "platform/linux/backends.h"
#include "platform/linux/evdev_keys.h"
#include "platform/linux/wayland_protocols.h"

namespace mirabeam::platform {
// Named, so that its helpers meet no other file's in a unity build.
namespace wlr_injection {
namespace {

namespace wl = wayland;

// A wheel notch is 120 units; Wayland clients see it as one discrete step of 15, the
// value libinput gives a mouse wheel's click.
constexpr int kWheelNotch = 120;
constexpr double kAxisPerNotch = 15.0;

struct Box {
    std::int32_t x = 0, y = 0, width = 0, height = 0;
    bool empty() const { return width <= 0 || height <= 0; }
};

struct Output {
    std::uint32_t name = 0;
    std::uint32_t version = 0;
    wl_output* proxy = nullptr;
    std::int32_t x = 0, y = 0;
    std::int32_t mode_width = 0, mode_height = 0;
    std::int32_t scale = 1;
    std::int32_t transform = WL_OUTPUT_TRANSFORM_NORMAL;

    // The output's place in the compositor's layout, in the logical pixels clients use.
    Box box() const {
        std::int32_t w = mode_width / std::max(scale, 1), h = mode_height / std::max(scale, 1);
        if (transform & 1) std::swap(w, h);  // turned by 90 or 270 degrees
        return {x, y, w, h};
    }
};

std::uint32_t now_ms() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::uint32_t>(ts.tv_sec * 1000 + ts.tv_nsec / 1000000);
}

// The default keymap (XKB_DEFAULT_* or the system's default layout) as a text.
Result<std::string> default_keymap() {
    xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    if (!context) return fail("xkbcommon cannot make a context");
    xkb_keymap* keymap = xkb_keymap_new_from_names(context, nullptr, XKB_KEYMAP_COMPILE_NO_FLAGS);
    xkb_context_unref(context);
    if (!keymap) return fail("xkbcommon cannot compile the default keymap");
    char* text = xkb_keymap_get_as_string(keymap, XKB_KEYMAP_FORMAT_TEXT_V1);
    xkb_keymap_unref(keymap);
    if (!text) return fail("xkbcommon cannot write the default keymap");
    std::string result(text);
    std::free(text);
    return result;
}

// What the compositor offers on one connection, and the devices made on it.
class Connection {
public:
    ~Connection() {
        if (keys) xkb_state_unref(keys);
        if (keyboard) wl::destroy(keyboard);
        if (pointer) wl::destroy(pointer);
        if (keyboard_manager) wl::destroy(keyboard_manager);
        if (pointer_manager) wl::destroy(pointer_manager);
        for (auto& output : outputs) release(*output);
        if (seat) {
            if (wl_proxy_get_version(reinterpret_cast<wl_proxy*>(seat)) >= WL_SEAT_RELEASE_SINCE_VERSION)
                wl_seat_release(seat);
            else
                wl_seat_destroy(seat);
        }
        if (registry) wl_registry_destroy(registry);
        if (display) {
            wl_display_flush(display);
            wl_display_disconnect(display);
        }
    }

    static Result<std::unique_ptr<Connection>> open() {
        const char* name = std::getenv("WAYLAND_DISPLAY");
        if ((!name || !*name) && !std::getenv("WAYLAND_SOCKET")) return fail("no Wayland display: WAYLAND_DISPLAY is not set");
        auto c = std::make_unique<Connection>();
        c->display = wl_display_connect(nullptr);
        if (!c->display)
            return fail(std::string("cannot connect to the Wayland display \"") + (name ? name : "") +
                        "\": " + os_error_text(errno));
        c->registry = wl_display_get_registry(c->display);
        wl_registry_add_listener(c->registry, &registry_listener, c.get());
        // The globals, then the first events of the outputs bound meanwhile.
        if (wl_display_roundtrip(c->display) < 0 || wl_display_roundtrip(c->display) < 0)
            return fail(c->failure());
        return c;
    }

    // The union of the outputs.
    Box layout() const {
        Box all;
        for (const auto& output : outputs) {
            Box b = output->box();
            if (b.empty()) continue;
            if (all.empty()) {
                all = b;
                continue;
            }
            std::int32_t right = std::max(all.x + all.width, b.x + b.width);
            std::int32_t bottom = std::max(all.y + all.height, b.y + b.height);
            all.x = std::min(all.x, b.x);
            all.y = std::min(all.y, b.y);
            all.width = right - all.x;
            all.height = bottom - all.y;
        }
        return all;
    }

    bool broken() const { return wl_display_get_error(display) != 0; }

    // Why the connection failed, in words for the log.
    std::string failure() const {
        int code = wl_display_get_error(display);
        if (code == EPROTO) {
            const wl_interface* interface = nullptr;
            std::uint32_t id = 0;
            std::uint32_t error = wl_display_get_protocol_error(display, &interface, &id);
            return std::string("the Wayland compositor refused the input: error ") + std::to_string(error) + " on " +
                   (interface ? interface->name : "an unknown object");
        }
        if (code == 0 || code == EPIPE || code == ECONNRESET) return "the Wayland compositor closed the connection";
        return "the Wayland connection failed: " + os_error_text(code);
    }

    wl_display* display = nullptr;
    wl_registry* registry = nullptr;
    wl_seat* seat = nullptr;
    wl::VirtualPointerManager* pointer_manager = nullptr;
    wl::VirtualKeyboardManager* keyboard_manager = nullptr;
    wl::VirtualPointer* pointer = nullptr;
    wl::VirtualKeyboard* keyboard = nullptr;
    xkb_state* keys = nullptr;  // the modifiers of the virtual keyboard's pressed keys
    std::vector<std::unique_ptr<Output>> outputs;

private:
    static void release(Output& output) {
        if (output.version >= WL_OUTPUT_RELEASE_SINCE_VERSION)
            wl_output_release(output.proxy);
        else
            wl_output_destroy(output.proxy);
    }

    static void global(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
                       std::uint32_t version) {
        auto* c = static_cast<Connection*>(data);
        std::string_view kind(interface);
        if (kind == wl_seat_interface.name && !c->seat) {
            c->seat = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, std::min(version, 5u)));
        } else if (kind == wl_output_interface.name) {
            auto output = std::make_unique<Output>();
            output->name = name;
            output->version = std::min(version, 3u);
            output->proxy = static_cast<wl_output*>(wl_registry_bind(registry, name, &wl_output_interface, output->version));
            wl_output_add_listener(output->proxy, &output_listener, output.get());
            c->outputs.push_back(std::move(output));
        } else if (kind == wl::virtual_pointer_manager_interface.name && !c->pointer_manager) {
            c->pointer_manager = static_cast<wl::VirtualPointerManager*>(
                wl_registry_bind(registry, name, &wl::virtual_pointer_manager_interface, 1));
        } else if (kind == wl::virtual_keyboard_manager_interface.name && !c->keyboard_manager) {
            c->keyboard_manager = static_cast<wl::VirtualKeyboardManager*>(
                wl_registry_bind(registry, name, &wl::virtual_keyboard_manager_interface, 1));
        }
    }

    // Only outputs come and go while a session runs.
    static void global_remove(void* data, wl_registry*, std::uint32_t name) {
        auto* c = static_cast<Connection*>(data);
        auto gone = std::find_if(c->outputs.begin(), c->outputs.end(), [&](const auto& o) { return o->name == name; });
        if (gone == c->outputs.end()) return;
        release(**gone);
        c->outputs.erase(gone);
    }

    static void geometry(void* data, wl_output*, std::int32_t x, std::int32_t y, std::int32_t, std::int32_t,
                         std::int32_t, const char*, const char*, std::int32_t transform) {
        auto* o = static_cast<Output*>(data);
        o->x = x;
        o->y = y;
        o->transform = transform;
    }
    static void mode(void* data, wl_output*, std::uint32_t flags, std::int32_t width, std::int32_t height,
                     std::int32_t) {
        if (!(flags & WL_OUTPUT_MODE_CURRENT)) return;
        auto* o = static_cast<Output*>(data);
        o->mode_width = width;
        o->mode_height = height;
    }
    static void done(void*, wl_output*) {}
    static void scale(void* data, wl_output*, std::int32_t factor) { static_cast<Output*>(data)->scale = factor; }

    static constexpr wl_registry_listener registry_listener = {global, global_remove};
    static constexpr wl_output_listener output_listener = {geometry, mode, done, scale, nullptr, nullptr};
};

// The injector's one connection is used by whichever thread injects (commands on the main
// thread, the control channel on its own), one operation at a time.
class WaylandInjector final : public InputInjector {
public:
    explicit WaylandInjector(std::filesystem::path state_dir) : state_dir_(std::move(state_dir)) {}

    ~WaylandInjector() override {
        std::lock_guard lock(mutex_);
        drop();
    }

    Result<PointerPosition> pointer_position() override {
        std::lock_guard lock(mutex_);
        auto box = pointer_layout();
        if (!box) return fail(box.error());
        return from(*box);
    }

    Status place_pointer(std::int32_t x, std::int32_t y) override {
        std::lock_guard lock(mutex_);
        auto box = pointer_layout();
        if (!box) return fail(box.error());
        Status moved = move_to({x, y}, *box);
        return moved ? finish() : moved;
    }

    Status send_pointer(const PointerRecord& record) override {
        std::lock_guard lock(mutex_);
        auto box = pointer_layout();
        if (!box) return fail(box.error());
        const std::uint32_t time = now_ms();
        Status status;
        // In the order in which Windows applies the flags of one record.
        if (record.flags & pointer_flag::move) {
            PointerPosition at = from(*box);
            status = move_to({saturated(at.x, record.dx), saturated(at.y, record.dy)}, *box);
        }
        auto press = [&](std::uint32_t flag, std::uint32_t button, bool down) {
            if (!status || !(record.flags & flag)) return;
            if (PortalInput* portal = portal_pointer()) {
                status = portal->button(button, down);
                return;
            }
            wl::button(connection_->pointer, time, button,
                       down ? WL_POINTER_BUTTON_STATE_PRESSED : WL_POINTER_BUTTON_STATE_RELEASED);
            wl::frame(connection_->pointer);
        };
        press(pointer_flag::left_down, BTN_LEFT, true);
        press(pointer_flag::left_up, BTN_LEFT, false);
        press(pointer_flag::right_down, BTN_RIGHT, true);
        press(pointer_flag::right_up, BTN_RIGHT, false);
        // Windows turns away from the user (scroll up) with positive data, Wayland with
        // negative values; to the right is positive on both. Parts of a notch add up until
        // they make one.
        if (status && (record.flags & pointer_flag::wheel))
            status = turn_wheel(time, WL_POINTER_AXIS_VERTICAL_SCROLL, wheel_rest_y_, -record.data);
        if (status && (record.flags & pointer_flag::hwheel))
            status = turn_wheel(time, WL_POINTER_AXIS_HORIZONTAL_SCROLL, wheel_rest_x_, record.data);
        return status ? finish() : status;
    }

    // The key is always chosen by the scan code; the virtual-key code has no meaning here.
    Status send_key(const KeyRecord& record) override {
        std::lock_guard lock(mutex_);
        const std::uint16_t scan = prefixed_scan_code(record);
        int code = evdev_code(scan);
        if (code == 0) return fail("no key for scan code " + scan_code_text(scan));

        if (Status ready = connect(); !ready) return ready;
        const bool down = !(record.flags & key_flag::key_up);
        if (!connection_->keyboard_manager) return portal().key(static_cast<std::uint32_t>(code), down);
        if (Status ready = keyboard(); !ready) return ready;
        xkb_keymap* map = xkb_state_get_keymap(connection_->keys);
        const xkb_keycode_t keycode = static_cast<xkb_keycode_t>(code + 8);
        if (keycode < xkb_keymap_min_keycode(map) || keycode > xkb_keymap_max_keycode(map))
            return fail("the keymap has no key code " + std::to_string(keycode) + " for scan code " + scan_code_text(scan));

        wl::key(connection_->keyboard, now_ms(), static_cast<std::uint32_t>(code),
                down ? WL_KEYBOARD_KEY_STATE_PRESSED : WL_KEYBOARD_KEY_STATE_RELEASED);
        // The compositor takes the modifiers from the client, not from the keys.
        xkb_state_update_key(connection_->keys, keycode, down ? XKB_KEY_DOWN : XKB_KEY_UP);
        wl::modifiers(connection_->keyboard, xkb_state_serialize_mods(connection_->keys, XKB_STATE_MODS_DEPRESSED),
                      xkb_state_serialize_mods(connection_->keys, XKB_STATE_MODS_LATCHED),
                      xkb_state_serialize_mods(connection_->keys, XKB_STATE_MODS_LOCKED),
                      xkb_state_serialize_layout(connection_->keys, XKB_STATE_LAYOUT_EFFECTIVE));
        return finish();
    }

private:
    static std::int32_t saturated(std::int32_t a, std::int32_t b) {
        return static_cast<std::int32_t>(std::clamp<std::int64_t>(std::int64_t{a} + b, INT32_MIN, INT32_MAX));
    }

    static PointerPosition clamp(PointerPosition p, const Box& box) {
        return {std::clamp(p.x, box.x, box.x + box.width - 1), std::clamp(p.y, box.y, box.y + box.height - 1)};
    }

    // Where the injector last put the pointer; the centre of the outputs before that.
    PointerPosition from(const Box& box) {
        if (!position_) position_ = PointerPosition{box.x + box.width / 2, box.y + box.height / 2};
        return clamp(*position_, box);
    }

    // The portal may only move by differences (see PortalInput): then from where the
    // injector last put the pointer, which is right as long as nobody else moved it.
    Status move_to(PointerPosition target, const Box& box) {
        const PointerPosition before = from(box), to = clamp(target, box);
        if (PortalInput* portal = portal_pointer()) {
            Status moved = portal->move_to(before, to);
            if (moved) position_ = to;  // a move that did not happen moved nothing
            return moved;
        }
        position_ = to;
        wl::motion_absolute(connection_->pointer, now_ms(), static_cast<std::uint32_t>(position_->x - box.x),
                            static_cast<std::uint32_t>(position_->y - box.y), static_cast<std::uint32_t>(box.width),
                            static_cast<std::uint32_t>(box.height));
        wl::frame(connection_->pointer);
        return {};
    }

    Status turn_wheel(std::uint32_t time, std::uint32_t axis, int& rest, std::int32_t amount) {
        rest += std::clamp<std::int32_t>(amount, -100 * kWheelNotch, 100 * kWheelNotch);
        int notches = rest / kWheelNotch;
        rest -= notches * kWheelNotch;
        if (notches == 0) return {};
        if (PortalInput* portal = portal_pointer()) return portal->wheel(axis, notches);
        wl::axis_source(connection_->pointer, WL_POINTER_AXIS_SOURCE_WHEEL);
        wl::axis_discrete(connection_->pointer, time, axis, wl_fixed_from_double(notches * kAxisPerNotch), notches);
        wl::frame(connection_->pointer);
        return {};
    }

    // The desktop portal, for compositors without the wlroots devices; it outlives
    // reconnections, since the desktop's permission is held there.
    PortalInput& portal() {
        if (!portal_) portal_ = make_portal_input(state_dir_);
        return *portal_;
    }
    PortalInput* portal_pointer() { return connection_->pointer_manager ? nullptr : &portal(); }

    // The connection, (re)opened as needed.
    Status connect() {
        if (connection_ && connection_->broken()) drop();
        if (connection_) return {};
        auto opened = Connection::open();
        if (!opened) return fail(opened.error());
        connection_ = std::move(*opened);
        // Both devices at once: a seat that had no keyboard gains one now, long before the
        // first key, whose press clients would otherwise only see among the keys held when
        // their new keyboard enters.
        Connection& c = *connection_;
        if (c.pointer_manager) c.pointer = wl::create_virtual_pointer(c.pointer_manager, c.seat);
        (void)keyboard();
        return {};
    }

    void drop() { connection_.reset(); }

    // The layout the pointer moves in.
    Result<Box> pointer_layout() {
        if (Status ready = connect(); !ready) return fail(ready.error());
        Box box = connection_->layout();
        if (box.empty()) return fail("the Wayland compositor shows no output");
        return box;
    }

    // The virtual keyboard, made on first use with the keymap it sends keys of.
    Status keyboard() {
        if (!connection_) return fail("no Wayland connection");
        Connection& c = *connection_;
        if (c.keyboard) return {};
        if (!c.keyboard_manager)
            return fail("the Wayland compositor offers no virtual keyboard (zwp_virtual_keyboard_manager_v1)");
        if (!c.seat) return fail("the Wayland compositor has no seat");
        if (!keymap_) {
            auto text = default_keymap();
            if (!text) return fail(text.error());
            keymap_ = std::move(*text);
        }
        xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
        if (!context) return fail("xkbcommon cannot make a context");
        xkb_keymap* map = xkb_keymap_new_from_string(context, keymap_->c_str(), XKB_KEYMAP_FORMAT_TEXT_V1,
                                                     XKB_KEYMAP_COMPILE_NO_FLAGS);
        xkb_context_unref(context);
        if (!map) return fail("xkbcommon cannot read back the default keymap");
        c.keys = xkb_state_new(map);
        xkb_keymap_unref(map);
        if (!c.keys) return fail("xkbcommon cannot make a keyboard state");

        // The compositor maps the keymap; it is sent with its closing NUL, as keymaps are.
        const std::size_t size = keymap_->size() + 1;
        int fd = memfd_create("mirabeam-keymap", MFD_CLOEXEC | MFD_ALLOW_SEALING);
        if (fd < 0) return fail("cannot make the keymap's file: " + os_error_text(errno));
        std::size_t written = 0;
        while (written < size) {
            ssize_t n = write(fd, keymap_->c_str() + written, size - written);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                std::string why = os_error_text(errno);
                close(fd);
                return fail("cannot write the keymap's file: " + why);
            }
            written += static_cast<std::size_t>(n);
        }
        fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL);
        c.keyboard = wl::create_virtual_keyboard(c.keyboard_manager, c.seat);
        wl::keymap(c.keyboard, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, fd, static_cast<std::uint32_t>(size));
        close(fd);  // the request carries a copy
        return {};
    }

    // Sends the requests and waits until the compositor has handled them, so the input has
    // taken effect when the call returns.
    Status finish() {
        if (wl_display_roundtrip(connection_->display) < 0 || connection_->broken()) {
            std::string why = connection_->failure();
            drop();
            return fail(why);
        }
        return {};
    }

    std::mutex mutex_;
    std::unique_ptr<Connection> connection_;
    std::optional<std::string> keymap_;
    std::optional<PointerPosition> position_;
    std::unique_ptr<PortalInput> portal_;
    int wheel_rest_x_ = 0;
    int wheel_rest_y_ = 0;
    const std::filesystem::path state_dir_;  // where the portal keeps its permission
};

}  // namespace
}  // namespace wlr_injection

std::unique_ptr<InputInjector> make_wayland_input_injector(const std::filesystem::path& state_dir) {
    return std::make_unique<wlr_injection::WaylandInjector>(state_dir);
}

}  // namespace mirabeam::platform
