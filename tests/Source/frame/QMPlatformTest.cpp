// The Linux platform layer: progress answers 3, desktop operations raise 3.
#include "QMFrame.h"
#include "QMPlatform.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

TEST(QMPlatformTest, ProgressOperationsAnswerThreeWithoutRaising) {
    EXPECT_EQ(OpenProgressDialog(L"Download", L"file.zip", 100), 3);
    EXPECT_EQ(UpdateProgressDialog(50, L"half"), 3);
    EXPECT_EQ(DesktopDisplayDialog(L"t", L"m", L"OK", L"Cancel", L""), 3);
    EXPECT_EQ(GetSystemDrive(), "");
}

TEST(QMPlatformTest, DesktopOperationsFailWithThree) {
    const std::vector<std::pair<const char*, std::function<void()>>> operations = {
        {"unavailable", [] { PlatformUnavailable(); }},
        {"clipboard formats", [] { DesktopClipboardFormats(); }},
        {"clipboard text", [] { DesktopClipboardText(L"public.utf8-plain-text"); }},
        {"set clipboard text", [] { DesktopSetClipboardText(L"x", L"public.utf8-plain-text"); }},
        {"clipboard file", [] { DesktopClipboardFile(L"PNG"); }},
        {"set clipboard file", [] { DesktopSetClipboardFile({'a'}, L"PNG"); }},
        {"select file", [] { DesktopSelectFile(L"Choose", L"/tmp"); }},
        {"select folder", [] { DesktopSelectFolder(L"Choose", L"/tmp"); }},
        {"select save file", [] { DesktopSelectSaveFile(L"Save", L"a.txt", L"/tmp"); }},
        {"set preference", [] { DesktopSetPreference(L"k", L"v", L"d"); }},
        {"preference", [] { DesktopPreference(L"k", L"d"); }},
        {"delete preference", [] { DesktopDeletePreference(L"k", L"d"); }},
        {"open url", [] { DesktopOpenURL(L"https://example.com"); }},
        {"open file", [] { DesktopOpenFile(L"/tmp/a.txt"); }},
        {"notification", [] { DesktopDisplayNotification(L"t", L"m"); }},
    };
    for (const auto& operation : operations) {
        try {
            operation.second();
            ADD_FAILURE() << operation.first << " did not raise";
        } catch (const QMPlugin_Exception& e) {
            EXPECT_EQ(e.Code(), 3) << operation.first;
        }
    }
}

}  // namespace
