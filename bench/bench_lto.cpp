// Matching 20,000 clips against a 20,000-row LTO report: the automaton pass against a scan of
// every row per clip. Prints "ours reference" in seconds.

#include "processes/lto.h"

#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QStringList>

#include <algorithm>
#include <cstdio>
#include <random>
#include <vector>

int main(int argc, char** argv) {
    const int n = argc > 1 ? std::atoi(argv[1]) : 20000;
    QRandomGenerator rng(7);
    QStringList basenames, rows;
    // Each index gives a name from i/200+1 and i%200+1, each zero-padded to three digits, a day
    // 240301 + i%28, and a random four-hex-digit suffix; for i = 201 that is
    // "a002c002_240306_r….mov" once lowercased.
    for (int i = 0; i < n; ++i) {
        const QString base = QStringLiteral("A%1C%2_%3_R%4.mov")
                                 .arg(i / 200 + 1, 3, 10, QLatin1Char('0'))
                                 .arg(i % 200 + 1, 3, 10, QLatin1Char('0'))
                                 .arg(240301 + i % 28)
                                 .arg(rng.bounded(0x10000), 4, 16, QLatin1Char('0'));
        // Basenames and rows are both lowercased, so plain containment needs no case folding.
        basenames << base.toLower();
        // Before the shuffle, row i holds basename i under a tape and day folder; for i = 4000 the
        // path is "/volumes/lto_02/day25/…".
        rows << QStringLiteral("/volumes/lto_%1/day%2/%3")
                    .arg(i / 4000 + 1, 2, 10, QLatin1Char('0'))
                    .arg(i % 28 + 1, 2, 10, QLatin1Char('0'))
                    .arg(base)
                    .toLower();
    }
    // The report lists files in its own order.
    std::shuffle(rows.begin(), rows.end(), std::mt19937(11));

    // The lowest of three rounds is the time reported.
    double ours = 1e9;
    std::vector<qsizetype> fast;
    for (int round = 0; round < 3; ++round) {
        QElapsedTimer t;
        t.start();
        fast = processes::lto::first_containing(basenames, rows);
        ours = std::min(ours, double(t.nsecsElapsed()) / 1e9);
    }

    QElapsedTimer t;
    t.start();
    // -1 remains for a basename that no row contains.
    std::vector<qsizetype> plain(size_t(basenames.size()), -1);
    // For each basename, the index of the first row in shuffled order that contains it;
    // first_containing must return exactly these indices, -1 included.
    for (qsizetype p = 0; p < basenames.size(); ++p)
        for (qsizetype r = 0; r < rows.size(); ++r)
            if (rows[r].contains(basenames[p])) {
                plain[size_t(p)] = r;
                break;
            }
    const double reference = double(t.nsecsElapsed()) / 1e9;
    // Times are printed only when both methods agree; otherwise the program exits with 1.
    if (plain != fast) {
        std::fprintf(stderr, "results differ\n");
        return 1;
    }
    std::printf("%.4f %.4f\n", ours, reference);
    return 0;
}
