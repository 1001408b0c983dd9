// talvoren-cli: the work functions of the application, from a terminal.

#include "cli/cli.h"
#include "tilo/constants.h"
#include "tilo/log.h"

#include <QGuiApplication>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#if defined(__APPLE__)
#include <mach-o/dyld.h>
#endif

namespace cli {
namespace {
std::map<QString, Command>& registry() {
    static std::map<QString, Command> r;
    return r;
}
} // namespace
void register_command(Command c) {
    registry()[c.name] = std::move(c);
}
} // namespace cli

namespace {
void help() {
    std::printf(
        "Usage: talvoren-cli COMMAND [OPTIONS]\n\n"
        "The work functions of %s from a terminal. Standard output carries only the\n"
        "command's data (JSON, or one path per line); log and progress lines go to standard\n"
        "error, in colour on a terminal unless NO_COLOR is set.\n\n"
        "Exit status: 0 when the work was done, 1 when it failed or ended with a false\n"
        "result (the reason on standard error), 2 on a usage error, 130 when cancelled.\n"
        "Ctrl-C (or SIGTERM) cancels the running job, which stops cleanly: no temporary\n"
        "file or half-written report is left and child programs are stopped. A second\n"
        "Ctrl-C while it stops ends the program at once.\n\nCommands:\n",
        tlv::NAME.toUtf8().constData());
    for (const auto& [name, c] : cli::registry())
        std::printf("  %s\n", c.usage.toUtf8().constData());
    std::printf("\n  COMMAND --help  the options of a command, what it prints and an example\n"
                "  --help          this text\n  --version       the version\n");
}
} // namespace

#ifdef TLV_CLI_FULL
namespace {
bool is_program(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
           ::access(path.c_str(), X_OK) == 0;
}

// The real path of this program, links resolved: the full program lies beside it, not
// beside a link to it. The kernel's answer where it gives one (macOS always, Linux through
// /proc); else the path it was started by, or the first match on the search path.
std::string self_path(const char* argv0) {
    std::string found;
#if defined(__APPLE__)
    uint32_t size = 0;
    _NSGetExecutablePath(nullptr, &size);
    std::string buf(size, '\0');
    if (_NSGetExecutablePath(buf.data(), &size) == 0)
        found = buf.c_str();
#else
    char self[4096];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n > 0)
        found.assign(self, size_t(n));
#endif
    if (found.empty() && argv0 && std::strchr(argv0, '/')) {
        found = argv0;
    } else if (found.empty() && argv0 && *argv0) {
        const char* path = std::getenv("PATH");
        std::string dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
        size_t start = 0;
        while (start <= dirs.size()) {
            size_t end = dirs.find(':', start);
            if (end == std::string::npos)
                end = dirs.size();
            std::string dir = dirs.substr(start, end - start);
            if (dir.empty())
                dir = ".";
            const std::string candidate = dir + '/' + argv0;
            if (is_program(candidate)) {
                found = candidate;
                break;
            }
            start = end + 1;
        }
    }
    if (found.empty())
        return {};
    char real[PATH_MAX];
    if (::realpath(found.c_str(), real))
        return real;
    return found;
}

// Hands the whole command line to the full program installed beside this one.
[[noreturn]] void run_full(char** argv) {
    const std::string self = self_path(argv[0]);
    std::string full = TLV_CLI_FULL;
    if (!self.empty())
        full = self.substr(0, self.rfind('/') + 1) + TLV_CLI_FULL;
    argv[0] = full.data();
    ::execvp(full.c_str(), argv);
    std::fprintf(stderr, "talvoren-cli: cannot start %s: %s\n", full.c_str(), std::strerror(errno));
    std::exit(127);
}
} // namespace
#else
namespace {
// PDF writing and text measurement need a GUI application; no screen is needed.
std::unique_ptr<QCoreApplication> gui_application(int& argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR")) {
        // Qt warns on every run without one; a private folder keeps the output clean.
        const QByteArray dir = "/tmp/talvoren-runtime-" + QByteArray::number(getuid());
        ::mkdir(dir.constData(), 0700);
        qputenv("XDG_RUNTIME_DIR", dir);
    }
    return std::make_unique<QGuiApplication>(argc, argv);
}
} // namespace
#endif

namespace {
// Every exception a command can meet ends in a message and exit status 1, never in an abort.
int run_command(const cli::Command& command, const QStringList& args) {
    try {
        return command.run(args);
    } catch (const std::invalid_argument& e) {
        return cli::usage_error(QString::fromUtf8(e.what()));
    } catch (const tilo::JobCancelled&) {
        return 130;
    } catch (const std::exception& e) {
        tilo::log::ko(nullptr, e);
    } catch (...) {
        tilo::log::ko(nullptr, "The command ended on an unknown error.");
    }
    return 1;
}
} // namespace

int main(int argc, char** argv) {
    // Before anything else, and before any thread exists.
    cli::take_signals();
    // The command is known before any application object exists: only the commands that
    // draw pay for the GUI application's start-up.
    const cli::Command* command = nullptr;
    if (argc > 1)
        if (auto it = cli::registry().find(QString::fromLocal8Bit(argv[1]));
            it != cli::registry().end())
            command = &it->second;
#ifdef TLV_CLI_FULL
    if (!command || command->gui)
        run_full(argv);
#endif
    cli::watch_signals_in_background();
    tilo::log::set_console_for_command_line();
    tilo::log::set_console_buffered(true);
#ifdef TLV_CLI_FULL
    // What is left here draws nothing.
    QCoreApplication app(argc, argv);
#else
    const auto app = command && !command->gui ? std::make_unique<QCoreApplication>(argc, argv)
                                              : gui_application(argc, argv);
#endif
    QStringList args = QCoreApplication::arguments().mid(1);
    if (args.isEmpty() || args.first() == QStringLiteral("--help") ||
        args.first() == QStringLiteral("-h")) {
        help();
        return args.isEmpty() ? 2 : 0;
    }
    if (args.first() == QStringLiteral("--version")) {
        std::printf("%s %s\n", tlv::NAME.toUtf8().constData(), tlv::VERSION.toUtf8().constData());
        return 0;
    }
    const QString name = args.takeFirst();
    if (!command)
        return cli::usage_error(QStringLiteral("unknown command '%1'").arg(name));
    if (const auto answered = cli::answer_help(*command, args))
        return *answered;
    cli::set_help_topic(cli::help_topic(*command, args));
    return run_command(*command, args);
}
