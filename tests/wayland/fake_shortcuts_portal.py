#!/usr/bin/env python3
"""A stand-in for xdg-desktop-portal's GlobalShortcuts on the session bus named by
DBUS_SESSION_BUS_ADDRESS. CreateSession and BindShortcuts answer through Request objects'
Response signal as the real portal does; with the argument "refuse" every bind is cancelled
(response 1). After a bind it presses the first bound shortcut once (the Activated signal).
Prints one JSON object per line: {"ready": true}, {"bind": [[id, preferred_trigger], ...]}."""

import json
import sys

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

IFACE = "org.freedesktop.portal.GlobalShortcuts"
PATH = "/org/freedesktop/portal/desktop"


def say(obj):
    print(json.dumps(obj), flush=True)


def sender_part(sender):
    return sender[1:].replace(".", "_")


class Request(dbus.service.Object):
    @dbus.service.signal("org.freedesktop.portal.Request", signature="ua{sv}")
    def Response(self, code, results):
        pass


class Session(dbus.service.Object):
    @dbus.service.method("org.freedesktop.portal.Session")
    def Close(self):
        self.remove_from_connection()


class Portal(dbus.service.Object):
    def __init__(self, bus, refuse):
        super().__init__(bus, PATH)
        self.bus = bus
        self.refuse = refuse
        self.keep = []

    @dbus.service.method("org.freedesktop.DBus.Properties", in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        if interface == IFACE and name == "version":
            return dbus.UInt32(1)
        raise dbus.exceptions.DBusException("no such property",
                                            name="org.freedesktop.DBus.Error.UnknownProperty")

    def answer(self, sender, token, code, results):
        request = Request(self.bus, "%s/request/%s/%s" % (PATH, sender_part(sender), token))
        self.keep.append(request)
        GLib.timeout_add(50, lambda: (request.Response(dbus.UInt32(code), results), False)[1])
        return dbus.ObjectPath(request._object_path)

    @dbus.service.method(IFACE, in_signature="a{sv}", out_signature="o", sender_keyword="sender")
    def CreateSession(self, options, sender=None):
        path = "%s/session/%s/%s" % (PATH, sender_part(sender), options["session_handle_token"])
        self.keep.append(Session(self.bus, path))
        return self.answer(sender, options["handle_token"], 0,
                           {"session_handle": dbus.String(path)})

    @dbus.service.method(IFACE, in_signature="oa(sa{sv})sa{sv}", out_signature="o",
                         sender_keyword="sender")
    def BindShortcuts(self, session, shortcuts, parent, options, sender=None):
        say({"bind": [[str(s[0]), str(s[1].get("preferred_trigger", ""))] for s in shortcuts]})
        if self.refuse:
            return self.answer(sender, options["handle_token"], 1, {})
        bound = dbus.Array([dbus.Struct((s[0], {"description": s[1].get("description", ""),
                                                 "trigger_description": "Ctrl+Shift+V"}),
                                        signature="sa{sv}") for s in shortcuts],
                           signature="(sa{sv})")
        path = self.answer(sender, options["handle_token"], 0, {"shortcuts": bound})
        if len(shortcuts):
            first = str(shortcuts[0][0])
            GLib.timeout_add(300, lambda: (self.Activated(session, first, dbus.UInt64(1), {}), False)[1])
        return path

    @dbus.service.signal(IFACE, signature="osta{sv}")
    def Activated(self, session, shortcut_id, timestamp, options):
        pass


def main():
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    portal = Portal(bus, len(sys.argv) > 1 and sys.argv[1] == "refuse")
    name = dbus.service.BusName("org.freedesktop.portal.Desktop", bus)
    say({"ready": True})
    loop = GLib.MainLoop()
    GLib.timeout_add_seconds(60, loop.quit)
    loop.run()
    del name, portal


if __name__ == "__main__":
    main()
