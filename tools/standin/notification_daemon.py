#!/usr/bin/python3
"""Recording stand-in for the desktop notification service (org.freedesktop.Notifications).

Runs on the session bus of the test that starts it (dbus-run-session). Every Notify call is
appended to --log as one JSON line {app_name, summary, body, hints, icon}. The capabilities it
advertises are read from --caps-file on each GetCapabilities call (one per line), so a test can
switch "body-markup" on and off. --ready names a file written once the bus name is owned.

Usage: /usr/bin/python3 notification_daemon.py --log FILE --caps-file FILE --ready FILE
"""
import argparse
import json
import os

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

NAME = "org.freedesktop.Notifications"
PATH = "/org/freedesktop/Notifications"


class Recorder(dbus.service.Object):
    def __init__(self, bus, log, caps_file):
        super().__init__(bus, PATH)
        self.log = log
        self.caps_file = caps_file
        self.next_id = 1

    @dbus.service.method(NAME, in_signature="", out_signature="as")
    def GetCapabilities(self):
        try:
            with open(self.caps_file) as f:
                return [line.strip() for line in f if line.strip()]
        except FileNotFoundError:
            return []

    @dbus.service.method(NAME, in_signature="susssasa{sv}i", out_signature="u")
    def Notify(self, app_name, replaces_id, app_icon, summary, body, actions, hints, timeout):
        record = {
            "app_name": str(app_name),
            "icon": str(app_icon),
            "summary": str(summary),
            "body": str(body),
            "hints": sorted(str(k) for k in hints.keys()),
        }
        with open(self.log, "a") as f:
            f.write(json.dumps(record) + "\n")
        nid = self.next_id
        self.next_id += 1
        return dbus.UInt32(nid)

    @dbus.service.method(NAME, in_signature="u", out_signature="")
    def CloseNotification(self, nid):
        pass

    @dbus.service.method(NAME, in_signature="", out_signature="ssss")
    def GetServerInformation(self):
        return ("recording-notification-daemon", "corvane-tests", "1.0", "1.2")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--log", required=True)
    parser.add_argument("--caps-file", required=True)
    parser.add_argument("--ready", required=True)
    args = parser.parse_args()

    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    name = dbus.service.BusName(NAME, bus, do_not_queue=True)
    recorder = Recorder(bus, args.log, args.caps_file)
    tmp = args.ready + ".tmp"
    with open(tmp, "w") as f:
        f.write(str(os.getpid()))
    os.rename(tmp, args.ready)
    loop = GLib.MainLoop()
    loop.run()
    del name, recorder


if __name__ == "__main__":
    main()
