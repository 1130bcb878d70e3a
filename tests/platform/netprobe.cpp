// Reaches for an address the way a program would, for the network guard's test:
//   netprobe connect|sendto|sendmsg <IPv4 or IPv6 address> <port>
// Prints "done" and exits 0 when the call succeeded, "failed <error>" and exits 1 when it failed.

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

// Parses the address into one zeroed sockaddr_storage, opens a socket of the family that matched
// and makes a single network call on it. The outcome of that call goes to stdout with exit code 0
// or 1. Wrong usage or an unreadable address goes to stderr with exit code 2, so a caller can tell
// a bad invocation from a failed call.
int main(int argc, char **argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: netprobe connect|sendto|sendmsg <address> <port>\n");
        return 2;
    }
    const char *call = argv[1];
    sockaddr_storage storage{};
    socklen_t length = 0;
    const auto port = htons(uint16_t(std::atoi(argv[3])));
    auto *in = reinterpret_cast<sockaddr_in *>(&storage);
    auto *in6 = reinterpret_cast<sockaddr_in6 *>(&storage);
    if (inet_pton(AF_INET, argv[2], &in->sin_addr) == 1) {
        in->sin_family = AF_INET;
        in->sin_port = port;
        length = sizeof(sockaddr_in);
    } else if (inet_pton(AF_INET6, argv[2], &in6->sin6_addr) == 1) {
        in6->sin6_family = AF_INET6;
        in6->sin6_port = port;
        length = sizeof(sockaddr_in6);
    } else {
        std::fprintf(stderr, "netprobe: not an address: %s\n", argv[2]);
        return 2;
    }
    const auto *address = reinterpret_cast<const sockaddr *>(&storage);
    const bool stream = std::strcmp(call, "connect") == 0;
    const int fd = ::socket(storage.ss_family, stream ? SOCK_STREAM : SOCK_DGRAM, 0);
    if (fd < 0) {
        std::printf("failed socket %s\n", std::strerror(errno));
        return 1;
    }
    char byte = 'x';
    long result = -1;
    if (stream) {
        result = ::connect(fd, address, length);
    } else if (std::strcmp(call, "sendto") == 0) {
        // A datagram needs no connection: success means the kernel took the byte, not that anyone
        // received it.
        result = ::sendto(fd, &byte, 1, 0, address, length);
    } else {
        iovec part{&byte, 1};
        msghdr message{};
        message.msg_name = &storage;
        message.msg_namelen = length;
        message.msg_iov = &part;
        message.msg_iovlen = 1;
        result = ::sendmsg(fd, &message, 0);
    }
    // connect returns 0 and the sends return 1, the bytes sent, so only a negative result is a
    // failure.
    if (result < 0) {
        std::printf("failed %s\n", std::strerror(errno));
        return 1;
    }
    std::printf("done\n");
    ::close(fd);
    return 0;
}
