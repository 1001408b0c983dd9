/*
 * Turns the return addresses saved at this thread's last throw into readable lines. last_throw
 * reads the saved addresses through the detail accessors and hands them to symbolize. symbolize
 * names each frame with libdw (function plus file:line) when built with it, and with dladdr
 * (function plus module) otherwise. last_throw then skips plumbing frames and stops at the first
 * frame matching stop_at. Both symbolizers share demangle and keep the order of the addresses,
 * innermost first.
 */
#include "tilo/trace.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#if defined(TLV_HAVE_LIBDW)
#include <elfutils/libdwfl.h>
#endif

namespace tilo::trace::detail {
// Recorded is only declared here; its layout stays with the throw hook, so this file reads it
// solely through these accessors.
struct Recorded;
Recorded& recorded();
const void* const* frames(const Recorded& r);
int count(const Recorded& r);
} // namespace tilo::trace::detail

namespace tilo::trace {
namespace {

QString demangle(const char* name) {
    if (!name)
        return QStringLiteral("??");
    int status = 0;
    char* d = abi::__cxa_demangle(name, nullptr, nullptr, &status);
    QString out = QString::fromUtf8(status == 0 && d ? d : name);
    std::free(d);
    return out;
}

struct Frame {
    QString function;
    QString where; // "file:line", or the module when there is no line table
};

#if defined(TLV_HAVE_LIBDW)
// debuginfo_path is static because the callbacks point at it for as long as they are used; a null
// path keeps the standard debug-info search. A failed dwfl_begin yields no frames, so last_throw
// returns an empty list.
std::vector<Frame> symbolize(const void* const* frames, int count) {
    static char* debuginfo_path = nullptr;
    static const Dwfl_Callbacks callbacks = {dwfl_linux_proc_find_elf, dwfl_standard_find_debuginfo,
                                             nullptr, &debuginfo_path};
    std::vector<Frame> out;
    Dwfl* dwfl = dwfl_begin(&callbacks);
    if (!dwfl)
        return out;
    dwfl_report_begin(dwfl);
    dwfl_linux_proc_report(dwfl, ::getpid());
    dwfl_report_end(dwfl, nullptr, nullptr);
    for (int i = 0; i < count; ++i) {
        // A return address points after the call: look up the call itself.
        const auto pc = reinterpret_cast<Dwarf_Addr>(frames[i]) - 1;
        Frame f;
        Dwfl_Module* module = dwfl_addrmodule(dwfl, pc);
        f.function = demangle(module ? dwfl_module_addrname(module, pc) : nullptr);
        int line = 0;
        const char* file = nullptr;
        if (Dwfl_Line* l = module ? dwfl_module_getsrc(module, pc) : nullptr)
            file = dwfl_lineinfo(l, nullptr, &line, nullptr, nullptr, nullptr);
        if (file) {
            // Sources are compiled relative to the build folder: show them from the top.
            QString path = QString::fromUtf8(file);
            // For example "../../src/tilo/job.cpp" becomes "src/tilo/job.cpp".
            while (path.startsWith(QLatin1String("../")))
                path.remove(0, 3);
            f.where = QStringLiteral("%1:%2").arg(path).arg(line);
        } else if (module)
            f.where = QString::fromUtf8(dwfl_module_info(module, nullptr, nullptr, nullptr, nullptr,
                                                         nullptr, nullptr, nullptr));
        out.push_back(std::move(f));
    }
    dwfl_end(dwfl);
    return out;
}
#else
std::vector<Frame> symbolize(const void* const* frames, int count) {
    std::vector<Frame> out;
    for (int i = 0; i < count; ++i) {
        Dl_info info{};
        Frame f;
        if (::dladdr(frames[i], &info)) {
            f.function = demangle(info.dli_sname);
            f.where = QString::fromUtf8(info.dli_fname ? info.dli_fname : "");
        } else {
            f.function = QStringLiteral("??");
        }
        out.push_back(std::move(f));
    }
    return out;
}
#endif

// Frames of the runtime's throw machinery, of a sanitizer's wrappers and of the standard library's
// call plumbing (std::function, std::invoke) say nothing about where the work went wrong.
bool plumbing(const Frame& f) {
    // Names match as substrings, so "std::function<void ()>::operator()" counts; inlined library
    // code is caught by its /include/c++/ path instead.
    static const char* const names[] = {
        "__cxa_throw",    "std::__invoke",  "std::_Function_handler",
        "std::function<", "__interceptor_", "__sanitizer"};
    for (const char* n : names)
        if (f.function.contains(QLatin1String(n)))
            return true;
    return f.where.contains(QLatin1String("/include/c++/"));
}

} // namespace

// The stop test runs before the plumbing filter, so a plumbing frame can still end the list. E.g.
// frames __cxa_throw, parse(), std::__invoke, Runner::run with stop_at "Runner::" give only
// "parse() (src/x.cpp:12)".
QStringList last_throw(const QString& stop_at) {
    QStringList lines;
    const auto& last = detail::recorded();
    const auto frames = symbolize(detail::frames(last), detail::count(last));
    for (const Frame& f : frames) {
        if (!stop_at.isEmpty() && f.function.startsWith(stop_at))
            break;
        if (plumbing(f))
            continue;
        lines << (f.where.isEmpty() ? f.function
                                    : QStringLiteral("%1 (%2)").arg(f.function, f.where));
    }
    return lines;
}

} // namespace tilo::trace
