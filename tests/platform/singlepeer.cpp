// The peer of the single-instance tests: a small program built on SingleApplication, and raw clients that
// misbehave on the instance's socket.
//
//   singlepeer [--timeout ms] [--connect-after ms] [--minimized] [--fill n] [--child] [message]
//       Primary: prints "primary", then "message <hex of the UTF-8> raised <0|1>" for every message (raised:
//       the window was no longer minimized when the message arrived); "quit" ends it. --child first starts
//       a program that outlives it (sleep 30), as a key agent started by a tool would.
//       Second start: sends the message ("raise" when none is given; --fill n sends n times "x"), prints
//       "sent <0|1>" and exits with -1.
//   singlepeer raw <socket> silent|partial|oversize|invalid|send [message]
//       Connects to the socket without the class: silent sends nothing, partial half of a message, oversize
//       announces and sends 2 MiB, invalid sends bytes that are not UTF-8, send a whole message. Prints
//       "ack" when the primary acknowledged, "closed" when it closed the connection without, "open" when it
//       kept it open for 20 s.

#include "platform/singleapplication.h"

#include <QProcess>
#include <QTimer>
#include <QWidget>

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

void say(const QByteArray &line)
{
    std::fprintf(stdout, "%s\n", line.constData());
    std::fflush(stdout);
}

bool writeAll(int fd, const std::string &data)
{
    size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        done += size_t(n);
    }
    return true;
}

std::string frame(const std::string &payload, uint32_t announced)
{
    const uint32_t length = htonl(announced);
    return std::string(reinterpret_cast<const char *>(&length), 4) + payload;
}

int raw(const char *path, const std::string &mode, const std::string &message)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path, sizeof(address.sun_path) - 1);
    if (::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof(address)) != 0) {
        say(QByteArray("noconnect ") + std::strerror(errno));
        return 2;
    }
    say("connected");
    if (mode == "partial") {
        writeAll(fd, frame("0123456789", 20));
    } else if (mode == "oversize") {
        const uint32_t size = 2 * 1024 * 1024;
        // The primary may close as soon as it has read the length: what is left may not go out.
        writeAll(fd, frame(std::string(size, 'x'), size));
    } else if (mode == "invalid") {
        writeAll(fd, frame("a\xff\xfe.deb", 7));
    } else if (mode == "send") {
        writeAll(fd, frame(message, uint32_t(message.size())));
    }
    // Whatever comes back within 20 s.
    std::string answer;
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, 20000);
        if (ready == 0) {
            say("open");
            return 0;
        }
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        char buffer[16];
        const ssize_t n = ::recv(fd, buffer, sizeof(buffer), 0);
        if (n <= 0) {
            say(answer == "ack" ? "ack" : "closed");
            return 0;
        }
        answer.append(buffer, size_t(n));
    }
}

} // namespace

int main(int argc, char **argv)
{
    if (argc >= 4 && std::strcmp(argv[1], "raw") == 0) {
        return raw(argv[2], argv[3], argc >= 5 ? argv[4] : "");
    }

    SingleApplication app(argc, argv, true);
    int timeout = 5000;
    int connectAfter = -1;
    bool minimized = false;
    int fill = -1;
    QStringList rest;
    const QStringList arguments = QCoreApplication::arguments().mid(1);
    for (int i = 0; i < arguments.size(); ++i) {
        const QString &argument = arguments.at(i);
        if (argument == QLatin1String("--timeout")) {
            timeout = arguments.value(++i).toInt();
        } else if (argument == QLatin1String("--connect-after")) {
            connectAfter = arguments.value(++i).toInt();
        } else if (argument == QLatin1String("--fill")) {
            fill = arguments.value(++i).toInt();
        } else if (argument == QLatin1String("--child")) {
            QProcess child;
            child.setProgram(QStringLiteral("sleep"));
            child.setArguments({QStringLiteral("30")});
            child.setStandardOutputFile(QProcess::nullDevice());
            child.setStandardErrorFile(QProcess::nullDevice());
            child.startDetached();
        } else if (argument == QLatin1String("--minimized")) {
            minimized = true;
        } else {
            rest << argument;
        }
    }

    if (app.isRunning()) {
        const QString message = fill >= 0 ? QString(fill, QLatin1Char('x'))
                                          : (rest.isEmpty() ? QStringLiteral("raise") : rest.first());
        say(QByteArray("sent ") + (app.sendMessage(message, timeout) ? "1" : "0"));
        return -1;
    }

    say("primary");
    QWidget window;
    window.resize(200, 100);
    if (minimized) {
        window.showMinimized();
    } else {
        window.show();
    }
    app.setActivationWindow(&window, true);
    auto receive = [&window, minimized](const QString &message) {
        say("message " + message.toUtf8().toHex() + " raised " + (window.isMinimized() ? "0" : "1"));
        if (message == QLatin1String("quit")) {
            QCoreApplication::quit();
        } else if (minimized) {
            window.showMinimized();
        }
    };
    auto connectReceiver = [&app, receive] {
        QObject::connect(&app, &SingleApplication::messageReceived, receive);
    };
    if (connectAfter < 0) {
        connectReceiver();
    } else {
        QTimer::singleShot(connectAfter, &app, connectReceiver);
    }
    return app.exec();
}
