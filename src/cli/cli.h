#pragma once
// The command-line front end: each tool registers its sub-command from its own file.

#include "tilo/job_channel.h"

#include <QElapsedTimer>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>

namespace cli {

// One part of a command's --help: one sub-command (or a few that share their options), or
// the command itself when it has no sub-commands.
struct HelpSection {
    QStringList names; // the sub-commands it answers for; empty for the command itself
    QString synopsis;  // the command line after "talvoren-cli"
    QString details;   // the options, what it prints and its exit status
    QString example;   // one command line a user can adapt
};

struct Command {
    QString name;                                    // first word after talvoren-cli
    QString usage;                                   // one line for --help
    std::function<int(const QStringList& args)> run; // arguments after the name; exit status
    // PDF writing and text measurement need the GUI application; a command without them
    // starts several times faster on a plain core application.
    bool gui = true;
    QString about;           // what the command is for: the head of its --help
    QList<HelpSection> help; // one section per sub-command
};

void register_command(Command command);

struct Registrar {
    explicit Registrar(Command command) { register_command(std::move(command)); }
};

// Simple option reader: "--name value", "--flag" and positional words.
class Args {
public:
    explicit Args(QStringList args, QStringList flags = {});
    std::optional<QString> value(const QString& name) const;
    QString value_or(const QString& name, const QString& fallback) const;
    QStringList values(const QString& name) const;
    bool flag(const QString& name) const;
    const QStringList& positional() const { return _positional; }
    // Throws std::invalid_argument naming the missing option.
    QString required(const QString& name) const;

private:
    QList<QPair<QString, QString>> _options;
    QStringList _flags_set;
    QStringList _positional;
};

// The job channel of a terminal: messages already reach the console through the log,
// progress and status go to standard error. Ctrl-C cancels the job.
// Status lines are what a card's status line would show: a job that names every file as
// its status would double its output, so they are printed at most every 200 ms, and the
// last one is printed when the job ends.
class ConsoleChannel : public tilo::JobChannel {
public:
    ConsoleChannel();
    ~ConsoleChannel() override;
    void flush_status();

protected:
    void emit_progress(int value) override;
    void emit_status(const QString& text) override;
    void emit_stdout(const QString&) override {}
    void emit_stderr(const QString&) override {}

private:
    std::mutex _status_mutex;
    QElapsedTimer _since_status;
    std::optional<QString> _pending_status;
    std::atomic<int> _last_progress{-1};
};

// First thing in main, before any thread exists (a thread started earlier would take the
// signal's default action and end the process): blocks SIGINT and SIGTERM for every thread to
// come, so that only the signal watcher receives them, and ignores SIGPIPE. SIGINT stays
// ignored when the program was started with it ignored. The blocked set and the ignored
// SIGPIPE pass on to the full program that the light one starts.
void take_signals();
// Starts the thread that turns the first SIGINT or SIGTERM into a cancel of the running job
// (or exit status 130 when none runs yet); a second one ends the process at once with 130.
void watch_signals_in_background();

// Runs a work function as the terminal's one job: Ctrl-C (or SIGTERM) cancels it, an
// exception is reported like the application does. Exit status 0 when it returned true,
// 130 when it was cancelled, else 1.
int run_job(const std::function<bool(tilo::JobChannel*)>& work);

// Writes text (plus a line feed) to standard output.
void print(const QString& text);
void print(const std::string& text);
// Reports a usage error on standard error, naming the --help of the command being run,
// and returns exit status 2.
int usage_error(const QString& message);

// "stills" or "stills pdf": the --help that a usage error points at.
void set_help_topic(const QString& topic);
// The topic for a command line: the command, and its sub-command when it names a section.
QString help_topic(const Command& command, const QStringList& args);
// Answers "COMMAND --help" and "COMMAND SUB --help" (exit status 0, or 2 for an unknown
// sub-command); nothing when the arguments ask for no help.
std::optional<int> answer_help(const Command& command, const QStringList& args);

} // namespace cli
