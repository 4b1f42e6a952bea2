#!/usr/bin/python3
"""Stand-in Secret Service (org.freedesktop.secrets) whose one collection is locked.

It speaks the Secret Service D-Bus protocol that libsecret uses: OpenSession ("plain" only;
the encrypted algorithm is answered NotSupported, which the protocol allows), SearchItems,
Unlock with a prompt, GetSecrets, Delete, and the properties of the service, the collection and
its items. The one item it holds is the text of --secret-file under the attributes --service
and --account. Every item starts locked, so every lookup goes through Unlock, whose prompt is
held open: Prompt() is recorded (one line "prompt" in --log) and answered only when the process
gets SIGUSR1, which unlocks the collection and completes every open prompt (SIGUSR2 dismisses
them instead); an unlock is announced as the real service does (the collection's
PropertiesChanged with Locked false, and the service's CollectionChanged), also when no prompt
was open, as when the user unlocks the keyring in its own manager. Lock locks it again (one line
"locked"). A deleted item is recorded as one line "deleted". --ready names a file written once the bus name is owned.

Usage: /usr/bin/python3 secret_service.py --service S --account A --secret-file F --log L --ready R
(on the session bus of DBUS_SESSION_BUS_ADDRESS)
"""
import argparse
import os
import signal
import time

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

BUS_NAME = "org.freedesktop.secrets"
SERVICE_PATH = "/org/freedesktop/secrets"
COLLECTION_PATH = SERVICE_PATH + "/collection/login"
SERVICE_IFACE = "org.freedesktop.Secret.Service"
COLLECTION_IFACE = "org.freedesktop.Secret.Collection"
ITEM_IFACE = "org.freedesktop.Secret.Item"
PROMPT_IFACE = "org.freedesktop.Secret.Prompt"
SESSION_IFACE = "org.freedesktop.Secret.Session"
PROPS_IFACE = "org.freedesktop.DBus.Properties"


class NotSupported(dbus.exceptions.DBusException):
    _dbus_error_name = "org.freedesktop.DBus.Error.NotSupported"


class NoSuchObject(dbus.exceptions.DBusException):
    _dbus_error_name = "org.freedesktop.Secret.Error.NoSuchObject"


class IsLocked(dbus.exceptions.DBusException):
    _dbus_error_name = "org.freedesktop.Secret.Error.IsLocked"


class WithProperties(dbus.service.Object):
    """An object whose properties are one dict per interface, read through org.freedesktop.DBus.Properties."""

    def properties(self):
        return {}

    @dbus.service.method(PROPS_IFACE, in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        return self.properties().get(interface, {})[name]

    @dbus.service.method(PROPS_IFACE, in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        return dbus.Dictionary(self.properties().get(interface, {}), signature="sv")

    @dbus.service.method(PROPS_IFACE, in_signature="ssv", out_signature="")
    def Set(self, interface, name, value):
        pass

    @dbus.service.signal(PROPS_IFACE, signature="sa{sv}as")
    def PropertiesChanged(self, interface, changed, invalidated):
        pass


class Session(dbus.service.Object):
    @dbus.service.method(SESSION_IFACE, in_signature="", out_signature="")
    def Close(self):
        self.remove_from_connection()


class Item(WithProperties):
    def __init__(self, bus, path, store, attributes, secret):
        super().__init__(bus, path)
        self.path = path
        self.store = store
        self.attributes = attributes
        self.secret = secret
        self.now = int(time.time())

    def properties(self):
        return {ITEM_IFACE: {
            "Locked": dbus.Boolean(self.store.locked),
            "Attributes": dbus.Dictionary(self.attributes, signature="ss"),
            "Label": dbus.String("stand-in item"),
            "Created": dbus.UInt64(self.now),
            "Modified": dbus.UInt64(self.now),
        }}

    def secret_struct(self, session):
        return dbus.Struct((dbus.ObjectPath(session), dbus.ByteArray(b""), dbus.ByteArray(self.secret),
                            dbus.String("text/plain")), signature="oayays")

    @dbus.service.method(ITEM_IFACE, in_signature="o", out_signature="(oayays)")
    def GetSecret(self, session):
        if self.store.locked:
            raise IsLocked("the collection is locked")
        return self.secret_struct(session)

    @dbus.service.method(ITEM_IFACE, in_signature="(oayays)", out_signature="")
    def SetSecret(self, secret):
        if self.store.locked:
            raise IsLocked("the collection is locked")
        self.secret = bytes(secret[2])

    @dbus.service.method(ITEM_IFACE, in_signature="", out_signature="o")
    def Delete(self):
        if self.store.locked:
            raise IsLocked("the collection is locked")
        self.store.items.remove(self)
        self.remove_from_connection()
        self.store.log("deleted")
        return dbus.ObjectPath("/")


class Prompt(dbus.service.Object):
    def __init__(self, bus, path, store, result_paths):
        super().__init__(bus, path)
        self.store = store
        self.result_paths = result_paths

    @dbus.service.method(PROMPT_IFACE, in_signature="s", out_signature="")
    def Prompt(self, window_id):
        # Held open: answered by SIGUSR1 (unlock) or SIGUSR2 (dismiss).
        self.store.log("prompt")
        self.store.open_prompts.append(self)

    @dbus.service.method(PROMPT_IFACE, in_signature="", out_signature="")
    def Dismiss(self):
        self.finish(True)

    def finish(self, dismissed):
        paths = [] if dismissed else self.result_paths
        self.Completed(dbus.Boolean(dismissed), dbus.Array([dbus.ObjectPath(p) for p in paths], signature="o"))
        self.remove_from_connection()

    @dbus.service.signal(PROMPT_IFACE, signature="bv")
    def Completed(self, dismissed, result):
        pass


class Collection(WithProperties):
    def __init__(self, bus, store):
        super().__init__(bus, COLLECTION_PATH)
        self.store = store

    def properties(self):
        return {COLLECTION_IFACE: {
            "Items": dbus.Array([dbus.ObjectPath(i.path) for i in self.store.items], signature="o"),
            "Label": dbus.String("Login"),
            "Locked": dbus.Boolean(self.store.locked),
            "Created": dbus.UInt64(0),
            "Modified": dbus.UInt64(0),
        }}

    @dbus.service.method(COLLECTION_IFACE, in_signature="a{ss}", out_signature="ao")
    def SearchItems(self, attributes):
        return dbus.Array([dbus.ObjectPath(i.path) for i in self.store.matching(attributes)], signature="o")

    @dbus.service.method(COLLECTION_IFACE, in_signature="a{sv}(oayays)b", out_signature="oo")
    def CreateItem(self, properties, secret, replace):
        if self.store.locked:
            raise IsLocked("the collection is locked")
        attributes = {str(k): str(v) for k, v in properties.get(ITEM_IFACE + ".Attributes", {}).items()}
        for old in list(self.store.matching(attributes)) if replace else []:
            self.store.items.remove(old)
            old.remove_from_connection()
        item = self.store.add_item(attributes, bytes(secret[2]))
        return dbus.ObjectPath(item.path), dbus.ObjectPath("/")


class Service(WithProperties):
    def __init__(self, bus, store):
        super().__init__(bus, SERVICE_PATH)
        self.bus = bus
        self.store = store
        self.sessions = 0

    def properties(self):
        return {SERVICE_IFACE: {"Collections": dbus.Array([dbus.ObjectPath(COLLECTION_PATH)], signature="o")}}

    @dbus.service.method(SERVICE_IFACE, in_signature="sv", out_signature="vo")
    def OpenSession(self, algorithm, value):
        if algorithm != "plain":
            raise NotSupported("only the plain algorithm")
        self.sessions += 1
        path = SERVICE_PATH + "/session/s%d" % self.sessions
        Session(self.bus, path)
        return dbus.String("", variant_level=1), dbus.ObjectPath(path)

    @dbus.service.method(SERVICE_IFACE, in_signature="a{ss}", out_signature="aoao")
    def SearchItems(self, attributes):
        found = [dbus.ObjectPath(i.path) for i in self.store.matching(attributes)]
        empty = dbus.Array([], signature="o")
        if self.store.locked:
            return empty, dbus.Array(found, signature="o")
        return dbus.Array(found, signature="o"), empty

    @dbus.service.method(SERVICE_IFACE, in_signature="ao", out_signature="aoo")
    def Unlock(self, objects):
        if not self.store.locked:
            return dbus.Array(objects, signature="o"), dbus.ObjectPath("/")
        self.store.prompts += 1
        path = SERVICE_PATH + "/prompt/p%d" % self.store.prompts
        Prompt(self.bus, path, self.store, [str(o) for o in objects])
        return dbus.Array([], signature="o"), dbus.ObjectPath(path)

    @dbus.service.signal(SERVICE_IFACE, signature="o")
    def CollectionChanged(self, collection):
        pass

    @dbus.service.method(SERVICE_IFACE, in_signature="ao", out_signature="aoo")
    def Lock(self, objects):
        # As a screen locker or `secret-tool lock` would: the collection is locked again.
        self.store.locked = True
        self.store.log("locked")
        return dbus.Array(objects, signature="o"), dbus.ObjectPath("/")

    @dbus.service.method(SERVICE_IFACE, in_signature="aoo", out_signature="a{o(oayays)}")
    def GetSecrets(self, items, session):
        out = {}
        if not self.store.locked:
            for i in self.store.items:
                if i.path in [str(p) for p in items]:
                    out[dbus.ObjectPath(i.path)] = i.secret_struct(session)
        return dbus.Dictionary(out, signature="o(oayays)")

    @dbus.service.method(SERVICE_IFACE, in_signature="s", out_signature="o")
    def ReadAlias(self, name):
        return dbus.ObjectPath(COLLECTION_PATH if name == "default" else "/")

    @dbus.service.method(SERVICE_IFACE, in_signature="so", out_signature="")
    def SetAlias(self, name, collection):
        pass


class Store:
    def __init__(self, bus, log_file):
        self.bus = bus
        self.log_file = log_file
        self.locked = True
        self.items = []
        self.next_item = 0
        self.prompts = 0
        self.open_prompts = []
        self.service = None
        self.collection = None

    def log(self, line):
        with open(self.log_file, "a") as f:
            f.write(line + "\n")

    def add_item(self, attributes, secret):
        self.next_item += 1
        item = Item(self.bus, COLLECTION_PATH + "/i%d" % self.next_item, self, attributes, secret)
        self.items.append(item)
        return item

    def matching(self, attributes):
        # The schema name libsecret adds ("xdg:schema") is not part of the stored attributes.
        wanted = {str(k): str(v) for k, v in attributes.items() if str(k) != "xdg:schema"}
        return [i for i in self.items if all(i.attributes.get(k) == v for k, v in wanted.items())]

    def answer_prompts(self, dismissed):
        unlocking = not dismissed and self.locked
        if not dismissed:
            self.locked = False
        prompts, self.open_prompts = self.open_prompts, []
        for p in prompts:
            p.finish(dismissed)
        if unlocking:
            self.collection.PropertiesChanged(COLLECTION_IFACE, dbus.Dictionary({"Locked": dbus.Boolean(False)},
                                                                                signature="sv"),
                                              dbus.Array([], signature="s"))
            self.service.CollectionChanged(dbus.ObjectPath(COLLECTION_PATH))
        self.log("dismissed" if dismissed else "unlocked")
        return GLib.SOURCE_CONTINUE


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--service", required=True)
    parser.add_argument("--account", required=True)
    parser.add_argument("--secret-file", required=True)
    parser.add_argument("--log", required=True)
    parser.add_argument("--ready", required=True)
    args = parser.parse_args()

    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    store = Store(bus, args.log)
    with open(args.secret_file, "rb") as f:
        store.add_item({"service": args.service, "account": args.account}, f.read())
    service = Service(bus, store)
    collection = Collection(bus, store)
    store.service, store.collection = service, collection
    name = dbus.service.BusName(BUS_NAME, bus, do_not_queue=True)
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGUSR1, store.answer_prompts, False)
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGUSR2, store.answer_prompts, True)
    tmp = args.ready + ".tmp"
    with open(tmp, "w") as f:
        f.write(str(os.getpid()))
    os.rename(tmp, args.ready)
    GLib.MainLoop().run()
    del name, service, collection


if __name__ == "__main__":
    main()
