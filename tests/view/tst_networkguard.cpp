// The network guard linked into every view test refuses, before the call, any connection or datagram to an
// address outside loopback, and lets loopback and local sockets through.
#include "tests/support/networkguard.h"

#include <QTcpSocket>
#include <QtTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

// Sends connect, sendto and sendmsg on datagram sockets to IPv4, IPv6 and IPv4-mapped addresses,
// then a stream connect to a local socket path and one made by QTcpSocket. The outcome is read
// from two places: the errno of the call and the growth of the guard's violation count. That count
// is shared by the process, so a test compares it with a value taken just before its own call.
// Aborting on a violation is switched off for the run, because the refused rows cause violations
// on purpose, and switched on again at the end.
class TestNetworkGuard : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { NetworkGuard::setAbortOnViolation(false); }
    void cleanupTestCase() { NetworkGuard::setAbortOnViolation(true); }
    void addresses_data();
    void addresses();
    void localSocket();
    void callsFromQt();
};

namespace {

enum Call { Connect, SendTo, SendMsg };

sockaddr_storage address(int family, const char *text, socklen_t *length)
{
    // Zeroed, so fields not set below, such as the IPv6 scope and flow label, are 0.
    sockaddr_storage storage{};
    if (family == AF_INET) {
        auto *in = reinterpret_cast<sockaddr_in *>(&storage);
        in->sin_family = AF_INET;
        in->sin_port = htons(9);
        inet_pton(AF_INET, text, &in->sin_addr);
        *length = sizeof(sockaddr_in);
    } else {
        auto *in6 = reinterpret_cast<sockaddr_in6 *>(&storage);
        in6->sin6_family = AF_INET6;
        in6->sin6_port = htons(9);
        inet_pton(AF_INET6, text, &in6->sin6_addr);
        *length = sizeof(sockaddr_in6);
    }
    return storage;
}

} // namespace

void TestNetworkGuard::addresses_data()
{
    QTest::addColumn<int>("family");
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("call");
    QTest::addColumn<bool>("refused");
    const QList<QPair<const char *, int>> calls = {
        {"connect", Connect}, {"sendto", SendTo}, {"sendmsg", SendMsg}};
    for (const auto &call : calls) {
        QTest::addRow("%s 192.0.2.1", call.first)
            << AF_INET << QByteArray("192.0.2.1") << call.second << true;
        QTest::addRow("%s 127.0.0.1", call.first)
            << AF_INET << QByteArray("127.0.0.1") << call.second << false;
        QTest::addRow("%s 127.8.9.10", call.first)
            << AF_INET << QByteArray("127.8.9.10") << call.second << false;
        QTest::addRow("%s ::1", call.first) << AF_INET6 << QByteArray("::1") << call.second << false;
        QTest::addRow("%s 2001:db8::1", call.first)
            << AF_INET6 << QByteArray("2001:db8::1") << call.second << true;
        QTest::addRow("%s ::ffff:127.0.0.1", call.first)
            << AF_INET6 << QByteArray("::ffff:127.0.0.1") << call.second << false;
        QTest::addRow("%s ::ffff:192.0.2.1", call.first)
            << AF_INET6 << QByteArray("::ffff:192.0.2.1") << call.second << true;
    }
}

void TestNetworkGuard::addresses()
{
    QFETCH(int, family);
    QFETCH(QByteArray, text);
    QFETCH(int, call);
    QFETCH(bool, refused);
    // On a datagram socket connect only records the peer, so no row waits for an answer.
    const int fd = ::socket(family, SOCK_DGRAM, 0);
    QVERIFY(fd >= 0);
    socklen_t length = 0;
    sockaddr_storage target = address(family, text.constData(), &length);
    const int before = NetworkGuard::violations();
    char byte = 0;
    // A successful call leaves errno alone, so an old value would otherwise be read as this
    // call's.
    errno = 0;
    long result = -1;
    switch (call) {
    case Connect:
        result = ::connect(fd, reinterpret_cast<sockaddr *>(&target), length);
        break;
    case SendTo:
        result = ::sendto(fd, &byte, 1, 0, reinterpret_cast<sockaddr *>(&target), length);
        break;
    default: {
        iovec vector{&byte, 1};
        msghdr message{};
        message.msg_name = &target;
        message.msg_namelen = length;
        message.msg_iov = &vector;
        message.msg_iovlen = 1;
        result = ::sendmsg(fd, &message, 0);
        break;
    }
    }
    // Saved before close, which can overwrite errno.
    const int error = errno;
    ::close(fd);
    // A refused call counts exactly once and a permitted one not at all.
    QCOMPARE(NetworkGuard::violations() - before, refused ? 1 : 0);
    if (refused) {
        QCOMPARE(result, -1L);
        QCOMPARE(error, ENETUNREACH);
    } else {
        // Loopback goes through (a datagram to the discard port may still find nobody listening).
        QVERIFY2(result >= 0 || error != ENETUNREACH, strerror(error));
    }
}

void TestNetworkGuard::localSocket()
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    QVERIFY(fd >= 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Nothing exists at this path, so ENOENT shows that the call reached the kernel. Copying one
    // byte less than the array holds keeps the terminating zero.
    std::strncpy(address.sun_path, "/nonexistent/socket", sizeof(address.sun_path) - 1);
    const int before = NetworkGuard::violations();
    const int result = ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address));
    const int error = errno;
    ::close(fd);
    QCOMPARE(result, -1);
    QCOMPARE(error, ENOENT);
    QCOMPARE(NetworkGuard::violations(), before);
}

void TestNetworkGuard::callsFromQt()
{
    // The libraries' own calls meet the guard too.
    const int before = NetworkGuard::violations();
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("192.0.2.1"), 80);
    // connectToHost returns before the connection is attempted, so the event loop has to run until
    // the count grows. The number of attempts Qt makes is left open.
    QTRY_VERIFY(NetworkGuard::violations() > before);
    socket.abort();
}

QTEST_GUILESS_MAIN(TestNetworkGuard)
#include "tst_networkguard.moc"
