#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""What an assistive tool is told during an upgrade, whichever control has the
focus: the log's new lines as text insertions, the upgrade's phase as the
progress bar's description (switching modes, downloading, then complete or
failed), and the bar's value; the bar keeps its name throughout. One upgrade
that completes, one whose download the device stalls.

Runs itself on a session bus of its own; needs a display:
    announcements-test.py EMULATOR TOOL WORKDIR
"""
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from window_driver import activate, activate_when_ready, check, find_application, finish, start_tool, stop, \
    write_image  # noqa: E402

import pyatspi  # noqa: E402
from gi.repository import GLib  # noqa: E402

EMULATOR, TOOL, WORKDIR = sys.argv[1:4]

IMAGE_SIZE = 20000
EVENTS = ["object:text-changed:insert", "object:property-change:accessible-description",
          "object:property-change:accessible-value", "window:create"]

# Emulator options, the text of the box the upgrade ends with, the phases
# the progress bar's description goes through, and what the log gains last.
CASES = [
    ("completes", (), "Firmware download is done.",
     ["Entering upgrade mode...", "Downloading image to device (%d bytes)..." % IMAGE_SIZE, "Download complete."],
     "Restarting device...done."),
    # Late in the download: on a busy machine the first blocks can go by
    # before the bar's value is first told.
    ("fails", ("--fault", "stall:0x01@250"), "Firmware upgrade failed.",
     ["Entering upgrade mode...", "Downloading image to device (%d bytes)..." % IMAGE_SIZE,
      "Error: Firmware upgrade failed."],
     "Error: Firmware upgrade failed."),
]


class Listener:
    """Records the events an assistive tool receives, as (type, role, name, data)."""

    def __init__(self):
        self.events = []
        pyatspi.Registry.registerEventListener(self.record, *EVENTS)

    def record(self, event):
        try:
            data = event.any_data
            if event.type.endswith("accessible-value"):
                # The event carries no value: the one the bar has now.
                data = event.source.queryValue().currentValue
            self.events.append((event.type, event.source.getRoleName(), event.source.name, data))
        except Exception:  # an object that went away meanwhile
            pass

    def close(self):
        pyatspi.Registry.deregisterEventListener(self.record, *EVENTS)

    def wait(self, predicate, timeout):
        """Delivers events until predicate holds."""
        context = GLib.MainContext.default()
        deadline = time.monotonic() + timeout
        while True:
            while context.pending():
                context.iteration(False)
            if predicate() or time.monotonic() >= deadline:
                return predicate()
            time.sleep(0.05)

    def of(self, kind, role):
        return [(name, data) for (t, r, name, data) in self.events if t.startswith(kind) and r == role]


def box(app, text):
    for window in app:
        try:
            if window is not None and window.getRoleName() == "alert" and any(
                    text in n.name for n in pyatspi.findAllDescendants(window, lambda n: n is not None)):
                return window
        except Exception:  # a box that went away meanwhile
            pass
    return None


image = os.path.join(WORKDIR, "announcements-0086.bin")
write_image(image, IMAGE_SIZE)

for case, options, end_text, phases, last_line in CASES:
    tool = start_tool(EMULATOR, TOOL, [image], emulator_options=options)
    listener = None
    try:
        app = find_application(tool)
        listener = Listener()
        activate_when_ready(app, "Start")
        if not check(listener.wait(lambda: box(app, end_text) is not None, 60),
                     "%s: the upgrade did not end with the box '%s'" % (case, end_text)):
            continue
        listener.wait(lambda: False, 0.5)

        check([window for window, _ in listener.of("window:create", "alert")] != [],
              "%s: no alert window was announced" % case)
        descriptions = listener.of("object:property-change:accessible-description", "progress bar")
        check([text for _, text in descriptions] == phases,
              "%s: the progress bar told the phases %s, not %s" % (case, [t for _, t in descriptions], phases))
        check(all(name == "Upgrade" for name, _ in descriptions),
              "%s: the progress bar is named %s" % (case, sorted({n for n, _ in descriptions})))

        # The fraction of the bar, which screen readers speak as a percentage.
        values = [float(value) for _, value in listener.of("object:property-change:accessible-value", "progress bar")]
        check(any(0 < value < 1 for value in values), "%s: no value during the download (%s)" % (case, values))
        check(values == sorted(values) or case == "fails", "%s: the value went back (%s)" % (case, values))
        check(values[-1:] == ([1.0] if case == "completes" else [0.0]),
              "%s: the bar ended at %s" % (case, values[-1:]))

        inserted = listener.of("object:text-changed:insert", "text")
        check(all(name == "Upgrade" for name, _ in inserted), "%s: text inserted into %s" % (
            case, sorted({n for n, _ in inserted})))
        lines = "".join(text for _, text in inserted)
        check(all(phase in lines for phase in phases[:2]) and lines.rstrip().endswith(last_line),
              "%s: the log's insertions were %r" % (case, lines))

        ok = pyatspi.findDescendant(box(app, end_text), lambda n: n is not None and n.getRoleName() == "push button")
        activate(ok)
    finally:
        if listener is not None:
            listener.close()
        stop(tool)

finish("Assistive tools are told the log's lines, the upgrade's phases and its progress")
