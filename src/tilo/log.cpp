/*
 * Delivers message-log lines to a job channel and to the console. emit_line gives the channel the
 * prefixed message and the console the form built by console_form; in command-line mode only data
 * lines stay on standard output. console_line serialises every console write under one mutex. It
 * hands lines to a test sink when one is set; otherwise, while buffering is on, it gathers
 * standard output lines for a writer thread, and it writes what is gathered before any direct
 * write. write_all finishes partial writes and stops writing to standard output after EPIPE.
 */
#include "tilo/log.h"

#include "tilo/constants.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace tilo::log {
namespace {

std::mutex& console_mutex() {
    static std::mutex m;
    return m;
}
std::function<void(Stream, const QByteArray&)>& sink() {
    static std::function<void(Stream, const QByteArray&)> s;
    return s;
}

// Atomic because standard_output_closed reads it without the console mutex, under which all writes
// happen.
std::atomic<bool> stdout_closed{false};

// The command line's console mode (see set_console_for_command_line).
struct CommandLine {
    // on is atomic because emit_line reads it without the console mutex.
    std::atomic<bool> on{false};
    bool colour = false;
};
CommandLine& command_line() {
    static CommandLine c;
    return c;
}

// A short write advances past what was written and retries the rest: 100 bytes with 60 written
// leads to a second call for 40. EINTR retries, and any other error drops the remainder.
void write_all(int fd, const char* data, size_t size) {
    if (fd == STDOUT_FILENO && stdout_closed.load(std::memory_order_relaxed))
        return;
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            // A closed console must never end a job; a closed standard output is not
            // tried again for every line that follows.
            if (fd == STDOUT_FILENO && errno == EPIPE)
                stdout_closed = true;
            return;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
}

const QByteArray ESC = QByteArrayLiteral("\x1b[");

// The channel gets the prefixed text, the console the unprefixed message. Outside command-line
// mode the stream follows the operation and colour stays on; inside it, "data" stays on standard
// output uncoloured and every other line goes to standard error.
void emit_line(JobChannel* ui, Stream stream, const QString& prefix, std::string_view op,
               const QString& message) {
    if (ui) {
        if (stream == Stream::Out)
            ui->stdout_msg(prefix + message);
        else
            ui->stderr_msg(prefix + message);
    }
    const CommandLine& cl = command_line();
    if (!cl.on) {
        console_line(stream, console_form(op, message));
        return;
    }
    const bool is_data = op == "data";
    console_line(is_data ? Stream::Out : Stream::Err,
                 console_form(op, message, cl.colour && !is_data));
}

} // namespace

// With colour, "ok" and "done" give "[ " ESC[92m "OK" ESC[0m " ] done". WARN and INFO have no
// inner spaces, so every tag is six characters wide. Unknown operations such as "simple" and
// "data" return the message unchanged.
QByteArray console_form(std::string_view op, const QString& message, bool colour) {
    const auto color = [colour](const char* code, const QByteArray& text) {
        return colour ? ESC + code + "m" + text + ESC + "0m" : text;
    };
    const QByteArray m = message.toUtf8();
    if (op == "shiny")
        return color("94", m);
    if (op == "ok")
        return "[ " + color("92", "OK") + " ] " + m;
    if (op == "ok_shiny")
        return "[ " + color("92", "OK") + " ] " + color("92", m);
    if (op == "ko")
        return "[ " + color("91", "KO") + " ] " + m;
    if (op == "ko_shiny")
        return "[ " + color("91", "KO") + " ] " + color("91", m);
    if (op == "warn")
        return "[" + color("93", "WARN") + "] " + m;
    if (op == "info")
        return "[" + color("93", "INFO") + "] " + m;
    return m;
}

namespace {

// Standard output lines waiting to be written (guarded by the console mutex).
struct Gathered {
    // on, out and wake are guarded by the console mutex; writer drains out while on is true.
    bool on = false;
    QByteArray out;
    std::condition_variable wake;
    std::thread writer;
};
Gathered& gathered() {
    static Gathered g;
    return g;
}

// Called with the console mutex held.
void write_gathered() {
    Gathered& g = gathered();
    if (!g.out.isEmpty()) {
        write_all(STDOUT_FILENO, g.out.constData(), static_cast<size_t>(g.out.size()));
        g.out.clear();
    }
}

} // namespace

void console_line(Stream stream, const QByteArray& line) {
    std::lock_guard lock(console_mutex());
    if (sink()) {
        sink()(stream, line);
        return;
    }
    Gathered& g = gathered();
    // The first line into an empty buffer wakes the writer; at 64 KiB the caller writes everything
    // at once. Other lines fall through and write what is gathered first, which keeps the order
    // across the two streams.
    if (g.on && stream == Stream::Out) {
        const bool first = g.out.isEmpty();
        g.out += line;
        g.out += '\n';
        if (g.out.size() >= 64 * 1024)
            write_gathered();
        else if (first)
            g.wake.notify_one();
        return;
    }
    write_gathered();
    QByteArray whole = line + '\n';
    write_all(stream == Stream::Out ? STDOUT_FILENO : STDERR_FILENO, whole.constData(),
              static_cast<size_t>(whole.size()));
}

// Turning off writes the rest under the lock, then unlocks before waking and joining, because the
// writer needs the mutex to see that on is false and exit.
void set_console_buffered(bool buffered) {
    Gathered& g = gathered();
    std::unique_lock lock(console_mutex());
    if (buffered == g.on)
        return;
    if (buffered) {
        g.on = true;
        // The writer waits for a first line, then up to 50 ms more while lines collect, then
        // writes them all; waiting releases the mutex so callers can keep appending.
        g.writer = std::thread([&g] {
            std::unique_lock lk(console_mutex());
            while (g.on) {
                g.wake.wait(lk, [&g] { return !g.on || !g.out.isEmpty(); });
                // Lines that keep coming are written together; none waits longer than 50 ms.
                g.wake.wait_for(lk, std::chrono::milliseconds(50), [&g] { return !g.on; });
                write_gathered();
            }
        });
        // Registered once, after gathered() and console_mutex() exist, so the handler runs before
        // those statics are destroyed: it writes leftover lines and joins the thread.
        static const bool registered = [] {
            std::atexit([] { set_console_buffered(false); });
            return true;
        }();
        (void)registered;
    } else {
        g.on = false;
        write_gathered();
        lock.unlock();
        g.wake.notify_one();
        if (g.writer.joinable())
            g.writer.join();
    }
}

void set_console_for_command_line() {
    CommandLine& cl = command_line();
    // colour is stored before on, so a thread that sees on also sees the final colour.
    cl.colour = ::isatty(STDERR_FILENO) == 1 && qEnvironmentVariableIsEmpty("NO_COLOR");
    cl.on = true;
}

bool standard_output_closed() {
    return stdout_closed.load();
}

void set_console_sink(std::function<void(Stream, const QByteArray&)> s) {
    std::lock_guard lock(console_mutex());
    // An empty function makes console_line use the real streams again.
    sink() = std::move(s);
}

void shiny_text(JobChannel* ui, const QString& m) {
    emit_line(ui, Stream::Out, {}, "shiny", m);
}
void ok_text(JobChannel* ui, const QString& m) {
    emit_line(ui, Stream::Out, tlv::MARK_OK, "ok", m);
}
void ok_shiny_text(JobChannel* ui, const QString& m) {
    emit_line(ui, Stream::Out, tlv::MARK_OK, "ok_shiny", m);
}
void ko_text(JobChannel* ui, const QString& m) {
    emit_line(ui, Stream::Err, tlv::MARK_KO, "ko", m);
}
void ko_shiny_text(JobChannel* ui, const QString& m) {
    emit_line(ui, Stream::Err, tlv::MARK_KO, "ko_shiny", m);
}
void warn_text(JobChannel* ui, const QString& m) {
    emit_line(ui, Stream::Err, tlv::MARK_WARN, "warn", m);
}
void info_text(JobChannel* ui, const QString& m) {
    emit_line(ui, Stream::Out, tlv::MARK_INFO, "info", m);
}
void simple_text(JobChannel* ui, const QString& m) {
    emit_line(ui, Stream::Out, {}, "simple", m);
}
void data_text(JobChannel* ui, const QString& m) {
    emit_line(ui, Stream::Out, {}, "data", m);
}

// With a null channel only the console line appears, since status does nothing without a channel.
void with_status(void (*operation)(JobChannel*, const QString&), JobChannel* ui, const QString& m) {
    operation(ui, m);
    status(ui, m);
}

QString clock_text(double seconds) {
    // Rounds to whole seconds, clamping negatives to 0: 3723.4 gives "1:02:03", and 245 gives
    // "4:05".
    const qint64 s = std::max<qint64>(0, std::llround(seconds));
    if (s >= 3600)
        return QStringLiteral("%1:%2:%3")
            .arg(s / 3600)
            .arg(s / 60 % 60, 2, 10, QLatin1Char('0'))
            .arg(s % 60, 2, 10, QLatin1Char('0'));
    return QStringLiteral("%1:%2").arg(s / 60).arg(s % 60, 2, 10, QLatin1Char('0'));
}

} // namespace tilo::log
