#include "QMDeepStack.h"

#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

#include <cstdint>
#include <mutex>
#include <new>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/common_interface_defs.h>
#define QM_FIBERS_ASAN 1
#endif
#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#define QM_FIBERS_TSAN 1
#endif

namespace {

// Deep stacks kept for the next call; more than this many idle ones are given back.
constexpr std::size_t kIdleStacksKept = 16;
// What stays mapped of an idle stack: the top, which every call touches.  The rest is handed back
// to the system, so that one deep call does not keep its pages for the life of the process.
constexpr std::size_t kStackTopKept = std::size_t(256) << 10;

thread_local bool g_on_deep_stack = false;

std::size_t PageSize() {
    static const std::size_t size = std::size_t(::sysconf(_SC_PAGESIZE));
    return size;
}

// One mapping: a guard page at the bottom (an overflow faults there, never in other memory),
// then the stack.
class QMStackMapping {
   public:
    static QMStackMapping* Make() noexcept {
        const std::size_t total = kDeepStackBytes + PageSize();
        void* base = ::mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK,
                            -1, 0);
        if (base == MAP_FAILED) return nullptr;
        if (::mprotect(base, PageSize(), PROT_NONE) != 0) {
            ::munmap(base, total);
            return nullptr;
        }
        auto* mapping = new (std::nothrow) QMStackMapping(static_cast<char*>(base));
        if (mapping == nullptr) ::munmap(base, total);
        return mapping;
    }
    ~QMStackMapping() { ::munmap(base_, kDeepStackBytes + PageSize()); }
    QMStackMapping(const QMStackMapping&) = delete;
    QMStackMapping& operator=(const QMStackMapping&) = delete;

    char* bottom() const { return base_ + PageSize(); }

    void ReleaseUnusedPages() noexcept { ::madvise(bottom(), kDeepStackBytes - kStackTopKept, MADV_DONTNEED); }

   private:
    explicit QMStackMapping(char* base) : base_(base) {}
    char* base_;
};

// Never destroyed at exit: a host thread may still be on a deep stack then.
std::mutex& g_idle_stacks_mutex = *new std::mutex;
std::vector<QMStackMapping*>& g_idle_stacks = *new std::vector<QMStackMapping*>;

QMStackMapping* TakeStack() noexcept {
    {
        std::lock_guard<std::mutex> lock(g_idle_stacks_mutex);
        if (!g_idle_stacks.empty()) {
            QMStackMapping* stack = g_idle_stacks.back();
            g_idle_stacks.pop_back();
            return stack;
        }
    }
    return QMStackMapping::Make();
}

void GiveBackStack(QMStackMapping* stack) noexcept {
    stack->ReleaseUnusedPages();
    {
        std::lock_guard<std::mutex> lock(g_idle_stacks_mutex);
        if (g_idle_stacks.size() < kIdleStacksKept) {
            try {
                g_idle_stacks.push_back(stack);
                return;
            } catch (...) {
            }
        }
    }
    delete stack;
}

// One switch onto a deep stack and back.
struct QMFiberCall {
    void (*entry)(void*);
    void* argument;
    ucontext_t caller;
    ucontext_t callee;
#ifdef QM_FIBERS_ASAN
    void* callerFakeStack = nullptr;
    const void* callerBottom = nullptr;
    std::size_t callerSize = 0;
#endif
#ifdef QM_FIBERS_TSAN
    void* callerFiber = nullptr;
    void* calleeFiber = nullptr;
#endif
};

// makecontext passes int arguments only: the call's address comes in two halves.
void FiberMain(unsigned int high, unsigned int low) {
    auto* call = reinterpret_cast<QMFiberCall*>((std::uintptr_t(high) << 32) | std::uintptr_t(low));
#ifdef QM_FIBERS_ASAN
    __sanitizer_finish_switch_fiber(nullptr, &call->callerBottom, &call->callerSize);
#endif
    call->entry(call->argument);
#ifdef QM_FIBERS_ASAN
    // The deep stack's fake frames end with this run.
    __sanitizer_start_switch_fiber(nullptr, call->callerBottom, call->callerSize);
#endif
#ifdef QM_FIBERS_TSAN
    __tsan_switch_to_fiber(call->callerFiber, 0);
#endif
    ::swapcontext(&call->callee, &call->caller);
}

// Kept apart from the stack's taking and giving back: getcontext returns here only once (the
// context it fills is only ever entered through makecontext), but the compiler cannot know that.
__attribute__((noinline)) bool SwitchOnto(char* bottom, void (*entry)(void*), void* argument) noexcept {
    QMFiberCall call{};
    call.entry = entry;
    call.argument = argument;
    if (::getcontext(&call.callee) != 0) return false;
    call.callee.uc_stack.ss_sp = bottom;
    call.callee.uc_stack.ss_size = kDeepStackBytes;
    call.callee.uc_link = nullptr;
    const auto address = reinterpret_cast<std::uintptr_t>(&call);
    ::makecontext(&call.callee, reinterpret_cast<void (*)()>(&FiberMain), 2, static_cast<unsigned int>(address >> 32),
                  static_cast<unsigned int>(address & 0xFFFFFFFFu));
#ifdef QM_FIBERS_TSAN
    call.callerFiber = __tsan_get_current_fiber();
    call.calleeFiber = __tsan_create_fiber(0);
    __tsan_switch_to_fiber(call.calleeFiber, 0);
#endif
#ifdef QM_FIBERS_ASAN
    __sanitizer_start_switch_fiber(&call.callerFakeStack, bottom, kDeepStackBytes);
#endif
    g_on_deep_stack = true;
    const int switched = ::swapcontext(&call.caller, &call.callee);
    g_on_deep_stack = false;
#ifdef QM_FIBERS_ASAN
    __sanitizer_finish_switch_fiber(call.callerFakeStack, nullptr, nullptr);
#endif
#ifdef QM_FIBERS_TSAN
    if (switched != 0) __tsan_switch_to_fiber(call.callerFiber, 0);
    __tsan_destroy_fiber(call.calleeFiber);
#endif
    return switched == 0;
}

}  // namespace

bool OnDeepStackNow() noexcept { return g_on_deep_stack; }

bool RunOnDeepStack(void (*entry)(void*), void* argument) noexcept {
    if (g_on_deep_stack) {
        entry(argument);
        return true;
    }
    QMStackMapping* stack = TakeStack();
    if (stack == nullptr) return false;
    const bool ran = SwitchOnto(stack->bottom(), entry, argument);
    GiveBackStack(stack);
    return ran;
}
