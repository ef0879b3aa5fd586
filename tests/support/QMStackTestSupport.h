// Running work on a thread with a small stack, as some hosts give their threads.
#ifndef QM_STACK_TEST_SUPPORT_H
#define QM_STACK_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <pthread.h>

#include <cstddef>
#include <functional>

namespace qmtest {

// Runs `work` on a thread with a stack of `bytes` and waits for it.
inline void OnSmallStack(std::size_t bytes, std::function<void()> work) {
    pthread_attr_t attr;
    ASSERT_EQ(pthread_attr_init(&attr), 0);
    ASSERT_EQ(pthread_attr_setstacksize(&attr, bytes), 0);
    pthread_t thread;
    auto body = [](void* p) -> void* {
        (*static_cast<std::function<void()>*>(p))();
        return nullptr;
    };
    ASSERT_EQ(pthread_create(&thread, &attr, body, &work), 0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
}

}  // namespace qmtest

#endif  // QM_STACK_TEST_SUPPORT_H
