// Interface descriptions of the virtual pointer and keyboard protocols, in the form
// libwayland-client marshals requests from: per request its name, its signature (u uint,
// i int, f fixed, h fd, o object, n new id, ? nullable, a leading digit the version that
// added it) and the interface of each object or new-id argument.
#include "platform/linux/wayland_protocols.h"

namespace mirabeam::platform::wayland {
namespace {

const wl_interface* no_types[] = {nullptr, nullptr, nullptr, nullptr, nullptr};

const wl_interface* create_pointer_types[] = {&wl_seat_interface, &virtual_pointer_interface};
const wl_interface* create_pointer_with_output_types[] = {&wl_seat_interface, &wl_output_interface,
                                                          &virtual_pointer_interface};
const wl_message pointer_manager_requests[] = {
    {"create_virtual_pointer", "?on", create_pointer_types},
    {"destroy", "", no_types},
    {"create_virtual_pointer_with_output", "2?o?on", create_pointer_with_output_types},
};

const wl_message pointer_requests[] = {
    {"motion", "uff", no_types},
    {"motion_absolute", "uuuuu", no_types},
    {"button", "uuu", no_types},
    {"axis", "uuf", no_types},
    {"frame", "", no_types},
    {"axis_source", "u", no_types},
    {"axis_stop", "uu", no_types},
    {"axis_discrete", "uufi", no_types},
    {"destroy", "", no_types},
};

const wl_interface* create_keyboard_types[] = {&wl_seat_interface, &virtual_keyboard_interface};
const wl_message keyboard_manager_requests[] = {
    {"create_virtual_keyboard", "on", create_keyboard_types},
};

const wl_message keyboard_requests[] = {
    {"keymap", "uhu", no_types},
    {"key", "uuu", no_types},
    {"modifiers", "uuuu", no_types},
    {"destroy", "", no_types},
};

}  // namespace

const wl_interface virtual_pointer_manager_interface = {"zwlr_virtual_pointer_manager_v1", 2, 3,
                                                        pointer_manager_requests, 0, nullptr};
const wl_interface virtual_pointer_interface = {"zwlr_virtual_pointer_v1", 2, 9, pointer_requests, 0, nullptr};
const wl_interface virtual_keyboard_manager_interface = {"zwp_virtual_keyboard_manager_v1", 1, 1,
                                                         keyboard_manager_requests, 0, nullptr};
const wl_interface virtual_keyboard_interface = {"zwp_virtual_keyboard_v1", 1, 4, keyboard_requests, 0, nullptr};

}  // namespace mirabeam::platform::wayland
