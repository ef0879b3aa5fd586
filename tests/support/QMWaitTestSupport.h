// Waiting, with a bound, for what other threads do.
#ifndef QM_WAIT_TEST_SUPPORT_H
#define QM_WAIT_TEST_SUPPORT_H

#include <chrono>
#include <thread>

namespace qmtest {

// Asks `done` every millisecond until it holds (true) or `limit` has passed (false).
template <class Condition>
bool Eventually(Condition done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace qmtest

#endif  // QM_WAIT_TEST_SUPPORT_H
