// Running library work that recurses once per level of its input (libxml2 tree copies, canonical
// form, schema parsing, libxslt, PoDoFo's parser) on a stack the plug-in owns.
//
// The host's threads are not ours: nothing says how much stack they have (server threads may
// have 256 KB).  OnDeepStack switches the calling thread onto a large stack of the plug-in's own
// for the duration of one call and back, so the depth an input may reach no longer depends on
// the host thread.  The thread stays the same: its per-thread state (the error state, the text
// encoding, libxml2's handlers and defaults) is the caller's, and nothing has to be carried over.
#ifndef QM_DEEP_STACK_H
#define QM_DEEP_STACK_H

#include <cstddef>
#include <exception>
#include <new>
#include <optional>
#include <type_traits>
#include <utility>

// The size of each deep stack (reserved, only the pages used are taken).
constexpr std::size_t kDeepStackBytes = std::size_t(64) << 20;

// True while the calling thread runs on a deep stack.
bool OnDeepStackNow() noexcept;

// Runs `entry(argument)` on a deep stack and returns when it has.  `entry` must not throw.
// Answers false, without running it, when no stack could be had (out of memory).
bool RunOnDeepStack(void (*entry)(void*), void* argument) noexcept;

// Runs `work()` on a deep stack (directly when already on one) and answers its result; what it
// throws is thrown again to the caller.  Without a stack to be had, std::bad_alloc.
template <class Work>
auto OnDeepStack(Work&& work) -> decltype(work()) {
    using Result = decltype(work());
    static_assert(!std::is_reference<Result>::value, "OnDeepStack answers values");
    if (OnDeepStackNow()) return work();
    struct Call {
        Work& work;
        std::exception_ptr failure;
        std::optional<std::conditional_t<std::is_void<Result>::value, bool, Result>> result;
    } call{work, nullptr, std::nullopt};
    auto entry = [](void* argument) {
        auto& c = *static_cast<Call*>(argument);
        try {
            if constexpr (std::is_void<Result>::value) {
                c.work();
                c.result.emplace(true);
            } else {
                c.result.emplace(c.work());
            }
        } catch (...) {
            c.failure = std::current_exception();
        }
    };
    if (!RunOnDeepStack(entry, &call)) throw std::bad_alloc();
    if (call.failure) std::rethrow_exception(call.failure);
    if constexpr (!std::is_void<Result>::value) return std::move(*call.result);
}

#endif  // QM_DEEP_STACK_H
