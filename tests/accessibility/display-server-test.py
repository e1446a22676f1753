#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""The window on each kind of display server the desktops use: walks it as a
user does, through the accessibility interface (AT-SPI), with the emulated
device plugged in.

    display-server-test.py MODE EMULATOR TOOL WORKDIR

MODE is one of
  x11               the X server of DISPLAY (Xvfb in the tests)
  wayland           a native Wayland client (GDK_BACKEND=wayland, no X for
                    it) of weston, which runs as a window of DISPLAY's X
                    server with a seat: a pointer and a keyboard
  wayland-no-seat   weston's headless backend, which offers no input seat, as
                    a kiosk compositor without input devices

The test runs itself on a session bus of its own. The walk: the window appears
with its title and the desktop's name of the program (X11 WM_CLASS, Wayland
app_id), the File menu and the About box open and close, the About box shows
the program's icon, a whole upgrade through Start raises the gauge to its
maximum and ends in the "Download complete" box, Quit during the download is
refused with a box, Close ends the program with exit status 0, and the device
received the image. The program's output may hold no toolkit critical message
about the input seat where there is one, and no crash where there is none.
Window positions are not compared: a Wayland compositor places the windows.
"""
import filecmp
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from window_driver import activate, activate_when_ready, check, find, find_application, finish, \
    start_tool, stop, wait_for, write_image, x_environment  # noqa: E402

import pyatspi  # noqa: E402

MODE, EMULATOR, TOOL, WORKDIR = sys.argv[1:5]
APP_ID = "com.quvar.DfuTool"
TITLE = "QUVAR USB Audio Firmware Upgrade"
WAYLAND_SOCKET = "wayland-quvar"
# Large enough that the download lasts a few seconds on the emulated bus.
IMAGE_SIZE = 256 * 1024


def start_weston(runtime_dir, backend):
    """weston on a socket of its own in runtime_dir; returns its process."""
    command = ["weston", "--no-config", "--backend=%s-backend.so" % backend, "--socket=" + WAYLAND_SOCKET,
               "--idle-time=0", "--debug", "--width=1024", "--height=768"]
    if backend == "x11":
        command.append("--use-pixman")
    env = dict(x_environment(), XDG_RUNTIME_DIR=runtime_dir)
    log = open(os.path.join(WORKDIR, "weston-%s.log" % MODE), "w")
    weston = subprocess.Popen(command, env=env, stdout=log, stderr=subprocess.STDOUT, start_new_session=True)
    socket = os.path.join(runtime_dir, WAYLAND_SOCKET)
    if not wait_for(lambda: os.path.exists(socket) or weston.poll() is not None, 30) or weston.poll() is not None:
        raise RuntimeError("weston did not start; see %s" % log.name)
    return weston


def tool_environment(runtime_dir):
    env = x_environment()
    if MODE == "x11":
        env["GDK_BACKEND"] = "x11"
        return env
    # A native Wayland client: no X server to fall back to.
    env.pop("DISPLAY", None)
    env.update(GDK_BACKEND="wayland", WAYLAND_DISPLAY=WAYLAND_SOCKET, XDG_RUNTIME_DIR=runtime_dir)
    return env


def scene_graph(runtime_dir):
    """weston's description of its views: each window's title and app_id."""
    env = dict(os.environ, XDG_RUNTIME_DIR=runtime_dir, WAYLAND_DISPLAY=WAYLAND_SOCKET)
    try:
        return subprocess.run(["weston-debug", "scene-graph"], env=env, capture_output=True, text=True,
                              timeout=10).stdout
    except subprocess.TimeoutExpired:
        return ""


def window_titles(runtime_dir):
    """The titles of the windows the display server shows: X11's window
    names, or weston's views."""
    if MODE == "x11":
        return subprocess.run(["xwininfo", "-root", "-tree"], capture_output=True, text=True,
                              env=x_environment()).stdout
    return scene_graph(runtime_dir)


def check_title(runtime_dir, title):
    check(wait_for(lambda: '"%s"' % title in window_titles(runtime_dir) or
                   "window '%s'" % title in window_titles(runtime_dir), 10),
          "no window titled '%s' on the display:\n%s" % (title, window_titles(runtime_dir)))


def check_desktop_name(runtime_dir):
    """The desktop matches the window to its launcher, com.quvar.DfuTool.desktop, by this name."""
    if MODE == "x11":
        out = subprocess.run(["xprop", "-name", TITLE, "WM_CLASS"], capture_output=True, text=True,
                             env=x_environment()).stdout
        check(out.strip() == 'WM_CLASS(STRING) = "%s", "%s"' % (APP_ID, APP_ID),
              "the window's WM_CLASS is not %s: %s" % (APP_ID, out.strip()))
        return
    graph = scene_graph(runtime_dir)
    views = [line for line in graph.splitlines() if TITLE in line]
    check(len(views) == 1, "weston shows no single view titled '%s':\n%s" % (TITLE, graph))
    check(any("window '%s' of %s," % (TITLE, APP_ID) in line for line in views),
          "the window's app_id is not %s: %s" % (APP_ID, views))


def top_level(app, role, name, timeout=10):
    """A window of the program, once it is showing."""
    found = []

    def showing():
        for window in app:
            try:
                if window is not None and window.getRoleName() == role and window.name == name and \
                        window.getState().contains(pyatspi.STATE_SHOWING):
                    found[:] = [window]
                    return True
            except Exception:  # a window that went away meanwhile
                pass
        return False

    return found[0] if wait_for(showing, timeout) else None


def gone(app, role, name):
    return wait_for(lambda: not any(w is not None and w.getRoleName() == role and w.name == name for w in app), 10)


def box_text(box):
    texts = []
    for node in pyatspi.findAllDescendants(box, lambda n: n is not None and n.getRoleName() == "label"):
        texts.append(node.name)
    return "\n".join(texts)


def message_box(app, text, timeout=10):
    """The message box showing text; AT-SPI names a box by its kind, not by its title."""
    def boxes():
        found = []
        for window in app:
            try:
                if window is not None and window.getRoleName() == "alert" and text in box_text(window):
                    found.append(window)
            except Exception:  # a box that went away meanwhile
                pass
        return found

    return boxes()[0] if wait_for(lambda: boxes(), timeout) else None


def box_gone(app, text):
    return wait_for(lambda: message_box(app, text, timeout=0) is None, 10)


def press(box, button):
    """Presses a button of a box: GTK names them with their mnemonic."""
    name = box.name
    node = pyatspi.findDescendant(box, lambda n: n is not None and n.getRoleName() == "push button" and
                                  n.name.replace("_", "") == button)
    check(node is not None and activate(node) is not None, "could not press %s in '%s'" % (button, name))


def walk_menu_and_about(app):
    menu = find(app, "menu", "File")
    quit_item = find(menu, "menu item", "Quit")
    # A menu pops up only where there is an input seat; its items are reached
    # without it.
    if MODE != "wayland-no-seat":
        activate(menu)
        check(wait_for(lambda: quit_item.getState().contains(pyatspi.STATE_SHOWING), 5),
              "the File menu did not open")
    # Choosing an item closes the menu.
    activate(find(menu, "menu item", "About QUVAR DFU-Tool"))
    check(wait_for(lambda: not quit_item.getState().contains(pyatspi.STATE_SHOWING), 5),
          "the File menu did not close")
    about = top_level(app, "dialog", "About QUVAR DFU-Tool")
    if not check(about is not None, "the About box did not open"):
        return
    logo = pyatspi.findDescendant(about, lambda n: n is not None and n.getRoleName() in ("icon", "image"))
    size = logo.queryImage().getImageSize() if logo is not None else None
    # GTK's "image-missing" placeholder, shown without an icon, is smaller.
    check(size is not None and tuple(size) == (128, 128), "the About box shows no program icon (logo %s)" % (size,))
    press(about, "Close")
    check(gone(app, "dialog", "About QUVAR DFU-Tool"), "the About box did not close")


def gauge(app):
    bar = pyatspi.findDescendant(app, lambda n: n is not None and n.getRoleName() == "progress bar")
    return bar.queryValue()


def walk_upgrade(app, tool, image, received, runtime_dir):
    activate_when_ready(app, "Start")
    value = gauge(app)
    check(wait_for(lambda: value.currentValue > 0, 30), "the download did not start")

    # Quit during the download: refused, with a box.
    activate(find(find(app, "menu", "File"), "menu item", "Quit"))
    refused = "The upgrade process is still running."
    refusal = message_box(app, refused)
    if check(refusal is not None, "no box refused Quit during the download"):
        check_title(runtime_dir, "Quit")
        check(value.currentValue < value.maximumValue, "the download had ended before the Quit box showed")
        press(refusal, "OK")
        check(box_gone(app, refused), "the Quit box did not close")
    check(tool.poll() is None, "the program ended on Quit during the download")

    completed = "Firmware download is done."
    done = message_box(app, completed, timeout=120)
    if check(done is not None, "the upgrade did not end in the 'Download complete' box"):
        check_title(runtime_dir, "Download complete")
        check(value.currentValue == value.maximumValue,
              "the gauge is at %s of %s at the end" % (value.currentValue, value.maximumValue))
        press(done, "OK")
        check(box_gone(app, completed), "the 'Download complete' box did not close")

    activate(find(app, "push button", "Close"))
    check(wait_for(lambda: tool.poll() is not None, 15), "Close did not end the program")
    check(tool.poll() == 0, "the program ended with exit status %s" % tool.poll())
    check(os.path.exists(received) and filecmp.cmp(image, received, shallow=False),
          "the device did not receive the image")


def check_messages(stderr_path):
    """Shows the program's messages; where there is a seat, GTK may report no trouble with it."""
    with open(stderr_path, errors="replace") as f:
        output = f.read()
    sys.stdout.write(output)
    if MODE == "wayland-no-seat":
        return
    critical = [line for line in output.splitlines() if "CRITICAL" in line and "seat" in line.lower()]
    check(not critical, "toolkit critical messages about the seat: %s" % critical)


# The session's own runtime folder (in_private_session), for weston's socket too.
runtime_dir = os.environ["XDG_RUNTIME_DIR"]
weston = None
image = os.path.join(WORKDIR, "display-server-%s-0086.bin" % MODE)
received = os.path.join(WORKDIR, "display-server-received-%s.bin" % MODE)
stderr_path = os.path.join(WORKDIR, "display-server-%s.log" % MODE)
write_image(image, IMAGE_SIZE)
if os.path.exists(received):
    os.remove(received)
try:
    if MODE != "x11":
        weston = start_weston(runtime_dir, "headless" if MODE == "wayland-no-seat" else "x11")
    with open(stderr_path, "w") as stderr:
        tool = start_tool(EMULATOR, TOOL, [image], emulator_options=("--image-out", received),
                          env=tool_environment(runtime_dir), stderr=stderr)
    try:
        app = find_application(tool)
        frame = top_level(app, "frame", TITLE)
        check(frame is not None, "no window titled '%s'" % TITLE)
        check_title(runtime_dir, TITLE)
        check_desktop_name(runtime_dir)
        walk_menu_and_about(app)
        walk_upgrade(app, tool, image, received, runtime_dir)
    finally:
        stop(tool)
        check_messages(stderr_path)
    # A crash ends the emulator's command with a signal: exit status 128 + N.
    check(tool.returncode == 0, "the program ended with exit status %s" % tool.returncode)
finally:
    if weston is not None:
        stop(weston)

finish("the window walked through on %s" % MODE)
