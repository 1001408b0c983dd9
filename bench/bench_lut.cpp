// Reading and stamping a large cube, against counting its lines with `wc -l`.
// Usage: bench_lut CUBE SCRATCH_DIR
#include "processes/lut.h"
#include "tilo/log.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

// Runs fn runs times, calling prepare before each run outside the timed span, and returns the
// median in milliseconds; with runs = 7 the sorted index 3 is the median. runs must be at least 1,
// since t[t.size() / 2] reads an element.
double median_ms(int runs, const std::function<void()>& fn,
                 const std::function<void()>& prepare = {}) {
    std::vector<double> t;
    for (int i = 0; i < runs; ++i) {
        if (prepare)
            prepare();
        const auto a = std::chrono::steady_clock::now();
        fn();
        t.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - a)
                        .count());
    }
    std::sort(t.begin(), t.end());
    return t[t.size() / 2];
}

// Output and errors go to the null device, so the time covers only starting the program and its
// own work; the wait has no time limit.
void run(const QString& program, const QStringList& args) {
    QProcess p;
    p.setStandardOutputFile(QProcess::nullDevice());
    p.setStandardErrorFile(QProcess::nullDevice());
    p.start(program, args);
    p.waitForFinished(-1);
}

// Prints one tab-separated ROW line with the name, both times and their ratio, then flushes so
// each line reaches a pipe at once.
void row(const char* name, double ours, double ref) {
    std::printf("ROW\t%s\t%.1f ms\t%.1f ms\t%.2f\n", name, ours, ref, ours / ref);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc < 3) {
        std::fprintf(stderr, "usage: bench_lut CUBE SCRATCH_DIR\n");
        return 2;
    }
    const QString cube = QString::fromLocal8Bit(argv[1]);
    const QString scratch = QString::fromLocal8Bit(argv[2]);
    // Stamping always works on this copy in the scratch folder, never on the source cube.
    const QString copy = QDir(scratch).filePath(QStringLiteral("bench.cube"));
    const int runs = 7;
    // The console lines of update_file would only measure the terminal.
    tilo::log::set_console_sink([](tilo::log::Stream, const QByteArray&) {});

    // The reference: wc -l counting lines of the original cube.
    const double wc = median_ms(runs, [&] {
        run(QStringLiteral("wc"), {QStringLiteral("-l"), cube});
    });

    const double ours = median_ms(
        runs,
        [&] {
            // Reads the copy's header information, whose size value becomes the first header field
            // as text.
            const auto info = processes::lut::read_file(copy);
            processes::lut::StampParams p;
            p.path = copy;
            p.header = {QString::number(info->value(processes::lut::LUT_SIZE).toInt()),
                        QStringLiteral("Bench"),
                        QStringLiteral("BENCH"),
                        QStringLiteral("bench"),
                        QStringLiteral("LogC4-AWG4"),
                        QStringLiteral("2_4Gamma-Rec709"),
                        QStringLiteral("ACES")};
            // Logging is silenced above, so the time measures reading and stamping rather than
            // console output.
            processes::lut::update_file(nullptr, p);
        },
        [&] {
            // Before each run, every .cube file in the scratch folder is removed, including
            // whatever the last stamp left behind, and a fresh copy is made, so each run starts
            // from the same input.
            for (const QString& f :
                 QDir(scratch).entryList({QStringLiteral("*.cube")}, QDir::Files))
                QFile::remove(QDir(scratch).filePath(f));
            QFile::copy(cube, copy);
        });
    row("lut: 65-point cube read+stamp in process vs wc -l", ours, wc);

    // Leaves no .cube files behind in the scratch folder.
    for (const QString& f : QDir(scratch).entryList({QStringLiteral("*.cube")}, QDir::Files))
        QFile::remove(QDir(scratch).filePath(f));
    return 0;
}
