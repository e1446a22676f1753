#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Start and Close activated through the accessibility interface (AT-SPI), as a
screen reader or voice control activates them, behave as a mouse click does.

Runs itself on a session bus of its own; needs a display:
    activation-test.py EMULATOR TOOL WORKDIR
The tool runs under the emulated device. The test reads the window only
through AT-SPI and sends it no input events.
"""
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from window_driver import activate_when_ready, check, find_application, finish, log_text, start_tool, stop, \
    wait_for, write_image  # noqa: E402

EMULATOR, TOOL, WORKDIR = sys.argv[1:4]


image = os.path.join(WORKDIR, "accessibility-0086.bin")
write_image(image)

# Close: the program ends without any further input.
tool = start_tool(EMULATOR, TOOL, [image])
try:
    app = find_application(tool)
    activate_when_ready(app, "Close")
    check(wait_for(lambda: tool.poll() is not None, 10), "Close through AT-SPI did not end the program")
    # A crash ends the emulator's command with a signal: exit status 128 + N.
    check(tool.poll() == 0, "Close ended the program with exit status %s" % tool.poll())
finally:
    stop(tool)

# Start: the activation returns at once, and the window answers while the
# procedure waits for the device to switch modes. The device takes 12 s (at
# the time scale) to come back in DFU mode, long enough for the log to be read
# meanwhile, and 20 s to write each block: an activation that ran the upgrade
# before it returned would take far longer than its limit.
tool = start_tool(EMULATOR, TOOL, [image],
                  emulator_options=("--reenumeration-delay", "12000", "--dnload-time", "20000"))
try:
    app = find_application(tool)
    activate_when_ready(app, "Start")
    seen_pause = False
    deadline = time.monotonic() + 20
    while time.monotonic() < deadline:
        try:
            log = log_text(app)
        except Exception as error:
            check(False, "the log could not be read during the upgrade: %s" % error)
            break
        if log.endswith("Entering upgrade mode..."):
            seen_pause = True
        if "Entering upgrade mode...done." in log:
            break
        time.sleep(0.1)
    check(seen_pause, "the log was never read during the pause after the mode switch")
finally:
    stop(tool)

finish("Start and Close through AT-SPI behave as clicks")
