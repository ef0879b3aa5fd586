// Owning what a C library hands out: one deleter for every "free it with this function" pointer.
//   QMOwned<xmlChar, xmlFree> text(xmlGetProp(node, name));
//   QMOwned<BIO, BIO_free_all> bio(BIO_new_mem_buf(data, size));
#ifndef QM_FREE_WITH_H
#define QM_FREE_WITH_H

#include <memory>

// Calls `Free` on a pointer that is not null.  `Free` may take the pointer as it is or as void*.
template <auto Free>
struct QMFreeWith {
    template <class T>
    void operator()(T* pointer) const noexcept {
        if (pointer != nullptr) Free(pointer);
    }
};

template <class T, auto Free>
using QMOwned = std::unique_ptr<T, QMFreeWith<Free>>;

#endif  // QM_FREE_WITH_H
