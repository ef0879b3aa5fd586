// What tests of the loaded plug-in know about it without linking its code.
#ifndef QM_PLUGIN_TEST_SUPPORT_H
#define QM_PLUGIN_TEST_SUPPORT_H

#include <cstddef>

namespace qmtest {

// Every function the plug-in registers at init, desktop-only ones included.
const std::size_t kFunctionCount = 157;

}  // namespace qmtest

#endif  // QM_PLUGIN_TEST_SUPPORT_H
