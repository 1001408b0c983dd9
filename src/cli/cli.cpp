#include "cli/cli.h"

#include "tilo/log.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <mutex>
#include <pthread.h>
#include <stdexcept>
#include <thread>
#include <unistd.h>

namespace cli {

Args::Args(QStringList args, QStringList flags) {
    for (int i = 0; i < args.size(); ++i) {
        const QString& a = args[i];
        if (a.startsWith(QStringLiteral("--")) && a.size() > 2) {
            if (flags.contains(a)) {
                _flags_set << a;
            } else if (a.contains(QLatin1Char('='))) {
                _options.append(
                    {a.section(QLatin1Char('='), 0, 0), a.section(QLatin1Char('='), 1)});
            } else if (i + 1 < args.size()) {
                _options.append({a, args[++i]});
            } else {
                _flags_set << a;
            }
        } else {
            _positional << a;
        }
    }
}

std::optional<QString> Args::value(const QString& name) const {
    for (const auto& [k, v] : _options)
        if (k == name)
            return v;
    return std::nullopt;
}

QString Args::value_or(const QString& name, const QString& fallback) const {
    return value(name).value_or(fallback);
}

QStringList Args::values(const QString& name) const {
    QStringList out;
    for (const auto& [k, v] : _options)
        if (k == name)
            out << v;
    return out;
}

bool Args::flag(const QString& name) const {
    return _flags_set.contains(name);
}

QString Args::required(const QString& name) const {
    auto v = value(name);
    if (!v)
        throw std::invalid_argument("missing option " + name.toStdString());
    return *v;
}

ConsoleChannel::ConsoleChannel() : JobChannel(0) {}
ConsoleChannel::~ConsoleChannel() = default;

void ConsoleChannel::emit_progress(int value) {
    // A job may report the same percent many times over; the console shows each one once.
    if (_last_progress.exchange(value) == value)
        return;
    tilo::log::console_line(tilo::log::Stream::Err,
                            "[progress] " + QByteArray::number(value) + "%");
}

void ConsoleChannel::emit_status(const QString& text) {
    std::lock_guard lock(_status_mutex);
    if (_since_status.isValid() && _since_status.elapsed() < 200) {
        _pending_status = text;
        return;
    }
    _pending_status.reset();
    _since_status.start();
    tilo::log::console_line(tilo::log::Stream::Err, "[status] " + text.toUtf8());
}

void ConsoleChannel::flush_status() {
    std::lock_guard lock(_status_mutex);
    if (_pending_status)
        tilo::log::console_line(tilo::log::Stream::Err, "[status] " + _pending_status->toUtf8());
    _pending_status.reset();
}

namespace {

// The terminal's signals, taken before any thread exists (see take_signals).
struct Signals {
    sigset_t set;
    std::mutex mutex; // guards job
    tilo::JobChannel* job = nullptr;
    std::atomic<int> received{0};
};
Signals& signals() {
    static Signals s;
    return s;
}

void watch_signals() {
    Signals& s = signals();
    for (;;) {
        int sig = 0;
        if (sigwait(&s.set, &sig) != 0)
            continue;
        if (s.received.fetch_add(1) > 0)
            ::_exit(130); // a second signal while the job is stopping: the user insists
        std::lock_guard lock(s.mutex);
        if (!s.job)
            ::_exit(130); // nothing to clean up yet
        // Cancel hooks may take a moment (a child asked to stop): this thread must stay free
        // to take a second signal meanwhile.
        std::thread([&s] {
            std::lock_guard inner(s.mutex);
            if (s.job)
                s.job->cancel();
        }).detach();
    }
}

} // namespace

void take_signals() {
    // A closed standard output (`| head`) must not end the work: a write then fails instead.
    std::signal(SIGPIPE, SIG_IGN);
    Signals& s = signals();
    sigemptyset(&s.set);
    sigaddset(&s.set, SIGTERM);
    // A background job of a non-interactive shell starts with SIGINT ignored and must keep
    // ignoring it; a blocked signal would be queued for sigwait instead.
    struct sigaction current {};
    if (::sigaction(SIGINT, nullptr, &current) == 0 && current.sa_handler != SIG_IGN)
        sigaddset(&s.set, SIGINT);
    pthread_sigmask(SIG_BLOCK, &s.set, nullptr);
}

void watch_signals_in_background() {
    std::thread(watch_signals).detach();
}

int run_job(const std::function<bool(tilo::JobChannel*)>& work) {
    ConsoleChannel channel;
    Signals& s = signals();
    {
        std::lock_guard lock(s.mutex);
        s.job = &channel;
        // A signal that came before the job existed is its cancel too.
        if (s.received.load() > 0)
            channel.cancel();
    }
    bool ok = false;
    try {
        tilo::JobChannel::Scope scope(&channel);
        ok = work(&channel);
    } catch (const tilo::JobCancelled&) {
        ok = false;
    } catch (const std::exception& e) {
        tilo::log::ko(nullptr, e);
        ok = false;
    } catch (...) {
        tilo::log::ko(nullptr, "The job ended on an unknown error.");
        ok = false;
    }
    channel.flush_status();
    {
        std::lock_guard lock(s.mutex);
        s.job = nullptr;
    }
    // Work that ended whole before the cancel took hold is done: exit 0 says so.
    if (ok)
        return 0;
    return channel.cancelled() ? 130 : 1;
}

void print(const QString& text) {
    print(text.toStdString());
}

void print(const std::string& text) {
    tilo::log::console_line(tilo::log::Stream::Out, QByteArray::fromStdString(text));
}

namespace {
QString& topic() {
    static QString t;
    return t;
}

const HelpSection* section_for(const Command& c, const QString& sub) {
    for (const HelpSection& s : c.help)
        if (s.names.contains(sub))
            return &s;
    return nullptr;
}

bool has_subcommands(const Command& c) {
    for (const HelpSection& s : c.help)
        if (!s.names.isEmpty())
            return true;
    return false;
}

QString render(const HelpSection& s) {
    QString out = QStringLiteral("Usage: talvoren-cli ") + s.synopsis + QLatin1Char('\n');
    if (!s.details.isEmpty())
        out += QLatin1Char('\n') + s.details + QLatin1Char('\n');
    out += QStringLiteral("\nExample:\n  ") + s.example + QLatin1Char('\n');
    return out;
}
} // namespace

int usage_error(const QString& message) {
    QString text = QStringLiteral("talvoren-cli: ") + message;
    text += topic().isEmpty() ? QStringLiteral(" (see talvoren-cli --help)")
                              : QStringLiteral(" (see talvoren-cli %1 --help)").arg(topic());
    tilo::log::console_line(tilo::log::Stream::Err, text.toUtf8());
    return 2;
}

void set_help_topic(const QString& t) {
    topic() = t;
}

QString help_topic(const Command& c, const QStringList& args) {
    if (!args.isEmpty() && section_for(c, args.first()))
        return c.name + QLatin1Char(' ') + args.first();
    return c.name;
}

std::optional<int> answer_help(const Command& c, const QStringList& args) {
    // "-h" only where it cannot be a value (a notification may well say "-h").
    const bool asked = args.contains(QStringLiteral("--help")) ||
                       args.value(0) == QStringLiteral("-h") ||
                       (args.size() > 1 && args.at(1) == QStringLiteral("-h"));
    if (!asked)
        return std::nullopt;
    const QString first = args.first();
    if (has_subcommands(c) && first != QStringLiteral("--help") && first != QStringLiteral("-h")) {
        const HelpSection* s = section_for(c, first);
        if (!s) {
            set_help_topic(c.name);
            return usage_error(QStringLiteral("unknown %1 command '%2'").arg(c.name, first));
        }
        print(render(*s).chopped(1));
        return 0;
    }
    QString out = QStringLiteral("talvoren-cli %1: %2\n").arg(c.name, c.about);
    for (const HelpSection& s : c.help)
        out += QLatin1Char('\n') + render(s);
    if (has_subcommands(c))
        out += QStringLiteral("\nOne sub-command alone: talvoren-cli %1 %2 --help\n")
                   .arg(c.name, c.help.first().names.first());
    print(out.chopped(1));
    return 0;
}

} // namespace cli
