#!/usr/bin/env python3
"""A stand-in for a desktop's status-notifier host, on the session bus named by
DBUS_SESSION_BUS_ADDRESS: owns org.kde.StatusNotifierWatcher, says a host is registered, and when
an item registers, reads it (id, tooltip title, menu labels through com.canonical.dbusmenu),
then activates it as a left click would and clicks the menu entry named on the command line.
Prints one JSON object per line: {"ready": true}, then {"item": ...}; exits after 60 s."""

import json
import sys

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

WATCHER = "org.kde.StatusNotifierWatcher"
# Qt learns properties from Introspect; python-dbus lists none, so the XML is written out.
INTROSPECTION = """<!DOCTYPE node PUBLIC "-//freedesktop//DTD D-BUS Object Introspection 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/introspect.dtd">
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
  <interface name="org.freedesktop.DBus.Properties">
    <method name="Get"><arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="v" direction="out"/></method>
    <method name="GetAll"><arg type="s" direction="in"/><arg type="a{sv}" direction="out"/></method>
  </interface>
  <interface name="org.freedesktop.DBus.Introspectable">
    <method name="Introspect"><arg type="s" direction="out"/></method>
  </interface>
</node>"""


def say(obj):
    print(json.dumps(obj), flush=True)


class Watcher(dbus.service.Object):
    def __init__(self, bus, click_label):
        super().__init__(bus, "/StatusNotifierWatcher")
        self.bus = bus
        self.items = []
        self.click_label = click_label

    @dbus.service.method("org.freedesktop.DBus.Introspectable", out_signature="s")
    def Introspect(self):
        return INTROSPECTION

    @dbus.service.method("org.freedesktop.DBus.Properties", in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        return self.GetAll(interface)[name]

    @dbus.service.method("org.freedesktop.DBus.Properties", in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        return {
            "RegisteredStatusNotifierItems": dbus.Array(self.items, signature="s"),
            "IsStatusNotifierHostRegistered": dbus.Boolean(True),
            "ProtocolVersion": dbus.Int32(0),
        }

    @dbus.service.method(WATCHER, in_signature="s", sender_keyword="sender")
    def RegisterStatusNotifierItem(self, service, sender=None):
        path = service if service.startswith("/") else "/StatusNotifierItem"
        name = sender if service.startswith("/") else service
        self.items.append(name + path)
        self.StatusNotifierItemRegistered(name + path)
        GLib.timeout_add(200, self.inspect, name, path)

    @dbus.service.method(WATCHER, in_signature="s")
    def RegisterStatusNotifierHost(self, service):
        pass

    @dbus.service.signal(WATCHER, signature="s")
    def StatusNotifierItemRegistered(self, service):
        pass

    @dbus.service.signal(WATCHER, signature="s")
    def StatusNotifierItemUnregistered(self, service):
        pass

    @dbus.service.signal(WATCHER)
    def StatusNotifierHostRegistered(self):
        pass

    def inspect(self, name, path):
        try:
            item = self.bus.get_object(name, path)
            props = dbus.Interface(item, "org.freedesktop.DBus.Properties")
            every = props.GetAll("org.kde.StatusNotifierItem")
            menu_path = str(every.get("Menu", "/"))
            tooltip = every.get("ToolTip")
            menu = dbus.Interface(self.bus.get_object(name, menu_path), "com.canonical.dbusmenu")
            _, layout = menu.GetLayout(0, -1, ["label", "type"])
            entries = []
            for child in layout[2]:
                cid, cprops = int(child[0]), child[1]
                entries.append({"id": cid, "label": str(cprops.get("label", "")),
                                "type": str(cprops.get("type", "standard"))})
            say({"item": {"id": str(every.get("Id", "")), "status": str(every.get("Status", "")),
                          "tooltip": str(tooltip[2]) if tooltip else "",
                          "menu": entries}})
            dbus.Interface(item, "org.kde.StatusNotifierItem").Activate(0, 0)
            say({"activated": True})
            for entry in entries:
                if entry["label"] == self.click_label:
                    menu.Event(entry["id"], "clicked", dbus.String("", variant_level=1), 0)
                    say({"clicked": entry["label"]})
        except dbus.DBusException as error:
            say({"error": str(error)})
        return False


def main():
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    watcher = Watcher(bus, sys.argv[1] if len(sys.argv) > 1 else "")
    name = dbus.service.BusName(WATCHER, bus)  # released when no longer referenced
    say({"ready": True})
    loop = GLib.MainLoop()
    GLib.timeout_add_seconds(60, loop.quit)
    loop.run()
    del name


if __name__ == "__main__":
    main()
