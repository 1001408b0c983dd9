#pragma once
// The message log: every tool reports through these eight operations.
// Each writes one whole console line (flushed) and, given a job channel, emits
// the message on the channel's stdout or stderr with the channel prefix.

#include "tilo/job_channel.h"

#include <QByteArray>
#include <QString>

#include <concepts>
#include <exception>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <type_traits>

namespace tilo::log {

enum class Stream { Out, Err };

// Display text of one message argument: an error shows its message, a number its decimal form.
inline QString text_of(const QString& v) {
    return v;
}
inline QString text_of(const char* v) {
    return QString::fromUtf8(v);
}
inline QString text_of(const std::string& v) {
    return QString::fromStdString(v);
}
inline QString text_of(std::string_view v) {
    return QString::fromUtf8(v.data(), static_cast<qsizetype>(v.size()));
}
inline QString text_of(const QByteArray& v) {
    return QString::fromUtf8(v);
}
inline QString text_of(const std::filesystem::path& v) {
    return QString::fromStdString(v.string());
}
inline QString text_of(const std::exception& e) {
    return QString::fromUtf8(e.what());
}
inline QString text_of(bool v) {
    return v ? QStringLiteral("True") : QStringLiteral("False");
}
inline QString text_of(char v) {
    return QString(QChar::fromLatin1(v));
}
template <std::integral T>
requires(!std::same_as<T, bool> && !std::same_as<T, char>) QString text_of(T v) {
    return QString::number(v);
}
template <std::floating_point T> QString text_of(T v) {
    return QString::number(static_cast<double>(v), 'g', 15);
}

// A length of time as a card shows it: "4:05", and "1:02:03" from an hour on.
QString clock_text(double seconds);

template <typename... Args> QString join(const Args&... args) {
    QString out;
    bool first = true;
    ((out += (first ? QString() : QStringLiteral(" ")) + text_of(args), first = false), ...);
    return out;
}

// The implementation behind the variadic front ends.
void shiny_text(JobChannel* ui, const QString& message);
void ok_text(JobChannel* ui, const QString& message);
void ok_shiny_text(JobChannel* ui, const QString& message);
void ko_text(JobChannel* ui, const QString& message);
void ko_shiny_text(JobChannel* ui, const QString& message);
void warn_text(JobChannel* ui, const QString& message);
void info_text(JobChannel* ui, const QString& message);
void simple_text(JobChannel* ui, const QString& message);
void data_text(JobChannel* ui, const QString& message);

template <typename... Args> void shiny(JobChannel* ui, const Args&... a) {
    shiny_text(ui, join(a...));
}
template <typename... Args> void ok(JobChannel* ui, const Args&... a) {
    ok_text(ui, join(a...));
}
template <typename... Args> void ok_shiny(JobChannel* ui, const Args&... a) {
    ok_shiny_text(ui, join(a...));
}
template <typename... Args> void ko(JobChannel* ui, const Args&... a) {
    ko_text(ui, join(a...));
}
template <typename... Args> void ko_shiny(JobChannel* ui, const Args&... a) {
    ko_shiny_text(ui, join(a...));
}
template <typename... Args> void warn(JobChannel* ui, const Args&... a) {
    warn_text(ui, join(a...));
}
template <typename... Args> void info(JobChannel* ui, const Args&... a) {
    info_text(ui, join(a...));
}
template <typename... Args> void simple(JobChannel* ui, const Args&... a) {
    simple_text(ui, join(a...));
}
// A line of the job's result (a copied file's path): `simple` in the application, and the
// one kind of message-log line the command line keeps on standard output.
template <typename... Args> void data(JobChannel* ui, const Args&... a) {
    data_text(ui, join(a...));
}

// A step that the card shows twice: as a message and as its status line.
void with_status(void (*operation)(JobChannel*, const QString&), JobChannel* ui,
                 const QString& message);
template <typename... Args> void ok_status(JobChannel* ui, const Args&... a) {
    with_status(ok_text, ui, join(a...));
}
template <typename... Args> void ko_status(JobChannel* ui, const Args&... a) {
    with_status(ko_text, ui, join(a...));
}
template <typename... Args> void warn_status(JobChannel* ui, const Args&... a) {
    with_status(warn_text, ui, join(a...));
}
template <typename... Args> void info_status(JobChannel* ui, const Args&... a) {
    with_status(info_text, ui, join(a...));
}
template <typename... Args> void shiny_status(JobChannel* ui, const Args&... a) {
    with_status(shiny_text, ui, join(a...));
}
template <typename... Args> void simple_status(JobChannel* ui, const Args&... a) {
    with_status(simple_text, ui, join(a...));
}

// The console form of a line (without its line feed), as written by each operation; without
// colour, the same text with no escape sequence.
QByteArray console_form(std::string_view operation, const QString& message, bool colour = true);

// The command line's console: standard output carries only a command's data (`data` lines and
// what the command prints itself); every other message-log line goes to standard error, in
// colour only when standard error is a terminal and NO_COLOR is unset. The application keeps
// the console (and so its log file) as it is.
void set_console_for_command_line();

// True once a write to standard output found it closed (a reader such as `head` that has
// read enough): nothing more is written to it, and the work goes on.
bool standard_output_closed();

// Writes one whole line to the process's standard output or error and flushes it.
// Thread-safe: lines of concurrent callers never interleave.
void console_line(Stream stream, const QByteArray& line_without_feed);

// The command-line tool's console: standard output lines are gathered and written at most
// 50 ms after the first of them (a file list of 20,000 lines costs a handful of writes, not
// 20,000). A standard error line first writes what is gathered, so the order of the two
// streams stays as it was. Turning it off (also done at exit) writes what is gathered.
void set_console_buffered(bool buffered);

// Tests may capture the console; an empty function restores the real one.
void set_console_sink(std::function<void(Stream, const QByteArray&)> sink);

} // namespace tilo::log
