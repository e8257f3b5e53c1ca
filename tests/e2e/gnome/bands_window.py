#!/usr/bin/env python3
"""A fullscreen GTK 4 window of vertical colour bands, for a compositor that (like mutter
without gnome-shell) has no way to place or fullscreen a window from outside: the window
asks for fullscreen itself, so its coordinates are the monitor's.
  bands_window.py RRGGBB [RRGGBB ...]
Prints "ready <width> <height>" once it is drawn at full size, then a line per input event:
"motion <x> <y>", "button <n> pressed|released", "key <keycode> pressed|released" (keycode
as the compositor gives it: evdev + 8). Debian's python3 with gir1.2-gtk-4.0."""

import os
import sys

os.environ.setdefault("GSK_RENDERER", "cairo")  # no GPU
os.environ.setdefault("GDK_BACKEND", "wayland")
os.environ.setdefault("GTK_A11Y", "none")

import gi  # noqa: E402

gi.require_version("Gtk", "4.0")
from gi.repository import GLib, Gtk  # noqa: E402


def say(*words):
    print(*words, flush=True)


def main():
    colours = [tuple(int(c[i:i + 2], 16) / 255 for i in (0, 2, 4)) for c in sys.argv[1:]] or [(1, 0, 0)]
    app = Gtk.Application(application_id="net.mirabeam.Bands")
    drawn = {"size": None}

    def draw(area, cr, width, height):
        for i, (r, g, b) in enumerate(colours):
            left, right = i * width // len(colours), (i + 1) * width // len(colours)
            cr.set_source_rgb(r, g, b)
            cr.rectangle(left, 0, right - left, height)
            cr.fill()
        if drawn["size"] != (width, height) and area.get_root().is_fullscreen():
            drawn["size"] = (width, height)
            # once this frame is on the screen
            GLib.timeout_add(200, lambda: say("ready", width, height) and False)

    def activate(app):
        window = Gtk.ApplicationWindow(application=app, decorated=False)
        area = Gtk.DrawingArea(hexpand=True, vexpand=True, focusable=True)
        area.set_draw_func(draw)
        window.set_child(area)
        motion = Gtk.EventControllerMotion()
        motion.connect("enter", lambda c, x, y: say("motion", round(x, 1), round(y, 1)))
        motion.connect("motion", lambda c, x, y: say("motion", round(x, 1), round(y, 1)))
        area.add_controller(motion)
        click = Gtk.GestureClick(button=0)
        click.connect("pressed", lambda g, n, x, y: say("button", g.get_current_button(), "pressed"))
        click.connect("released", lambda g, n, x, y: say("button", g.get_current_button(), "released"))
        area.add_controller(click)
        keys = Gtk.EventControllerKey()
        keys.connect("key-pressed", lambda c, val, code, state: say("key", code, "pressed") or False)
        keys.connect("key-released", lambda c, val, code, state: say("key", code, "released"))
        window.add_controller(keys)
        window.fullscreen()
        window.present()
        area.grab_focus()

    app.connect("activate", activate)
    return app.run([sys.argv[0]])


if __name__ == "__main__":
    sys.exit(main())
