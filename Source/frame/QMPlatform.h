// What the plug-in would need a desktop for.  Linux offers none of it: the
// progress operations answer 3, the system drive is empty, and the other
// operations fail with 3 (the functions that would call them are bound to
// QM_FunctionUnavailable, so nothing reaches them there).
#ifndef QM_PLATFORM_H
#define QM_PLATFORM_H

#include <fmx/FMWrapper.h>

#include <string>
#include <vector>

// Answered by every desktop operation this platform lacks.
const fmx::errcode kPlatformUnavailable = 3;

// Called by the transfer progress callback: a non-zero answer means no window is shown.
fmx::errcode OpenProgressDialog(const std::wstring& title, const std::wstring& description, long maximum) noexcept;
fmx::errcode UpdateProgressDialog(long value, const std::wstring& description) noexcept;

std::string GetSystemDrive();

// Each of these throws QMPlugin_Exception(3).
[[noreturn]] void PlatformUnavailable();
std::vector<std::wstring> DesktopClipboardFormats();
std::wstring DesktopClipboardText(const std::wstring& format);
void DesktopSetClipboardText(const std::wstring& text, const std::wstring& format);
std::vector<char> DesktopClipboardFile(const std::wstring& format);
void DesktopSetClipboardFile(const std::vector<char>& data, const std::wstring& format);
std::wstring DesktopSelectFile(const std::wstring& prompt, const std::wstring& inFolder);
std::wstring DesktopSelectFolder(const std::wstring& prompt, const std::wstring& inFolder);
std::wstring DesktopSelectSaveFile(const std::wstring& prompt, const std::wstring& fileName, const std::wstring& inFolder);
void DesktopSetPreference(const std::wstring& key, const std::wstring& value, const std::wstring& domain);
std::wstring DesktopPreference(const std::wstring& key, const std::wstring& domain);
void DesktopDeletePreference(const std::wstring& key, const std::wstring& domain);
void DesktopOpenURL(const std::wstring& url);
void DesktopOpenFile(const std::wstring& path);
void DesktopDisplayNotification(const std::wstring& title, const std::wstring& message);

// Answers 3 instead of the button pressed.
fmx::errcode DesktopDisplayDialog(const std::wstring& title, const std::wstring& message, const std::wstring& defaultButton,
                           const std::wstring& cancelButton, const std::wstring& alternateButton) noexcept;

#endif  // QM_PLATFORM_H
