#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""What a screen reader reads for each control of the window: its role, its
name and the caption it is labelled by, read through AT-SPI with a device
plugged in and an image chosen; each group's caption labels its own group and
nothing outside it.

Runs itself on a session bus and an X display (Xvfb) of its own:
    names-test.py EMULATOR TOOL WORKDIR
"""
import ctypes
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from window_driver import check, find, find_application, finish, log_text, private_x_display, start_tool, stop, \
    wait_for, write_image  # noqa: E402

import pyatspi  # noqa: E402

EMULATOR, TOOL, WORKDIR = sys.argv[1:4]

# Role, name, and the caption that labels the control (None: the control
# shows its name itself). The device values are the emulated device's.
CONTROLS = [
    ("label", "QUVAR", "Manufacturer:"),
    ("label", "QUVAR USB Audio 2.0", "Product:"),
    ("label", "1.2.3", "Current firmware:"),
    ("label", "0x7e51/0x0086", "VID/PID:"),
    ("label", "QV0086-000123", "Serial number:"),
    ("text", "Firmware", "Firmware"),
    ("push button", "Browse...", None),
    ("text", "Upgrade", "Upgrade"),
    ("progress bar", "Upgrade", "Upgrade"),
    ("push button", "Start", None),
    ("push button", "Close", None),
]
GROUPS = ["Device", "Firmware", "Upgrade"]
# Where Tab takes the focus, from the path field on, round to it again.
TAB_ORDER = [("push button", "Browse..."), ("text", "Upgrade"), ("push button", "Start"), ("push button", "Close"),
             ("text", "Firmware")]
XK_TAB = 0xFF09


def targets(node, relation_type):
    found = []
    for relation in node.getRelationSet():
        if relation.getRelationType() == relation_type:
            found.extend(relation.getTarget(i) for i in range(relation.getNTargets()))
    return found


def describe(nodes):
    return ["%s '%s'" % (n.getRoleName(), n.name) for n in nodes]


def group_of(node):
    """The group panel a node is in (a caption is a child of its group's panel)."""
    while node is not None and not (node.getRoleName() == "panel" and node.name in GROUPS):
        node = node.parent
    return node


def press_key(keysym):
    """A key pressed and released on the test's display, as the keyboard does."""
    x11 = ctypes.CDLL("libX11.so.6")
    xtst = ctypes.CDLL("libXtst.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
    x11.XFlush.argtypes = x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
    display = x11.XOpenDisplay(os.environ["QUVAR_DISPLAY"].encode())
    code = x11.XKeysymToKeycode(display, keysym)
    xtst.XTestFakeKeyEvent(display, code, True, 0)
    xtst.XTestFakeKeyEvent(display, code, False, 0)
    x11.XFlush(display)
    x11.XCloseDisplay(display)


def focused(app):
    node = pyatspi.findDescendant(app, lambda n: n is not None and n.getState().contains(pyatspi.STATE_FOCUSED))
    return (node.getRoleName(), node.name) if node is not None else None


def unique(app, role, name):
    found = pyatspi.findAllDescendants(app, lambda n: n is not None and n.getRoleName() == role and n.name == name)
    check(len(found) == 1, "%d %s objects named '%s'" % (len(found), role, name))
    return found[0] if found else None


# A path longer than the field: the field shows its end, the file's name.
folder = os.path.join(WORKDIR, "names-test-" + "a-folder-with-a-long-name-" * 4)
os.makedirs(folder, exist_ok=True)
image = os.path.join(folder, "firmware-0086.bin")
write_image(image)

# Tab is pressed on the keyboard: on a display of the test's own.
x_server = private_x_display()
tool = start_tool(EMULATOR, TOOL, [image])
try:
    app = find_application(tool)
    check(wait_for(lambda: "Ready for firmware upgrade." in log_text(app), 20), "the device was never ready")

    for role, name, caption in CONTROLS:
        control = unique(app, role, name)
        if control is None:
            continue
        labels = targets(control, pyatspi.RELATION_LABELLED_BY)
        if caption is None:
            check(labels == [], "%s '%s' is labelled by %s" % (role, name, describe(labels)))
            continue
        if not check(describe(labels) == ["label '%s'" % caption],
                     "%s '%s' is labelled by %s, not by '%s'" % (role, name, describe(labels), caption)):
            continue
        label = labels[0]
        check(control in targets(label, pyatspi.RELATION_LABEL_FOR),
              "'%s' does not say it labels %s '%s'" % (caption, role, name))
        check(group_of(label) == group_of(control), "'%s' labels %s '%s' in another group" % (caption, role, name))
        if role == "label":
            # Read in order, a value comes right after its caption.
            check(control.getIndexInParent() == label.getIndexInParent() + 1,
                  "'%s' is not read right after '%s'" % (name, caption))

    # A group's caption labels its own group and controls in it, nothing else.
    for name in GROUPS:
        group = unique(app, "panel", name)
        if group is None:
            continue
        labels = targets(group, pyatspi.RELATION_LABELLED_BY)
        check(describe(labels) == ["label '%s'" % name] and labels[0].parent == group,
              "group '%s' is labelled by %s" % (name, describe(labels)))
    for label in pyatspi.findAllDescendants(app, lambda n: n is not None and n.getRoleName() == "label"):
        for target in targets(label, pyatspi.RELATION_LABEL_FOR):
            check(group_of(target) == group_of(label),
                  "'%s' labels %s '%s' outside its group" % (label.name, target.getRoleName(), target.name))

    # The path field found by its place, whatever its name.
    path_field = pyatspi.findDescendant(find(app, "panel", "Firmware"), lambda n: n is not None and
                                        n.getRoleName() == "text")
    path = path_field.queryText()
    check(path.getText(0, path.characterCount) == image, "the path field does not hold the path")
    check(path.caretOffset == path.characterCount,
          "the path field shows its beginning (caret at %d of %d)" % (path.caretOffset, path.characterCount))

    path_field.queryComponent().grabFocus()
    check(wait_for(lambda: focused(app) == (path_field.getRoleName(), path_field.name), 5),
          "the path field did not take the focus")
    for control in TAB_ORDER:
        press_key(XK_TAB)
        if not check(wait_for(lambda: focused(app) == control, 5),
                     "Tab went to %s, not to %s" % (focused(app), control)):
            break

    # The File menu opens with its mnemonic.
    menu = find(app, "menu", "File").queryAction()
    check("<Alt>f" in menu.getKeyBinding(0), "the File menu has no mnemonic (%r)" % menu.getKeyBinding(0))
finally:
    stop(tool)
    x_server.terminate()
    x_server.wait()

finish("Every control has its name and caption; each caption labels its own group")
