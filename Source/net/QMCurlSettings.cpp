// What the calling thread set for its later requests, applied to a request's handle: the proxy,
// the custom headers and the user's libcurl options, each checked before libcurl takes it.
#include "QMCurl.h"

#include "QMCurlOption.h"
#include "QMErrorCodes.h"
#include "QMHostCalls.h"
#include "QMText.h"

#include <sys/stat.h>

#include <cstring>
#include <new>

namespace {

// Whether libcurl can parse `address` as a proxy address, reading it the way it does.
bool ParsesAsProxy(const std::string& address) {
    const QMOwned<CURLU, curl_url_cleanup> parsed(curl_url());
    if (!parsed) throw std::bad_alloc();
    return curl_url_set(parsed.get(), CURLUPART_URL, address.c_str(), CURLU_NON_SUPPORT_SCHEME | CURLU_GUESS_SCHEME) ==
           CURLUE_OK;
}

// Text options naming a file that libcurl or its TLS and SSH libraries read during the transfer.
bool NamesFileToRead(CURLoption id) {
    switch (id) {
        case CURLOPT_COOKIEFILE:
        case CURLOPT_NETRC_FILE:
        case CURLOPT_CAINFO:
        case CURLOPT_CAPATH:
        case CURLOPT_ISSUERCERT:
        case CURLOPT_PROXY_ISSUERCERT:
        case CURLOPT_CRLFILE:
        case CURLOPT_SSLCERT:
        case CURLOPT_SSLKEY:
        case CURLOPT_SSH_PUBLIC_KEYFILE:
        case CURLOPT_SSH_PRIVATE_KEYFILE:
        case CURLOPT_SSH_KNOWNHOSTS: return true;
        default: return false;
    }
}

// Whether reading `path` through option `id` would read the host's standard input: libcurl
// reads cookies from it for "-", and names such as /dev/stdin lead to it for every option.
bool ReadsStandardInput(CURLoption id, const std::string& path) {
    if (id == CURLOPT_COOKIEFILE && path == "-") return true;
    struct stat input {};
    struct stat named {};
    return ::fstat(0, &input) == 0 && ::stat(path.c_str(), &named) == 0 && input.st_dev == named.st_dev &&
           input.st_ino == named.st_ino;
}

}  // namespace

void QMCurl::SetProxy(const QMServerSettings& proxy) {
    std::string address = JoinNonEmpty(proxy.host, proxy.port, ":");
    if (address.empty()) return;
    // The credentials go into the proxy address, percent-escaped: libcurl decodes its separate
    // proxy user and password options again for every connection of a transfer (and a
    // challenge with connections not reused takes two), which would change a "%41" in them.
    if (!proxy.username.empty()) {
        std::string credentials = Escaped(proxy.username);
        if (!proxy.password.empty()) credentials += ":" + Escaped(proxy.password);
        const std::string::size_type scheme = address.find("://");
        std::string withCredentials = address;
        withCredentials.insert(scheme == std::string::npos ? 0 : scheme + 3, credentials + "@");
        // libcurl quotes an address it cannot parse in its trace: that one goes without them.
        if (ParsesAsProxy(withCredentials)) address = std::move(withCredentials);
    }
    EasySetOpt(CURLOPT_PROXY, address.c_str());
    EasySetOpt(CURLOPT_PROXYAUTH, static_cast<long>(CURLAUTH_ANY));
}

void QMCurl::SetCustomHeaders(const std::map<std::string, std::string>& headers) {
    headerList.reset();
    for (const auto& header : headers) {
        if (header.first.empty()) continue;
        // A header that would break its line never goes out, nor does the request.
        if (BreaksHeaderLine(header.first) || BreaksHeaderLine(header.second)) {
            throw QMCurl_Exception(QMError::kLineBreakRefused);
        }
        // "Name;" is libcurl's form of a header with an empty value; "Name" alone would remove it.
        const std::string line = header.second.empty() ? header.first + ";" : header.first + ": " + header.second;
        curl_slist* grown = curl_slist_append(headerList.get(), line.c_str());
        if (grown == nullptr) throw std::bad_alloc();
        headerList.release();
        headerList.reset(grown);
    }
    if (headerList) EasySetOpt(CURLOPT_HTTPHEADER, headerList.get());
}

void QMCurl::ApplyOptions(const std::map<std::string, std::shared_ptr<QMCurlOption>>& options) {
    const auto checkPostFieldsSize = [this](curl_off_t size) {
        // libcurl reads that many bytes through the post-fields pointer.
        if (postFieldsAvailable_ >= 0 && size > postFieldsAvailable_) throw QMCurl_Exception(CURLE_BAD_FUNCTION_ARGUMENT);
        postFieldsSize_ = size;
    };
    for (const auto& entry : options) {
        const QMCurlOption& option = *entry.second;
        const int type = option.Type();
        if (type != kCurlOptionText && type != kCurlOptionNumber && type != kCurlOptionLargeNumber &&
            type != kCurlOptionAuthMask) {
            continue;
        }
        const CURLoption id = static_cast<CURLoption>(QMCurlOption::OptionId(option.Name()));
        if (type == kCurlOptionText) {
            const std::string text = option.Text();
            if (id == CURLOPT_COPYPOSTFIELDS) {
                // libcurl copies the size it was told, or up to the first 0 byte.
                const curl_off_t copied =
                    postFieldsSize_ < 0 ? static_cast<curl_off_t>(std::strlen(text.c_str())) : postFieldsSize_;
                if (copied > static_cast<curl_off_t>(text.size())) throw QMCurl_Exception(CURLE_BAD_FUNCTION_ARGUMENT);
                EasySetOpt(id, text.c_str());
                postFieldsAvailable_ = copied;
            } else {
                if (NamesFileToRead(id) && ReadsStandardInput(id, text)) {
                    throw QMCurl_Exception(CURLE_BAD_FUNCTION_ARGUMENT);
                }
                EasySetOpt(id, text.c_str());
            }
        } else if (type == kCurlOptionLargeNumber) {
            if (id == CURLOPT_POSTFIELDSIZE_LARGE) checkPostFieldsSize(option.LargeNumber());
            EasySetOpt(id, static_cast<curl_off_t>(option.LargeNumber()));
        } else {
            if (id == CURLOPT_POSTFIELDSIZE) checkPostFieldsSize(option.Number());
            EasySetOpt(id, static_cast<long>(option.Number()));
        }
    }
    // A server host has nobody to show progress to.
    if (!HostHasUserInterface()) EasySetOpt(CURLOPT_NOPROGRESS, 1L);
}
