/*
 * Answers for desktop operations on a platform without a desktop. The noexcept operations return
 * kPlatformUnavailable, while the clipboard, file selection, preference, opening and notification
 * calls all go through PlatformUnavailable, which throws the same code.
 */
#include "QMPlatform.h"

#include "QMFrame.h"

// The failure has to be a return value here: an exception leaving a noexcept function would end
// the process.
fmx::errcode OpenProgressDialog(const std::wstring&, const std::wstring&, long) noexcept {
    return kPlatformUnavailable;
}

fmx::errcode UpdateProgressDialog(long, const std::wstring&) noexcept { return kPlatformUnavailable; }

// Neither throws nor reports a code; the empty string is the whole answer.
std::string GetSystemDrive() { return std::string(); }

// Must never return. Its [[noreturn]] declaration is what lets the value-returning functions below
// do without a return statement.
void PlatformUnavailable() { throw QMPlugin_Exception(kPlatformUnavailable); }

std::vector<std::wstring> DesktopClipboardFormats() { PlatformUnavailable(); }

std::wstring DesktopClipboardText(const std::wstring&) { PlatformUnavailable(); }

void DesktopSetClipboardText(const std::wstring&, const std::wstring&) { PlatformUnavailable(); }

std::vector<char> DesktopClipboardFile(const std::wstring&) { PlatformUnavailable(); }

void DesktopSetClipboardFile(const std::vector<char>&, const std::wstring&) { PlatformUnavailable(); }

std::wstring DesktopSelectFile(const std::wstring&, const std::wstring&) { PlatformUnavailable(); }

std::wstring DesktopSelectFolder(const std::wstring&, const std::wstring&) { PlatformUnavailable(); }

std::wstring DesktopSelectSaveFile(const std::wstring&, const std::wstring&, const std::wstring&) { PlatformUnavailable(); }

void DesktopSetPreference(const std::wstring&, const std::wstring&, const std::wstring&) { PlatformUnavailable(); }

std::wstring DesktopPreference(const std::wstring&, const std::wstring&) { PlatformUnavailable(); }

void DesktopDeletePreference(const std::wstring&, const std::wstring&) { PlatformUnavailable(); }

void DesktopOpenURL(const std::wstring&) { PlatformUnavailable(); }

void DesktopOpenFile(const std::wstring&) { PlatformUnavailable(); }

void DesktopDisplayNotification(const std::wstring&, const std::wstring&) { PlatformUnavailable(); }

// Noexcept like the progress calls, so it returns the code itself and must not call
// PlatformUnavailable.
fmx::errcode DesktopDisplayDialog(const std::wstring&, const std::wstring&, const std::wstring&, const std::wstring&,
                           const std::wstring&) noexcept {
    return kPlatformUnavailable;
}
