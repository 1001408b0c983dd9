#pragma once
// What a reader returns: its value, or the reason it has none. Work functions report to
// the card instead, and exceptions are kept for what ends a job as a failed card.

#include <QString>

#include <utility>
#include <variant>

namespace tilo {

// E is the reason: the text the user reads (the default), or a code a caller acts on
// (an errno).
template <typename T, typename E = QString> class Result {
public:
    Result(T value) : _v(std::in_place_index<1>, std::move(value)) {}
    static Result failure(E reason) {
        Result r;
        r._v.template emplace<0>(std::move(reason));
        return r;
    }
    bool ok() const { return _v.index() == 1; }
    explicit operator bool() const { return ok(); }
    const T& operator*() const& { return std::get<1>(_v); }
    T& operator*() & { return std::get<1>(_v); }
    // The value of a temporary moves out, so that `for (x : *read())` holds no dangling
    // reference.
    T operator*() && { return std::move(std::get<1>(_v)); }
    const T* operator->() const { return &std::get<1>(_v); }
    T* operator->() { return &std::get<1>(_v); }
    // The reason; a default E when there is a value.
    E error() const { return ok() ? E() : std::get<0>(_v); }

private:
    Result() = default;
    std::variant<E, T> _v;
};

} // namespace tilo
