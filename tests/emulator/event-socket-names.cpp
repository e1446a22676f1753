// SPDX-License-Identifier: GPL-3.0-or-later
// Preloaded before umockdev's preload library into every process on a
// testbed: gives each process's hotplug-event socket a name of its own.
//
// umockdev turns a process's netlink uevent socket into an AF_UNIX socket and
// binds it as $UMOCKDEV_DIR/event<fd>; the testbed sends each uevent to every
// socket matching event[0-9]*. Two processes whose sockets have the same fd
// number bind the same name, the second unlinking the first's, and only one of
// them hears the devices come and go. Here such a socket is bound as
// event<pid>.<fd> (still matched by the testbed's pattern) before umockdev sees
// the bind.
//
// Kept free of the C++ library and of sanitizers: it is loaded into any
// program, also into a shell the emulator runs.

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <dlfcn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

using BindFunction = int (*)(int, const sockaddr*, socklen_t);

// libc's own bind, below umockdev's: its bind would rename the socket again.
BindFunction libcBind()
{
    static BindFunction function = nullptr;
    if (function == nullptr) {
        void* libc = dlopen("libc.so.6", RTLD_LAZY | RTLD_NOLOAD);
        if (libc != nullptr)
            function = reinterpret_cast<BindFunction>(dlsym(libc, "bind"));
    }
    return function;
}

BindFunction nextBind()
{
    static BindFunction function = reinterpret_cast<BindFunction>(dlsym(RTLD_NEXT, "bind"));
    return function;
}

// A netlink bind on a socket that umockdev made an AF_UNIX one.
bool isEmulatedUeventSocket(int fd, const sockaddr* address)
{
    if (address == nullptr || address->sa_family != AF_NETLINK)
        return false;
    int domain = 0;
    socklen_t length = sizeof domain;
    return getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &domain, &length) == 0 && domain == AF_UNIX;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int bind(int fd, const sockaddr* address, socklen_t length)
{
    const char* dir = std::getenv("UMOCKDEV_DIR");
    BindFunction realBind = libcBind();
    if (dir == nullptr || realBind == nullptr || !isEmulatedUeventSocket(fd, address))
        return nextBind()(fd, address, length);
    // Never unlinked here: between its search and its connect, the testbed
    // takes a vanished name for a fault and aborts. A name in use (left by an
    // earlier process of the same number) gets a suffix instead; the testbed
    // removes the names of closed sockets itself.
    for (int attempt = 0; attempt < 100; ++attempt) {
        sockaddr_un name{};
        name.sun_family = AF_UNIX;
        const int pid = static_cast<int>(getpid());
        const int n = attempt == 0
                          ? std::snprintf(name.sun_path, sizeof name.sun_path, "%s/event%d.%d", dir, pid, fd)
                          : std::snprintf(name.sun_path, sizeof name.sun_path, "%s/event%d.%d.%d", dir, pid, fd, attempt);
        if (n < 0 || static_cast<size_t>(n) >= sizeof name.sun_path) {
            errno = ENAMETOOLONG;
            return -1;
        }
        const int result = realBind(fd, reinterpret_cast<const sockaddr*>(&name), sizeof name);
        if (result == 0 || errno != EADDRINUSE)
            return result;
    }
    return -1;
}
