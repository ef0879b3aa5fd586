// One libcurl option as a FileMaker solution sets it with QM_CurlSetOption:
// its name as typed, and its value already converted by the option's type.
#ifndef QM_CURL_OPTION_H
#define QM_CURL_OPTION_H

#include <fmx/FMWrapper.h>

#include <curl/curl.h>

#include <stdexcept>
#include <string>

// How an option's value is read and passed to libcurl.
enum QMCurlOptionType {
    kCurlOptionNotSettable = 0,
    kCurlOptionText = 1,
    kCurlOptionNumber = 2,
    kCurlOptionLargeNumber = 3,
    kCurlOptionDataPointer = 4,  // not settable either
    kCurlOptionAuthMask = 5,
    kCurlOptionOfPlugin = 6,     // read by the plug-in, never passed to libcurl
};

// An option that cannot be set (13000).
class QMCurlOption_Exception : public std::runtime_error {
   public:
    explicit QMCurlOption_Exception(int code) : std::runtime_error("QMCurlOption_Exception"), code_(code) {}
    virtual int Code() const { return code_; }

   private:
    int code_;
};

// Made once, never changed; shared by the thread's option map and every request that applies it.
class QMCurlOption {
   public:
    // Throws std::out_of_range for a name the type table lacks, QMCurlOption_Exception(13000) for
    // an option that cannot be set, and the host readers' failures.
    QMCurlOption(const std::string& name, const fmx::Data& value);

    // The name is looked up upper-cased; a missing name throws std::out_of_range.
    static int OptionType(const std::string& name);
    static long OptionId(const std::string& name);

    void SetValue(const fmx::Data& value);

    const std::string& Name() const { return name; }
    int Type() const { return type; }
    std::string Text() const { return text; }
    long Number() const { return number; }
    curl_off_t LargeNumber() const { return largeNumber; }
    // The value as reports show it: a number in decimal, a text with its credentials masked
    // (passwords, key pass phrases, bearer tokens and cookies whole, passwords of addresses).
    std::string ReportText() const;

   private:
    std::string name;
    int type;
    long number = 0;
    std::string text;
    curl_off_t largeNumber = 0;
};

// libcurl's authentication names (exact letter case), or a decimal number read like strtol.
long CurlAuthFromText(const std::string& text);

#endif  // QM_CURL_OPTION_H
