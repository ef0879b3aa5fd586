// Cipher output of many megabytes: not zeroed before the cipher writes it, and given huge
// pages before its first touch, so the page faults do not cost more than the cipher.
#ifndef QM_BULK_ALLOCATOR_H
#define QM_BULK_ALLOCATOR_H

#include "QMText.h"

#include <memory>
#include <new>
#include <utility>
#include <vector>

template <class T>
struct QMBulkAllocator {
    using value_type = T;
    static constexpr std::size_t kBulkBytes = std::size_t(8) << 20;

    QMBulkAllocator() noexcept = default;
    template <class U>
    QMBulkAllocator(const QMBulkAllocator<U>&) noexcept {}

    T* allocate(std::size_t n) {
        T* p = std::allocator<T>().allocate(n);
        if (n * sizeof(T) >= kBulkBytes) AdviseHugePages(p, n * sizeof(T));
        return p;
    }
    void deallocate(T* p, std::size_t n) noexcept { std::allocator<T>().deallocate(p, n); }

    // Default-initialised: resize leaves bytes as they are until the cipher writes them.
    template <class U>
    void construct(U* p) noexcept {
        ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }

    template <class U>
    bool operator==(const QMBulkAllocator<U>&) const noexcept {
        return true;
    }
    template <class U>
    bool operator!=(const QMBulkAllocator<U>&) const noexcept {
        return false;
    }
};

using QMBulkBytes = std::vector<unsigned char, QMBulkAllocator<unsigned char>>;
using QMBulkChars = std::vector<char, QMBulkAllocator<char>>;

#endif  // QM_BULK_ALLOCATOR_H
