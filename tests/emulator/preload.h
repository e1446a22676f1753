// SPDX-License-Identifier: GPL-3.0-or-later
// The umockdev preload library must be loaded into every process that uses an
// emulated device: the process that owns the testbed and the program under test.
#pragma once

namespace emu {

// Re-executes the running program under the umockdev preload unless it is
// already loaded; returns only in a process that has it, and ends the process
// with exit status 127 when the dynamic loader could not load it. Also gives the
// process a timer slack of 1 ns (inherited by children), which makes the
// emulated bus markedly faster.
void ensurePreloaded(char** argv);

// Drops CAP_DAC_OVERRIDE and CAP_DAC_READ_SEARCH from the calling thread, so
// that a file mode of 000 refuses open() even for root, as for a user.
void dropFileAccessOverride();

}  // namespace emu
