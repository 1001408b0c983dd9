#include "platform/child_process.h"

#include <QFile>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace platform {

namespace {

QString errno_text(int code) {
    return QString::fromLocal8Bit(std::strerror(code));
}

void close_fd(int& fd) {
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

// A pipe whose ends are not inherited by any program started later.
bool cloexec_pipe(int fds[2]) {
    if (::pipe(fds) != 0)
        return false;
    ::fcntl(fds[0], F_SETFD, FD_CLOEXEC);
    ::fcntl(fds[1], F_SETFD, FD_CLOEXEC);
    return true;
}

// What the child's standard streams become; -1 keeps ours.
struct Streams {
    int input = -1;
    ChildProcess::Output output = ChildProcess::Output::Inherit;
    int capture = -1; // the write end for Capture
};

// Spawns argv with the given streams; the pid, or the reason it could not start.
pid_t spawn(const QStringList& argv, const Streams& streams, QString& error) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (streams.input >= 0)
        posix_spawn_file_actions_adddup2(&actions, streams.input, STDIN_FILENO);
    if (streams.output == ChildProcess::Output::Discard) {
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    } else if (streams.output == ChildProcess::Output::Capture) {
        posix_spawn_file_actions_adddup2(&actions, streams.capture, STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, streams.capture, STDERR_FILENO);
    }
    // The command line's own thread may block signals (Ctrl-C handling) or ignore some: the
    // child starts with a clean mask and default actions, so that terminate works.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    sigdelset(&all, SIGKILL);
    sigdelset(&all, SIGSTOP);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    // Started with Ctrl-C ignored (a background job of a script): the child ignores it too, and
    // gets a process group of its own, since FFmpeg takes SIGINT whatever it inherits. A
    // Ctrl-C meant for the script then leaves the work alone, as shells expect.
    struct sigaction interrupt {};
    if (::sigaction(SIGINT, nullptr, &interrupt) == 0 && interrupt.sa_handler == SIG_IGN) {
        sigdelset(&all, SIGINT);
        flags |= POSIX_SPAWN_SETPGROUP;
        posix_spawnattr_setpgroup(&attr, 0);
    }
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setflags(&attr, flags);

    std::vector<QByteArray> storage;
    storage.reserve(static_cast<size_t>(argv.size()));
    std::vector<char*> cargv;
    for (const QString& a : argv) {
        storage.push_back(QFile::encodeName(a));
        cargv.push_back(storage.back().data());
    }
    cargv.push_back(nullptr);

    pid_t pid = -1;
    const int rc = ::posix_spawnp(&pid, cargv[0], &actions, &attr, cargv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc == 0)
        return pid;
    error = rc == ENOENT ? argv.first() + QStringLiteral(" was not found.")
                         : argv.first() + QStringLiteral(": ") + errno_text(rc);
    return -1;
}

} // namespace

ChildProcess::~ChildProcess() {
    if (_pid > 0 && !_ended) {
        kill();
        wait();
    }
    if (_stopper.joinable())
        _stopper.join();
    close_fd(_output_fd);
    std::lock_guard l(_mutex);
    close_fd(_input_fd);
}

bool ChildProcess::start(const QStringList& argv, Output output) {
    if (argv.isEmpty()) {
        _error = QStringLiteral("No program to run.");
        return false;
    }
    // A socket rather than a pipe for its input: writing "q" to a child that has just died
    // must not raise SIGPIPE in the whole application.
    int in[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, in) != 0) {
        _error = errno_text(errno);
        return false;
    }
    ::fcntl(in[0], F_SETFD, FD_CLOEXEC);
    ::fcntl(in[1], F_SETFD, FD_CLOEXEC);
#ifdef SO_NOSIGPIPE
    int one = 1;
    ::setsockopt(in[0], SOL_SOCKET, SO_NOSIGPIPE, &one, sizeof one);
#endif
    int out[2] = {-1, -1};
    if (output == Output::Capture && !cloexec_pipe(out)) {
        _error = errno_text(errno);
        ::close(in[0]);
        ::close(in[1]);
        return false;
    }

    _pid = spawn(argv, {in[1], output, out[1]}, _error);
    ::close(in[1]);
    close_fd(out[1]);
    if (_pid < 0) {
        ::close(in[0]);
        close_fd(out[0]);
        return false;
    }
    std::lock_guard l(_mutex);
    _input_fd = in[0];
    _output_fd = out[0];
    return true;
}

QString ChildProcess::start_detached(const QStringList& argv) {
    if (argv.isEmpty())
        return QStringLiteral("No program to run.");
    QString error;
    const pid_t pid = spawn(argv, {}, error);
    if (pid < 0)
        return error;
    // Nobody waits for it, so a thread of its own reaps it and leaves no zombie behind.
    std::thread([pid] {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return {};
}

std::optional<QByteArray> ChildProcess::read_line() {
    for (;;) {
        // "\r\n" ends one line, not two.
        if (_after_cr && !_buffer.isEmpty()) {
            if (_buffer.front() == '\n')
                _buffer.remove(0, 1);
            _after_cr = false;
        }
        qsizetype end = -1;
        for (qsizetype i = 0; i < _buffer.size(); ++i)
            if (_buffer[i] == '\n' || _buffer[i] == '\r') {
                end = i;
                break;
            }
        if (end >= 0) {
            QByteArray line = _buffer.left(end);
            _after_cr = _buffer[end] == '\r';
            _buffer.remove(0, end + 1);
            return line;
        }
        if (_output_ended || _output_fd < 0) {
            if (_buffer.isEmpty())
                return std::nullopt;
            return std::exchange(_buffer, QByteArray());
        }
        char chunk[4096];
        const ssize_t n = ::read(_output_fd, chunk, sizeof chunk);
        if (n > 0) {
            _buffer.append(chunk, n);
        } else if (n == 0 || errno != EINTR) {
            _output_ended = true;
            close_fd(_output_fd);
        }
    }
}

void ChildProcess::write(const QByteArray& data) {
    std::lock_guard l(_mutex);
    if (_input_fd < 0 || data.isEmpty())
        return;
        // Never blocks the caller (the interface thread cancelling a job): a child that does not
        // read its input loses what does not fit.
#ifdef MSG_NOSIGNAL
    (void)::send(_input_fd, data.constData(), size_t(data.size()), MSG_NOSIGNAL | MSG_DONTWAIT);
#else
    (void)::send(_input_fd, data.constData(), size_t(data.size()), MSG_DONTWAIT);
#endif
}

void ChildProcess::stop(std::chrono::milliseconds terminate_after,
                        std::chrono::milliseconds kill_after) {
    write(QByteArrayLiteral("q"));
    std::lock_guard l(_mutex);
    if (_pid < 0 || _ended || _stopper.joinable())
        return;
    const auto now = std::chrono::steady_clock::now();
    _stopper = std::thread(&ChildProcess::escalate, this, now + terminate_after, now + kill_after);
}

void ChildProcess::escalate(std::chrono::steady_clock::time_point terminate_at,
                            std::chrono::steady_clock::time_point kill_at) {
    std::unique_lock l(_mutex);
    const auto ended = [this] { return _ended; };
    if (_ended_cv.wait_until(l, terminate_at, ended))
        return;
    ::kill(_pid, SIGTERM);
    if (_ended_cv.wait_until(l, kill_at, ended))
        return;
    ::kill(_pid, SIGKILL);
}

void ChildProcess::signal_child(int sig) {
    std::lock_guard l(_mutex);
    if (_pid > 0 && !_ended)
        ::kill(_pid, sig);
}

void ChildProcess::terminate() {
    signal_child(SIGTERM);
}

void ChildProcess::kill() {
    signal_child(SIGKILL);
}

ChildProcess::Exit ChildProcess::wait() {
    if (_pid < 0)
        return {};
    // Wait without reaping first: until the child is reaped under the mutex below, its id
    // cannot be handed to another process, so stop() and kill() signal only this one.
    siginfo_t info;
    while (::waitid(P_PID, id_t(_pid), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
    }
    int status = 0;
    bool reaped = false;
    {
        std::lock_guard l(_mutex);
        pid_t w;
        while ((w = ::waitpid(_pid, &status, 0)) < 0 && errno == EINTR) {
        }
        reaped = w == _pid;
        _ended = true;
        close_fd(_input_fd);
    }
    _ended_cv.notify_all();
    if (_stopper.joinable())
        _stopper.join();

    Exit e;
    // Reaped elsewhere (SIGCHLD ignored by the host): the status is lost once it has ended;
    // it counts as a normal end.
    if (!reaped || WIFEXITED(status)) {
        e.normal = true;
        e.code = reaped ? WEXITSTATUS(status) : 0;
    } else if (WIFSIGNALED(status)) {
        e.signal = WTERMSIG(status);
    }
    return e;
}

} // namespace platform
