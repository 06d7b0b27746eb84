#!/usr/bin/python3
"""The desktop's notification service (org.freedesktop.Notifications) on the session bus of
$DBUS_SESSION_BUS_ADDRESS, for window tests: every Notify is written to the file given as the
first argument as one JSON line (id, app, title, body, actions, hints' names), once it is
answered. SIGUSR1 clicks the newest notification (ActionInvoked "default", then
NotificationClosed with reason 2), as a user's click on its bubble does. With a second argument,
it answers every call that many milliseconds late, as a busy desktop does."""
import json
import signal
import sys
import time

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

NAME = "org.freedesktop.Notifications"
PATH = "/org/freedesktop/Notifications"


class Notifications(dbus.service.Object):
    def __init__(self, bus, log, late_ms):
        super().__init__(bus, PATH)
        self.log = log
        self.last = 0
        self.late = late_ms / 1000

    @dbus.service.method(NAME, in_signature="", out_signature="as")
    def GetCapabilities(self):
        time.sleep(self.late)
        return ["body", "actions"]

    @dbus.service.method(NAME, in_signature="", out_signature="ssss")
    def GetServerInformation(self):
        time.sleep(self.late)
        return ("quenvel-test-notifications", "quenvel", "1", "1.2")

    @dbus.service.method(NAME, in_signature="susssasa{sv}i", out_signature="u")
    def Notify(self, app, replaces, icon, summary, body, actions, hints, timeout):
        time.sleep(self.late)
        self.last = int(replaces) or self.last + 1
        record = {"id": self.last, "app": str(app), "title": str(summary), "body": str(body),
                  "actions": [str(a) for a in actions], "hints": sorted(str(k) for k in hints)}
        # Written after the answer, so a reader that sees the line knows the sender got its id.
        GLib.idle_add(self.write, record)
        return dbus.UInt32(self.last)

    @dbus.service.method(NAME, in_signature="u", out_signature="")
    def CloseNotification(self, nid):
        self.NotificationClosed(nid, dbus.UInt32(3))

    @dbus.service.signal(NAME, signature="us")
    def ActionInvoked(self, nid, action):
        pass

    @dbus.service.signal(NAME, signature="uu")
    def NotificationClosed(self, nid, reason):
        pass

    def write(self, record):
        with open(self.log, "a") as f:
            f.write(json.dumps(record) + "\n")
        return False

    def click(self):
        if self.last:
            self.ActionInvoked(dbus.UInt32(self.last), "default")
            self.NotificationClosed(dbus.UInt32(self.last), dbus.UInt32(2))
            with open(self.log, "a") as f:
                f.write(json.dumps({"clicked": self.last}) + "\n")
        return True


def main():
    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    service = Notifications(bus, sys.argv[1], int(sys.argv[2]) if len(sys.argv) > 2 else 0)
    # The name last: a test that waits for it knows Notify is answered from then on.
    name = dbus.service.BusName(NAME, bus, do_not_queue=True)  # noqa: F841 (held for the run)
    loop = GLib.MainLoop()
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGUSR1, service.click)
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGTERM, lambda: loop.quit() or False)
    loop.run()


if __name__ == "__main__":
    main()
