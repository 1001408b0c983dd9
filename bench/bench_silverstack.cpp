// Loads a Silverstack project the way the syncs do: the library once, then the media
// paths of every bin. Prints the best wall time of a few runs in seconds.
// Usage (HOME holds the generated project): bench_silverstack INSTANCE PROJECT [RUNS]

#include "processes/DailiesPipe/silverstack_access.h"
#include "tilo/log.h"
#include "tilo/silverstack_access.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <cstdio>
#include <functional>

namespace {
void bins_of(const std::vector<SilverstackAccess::TreeNode>& nodes,
             std::vector<SilverstackAccess::TreeNode>& out) {
    for (const auto& n : nodes) {
        if (n.type == QLatin1String("bin"))
            out.push_back(n);
        else if (n.subFolders)
            bins_of(*n.subFolders, out);
    }
}
} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc < 3)
        return 2;
    const int runs = argc > 3 ? std::atoi(argv[3]) : 3;
    auto p = tilo::silverstack_access::open_configured(QString(), QString::fromUtf8(argv[1]),
                                                       QString::fromUtf8(argv[2]));
    if (!p)
        return 1;
    tilo::log::set_console_sink([](tilo::log::Stream, const QByteArray&) {});
    double best = 1e9, best_library = 1e9, best_tree = 1e9, best_bins = 1e9;
    qsizetype clips = 0, paths = 0;
    for (int r = 0; r < runs; ++r) {
        QElapsedTimer t;
        t.start();
        if (!p->fetchLibrary())
            return 1;
        const double library = t.nsecsElapsed() / 1e9;
        if (!p->fetchFolderStructure())
            return 1;
        const double tree = t.nsecsElapsed() / 1e9;
        std::vector<SilverstackAccess::TreeNode> bins;
        bins_of(*p->FolderStructure, bins);
        paths = 0;
        for (const auto& b : bins)
            paths += p->FetchBinItems(b)->size();
        clips = static_cast<qsizetype>(p->Library->size());
        const double all = t.nsecsElapsed() / 1e9;
        best = std::min(best, all);
        best_library = std::min(best_library, library);
        best_tree = std::min(best_tree, tree - library);
        best_bins = std::min(best_bins, all - tree);
    }
    // The phases on standard error, for a profile's first look.
    std::fprintf(stderr, "library %.4f s, tree %.4f s, bin paths %.4f s\n", best_library, best_tree,
                 best_bins);
    std::printf("%.4f %lld %lld\n", best, static_cast<long long>(clips),
                static_cast<long long>(paths));
    return 0;
}
