#!/usr/bin/python3
"""Stand-in tray host: a StatusNotifierWatcher with one host on the test's own session bus.

Items that register are read back over D-Bus: the item's properties (Id, Title, IconName,
IconThemePath, Status), its exported menu (com.canonical.dbusmenu GetLayout), the items registered
(a registration of an item already there is that same item, as with real watchers) and the number of
registration calls. The latest
reading is written to --out as JSON, replaced atomically, every 100 ms. With --click LABEL the
menu item with that label is clicked once (dbusmenu Event "clicked"), as a user would; with
--click-when FILE too, only once that file exists.
--ready names a file written once the bus name is owned. With --host-when FILE the watcher
says no host is registered (IsStatusNotifierHostRegistered false) until that file exists, and
then signals StatusNotifierHostRegistered, as a watcher does whose tray comes after it. With
--drop-first the first registration of each program is answered and lost, the way the indicator
library's own one never comes when its watcher proxy was made on no connection.

With --ping the host also reads the item's Status property back to back, on a connection of its
own, as a heartbeat of the program's main loop (the indicator answers there). Lines on stdin:
"start" opens a window of time once an item has registered (answered "started", or "no item"
when none has within a minute); "stop" ends it, answered by one JSON line
{"longest": ms, "calls": n}: the longest time within the window that a call waited for its
answer (a call still unanswered at "stop" counts to then). The host ends at the end of stdin.

Usage: /usr/bin/python3 status_notifier_host.py --ready FILE [--out FILE] [--click LABEL [--click-when FILE]] [--ping]
       [--host-when FILE] [--drop-first]
"""
import argparse
import json
import os
import sys
import threading
import time

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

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
        self.calls = 0
        self.senders = set()
        self.clicked = False
        self.host = not args.host_when

    @dbus.service.method(WATCHER, in_signature="s", out_signature="", sender_keyword="sender")
    def RegisterStatusNotifierItem(self, service, sender=None):
        if self.args.drop_first and sender not in self.senders:
            self.senders.add(sender)
            return  # answered, and lost
        path = service if service.startswith("/") else "/StatusNotifierItem"
        name = sender if service.startswith("/") else service
        item = (str(name), str(path))
        self.calls += 1
        if item in self.items:
            return  # the same item again, as real watchers take it
        self.items.append(item)
        self.StatusNotifierItemRegistered(name + path)
        if self.args.ping:
            self.args.ping.item_registered(str(name), str(path))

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
            "IsStatusNotifierHostRegistered": dbus.Boolean(self.host),
            "ProtocolVersion": dbus.Int32(0),
        }

    @dbus.service.method(PROPS, in_signature="ss", out_signature="v")
    def Get(self, interface, prop):
        return self._props()[prop]

    @dbus.service.method(PROPS, in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        return self._props()

    def poll(self):
        if not self.host and os.path.exists(self.args.host_when):
            self.host = True
            self.StatusNotifierHostRegistered()
        if self.items and self.args.out:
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
        # The items registered, in order (one registered again stays one), and the calls taken.
        reading["registered"] = [n + p for n, p in self.items]
        reading["register_calls"] = self.calls
        tmp = self.args.out + ".tmp"
        with open(tmp, "w") as f:
            json.dump(reading, f)
        os.rename(tmp, self.args.out)


class Ping:
    """Back-to-back Status reads of the latest item, timed over windows that stdin opens and ends."""

    def __init__(self):
        self.lock = threading.Condition()
        self.item = None
        self.window = None  # the window's start while one is open
        self.longest = 0.0
        self.calls = 0
        self.sent = None  # when the call in flight was sent

    def item_registered(self, name, path):
        with self.lock:
            first = self.item is None
            self.item = (name, path)
            self.lock.notify_all()
        if first:
            threading.Thread(target=self.run, daemon=True).start()

    def run(self):
        # A connection of its own: its calls wait on no other traffic of this host.
        address = Gio.dbus_address_get_for_bus_sync(Gio.BusType.SESSION, None)
        flags = Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION
        bus = Gio.DBusConnection.new_for_address_sync(address, flags, None, None)
        query = GLib.Variant("(ss)", (ITEM, "Status"))
        while True:
            with self.lock:
                name, path = self.item
                self.sent = time.monotonic()
            try:
                bus.call_sync(name, path, PROPS, "Get", query, GLib.VariantType("(v)"), Gio.DBusCallFlags.NONE,
                              600_000, None)
            except GLib.Error:
                # The item has gone (the program is ending); a new one restarts the reads.
                with self.lock:
                    self.sent = None
                    if self.item == (name, path):
                        self.lock.wait(1.0)
                continue
            answered = time.monotonic()
            with self.lock:
                if self.window is not None:
                    self.longest = max(self.longest, answered - max(self.sent, self.window))
                    self.calls += 1
                self.sent = None

    def serve(self, lines, out):
        for line in lines:
            word = line.strip()
            if word == "start":
                with self.lock:
                    # A generous limit: an item that has not registered in a minute will not.
                    if self.lock.wait_for(lambda: self.item is not None, timeout=60):
                        self.window = time.monotonic()
                        self.longest, self.calls = 0.0, 0
                        reply = "started"
                    else:
                        reply = "no item"
            elif word == "stop":
                with self.lock:
                    now = time.monotonic()
                    longest = self.longest
                    if self.window is not None and self.sent is not None:
                        longest = max(longest, now - max(self.sent, self.window))
                    reply = json.dumps({"longest": longest * 1000, "calls": self.calls})
                    self.window = None
            else:
                continue
            out.write(reply + "\n")
            out.flush()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--out", default="")
    parser.add_argument("--ready", required=True)
    parser.add_argument("--click", default="")
    parser.add_argument("--click-when", default="")
    parser.add_argument("--ping", action="store_true")
    parser.add_argument("--host-when", default="")
    parser.add_argument("--drop-first", action="store_true")
    args = parser.parse_args()
    loop = GLib.MainLoop()
    if args.ping:
        args.ping = Ping()

        def serve():
            args.ping.serve(sys.stdin, sys.stdout)
            GLib.idle_add(loop.quit)

        threading.Thread(target=serve, daemon=True).start()

    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    name = dbus.service.BusName(WATCHER, bus, do_not_queue=True)
    watcher = Watcher(bus, args)
    GLib.timeout_add(100, watcher.poll)
    with open(args.ready + ".tmp", "w") as f:
        f.write(str(os.getpid()))
    os.rename(args.ready + ".tmp", args.ready)
    loop.run()
    del name


if __name__ == "__main__":
    main()
