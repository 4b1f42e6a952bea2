#!/usr/bin/python3
"""Stand-in tray host: a StatusNotifierWatcher with one host on the test's own session bus.

Items that register are read back over D-Bus: the item's properties (Id, Title, IconName,
IconThemePath, Status) and its exported menu (com.canonical.dbusmenu GetLayout). The latest
reading is written to --out as JSON, replaced atomically, every 100 ms. With --click LABEL the
menu item with that label is clicked once (dbusmenu Event "clicked"), as a user would; with
--click-when FILE too, only once that file exists.
--ready names a file written once the bus name is owned.

Usage: /usr/bin/python3 status_notifier_host.py --out FILE --ready FILE [--click LABEL [--click-when FILE]]
"""
import argparse
import json
import os

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

WATCHER = "org.kde.StatusNotifierWatcher"
ITEM = "org.kde.StatusNotifierItem"
MENU = "com.canonical.dbusmenu"
PROPS = "org.freedesktop.DBus.Properties"


class Watcher(dbus.service.Object):
    def __init__(self, bus, args):
        super().__init__(bus, "/StatusNotifierWatcher")
        self.bus = bus
        self.args = args
        self.items = []
        self.clicked = False

    @dbus.service.method(WATCHER, in_signature="s", out_signature="", sender_keyword="sender")
    def RegisterStatusNotifierItem(self, service, sender=None):
        path = service if service.startswith("/") else "/StatusNotifierItem"
        name = sender if service.startswith("/") else service
        self.items.append((str(name), str(path)))
        self.StatusNotifierItemRegistered(name + path)

    @dbus.service.method(WATCHER, in_signature="s", out_signature="")
    def RegisterStatusNotifierHost(self, service):
        pass

    @dbus.service.signal(WATCHER, signature="s")
    def StatusNotifierItemRegistered(self, service):
        pass

    @dbus.service.signal(WATCHER, signature="")
    def StatusNotifierHostRegistered(self):
        pass

    def _props(self):
        return {
            "RegisteredStatusNotifierItems": dbus.Array([n + p for n, p in self.items], signature="s"),
            "IsStatusNotifierHostRegistered": dbus.Boolean(True),
            "ProtocolVersion": dbus.Int32(0),
        }

    @dbus.service.method(PROPS, in_signature="ss", out_signature="v")
    def Get(self, interface, prop):
        return self._props()[prop]

    @dbus.service.method(PROPS, in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        return self._props()

    def poll(self):
        if self.items:
            try:
                self.read(*self.items[-1])
            except dbus.DBusException:
                pass  # the item is still being set up; try again
        return True

    def read(self, name, path):
        item = self.bus.get_object(name, path, introspect=False)
        props = item.GetAll(ITEM, dbus_interface=PROPS)
        reading = {k: str(props.get(k, "")) for k in ("Id", "Title", "IconName", "IconThemePath", "Status")}
        menu_path = str(props.get("Menu", ""))
        entries = []
        if menu_path:
            menu = self.bus.get_object(name, menu_path, introspect=False)
            _, layout = menu.GetLayout(0, -1, dbus.Array([], signature="s"), dbus_interface=MENU)
            for child in layout[2]:
                cid, cprops = int(child[0]), child[1]
                if not bool(cprops.get("visible", True)):
                    continue
                entries.append({
                    "label": str(cprops.get("label", "")),
                    "enabled": bool(cprops.get("enabled", True)),
                    "separator": str(cprops.get("type", "")) == "separator",
                })
                if (self.args.click and not self.clicked and str(cprops.get("label", "")) == self.args.click
                        and bool(cprops.get("enabled", True))
                        and (not self.args.click_when or os.path.exists(self.args.click_when))):
                    self.clicked = True
                    menu.Event(dbus.Int32(cid), "clicked", dbus.Int32(0, variant_level=1), dbus.UInt32(0),
                               dbus_interface=MENU)
        reading["menu"] = entries
        tmp = self.args.out + ".tmp"
        with open(tmp, "w") as f:
            json.dump(reading, f)
        os.rename(tmp, self.args.out)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--out", required=True)
    parser.add_argument("--ready", required=True)
    parser.add_argument("--click", default="")
    parser.add_argument("--click-when", default="")
    args = parser.parse_args()

    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    name = dbus.service.BusName(WATCHER, bus, do_not_queue=True)
    watcher = Watcher(bus, args)
    GLib.timeout_add(100, watcher.poll)
    with open(args.ready + ".tmp", "w") as f:
        f.write(str(os.getpid()))
    os.rename(args.ready + ".tmp", args.ready)
    GLib.MainLoop().run()
    del name


if __name__ == "__main__":
    main()
