// The threads of the calling process, for tests and benchmarks that bound them.
#ifndef QM_THREAD_TEST_SUPPORT_H
#define QM_THREAD_TEST_SUPPORT_H

#include <cstddef>
#include <filesystem>
#include <iterator>

namespace qmtest {

inline std::size_t ThreadCount() {
    return std::size_t(
        std::distance(std::filesystem::directory_iterator("/proc/self/task"), std::filesystem::directory_iterator()));
}

}  // namespace qmtest

#endif  // QM_THREAD_TEST_SUPPORT_H
