#!/usr/bin/python3
"""A desktop portal on the session bus of DBUS_SESSION_BUS_ADDRESS that offers only global
shortcuts, for the tests of the Wayland hotkey service (on Debian's python3-dbus and
python3-gi).

Every call it gets is written to stdout as one JSON line ({"call": ..., ...}), once it is
answered; "ready" comes first, once it owns org.freedesktop.portal.Desktop. Lines on stdin make the desktop act:

    activate SESSION ID      the user pressed the shortcut ID of SESSION
    deactivate SESSION ID    ... and released it

each answered with {"sent": "Activated" | "Deactivated", ...} once the signal is out.

With --without-global-shortcuts the portal lacks the interface, as xdg-desktop-portal 1.16
(Debian 12) does: its version property is an unknown interface.
"""
import json
import sys

import dbus
import dbus.lowlevel
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

PORTAL = 'org.freedesktop.portal.Desktop'
OBJECT = '/org/freedesktop/portal/desktop'
SHORTCUTS = 'org.freedesktop.portal.GlobalShortcuts'
PROPERTIES = 'org.freedesktop.DBus.Properties'
REQUEST = 'org.freedesktop.portal.Request'
SESSION = 'org.freedesktop.portal.Session'

with_shortcuts = '--without-global-shortcuts' not in sys.argv[1:]


def record(**fields):
    print(json.dumps(fields), flush=True)


def plain(value):
    """A python-dbus value as JSON: arrays as lists, structs as lists, dicts as objects."""
    if isinstance(value, dict):
        return {str(k): plain(v) for k, v in value.items()}
    if isinstance(value, (list, tuple)):
        return [plain(v) for v in value]
    if isinstance(value, (dbus.Boolean, bool)):
        return bool(value)
    if isinstance(value, (int, dbus.Byte)):
        return int(value)
    return str(value)


def caller_part(sender):
    return sender.lstrip(':').replace('.', '_')


class Session(dbus.service.Object):
    def __init__(self, bus, path):
        super().__init__(bus, path)
        self.path = path

    @dbus.service.method(SESSION, in_signature='', out_signature='')
    def Close(self):
        record(call='Close', session=self.path)
        self.remove_from_connection()


class Portal(dbus.service.Object):
    def __init__(self, bus):
        super().__init__(bus, OBJECT)
        self.bus = bus
        self.sessions = {}

    def respond(self, path, code, results, then_record):
        """Answers the request at path, then records the call: a record means answered."""
        def send():
            message = dbus.lowlevel.SignalMessage(path, REQUEST, 'Response')
            message.append(dbus.UInt32(code), dbus.Dictionary(results, signature='sv'), signature='ua{sv}')
            self.bus.send_message(message)
            self.bus.flush()
            record(**then_record)
            return False

        GLib.idle_add(send)  # after the method's reply, as a portal does

    @dbus.service.method(PROPERTIES, in_signature='ss', out_signature='v')
    def Get(self, interface, name):
        if interface == SHORTCUTS and with_shortcuts and name == 'version':
            return dbus.UInt32(1)
        raise dbus.exceptions.DBusException(f"No such interface '{interface}'",
                                            name='org.freedesktop.DBus.Error.InvalidArgs')

    @dbus.service.method(PROPERTIES, in_signature='s', out_signature='a{sv}')
    def GetAll(self, interface):
        if interface == SHORTCUTS and with_shortcuts:
            return {'version': dbus.UInt32(1)}
        return dbus.Dictionary({}, signature='sv')

    @dbus.service.method(SHORTCUTS, in_signature='a{sv}', out_signature='o', sender_keyword='sender')
    def CreateSession(self, options, sender=None):
        if not with_shortcuts:
            raise dbus.exceptions.DBusException('No such method', name='org.freedesktop.DBus.Error.UnknownMethod')
        caller = caller_part(sender)
        request = f'{OBJECT}/request/{caller}/{options["handle_token"]}'
        session = f'{OBJECT}/session/{caller}/{options["session_handle_token"]}'
        self.sessions[session] = Session(self.bus, session)
        self.respond(request, 0, {'session_handle': dbus.String(session)}, {'call': 'CreateSession', 'session': session})
        return dbus.ObjectPath(request)

    @dbus.service.method(SHORTCUTS, in_signature='oa(sa{sv})sa{sv}', out_signature='o', sender_keyword='sender')
    def BindShortcuts(self, session, shortcuts, parent_window, options, sender=None):
        request = f'{OBJECT}/request/{caller_part(sender)}/{options["handle_token"]}'
        bound = dbus.Array(
            [dbus.Struct((id_, dbus.Dictionary({'description': props['description'],
                                                'trigger_description': props.get('preferred_trigger', '')},
                                               signature='sv')), signature=None)
             for id_, props in shortcuts], signature='(sa{sv})')
        self.respond(request, 0, {'shortcuts': bound}, {'call': 'BindShortcuts', 'session': str(session),
                                                        'shortcuts': plain(shortcuts),
                                                        'parent_window': str(parent_window)})
        return dbus.ObjectPath(request)


def command(portal, line):
    words = line.split()
    if len(words) != 3 or words[0] not in ('activate', 'deactivate'):
        record(error=f'unknown command: {line.strip()}')
        return
    member = 'Activated' if words[0] == 'activate' else 'Deactivated'
    message = dbus.lowlevel.SignalMessage(OBJECT, SHORTCUTS, member)
    message.append(dbus.ObjectPath(words[1]), words[2], dbus.UInt64(1000), dbus.Dictionary({}, signature='sv'),
                   signature='osta{sv}')
    portal.bus.send_message(message)
    portal.bus.flush()
    record(sent=member, session=words[1], id=words[2])


def main():
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    portal = Portal(bus)
    name = dbus.service.BusName(PORTAL, bus, do_not_queue=True)
    loop = GLib.MainLoop()

    def on_stdin(channel, condition):
        line = channel.readline()
        if not line:
            loop.quit()
            return False
        command(portal, line)
        return True

    GLib.io_add_watch(GLib.IOChannel.unix_new(sys.stdin.fileno()), GLib.IO_IN | GLib.IO_HUP, on_stdin)
    print('ready', flush=True)
    loop.run()
    del name


if __name__ == '__main__':
    main()
