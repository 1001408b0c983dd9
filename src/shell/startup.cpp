#include "shell/startup.h"

#include "platform/paths.h"
#include "tilo/silverstack_access.h"

#include <QDateTime>
#include <QDir>
#include <QFile>

#include <fcntl.h>
#include <unistd.h>

namespace startup {

std::optional<int> preflight() {
    // A Pomfort folder without any Silverstack instance ends the application at once,
    // with its message still on the terminal (the console is not redirected yet).
    return tilo::silverstack_access::initialise();
}

bool redirect_console_to_log() {
    QDir().mkpath(tlv::paths::logdir());
    const QByteArray path = QFile::encodeName(tlv::paths::logfile());
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    ::dup2(fd, STDOUT_FILENO);
    ::dup2(fd, STDERR_FILENO);
    ::close(fd);
    const QByteArray banner =
        "\n\n" + QByteArray(69, '-') + "\nTLV LOG for session opened on " +
        QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")).toUtf8() +
        "\n";
    [[maybe_unused]] auto n = ::write(STDOUT_FILENO, banner.constData(), size_t(banner.size()));
    return true;
}

} // namespace startup
