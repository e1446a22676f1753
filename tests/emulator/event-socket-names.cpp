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
// the bind, and its name is removed when the process closes it.
//
// Kept free of the C++ library and of sanitizers: it is loaded into any
// program, also into a shell the emulator runs.

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <dlfcn.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

using BindFunction = int (*)(int, const sockaddr*, socklen_t);
using CloseFunction = int (*)(int);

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

CloseFunction nextClose()
{
    static CloseFunction function = reinterpret_cast<CloseFunction>(dlsym(RTLD_NEXT, "close"));
    return function;
}

// The sockets this process bound: a process has one or two monitors.
struct Bound {
    int fd = -1;
    pid_t owner = 0;
    char path[sizeof(sockaddr_un::sun_path)] = {};
};
Bound bound[16];
pthread_mutex_t boundLock = PTHREAD_MUTEX_INITIALIZER;

void remember(int fd, const char* path)
{
    pthread_mutex_lock(&boundLock);
    for (Bound& entry : bound) {
        if (entry.fd < 0 || entry.fd == fd) {
            entry.fd = fd;
            entry.owner = getpid();
            std::snprintf(entry.path, sizeof entry.path, "%s", path);
            break;
        }
    }
    pthread_mutex_unlock(&boundLock);
}

// Forgets the socket; removes its name if this process bound it (a child
// after fork closing its copy leaves the parent's socket alone).
void forget(int fd)
{
    pthread_mutex_lock(&boundLock);
    for (Bound& entry : bound) {
        if (entry.fd == fd) {
            if (entry.owner == getpid())
                unlink(entry.path);
            entry.fd = -1;
        }
    }
    pthread_mutex_unlock(&boundLock);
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
    sockaddr_un name{};
    name.sun_family = AF_UNIX;
    const int n = std::snprintf(name.sun_path, sizeof name.sun_path, "%s/event%d.%d", dir,
                                static_cast<int>(getpid()), fd);
    if (n < 0 || static_cast<size_t>(n) >= sizeof name.sun_path) {
        errno = ENAMETOOLONG;
        return -1;
    }
    // Left behind by an earlier process of the same number.
    unlink(name.sun_path);
    const int result = realBind(fd, reinterpret_cast<const sockaddr*>(&name), sizeof name);
    if (result == 0)
        remember(fd, name.sun_path);
    return result;
}

extern "C" __attribute__((visibility("default"))) int close(int fd)
{
    forget(fd);
    return nextClose()(fd);
}
