#!/usr/bin/python3
"""A StatusNotifier tray host for tests, on the session bus named by DBUS_SESSION_BUS_ADDRESS.

    status_notifier.py host       owns org.kde.StatusNotifierWatcher, reports itself as the
                                  host, prints "ready" once the name is owned and then one
                                  JSON line per registered item; runs until killed
    status_notifier.py show       prints the first registered item as JSON:
                                  {"service", "tooltip", "title", "menu": [...]} where every
                                  menu entry is {"id", "label", "type", "enabled", "visible"}
    status_notifier.py click ID   sends the "clicked" event of menu item ID to that item
    status_notifier.py activate   asks that item for its primary action (a left click)

Applications find a tray through the watcher: Qt uses the StatusNotifier protocol as soon as
the watcher says that a host is registered, and exports its tray menu over com.canonical.dbusmenu.
"""

import json
import sys
import time

import dbus
import dbus.service

WATCHER = "org.kde.StatusNotifierWatcher"
WATCHER_PATH = "/StatusNotifierWatcher"
ITEM = "org.kde.StatusNotifierItem"
MENU = "com.canonical.dbusmenu"
PROPERTIES = "org.freedesktop.DBus.Properties"


def plain(value):
    """D-Bus values as JSON-ready Python values."""
    if isinstance(value, dbus.Boolean):
        return bool(value)
    if isinstance(value, (dbus.Byte, dbus.Int16, dbus.Int32, dbus.Int64, dbus.UInt16, dbus.UInt32, dbus.UInt64)):
        return int(value)
    if isinstance(value, dbus.Double):
        return float(value)
    if isinstance(value, (dbus.String, dbus.ObjectPath, dbus.Signature)):
        return str(value)
    if isinstance(value, dbus.Dictionary):
        return {str(k): plain(v) for k, v in value.items()}
    if isinstance(value, (dbus.Array, dbus.Struct, list, tuple)):
        return [plain(v) for v in value]
    return value


class Watcher(dbus.service.Object):
    def __init__(self, bus):
        super().__init__(bus, WATCHER_PATH)
        self.items = []

    @dbus.service.method(WATCHER, in_signature="s", out_signature="", sender_keyword="sender")
    def RegisterStatusNotifierItem(self, service, sender=None):
        # Items give either their bus name or their object path.
        name = str(service) if str(service).startswith((":", "org.")) else str(sender)
        path = str(service) if str(service).startswith("/") else "/StatusNotifierItem"
        entry = f"{name}{path}"
        if entry not in self.items:
            self.items.append(entry)
        self.StatusNotifierItemRegistered(entry)
        print(json.dumps({"registered": entry}), flush=True)

    @dbus.service.method(WATCHER, in_signature="s", out_signature="")
    def RegisterStatusNotifierHost(self, service):
        pass

    @dbus.service.signal(WATCHER, signature="s")
    def StatusNotifierItemRegistered(self, service):
        pass

    @dbus.service.signal(WATCHER, signature="s")
    def StatusNotifierItemUnregistered(self, service):
        pass

    @dbus.service.signal(WATCHER, signature="")
    def StatusNotifierHostRegistered(self):
        pass

    def _properties(self):
        return {
            "RegisteredStatusNotifierItems": dbus.Array(self.items, signature="s"),
            "IsStatusNotifierHostRegistered": dbus.Boolean(True),
            "ProtocolVersion": dbus.Int32(0),
        }

    @dbus.service.method(PROPERTIES, in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        return self._properties()[str(name)]

    @dbus.service.method(PROPERTIES, in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        return self._properties() if str(interface) == WATCHER else {}

    # Qt reads the watcher's properties through introspection, so they are announced there.
    @dbus.service.method(dbus.INTROSPECTABLE_IFACE, in_signature="", out_signature="s",
                         path_keyword="object_path", connection_keyword="connection")
    def Introspect(self, object_path, connection):
        xml = super().Introspect(object_path, connection)
        properties = (
            '<property name="RegisteredStatusNotifierItems" type="as" access="read"/>'
            '<property name="IsStatusNotifierHostRegistered" type="b" access="read"/>'
            '<property name="ProtocolVersion" type="i" access="read"/>'
        )
        marker = f'<interface name="{WATCHER}">'
        return xml.replace(marker, marker + properties, 1)

    def forget(self, owner):
        gone = [entry for entry in self.items if entry.startswith(owner + "/")]
        for entry in gone:
            self.items.remove(entry)
            self.StatusNotifierItemUnregistered(entry)
            print(json.dumps({"unregistered": entry}), flush=True)


def host():
    from dbus.mainloop.glib import DBusGMainLoop
    from gi.repository import GLib

    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    watcher = Watcher(bus)
    name = dbus.service.BusName(WATCHER, bus, do_not_queue=True)

    def owner_changed(bus_name, old, new):
        if old and not new:
            watcher.forget(str(bus_name))

    bus.add_signal_receiver(owner_changed, "NameOwnerChanged", "org.freedesktop.DBus")
    print("ready", flush=True)
    GLib.MainLoop().run()
    del name


def first_item(bus):
    watcher = bus.get_object(WATCHER, WATCHER_PATH)
    items = watcher.Get(WATCHER, "RegisteredStatusNotifierItems", dbus_interface=PROPERTIES)
    if not items:
        return None, None
    entry = str(items[0])
    slash = entry.index("/")
    return entry[:slash], entry[slash:]


def menu_entries(layout):
    entries = []
    for child in layout[2]:
        item_id, props, _children = child
        props = plain(props)
        entries.append(
            {
                "id": int(item_id),
                "label": props.get("label", ""),
                "type": props.get("type", "standard"),
                "enabled": props.get("enabled", True),
                "visible": props.get("visible", True),
            }
        )
    return entries


def show(bus):
    service, path = first_item(bus)
    if service is None:
        return None
    item = bus.get_object(service, path)
    props = plain(item.GetAll(ITEM, dbus_interface=PROPERTIES))
    result = {"service": service, "path": path, "title": props.get("Title", ""), "menu": []}
    tooltip = props.get("ToolTip")
    # (icon name, icon pixmaps, title, description)
    result["tooltip"] = tooltip[2] if tooltip else ""
    result["tooltipDescription"] = tooltip[3] if tooltip else ""
    menu_path = props.get("Menu")
    if menu_path and menu_path != "/":
        menu = bus.get_object(service, menu_path)
        _revision, layout = menu.GetLayout(0, -1, dbus.Array([], signature="s"), dbus_interface=MENU)
        result["menu"] = menu_entries(layout)
    return result


def main(argv):
    if len(argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    if argv[1] == "host":
        host()
        return 0
    bus = dbus.SessionBus()
    if argv[1] == "show":
        print(json.dumps(show(bus), ensure_ascii=False))
        return 0
    service, path = first_item(bus)
    if service is None:
        print("no StatusNotifier item is registered", file=sys.stderr)
        return 1
    item = bus.get_object(service, path)
    if argv[1] == "click" and len(argv) == 3:
        menu_path = item.Get(ITEM, "Menu", dbus_interface=PROPERTIES)
        menu = bus.get_object(service, menu_path)
        menu.Event(dbus.Int32(int(argv[2])), "clicked", dbus.String("", variant_level=1), dbus.UInt32(int(time.time())),
                   dbus_interface=MENU)
        return 0
    if argv[1] == "activate":
        item.Activate(dbus.Int32(0), dbus.Int32(0), dbus_interface=ITEM)
        return 0
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
