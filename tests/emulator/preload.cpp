// SPDX-License-Identifier: GPL-3.0-or-later
#include "preload.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <link.h>
#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace emu {

namespace {
// By name: each program's dynamic loader finds the copy for its own
// architecture, also where a cross-built emulator runs a command of the build
// machine's (a shell, env) that runs the program under test.
const char* kPreload = "libumockdev-preload.so.0";
// Loaded before it: each process's hotplug-event socket gets a name of its own
// (event-socket-names.cpp). Found through LD_LIBRARY_PATH in the build tree,
// where a cross build keeps a copy for the build machine's programs too.
const char* kEventSocketNames = "libquvar-event-socket-names.so";

// Puts `dir` first in LD_LIBRARY_PATH.
void prependLibraryPath(const std::string& dir)
{
    const char* libraryPath = std::getenv("LD_LIBRARY_PATH");
    std::string path = dir;
    if (libraryPath != nullptr && *libraryPath != '\0')
        path += std::string(":") + libraryPath;
    setenv("LD_LIBRARY_PATH", path.c_str(), 1);
}

bool preloaded()
{
    const char* current = std::getenv("LD_PRELOAD");
    return current != nullptr && std::strstr(current, "libumockdev-preload") != nullptr;
}

// Whether the dynamic loader did load it: when it can't find the library (none
// installed for this program's architecture) it only warns and goes on.
bool preloadLoaded()
{
    auto isPreload = [](dl_phdr_info* info, size_t, void*) -> int {
        return info->dlpi_name != nullptr && std::strstr(info->dlpi_name, "libumockdev-preload") != nullptr;
    };
    return dl_iterate_phdr(isPreload, nullptr) != 0;
}
}  // namespace

void ensurePreloaded(char** argv)
{
    prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0);
    if (preloaded()) {
        // Without it the emulated devices are invisible and every command
        // sees an empty bus: refuse rather than mislead.
        if (!preloadLoaded()) {
            std::fprintf(stderr, "%s: the umockdev preload library (%s) could not be loaded; "
                                 "install umockdev's library for this program's architecture\n",
                         argv[0], kPreload);
            std::exit(127);
        }
        return;
    }
    const char* current = std::getenv("LD_PRELOAD");
    std::string preload = std::string(kEventSocketNames) + ":" + kPreload;
    if (current != nullptr && *current != '\0')
        preload = std::string(current) + ":" + preload;
    setenv("LD_PRELOAD", preload.c_str(), 1);
#ifdef QUVAR_UMOCKDEV_PRELOAD_DIR
    // A cross-build's copy is not where the loader looks (scripts/build-arm.sh
    // unpacked it); a loader skips a library of another architecture there.
    prependLibraryPath(QUVAR_UMOCKDEV_PRELOAD_DIR);
#endif
    prependLibraryPath(QUVAR_EVENT_SOCKET_NAMES_DIRS);
    // AddressSanitizer wants to be first in the preload list; umockdev's
    // interposers do not get in its way.
    const char* asan = std::getenv("ASAN_OPTIONS");
    std::string options = "verify_asan_link_order=0";
    if (asan != nullptr && *asan != '\0')
        options = std::string(asan) + ":" + options;
    setenv("ASAN_OPTIONS", options.c_str(), 1);
    execv("/proc/self/exe", argv);
    std::fprintf(stderr, "cannot re-execute %s under the umockdev preload: %s\n", argv[0], std::strerror(errno));
    std::exit(127);
}

void dropFileAccessOverride()
{
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    if (syscall(SYS_capget, &header, data) != 0)
        return;
    for (int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH}) {
        data[cap / 32].effective &= ~(1u << (cap % 32));
    }
    syscall(SYS_capset, &header, data);
}

}  // namespace emu
