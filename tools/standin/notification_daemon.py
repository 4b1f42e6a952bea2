#!/usr/bin/python3
"""Recording stand-in for the desktop notification service (org.freedesktop.Notifications).

Runs on the session bus of the test that starts it (dbus-run-session). Every Notify call is
appended to --log as one JSON line {app_name, summary, body, hints, icon, id, replaces_id,
received_at, answered_at} (the times as Unix seconds). As the protocol says, a Notify whose
replaces_id names a notification still shown takes its place and keeps its id; any other gets a
new id. The capabilities it advertises are read from --caps-file on each GetCapabilities call
(one per line), so a test can switch "body-markup" on and off. With --delay SECONDS every
GetCapabilities and Notify call is answered that long after it arrived (a slow service; the
stand-in itself goes on taking calls meanwhile). --ready names a file written once the bus name
is owned.

Usage: /usr/bin/python3 notification_daemon.py --log FILE --caps-file FILE --ready FILE [--delay S]
"""
import argparse
import json
import os
import time

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

NAME = "org.freedesktop.Notifications"
PATH = "/org/freedesktop/Notifications"


class Recorder(dbus.service.Object):
    def __init__(self, bus, log, caps_file, delay):
        super().__init__(bus, PATH)
        self.log = log
        self.caps_file = caps_file
        self.delay = delay
        self.next_id = 1
        self.shown = set()

    def later(self, answer):
        if self.delay <= 0:
            answer()
            return
        def run():
            answer()
            return False
        GLib.timeout_add(int(self.delay * 1000), run)

    @dbus.service.method(NAME, in_signature="", out_signature="as", async_callbacks=("reply", "error"))
    def GetCapabilities(self, reply, error):
        try:
            with open(self.caps_file) as f:
                caps = [line.strip() for line in f if line.strip()]
        except FileNotFoundError:
            caps = []
        self.later(lambda: reply(dbus.Array(caps, signature="s")))

    @dbus.service.method(NAME, in_signature="susssasa{sv}i", out_signature="u", async_callbacks=("reply", "error"))
    def Notify(self, app_name, replaces_id, app_icon, summary, body, actions, hints, timeout, reply, error):
        received = time.time()
        if replaces_id != 0 and int(replaces_id) in self.shown:
            nid = int(replaces_id)
        else:
            nid = self.next_id
            self.next_id += 1
        self.shown.add(nid)
        record = {
            "app_name": str(app_name),
            "icon": str(app_icon),
            "summary": str(summary),
            "body": str(body),
            "hints": sorted(str(k) for k in hints.keys()),
            "id": nid,
            "replaces_id": int(replaces_id),
            "received_at": received,
        }

        def answer():
            record["answered_at"] = time.time()
            with open(self.log, "a") as f:
                f.write(json.dumps(record) + "\n")
            reply(dbus.UInt32(nid))
        self.later(answer)

    @dbus.service.method(NAME, in_signature="u", out_signature="")
    def CloseNotification(self, nid):
        self.shown.discard(int(nid))

    @dbus.service.method(NAME, in_signature="", out_signature="ssss")
    def GetServerInformation(self):
        return ("recording-notification-daemon", "corvane-tests", "1.0", "1.2")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--log", required=True)
    parser.add_argument("--caps-file", required=True)
    parser.add_argument("--ready", required=True)
    parser.add_argument("--delay", type=float, default=0)
    args = parser.parse_args()

    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    name = dbus.service.BusName(NAME, bus, do_not_queue=True)
    recorder = Recorder(bus, args.log, args.caps_file, args.delay)
    tmp = args.ready + ".tmp"
    with open(tmp, "w") as f:
        f.write(str(os.getpid()))
    os.rename(tmp, args.ready)
    loop = GLib.MainLoop()
    loop.run()
    del name, recorder


if __name__ == "__main__":
    main()
