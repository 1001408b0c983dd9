#include "tilo/log.h"

#include "tilo/constants.h"

#include <cerrno>
#include <mutex>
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

void write_all(int fd, const char* data, size_t size) {
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return; // a closed console must never end a job
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
}

const QByteArray ESC = QByteArrayLiteral("\x1b[");
QByteArray color(const char* code, const QByteArray& text) {
    return ESC + code + "m" + text + ESC + "0m";
}

void emit_line(JobChannel* ui, Stream stream, const QString& prefix, std::string_view op,
               const QString& message) {
    if (ui) {
        if (stream == Stream::Out)
            ui->stdout_msg(prefix + message);
        else
            ui->stderr_msg(prefix + message);
    }
    console_line(stream, console_form(op, message));
}

} // namespace

QByteArray console_form(std::string_view op, const QString& message) {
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

void console_line(Stream stream, const QByteArray& line) {
    std::lock_guard lock(console_mutex());
    if (sink()) {
        sink()(stream, line);
        return;
    }
    QByteArray whole = line + '\n';
    write_all(stream == Stream::Out ? STDOUT_FILENO : STDERR_FILENO, whole.constData(),
              static_cast<size_t>(whole.size()));
}

void set_console_sink(std::function<void(Stream, const QByteArray&)> s) {
    std::lock_guard lock(console_mutex());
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

} // namespace tilo::log
