// A job that emits 100,000 messages into a visible job card: how long until the card
// holds them all, and the longest stall of the interface thread's event loop meanwhile.

#include "shell/job_runner.h"
#include "shell/message_model.h"
#include "tilo/log.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include <cstdio>

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    tilo::log::set_console_sink([](tilo::log::Stream, const QByteArray&) {});
    const int n = argc > 1 ? std::atoi(argv[1]) : 100000;

    QWidget window;
    auto* outer = new QVBoxLayout(&window);
    auto* scroll = new QScrollArea;
    auto* inner = new QWidget;
    auto* layout = new QVBoxLayout(inner);
    scroll->setWidget(inner);
    scroll->setWidgetResizable(true);
    outer->addWidget(scroll);
    window.resize(900, 700);
    window.show();
    TlvProcess runner(&window, layout, scroll);

    // The stall probe: a 5 ms timer; the longest gap between its ticks is the stall.
    QElapsedTimer clock;
    clock.start();
    qint64 last = 0, worst = 0;
    QTimer probe;
    probe.setInterval(5);
    QObject::connect(&probe, &QTimer::timeout, &app, [&] {
        const qint64 now = clock.elapsed();
        worst = std::max(worst, now - last);
        last = now;
    });

    QElapsedTimer total;
    int idx = -1;
    QTimer::singleShot(50, &app, [&] {
        last = clock.elapsed();
        probe.start();
        total.start();
        idx = runner.add(QStringLiteral("Mirror"), nullptr, [n](tilo::JobChannel* ui) {
            for (int i = 0; i < n; ++i)
                tilo::log::ok(ui, "copied",
                              QStringLiteral("/Volumes/SHUTTLE/A001/clip_%1.mov").arg(i));
            return true;
        });
        // Show the details as a user would who follows the mirror.
        QTimer::singleShot(0, &app, [&] { runner.card(idx)->details()->toggle()->click(); });
    });
    QTimer done_check;
    done_check.setInterval(1);
    QObject::connect(&done_check, &QTimer::timeout, &app, [&] {
        if (idx >= 0 && !runner.is_running(idx) &&
            runner.card(idx)->details()->model()->rowCount() == n) {
            const double secs = total.elapsed() / 1000.0;
            std::printf("ROW\tjob card: %d messages delivered\t%.3f s\t-\t-\n", n, secs);
            std::printf("ROW\tjob card: longest interface stall\t%lld ms\t100 ms\t%.2f\n",
                        static_cast<long long>(worst), worst / 100.0);
            app.quit();
        }
    });
    done_check.start();
    return app.exec();
}
