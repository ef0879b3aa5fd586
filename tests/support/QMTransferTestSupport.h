// What the transfer tests share: the local peer, a temporary folder, and
// settings of one test that never reach the next one on the same thread.
#ifndef QM_TRANSFER_TEST_SUPPORT_H
#define QM_TRANSFER_TEST_SUPPORT_H

#include "QMFileTestSupport.h"
#include "QMFunctionTestSupport.h"
#include "HttpPeer.h"

#include <gtest/gtest.h>

namespace qmtest {

class TransferFixture : public ::testing::Test {
   protected:
    void TearDown() override {
        Call("QM_CurlSetOption");
        Call("QM_HTTP_SetCustomHeader");
        Call("QM_HTTP_SetProxy", {Text("")});
    }
    static qmhost::CallResult SetOption(const std::string& name, const qmhost::Value& value) {
        return Call("QM_CurlSetOption", {Text(name), value});
    }

    HttpPeer peer;
    TempFolder folder;
};

}  // namespace qmtest

#endif  // QM_TRANSFER_TEST_SUPPORT_H
