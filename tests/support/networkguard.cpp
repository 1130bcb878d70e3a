/*
 * Defines connect, sendto and sendmsg with C linkage, so calls that the dynamic linker resolves to
 * these names arrive here before the C library. Each wrapper passes the target address to
 * allowed() and, if it may go on, forwards the unchanged arguments to the next definition found by
 * real(). The violation count and the abort switch are atomic, because any thread may make such
 * calls.
 */
#include "tests/support/networkguard.h"

#include <arpa/inet.h>
#include <dlfcn.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

std::atomic<int> g_violations{0};
std::atomic<bool> g_abort{true};

bool isLoopback(const sockaddr *address, socklen_t length)
{
    // A call without an address names no outside target; the real function deals with it.
    if (!address) {
        return true;
    }
    switch (address->sa_family) {
    case AF_INET: {
        // An address shorter than its family's structure counts as outside loopback and is
        // refused.
        if (length < socklen_t(sizeof(sockaddr_in))) {
            return false;
        }
        const auto *in = reinterpret_cast<const sockaddr_in *>(address);
        return (ntohl(in->sin_addr.s_addr) >> 24) == 127;
    }
    case AF_INET6: {
        if (length < socklen_t(sizeof(sockaddr_in6))) {
            return false;
        }
        const auto *in6 = reinterpret_cast<const sockaddr_in6 *>(address);
        if (IN6_IS_ADDR_LOOPBACK(&in6->sin6_addr)) {
            return true;
        }
        if (IN6_IS_ADDR_V4MAPPED(&in6->sin6_addr)) {
            return in6->sin6_addr.s6_addr[12] == 127;
        }
        return false;
    }
    default:
        // Unix sockets, netlink and the like never leave the machine; AF_UNSPEC dissolves an association.
        return true;
    }
}

bool allowed(const char *call, const sockaddr *address, socklen_t length)
{
    if (isLoopback(address, length)) {
        return true;
    }
    ++g_violations;
    char text[INET6_ADDRSTRLEN] = "?";
    if (address->sa_family == AF_INET) {
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in *>(address)->sin_addr, text, sizeof(text));
    } else if (address->sa_family == AF_INET6) {
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6 *>(address)->sin6_addr, text, sizeof(text));
    }
    std::fprintf(stderr, "FAIL! network guard: %s to %s refused: tests never leave this machine\n", call,
                 text);
    // Flushed here because abort() does not promise to write out buffered streams.
    std::fflush(stderr);
    if (g_abort.load()) {
        std::abort();
    }
    // With aborting turned off, the caller sees the error of a host that has no route to the
    // network.
    errno = ENETUNREACH;
    return false;
}

// RTLD_NEXT skips this object's own definition; calling the function by name would come back to
// the wrapper. The cast is unchecked, so the type given must match the real signature.
template <typename Function>
Function real(const char *name)
{
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

} // namespace

int NetworkGuard::violations()
{
    return g_violations.load();
}

void NetworkGuard::setAbortOnViolation(bool abort)
{
    g_abort.store(abort);
}

extern "C" {

int connect(int fd, const sockaddr *address, socklen_t length)
{
    static const auto next = real<int (*)(int, const sockaddr *, socklen_t)>("connect");
    if (!allowed("connect", address, length)) {
        return -1;
    }
    return next(fd, address, length);
}

ssize_t sendto(int fd, const void *buffer, size_t size, int flags, const sockaddr *address, socklen_t length)
{
    static const auto next =
        real<ssize_t (*)(int, const void *, size_t, int, const sockaddr *, socklen_t)>("sendto");
    // Without an address the data goes to the peer the socket is already connected to, and that
    // address was checked in connect().
    if (address && !allowed("sendto", address, length)) {
        return -1;
    }
    return next(fd, buffer, size, flags, address, length);
}

ssize_t sendmsg(int fd, const msghdr *message, int flags)
{
    static const auto next = real<ssize_t (*)(int, const msghdr *, int)>("sendmsg");
    if (message && message->msg_name &&
        !allowed("sendmsg", static_cast<const sockaddr *>(message->msg_name), message->msg_namelen)) {
        return -1;
    }
    return next(fd, message, flags);
}

} // extern "C"
