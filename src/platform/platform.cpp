/*
 * Thin operating-system helpers: the system's and machine's names, the home folder, opening a file
 * or link with the desktop's opener, moving a path to the trash, and a TCP reachability test
 * bounded by a deadline. open runs its command through ChildProcess, either detached or waiting
 * for the exit status. A failure to start throws std::runtime_error, while a failed exit comes
 * back as a message. move_to_trash reports its failures by throwing.
 */
#include "platform/platform.h"

#include "platform/child_process.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QSysInfo>

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace platform {

QString os_name() {
#if defined(Q_OS_MACOS)
    return QStringLiteral("Darwin");
#elif defined(Q_OS_LINUX)
    return QStringLiteral("Linux");
#elif defined(Q_OS_WIN)
    return QStringLiteral("Windows");
#else
    return QSysInfo::kernelType();
#endif
}

QString node_name() {
    return QSysInfo::machineHostName();
}

QString home_dir() {
    return QDir::homePath();
}

namespace {
QStringList opener() {
    const QString custom = qEnvironmentVariable("TLV_OPEN_COMMAND");
    // splitCommand honours quoting, so the variable may name a program with its own arguments; the
    // target is appended after them.
    if (!custom.isEmpty())
        return QProcess::splitCommand(custom);
#if defined(Q_OS_MACOS)
    return {QStringLiteral("open")};
#else
    return {QStringLiteral("xdg-open")};
#endif
}
} // namespace

std::optional<QString> open(const QString& target, bool wait) {
    QStringList cmd = opener();
    const QString program = cmd.takeFirst();
    cmd << target;
    const QStringList argv = QStringList{program} + cmd;
    if (!wait) {
        if (!ChildProcess::start_detached(argv).isEmpty())
            throw std::runtime_error("Cannot start " + program.toStdString());
        return std::nullopt;
    }
    ChildProcess p;
    if (!p.start(argv))
        throw std::runtime_error("Cannot start " + program.toStdString() + ": " +
                                 p.error().toStdString());
    const ChildProcess::Exit end = p.wait();
    // An end by a signal reports the signal number in place of an exit status; for example, a
    // child killed by SIGKILL reads "exit status 9".
    if (!end.normal || end.code != 0)
        return QStringLiteral("%1 could not open %2 (exit status %3)")
            .arg(program, target)
            .arg(end.normal ? end.code : end.signal);
    return std::nullopt;
}

QString move_to_trash(const QString& path) {
    QString in_trash;
    // A dangling symlink fails exists() but can still be trashed, hence the second test.
    if (!QFileInfo::exists(path) && !QFileInfo(path).isSymLink())
        throw std::runtime_error("No such file or directory: '" + path.toStdString() + "'");
#if !defined(Q_OS_MACOS) && !defined(Q_OS_WIN)
    // Qt 6.4 falls back to a "files" folder in the working directory when the user's data
    // folder does not exist yet; make sure the freedesktop Trash can be established.
    QDir().mkpath(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation));
#endif
    if (!QFile::moveToTrash(path, &in_trash))
        throw std::runtime_error("Cannot move '" + path.toStdString() + "' to the Trash");
    return in_trash;
}

bool tcp_probe(const QString& host, int port, double timeout_seconds) {
    using clock = std::chrono::steady_clock;
    // The deadline is measured from before the name lookup and covers every address tried, so
    // lookup time comes out of the connect budget; for example, 1.5 seconds becomes 1500 ms.
    const auto deadline =
        clock::now() + std::chrono::milliseconds(static_cast<long>(timeout_seconds * 1000));
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    const QByteArray h = host.toUtf8();
    const QByteArray p = QByteArray::number(port);
    if (getaddrinfo(h.constData(), p.constData(), &hints, &res) != 0 || !res)
        return false;
    bool ok = false;
    // Addresses are tried in getaddrinfo's order until one connects, the deadline passes, or the
    // list runs out.
    for (addrinfo* ai = res; ai && !ok; ai = ai->ai_next) {
        int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                          ai->ai_protocol);
        if (fd < 0)
            continue;
        int rc = ::connect(fd, ai->ai_addr, ai->ai_addrlen);
        if (rc == 0) {
            ok = true;
        } else if (errno == EINPROGRESS) {
            auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now());
            pollfd pfd{fd, POLLOUT, 0};
            // poll returning 1 only means the attempt has finished; SO_ERROR tells a connection
            // from a refusal.
            if (left.count() > 0 && ::poll(&pfd, 1, static_cast<int>(left.count())) == 1) {
                int err = 0;
                socklen_t len = sizeof err;
                getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
                ok = err == 0;
            }
        }
        ::close(fd);
        if (clock::now() >= deadline)
            break;
    }
    freeaddrinfo(res);
    return ok;
}

} // namespace platform
