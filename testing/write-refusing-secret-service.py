#!/usr/bin/python3
"""A Secret Service for tests, in memory, on the session bus of DBUS_SESSION_BUS_ADDRESS.

It speaks as much of the protocol as libsecret uses to store, look up and clear a password
(plain sessions, one default collection that is always unlocked) and stores items until it
receives SIGUSR1. From then on it refuses to create or change an item, while searching, reading
and deleting still work: a keyring that takes a removal but not a new secret.

Prints "ready" once it owns org.freedesktop.secrets and "refusing" once SIGUSR1 has taken
effect, each on a line of its own.
"""

import signal
import sys

from gi.repository import Gio, GLib

SERVICE_PATH = "/org/freedesktop/secrets"
COLLECTION_PATH = SERVICE_PATH + "/collection/login"
ALIAS_PATH = SERVICE_PATH + "/aliases/default"
NO_PROMPT = "/"

INTERFACES = Gio.DBusNodeInfo.new_for_xml("""
<node>
  <interface name="org.freedesktop.Secret.Service">
    <method name="OpenSession">
      <arg direction="in" type="s"/><arg direction="in" type="v"/>
      <arg direction="out" type="v"/><arg direction="out" type="o"/>
    </method>
    <method name="SearchItems">
      <arg direction="in" type="a{ss}"/><arg direction="out" type="ao"/><arg direction="out" type="ao"/>
    </method>
    <method name="Unlock">
      <arg direction="in" type="ao"/><arg direction="out" type="ao"/><arg direction="out" type="o"/>
    </method>
    <method name="Lock">
      <arg direction="in" type="ao"/><arg direction="out" type="ao"/><arg direction="out" type="o"/>
    </method>
    <method name="GetSecrets">
      <arg direction="in" type="ao"/><arg direction="in" type="o"/><arg direction="out" type="a{o(oayays)}"/>
    </method>
    <method name="ReadAlias">
      <arg direction="in" type="s"/><arg direction="out" type="o"/>
    </method>
    <property name="Collections" type="ao" access="read"/>
  </interface>
  <interface name="org.freedesktop.Secret.Collection">
    <method name="SearchItems">
      <arg direction="in" type="a{ss}"/><arg direction="out" type="ao"/>
    </method>
    <method name="CreateItem">
      <arg direction="in" type="a{sv}"/><arg direction="in" type="(oayays)"/><arg direction="in" type="b"/>
      <arg direction="out" type="o"/><arg direction="out" type="o"/>
    </method>
    <property name="Items" type="ao" access="read"/>
    <property name="Label" type="s" access="read"/>
    <property name="Locked" type="b" access="read"/>
    <property name="Created" type="t" access="read"/>
    <property name="Modified" type="t" access="read"/>
  </interface>
  <interface name="org.freedesktop.Secret.Item">
    <method name="Delete">
      <arg direction="out" type="o"/>
    </method>
    <method name="GetSecret">
      <arg direction="in" type="o"/><arg direction="out" type="(oayays)"/>
    </method>
    <method name="SetSecret">
      <arg direction="in" type="(oayays)"/>
    </method>
    <property name="Locked" type="b" access="read"/>
    <property name="Attributes" type="a{ss}" access="read"/>
    <property name="Label" type="s" access="read"/>
    <property name="Created" type="t" access="read"/>
    <property name="Modified" type="t" access="read"/>
  </interface>
  <interface name="org.freedesktop.Secret.Session">
    <method name="Close"/>
  </interface>
</node>
""")


class Keyring:
    def __init__(self, connection):
        self.connection = connection
        self.refusing = False
        self.items = {}  # path -> {"attributes", "label", "secret", "registration"}
        self.next_id = 1
        self.sessions = {}
        connection.register_object(SERVICE_PATH, INTERFACES.lookup_interface("org.freedesktop.Secret.Service"),
                                   self.service_call, self.service_property)
        # libsecret reaches the default collection through its alias path.
        for collection in (COLLECTION_PATH, ALIAS_PATH):
            connection.register_object(collection, INTERFACES.lookup_interface("org.freedesktop.Secret.Collection"),
                                       self.collection_call, self.collection_property)

    def matching(self, attributes):
        return [path for path, item in self.items.items()
                if all(item["attributes"].get(key) == value for key, value in attributes.items())]

    def service_call(self, connection, sender, path, interface, method, parameters, invocation):
        arguments = parameters.unpack()
        if method == "OpenSession":
            if arguments[0] != "plain":
                invocation.return_dbus_error("org.freedesktop.DBus.Error.NotSupported", "plain sessions only")
                return
            session = "%s/session/s%d" % (SERVICE_PATH, self.next_id)
            self.next_id += 1
            self.sessions[session] = connection.register_object(
                session, INTERFACES.lookup_interface("org.freedesktop.Secret.Session"), self.session_call, None)
            invocation.return_value(GLib.Variant("(vo)", (GLib.Variant("s", ""), session)))
        elif method == "SearchItems":
            invocation.return_value(GLib.Variant("(aoao)", (self.matching(arguments[0]), [])))
        elif method in ("Unlock", "Lock"):
            invocation.return_value(GLib.Variant("(aoo)", (arguments[0], NO_PROMPT)))
        elif method == "GetSecrets":
            items, session = arguments
            secrets = {item: (session, b"", self.items[item]["secret"], "text/plain")
                       for item in items if item in self.items}
            invocation.return_value(GLib.Variant("(a{o(oayays)})", (secrets,)))
        elif method == "ReadAlias":
            invocation.return_value(GLib.Variant("(o)", (COLLECTION_PATH if arguments[0] == "default" else "/",)))

    def service_property(self, connection, sender, path, interface, name):
        return GLib.Variant("ao", [COLLECTION_PATH])

    def session_call(self, connection, sender, path, interface, method, parameters, invocation):
        connection.unregister_object(self.sessions.pop(path))
        invocation.return_value(None)

    def collection_call(self, connection, sender, path, interface, method, parameters, invocation):
        arguments = parameters.unpack()
        if method == "SearchItems":
            invocation.return_value(GLib.Variant("(ao)", (self.matching(arguments[0]),)))
        elif method == "CreateItem":
            if self.refusing:
                invocation.return_dbus_error("org.freedesktop.DBus.Error.AccessDenied", "items cannot be created")
                return
            properties, secret, replace = arguments
            attributes = properties.get("org.freedesktop.Secret.Item.Attributes", {})
            existing = self.matching(attributes) if replace else []
            existing = [item for item in existing if self.items[item]["attributes"] == attributes]
            if existing:
                item = existing[0]
            else:
                item = "%s/i%d" % (COLLECTION_PATH, self.next_id)
                self.next_id += 1
                registration = connection.register_object(
                    item, INTERFACES.lookup_interface("org.freedesktop.Secret.Item"), self.item_call,
                    self.item_property)
                self.items[item] = {"attributes": attributes, "registration": registration}
            self.items[item]["label"] = properties.get("org.freedesktop.Secret.Item.Label", "")
            self.items[item]["secret"] = bytes(secret[2])
            invocation.return_value(GLib.Variant("(oo)", (item, NO_PROMPT)))

    def collection_property(self, connection, sender, path, interface, name):
        values = {"Items": GLib.Variant("ao", list(self.items)), "Label": GLib.Variant("s", "Login"),
                  "Locked": GLib.Variant("b", False), "Created": GLib.Variant("t", 0),
                  "Modified": GLib.Variant("t", 0)}
        return values[name]

    def item_call(self, connection, sender, path, interface, method, parameters, invocation):
        item = self.items[path]
        if method == "Delete":
            connection.unregister_object(item["registration"])
            del self.items[path]
            invocation.return_value(GLib.Variant("(o)", (NO_PROMPT,)))
        elif method == "GetSecret":
            session = parameters.unpack()[0]
            invocation.return_value(GLib.Variant("((oayays))", ((session, b"", item["secret"], "text/plain"),)))
        elif method == "SetSecret":
            if self.refusing:
                invocation.return_dbus_error("org.freedesktop.DBus.Error.AccessDenied", "items cannot be changed")
                return
            item["secret"] = bytes(parameters.unpack()[0][2])
            invocation.return_value(None)

    def item_property(self, connection, sender, path, interface, name):
        item = self.items[path]
        values = {"Locked": GLib.Variant("b", False), "Attributes": GLib.Variant("a{ss}", item["attributes"]),
                  "Label": GLib.Variant("s", item["label"]), "Created": GLib.Variant("t", 0),
                  "Modified": GLib.Variant("t", 0)}
        return values[name]


def main():
    connection = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    keyring = Keyring(connection)
    loop = GLib.MainLoop()

    def refuse():
        keyring.refusing = True
        print("refusing", flush=True)
        return GLib.SOURCE_CONTINUE

    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGUSR1, refuse)
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGTERM, lambda: loop.quit() or GLib.SOURCE_REMOVE)
    Gio.bus_own_name_on_connection(connection, "org.freedesktop.secrets", Gio.BusNameOwnerFlags.NONE,
                                   lambda *_: print("ready", flush=True), lambda *_: loop.quit())
    loop.run()
    return 0


if __name__ == "__main__":
    sys.exit(main())
