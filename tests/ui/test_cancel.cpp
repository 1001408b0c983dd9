// Cancel stops the work itself, not only its card: one row per tool on real inputs. Each row
// cancels a job in the middle of its long part and checks that its thread ends well before
// the work would have, and that it leaves nothing half-done behind. The latency is printed
// (and, with TLV_BENCH_ROWS set, given as a benchmark row: the goal is 300 ms).

#include "../fixtures/silverstack_fixture.h"
#include "processes/continuity.h"
#include "processes/ffmpeg.h"
#include "processes/filesync.h"
#include "processes/lto.h"
#include "processes/silverstack.h"
#include "shell/job_runner.h"
#include "shell/message_model.h"
#include "test_support.h"
#include "tilo/silverstack_access.h"
#include "ui_support.h"

#include <QLabel>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>

namespace {

struct Row {
    const char* tool;
    // Prepares the inputs in `dir` and returns the work function.
    std::function<TlvWorker::WorkFn(const QString& dir)> setup;
    // True once the work is in its long part, where the cancel comes (the job's card tells).
    std::function<bool(const QString& dir, const TlvJobWidget& card)> busy;
    // What must hold after the cancel.
    std::function<void(const QString& dir)> check;
    int settle_ms = 150; // how long the work runs on in that part before the cancel
};

QStringList hidden_files(const QString& folder) {
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System);
}

bool write_sparse(const QString& path, qint64 size) {
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.resize(size);
}

// 20,000 clips in 40 bins against a report that lists them all with other checksums.
Row lto_row(const char* name,
            std::function<bool(const QString& dir, const TlvJobWidget& card)> at) {
    return {name,
            [](const QString& dir) -> TlvWorker::WorkFn {
                QByteArray out;
                EXPECT_EQ(tlvtest::run(tlvtest::python(),
                                       {tlvtest::fixture_script(), "bench", "--home", dir,
                                        "--clips", "20000", "--bins", "40", "--copies", "1"},
                                       &out),
                          0);
                QString csv = "Name,MD5\n";
                for (int b = 1; b <= 40; ++b)
                    for (int c = 1; c <= 500; ++c)
                        csv += QStringLiteral("A%1C%2_240301_R1AB.mov,00\n")
                                   .arg(b, 3, 10, QChar('0'))
                                   .arg(c, 3, 10, QChar('0'));
                const QString csv_path = tlvtest::write_file(dir + "/lto/Tape.csv", csv.toUtf8());
                return [dir, csv_path](tilo::JobChannel* ui) {
                    auto handle = tilo::silverstack_access::open_configured(
                        dir + "/Volumes/RAID_01", "Silverstack", "Bench Project");
                    if (!handle)
                        return false;
                    const auto folders = processes::silverstack::get_folder_list(handle);
                    if (!folders || folders->isEmpty())
                        return false;
                    return processes::lto::check_csv(
                        ui, {handle, folders->first().PK, csv_path, QString("md5")});
                };
            },
            std::move(at),
            [](const QString& dir) {
                // No report after a cancel, and none opened.
                EXPECT_FALSE(QFile::exists(dir + "/lto/Tape_verif.pdf"));
            },
            20};
}

std::vector<Row> rows() {
    return {
        {"mirror of a 2 GB file",
         [](const QString& dir) -> TlvWorker::WorkFn {
             EXPECT_TRUE(write_sparse(dir + "/vol/Day01/A001.mov", qint64(2) << 30));
             QDir().mkpath(dir + "/shuttle");
             tlv::SettingsValues v;
             v.volume = dir + "/vol";
             v.shuttles = QStringList{dir + "/shuttle"};
             v.shuttles_exclude = QStringList{"nothing"};
             return [v](tilo::JobChannel* ui) { return processes::filesync::all(ui, v); };
         },
         [](const QString& dir, const TlvJobWidget&) {
             return !hidden_files(dir + "/shuttle/Day01").isEmpty();
         },
         [](const QString& dir) {
             // The copy stopped half-way: no temporary file is left and the file is not there.
             EXPECT_TRUE(hidden_files(dir + "/shuttle/Day01").isEmpty())
                 << hidden_files(dir + "/shuttle/Day01").join(' ').toStdString();
             EXPECT_FALSE(QFile::exists(dir + "/shuttle/Day01/A001.mov"));
         },
         0},
        lto_row("LTO check, in the library read",
                [](const QString&, const TlvJobWidget& card) {
                    return card.status_label()->text() == "Fetching Silverstack Library";
                }),
        // The last clip is compared, so the report is being drawn: a cancel now must not
        // leave one.
        lto_row("LTO check, in the report",
                [](const QString&, const TlvJobWidget& card) {
                    const auto* model = card.details()->model();
                    return model->rowCount() > 0 &&
                           model->at(model->rowCount() - 1).contains("A040C500");
                }),
        {"contact sheet of 60 stills",
         [](const QString& dir) -> TlvWorker::WorkFn {
             QDir().mkpath(dir + "/stills");
             EXPECT_EQ(
                 tlvtest::run("vips", {"xyz", dir + "/stills/S01_001.jpg[Q=90]", "4000", "3000"}),
                 0);
             for (int i = 2; i <= 60; ++i)
                 QFile::copy(dir + "/stills/S01_001.jpg",
                             dir + QStringLiteral("/stills/S%1_%2.jpg")
                                       .arg(1 + i / 12, 2, 10, QChar('0'))
                                       .arg(i, 3, 10, QChar('0')));
             const QString folder = dir + "/stills";
             return [folder](tilo::JobChannel* ui) {
                 return processes::continuity::build(ui, folder, "Sheet", {});
             };
         },
         [](const QString&, const TlvJobWidget& card) {
             return card.status_label()->text().startsWith("Compiling");
         },
         [](const QString& dir) {
             EXPECT_TRUE(QDir(dir + "/stills").entryList({"*.pdf"}).isEmpty());
         }},
        {"running FFmpeg",
         [](const QString& dir) -> TlvWorker::WorkFn {
             EXPECT_TRUE(tlvtest::make_clip(dir + "/long.mov", 120, "640x360"));
             const QString input = dir + "/long.mov";
             return [input, dir](tilo::JobChannel* ui) {
                 return processes::ffmpeg::convert(ui, {.input = input, .base = dir + "/long_out"});
             };
         },
         [](const QString&, const TlvJobWidget&) { return true; }, [](const QString&) {}, 500},
    };
}

class CancelTable : public ::testing::TestWithParam<int> {};

TEST_P(CancelTable, TheWorkStopsSoonAfterCancel) {
    const Row row = rows()[size_t(GetParam())];
    tlvtest::TempHome home;
    tlvtest::ConsoleCapture quiet;
    qputenv("TLV_OPEN_COMMAND", "true");
    QWidget window;
    auto* outer = new QVBoxLayout(&window);
    const auto area = tlvtest::add_jobs_area(&window, outer);
    TlvProcess* runner = area.runner;
    const QString dir = home.path();
    TlvWorker::WorkFn work = row.setup(dir);
    ASSERT_FALSE(HasFailure());

    const int idx = runner->add(row.tool, nullptr, std::move(work));
    // Into the long part: the work is busy, and has run for a moment.
    ASSERT_TRUE(QTest::qWaitFor([&] { return row.busy(dir, *runner->card(idx)); }, 30000))
        << runner->card(idx)->status_label()->text().toStdString();
    QTest::qWait(row.settle_ms);
    ASSERT_TRUE(runner->is_running(idx)) << "the work ended before it could be cancelled";

    QElapsedTimer stop;
    stop.start();
    runner->cancel(idx);
    EXPECT_FALSE(runner->is_running(idx));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !runner->is_working(idx); }, 10000));
    const qint64 ms = stop.elapsed();
    std::printf("cancel: %s: thread ended %lld ms after the cancel\n", row.tool,
                static_cast<long long>(ms));
    if (qEnvironmentVariableIsSet("TLV_BENCH_ROWS"))
        std::printf("ROW\tcancel: %s (ms)\t%lld\t300\t%.2f\n", row.tool, static_cast<long long>(ms),
                    double(ms) / 300.0);
    EXPECT_FALSE(runner->was_successful(idx));
    row.check(dir);
    runner->shutdown();
    qunsetenv("TLV_OPEN_COMMAND");
}

INSTANTIATE_TEST_SUITE_P(Tools, CancelTable, ::testing::Range(0, int(rows().size())));

} // namespace
