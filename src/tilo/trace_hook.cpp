// Records the call stack at every throw of this program. Kept apart from the reader: the
// runtime's own declaration of the throw function must not be seen here.

#include <dlfcn.h>
#include <execinfo.h>

#include <array>
#include <cstdlib>
#include <typeinfo>

namespace tilo::trace::detail {

struct Recorded {
    std::array<void*, 64> frames{};
    int count = 0;
};

Recorded& recorded() {
    static thread_local Recorded last;
    return last;
}
const void* const* frames(const Recorded& r) {
    return r.frames.data();
}
int count(const Recorded& r) {
    return r.count;
}

} // namespace tilo::trace::detail

using ThrowFn = void (*)(void*, std::type_info*, void (*)(void*));

// Every throw passes here first: record the stack (addresses only), then hand over to the
// runtime's own function, found once through the dynamic linker.
extern "C" [[noreturn]] void __cxa_throw(void* object, std::type_info* type,
                                         void (*destroy)(void*)) {
    static const auto real = reinterpret_cast<ThrowFn>(::dlsym(RTLD_NEXT, "__cxa_throw"));
    auto& last = tilo::trace::detail::recorded();
    last.count = ::backtrace(last.frames.data(), static_cast<int>(last.frames.size()));
    real(object, type, destroy);
    std::abort(); // not reached: the runtime's throw never returns
}
