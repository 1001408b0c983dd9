// The whole LTO check of one Silverstack folder against an LTO report, as the job runs it
// (library, clip paths, checksums, CSV, matching, PDF), and the PDF writing on its own with
// the same number of rows. Prints "whole pdf" in seconds, the best of a few runs.
// Usage (HOME holds the generated project): bench_lto_check INSTANCE PROJECT FOLDER CSV [RUNS]

#include "processes/lto.h"
#include "processes/silverstack.h"
#include "tilo/log.h"
#include "tilo/silverstack_access.h"

#include <QElapsedTimer>
#include <QGuiApplication>

#include <cstdio>

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // The check opens its report when done: nothing to open here.
    qputenv("TLV_OPEN_COMMAND", "true");
    QGuiApplication app(argc, argv);
    if (argc < 5)
        return 2;
    const int runs = argc > 5 ? std::atoi(argv[5]) : 3;
    auto handle = tilo::silverstack_access::open_configured(QString(), QString::fromUtf8(argv[1]),
                                                            QString::fromUtf8(argv[2]));
    if (!handle)
        return 1;
    tilo::log::set_console_sink([](tilo::log::Stream, const QByteArray&) {});
    const QString folder = QString::fromUtf8(argv[3]);
    const QString csv = QString::fromUtf8(argv[4]);
    std::optional<qint64> key;
    if (const auto folders = processes::silverstack::get_folder_list(handle))
        for (const auto& e : *folders)
            if (e.name == folder)
                key = e.PK;
    if (!key)
        return 1;

    double whole = 1e9;
    for (int r = 0; r < runs; ++r) {
        QElapsedTimer t;
        t.start();
        processes::lto::check_csv(nullptr, {handle, *key, csv, std::nullopt});
        whole = std::min(whole, t.nsecsElapsed() / 1e9);
    }

    // The same number of verified rows, drawn alone: names and checksums shaped like the
    // check's own (a repeated checksum would compress and draw faster than real ones).
    processes::lto::Report report;
    const qsizetype rows = handle->Library ? qsizetype(handle->Library->size()) : 0;
    for (qsizetype i = 0; i < rows; ++i) {
        const QString sum = QStringLiteral("%1").arg(quint64(i + 1) * 0x9E3779B97F4A7C15ULL, 16, 16,
                                                     QLatin1Char('0'));
        report.verified << processes::lto::ReportRow{QStringLiteral("A%1C%2_240301_R1AB.mov")
                                                         .arg(i / 100 + 1, 3, 10, QLatin1Char('0'))
                                                         .arg(i % 100 + 1, 3, 10, QLatin1Char('0')),
                                                     sum, sum};
    }
    double pdf = 1e9;
    for (int r = 0; r < runs; ++r) {
        QElapsedTimer t;
        t.start();
        processes::lto::write_report(report, csv, QStringLiteral("XXH64"),
                                     QStringLiteral("Bench Project"), folder);
        pdf = std::min(pdf, t.nsecsElapsed() / 1e9);
    }
    std::printf("%.4f %.4f\n", whole, pdf);
    return 0;
}
