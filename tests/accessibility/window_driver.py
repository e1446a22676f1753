# SPDX-License-Identifier: GPL-3.0-or-later
"""Drives the tool's window through the accessibility interface (AT-SPI), as a
screen reader or voice control does: starts it under the emulated device, finds
it on the session bus, reads and activates its controls. Shared by the tests
in this folder; each runs on a private session bus (in_private_session)."""
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time


def in_private_session():
    """Runs the calling test again on a session bus and in a runtime folder of
    its own, and ends with its exit status; returns in that run. The
    accessibility bus that the session starts keeps its socket in the runtime
    folder, and the session does not see the display (x_environment() has
    it): on an X display the accessibility bus and its registry would take
    the bus named on the display, which tests side by side overwrite."""
    if os.environ.get("QUVAR_PRIVATE_SESSION") == "1":
        return
    runtime_dir = tempfile.mkdtemp(prefix="quvar-session-")
    # The history of upgrades of the window's upgrades goes there too, not
    # into the user's own.
    env = dict(os.environ, XDG_RUNTIME_DIR=runtime_dir, QUVAR_PRIVATE_SESSION="1",
               QUVAR_DISPLAY=os.environ.get("DISPLAY", ""), XDG_STATE_HOME=os.path.join(runtime_dir, "state"))
    env.pop("DISPLAY", None)
    try:
        status = subprocess.call(["dbus-run-session", "--", sys.executable, *sys.argv], env=env)
    finally:
        shutil.rmtree(runtime_dir, ignore_errors=True)
    sys.exit(status)


in_private_session()

import pyatspi  # noqa: E402
from gi.repository import Gio, GLib  # noqa: E402

failures = []


def check(condition, message):
    if not condition:
        failures.append(message)
        print("FAILED: " + message, flush=True)
    return condition


def finish(success_message):
    if failures:
        print("%d check(s) failed" % len(failures))
        sys.exit(1)
    print(success_message)


def write_image(path, size=1000):
    """A firmware image for product 0x0086 (its last 8 bytes name the product)."""
    image = bytearray((i * 7 + 3) & 0xFF for i in range(size))
    image[-8] = 0x00
    image[-7] = 0x86
    with open(path, "wb") as f:
        f.write(image)


def x_environment():
    """The environment with the test's X display."""
    return dict(os.environ, DISPLAY=os.environ["QUVAR_DISPLAY"])


def private_x_display():
    """Starts an X server (Xvfb) for this test alone and makes it the test's
    display; returns the server's process. A test that types on the keyboard
    needs one: on the display the tests share, the keys go to whichever
    window is under the pointer, another test's window as well."""
    read_end, write_end = os.pipe()
    server = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1280x1024x24", "-nolisten",
                               "tcp", "-noreset"], pass_fds=(write_end,), stderr=subprocess.DEVNULL)
    os.close(write_end)
    with os.fdopen(read_end) as answer:
        number = answer.readline().strip()
    if not number:
        server.kill()
        server.wait()
        raise RuntimeError("Xvfb did not start")
    os.environ["QUVAR_DISPLAY"] = ":" + number
    return server


def accessibility_bus():
    """The address of this session's accessibility bus; a program on X11 would
    otherwise take the one named on the display."""
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    reply = bus.call_sync("org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress", None,
                          GLib.VariantType("(s)"), Gio.DBusCallFlags.NONE, -1, None)
    return reply.unpack()[0]


def start_tool(emulator, tool, arguments, emulator_options=(), env=None, stderr=None):
    env = dict(x_environment() if env is None else env, AT_SPI_BUS_ADDRESS=accessibility_bus())
    return subprocess.Popen([emulator, "--reenumeration-delay", "300", *emulator_options, "--", tool, *arguments],
                            start_new_session=True, env=env, stderr=stderr)


def stop(process):
    if process.poll() is None:
        os.killpg(process.pid, signal.SIGTERM)
        try:
            process.wait(10)
        except subprocess.TimeoutExpired:
            os.killpg(process.pid, signal.SIGKILL)
            process.wait()


def descendants(pid):
    """The process ids below pid."""
    found, todo = set(), [pid]
    while todo:
        parent = todo.pop()
        try:
            with open("/proc/%d/task/%d/children" % (parent, parent)) as f:
                children = [int(c) for c in f.read().split()]
        except OSError:
            children = []
        found.update(children)
        todo.extend(children)
    return found


def find_application(process, timeout=60):
    # Other programs on the same display may find this bus too (its address
    # is on the root window): only the tool the emulator started counts.
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if process.poll() is not None:
            break
        tools = descendants(process.pid)
        for app in pyatspi.Registry.getDesktop(0):
            try:
                if app is not None and app.get_process_id() in tools:
                    return app
            except Exception:  # an application that went away meanwhile
                pass
        time.sleep(0.2)
    raise RuntimeError("the tool never showed up on the accessibility bus")


def find(root, role, name):
    found = pyatspi.findDescendant(root, lambda n: n is not None and n.getRoleName() == role and n.name == name)
    if found is None:
        raise RuntimeError("no %s '%s'" % (role, name))
    return found


def log_text(app):
    """The whole upgrade log: the multi-line text in the Upgrade group."""
    group = find(app, "panel", "Upgrade")
    text = pyatspi.findDescendant(group, lambda n: n is not None and n.getRoleName() == "text")
    t = text.queryText()
    return t.getText(0, t.characterCount)


def wait_for(predicate, timeout):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if predicate():
            return True
        time.sleep(0.05)
    return predicate()


def activate(node):
    """The AT-SPI "click"; returns how long the request took, or None when it failed."""
    before = time.monotonic()
    try:
        node.queryAction().doAction(0)
    except Exception as error:  # a request the program does not answer in time
        print("activation failed: %s" % error, flush=True)
        return None
    return time.monotonic() - before


def activate_when_ready(app, button):
    """Waits until the window offers the upgrade, then activates the button;
    checks that the activation was answered at once."""
    check(wait_for(lambda: "Ready for firmware upgrade." in log_text(app), 20), "the device was never ready")
    took = activate(find(app, "push button", button))
    check(took is not None and took < 5, "the %s activation was not answered at once (%s)" % (button, took))
