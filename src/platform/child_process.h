#pragma once
// A program run as a child process, with an argument list: never through a shell, so no
// character of an argument can change what runs. The child starts with default signal
// actions and an empty signal mask whatever the starting thread blocks or ignores.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <sys/types.h>
#include <thread>
#include <utility>

namespace platform {

class ChildProcess {
public:
    // Where the child's standard output and error go: ours, nowhere, or to read_line (both
    // streams into one, in the order written).
    enum class Output { Inherit, Discard, Capture };

    struct Exit {
        bool normal = false; // ended by exit() rather than by a signal
        int code = -1;       // its exit code when normal
        int signal = 0;      // the signal that ended it otherwise
    };

    ChildProcess() = default;
    // A child still running is killed and reaped: none outlives its owner unnoticed.
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Starts argv[0], looked up on the search path, with argv. False when it could not start;
    // error() says why ("ffmpeg was not found.").
    bool start(const QStringList& argv, Output output = Output::Inherit);
    QString error() const { return _error; }

    // Starts a program that nobody waits for (an opener, an installer the user watches).
    // Empty when it started, otherwise why not.
    static QString start_detached(const QStringList& argv);

    // The next line of its output (Capture), without its end. A line ends at a line feed or
    // at a carriage return (progress lines rewrite themselves with one). Blocks until a line
    // is complete; no value once the output has ended.
    std::optional<QByteArray> read_line();

    // Writes to its standard input. Safe from any thread and after the child ended (nothing
    // is written then, and no SIGPIPE is raised).
    void write(const QByteArray& data);

    // The polite stop, safe from any thread: "q" on its input at once (FFmpeg then ends and
    // closes its output cleanly), terminate after `terminate_after` if it still runs, kill
    // after `kill_after`. Returns at once; the waiting happens on a thread of its own.
    void stop(std::chrono::milliseconds terminate_after, std::chrono::milliseconds kill_after);
    void terminate();
    void kill();

    // Blocks until the child has ended and returns how. Call once, after a successful start.
    Exit wait();

private:
    void signal_child(int sig);
    void escalate(std::chrono::steady_clock::time_point terminate_at,
                  std::chrono::steady_clock::time_point kill_at);
    void close_input();

    pid_t _pid = -1;
    QString _error;
    int _output_fd = -1; // our end of its captured output
    QByteArray _buffer;  // read but not yet handed out
    bool _after_cr = false;
    bool _output_ended = false;

    // Shared with stop() on other threads. The child is reaped under the mutex, so a signal
    // never reaches a process that took over its id.
    std::mutex _mutex;
    std::condition_variable _ended_cv;
    int _input_fd = -1; // our end of its standard input
    bool _ended = false;
    std::thread _stopper;
};

} // namespace platform
