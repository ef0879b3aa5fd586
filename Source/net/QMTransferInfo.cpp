/*
 * Reads a fixed table of libcurl's transfer facts from a handle and keeps them as text.
 * CollectInfo walks the table, InfoText picks the reader for each item's kind, and the finished
 * set replaces g_curl_info in one swap. The values are stored without their names: position i in
 * values_ belongs to row i of kInfoItems, and Text and Items rely on that to put names back. An
 * item that libcurl does not answer becomes an empty text but keeps its place.
 */
#include "QMTransferInfo.h"

#include "QMFreeWith.h"
#include "QMSecrets.h"
#include "QMTransferState.h"

#include <charconv>
#include <cstdlib>
#include <iterator>

namespace {

// The kind names the C type libcurl writes through the pointer given to curl_easy_getinfo. That
// function is variadic and converts nothing, so a row with the wrong kind would have libcurl write
// a value of another type into the reader's variable. kAddress reads like kString, but its text is
// masked.
enum class InfoKind { kLong, kDouble, kOffT, kString, kAddress, kSList, kCertInfo, kSocket, kPointer };

// One row of the table. The name is the key callers look up, and the row's index is the index of
// its value, so a row can be added or moved freely as long as both come from the same table.
struct InfoItem {
    const char* name;
    CURLINFO info;
    InfoKind kind;
};

// The protocol item is deprecated in favour of the scheme, but solutions still ask for it.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
const InfoItem kInfoItems[] = {
    {"CURLINFO_EFFECTIVE_METHOD", CURLINFO_EFFECTIVE_METHOD, InfoKind::kString},
    {"CURLINFO_EFFECTIVE_URL", CURLINFO_EFFECTIVE_URL, InfoKind::kAddress},
    {"CURLINFO_RESPONSE_CODE", CURLINFO_RESPONSE_CODE, InfoKind::kLong},
    {"CURLINFO_REFERER", CURLINFO_REFERER, InfoKind::kAddress},
    {"CURLINFO_HTTP_CONNECTCODE", CURLINFO_HTTP_CONNECTCODE, InfoKind::kLong},
    {"CURLINFO_HTTP_VERSION", CURLINFO_HTTP_VERSION, InfoKind::kLong},
    {"CURLINFO_FILETIME", CURLINFO_FILETIME, InfoKind::kLong},
    {"CURLINFO_FILETIME_T", CURLINFO_FILETIME_T, InfoKind::kOffT},
    {"CURLINFO_TOTAL_TIME", CURLINFO_TOTAL_TIME, InfoKind::kDouble},
    {"CURLINFO_TOTAL_TIME_T", CURLINFO_TOTAL_TIME_T, InfoKind::kOffT},
    {"CURLINFO_NAMELOOKUP_TIME", CURLINFO_NAMELOOKUP_TIME, InfoKind::kDouble},
    {"CURLINFO_NAMELOOKUP_TIME_T", CURLINFO_NAMELOOKUP_TIME_T, InfoKind::kOffT},
    {"CURLINFO_CONNECT_TIME", CURLINFO_CONNECT_TIME, InfoKind::kDouble},
    {"CURLINFO_CONNECT_TIME_T", CURLINFO_CONNECT_TIME_T, InfoKind::kOffT},
    {"CURLINFO_APPCONNECT_TIME", CURLINFO_APPCONNECT_TIME, InfoKind::kDouble},
    {"CURLINFO_APPCONNECT_TIME_T", CURLINFO_APPCONNECT_TIME_T, InfoKind::kOffT},
    {"CURLINFO_PRETRANSFER_TIME", CURLINFO_PRETRANSFER_TIME, InfoKind::kDouble},
    {"CURLINFO_PRETRANSFER_TIME_T", CURLINFO_PRETRANSFER_TIME_T, InfoKind::kOffT},
    {"CURLINFO_STARTTRANSFER_TIME", CURLINFO_STARTTRANSFER_TIME, InfoKind::kDouble},
    {"CURLINFO_STARTTRANSFER_TIME_T", CURLINFO_STARTTRANSFER_TIME_T, InfoKind::kOffT},
    {"CURLINFO_REDIRECT_TIME", CURLINFO_REDIRECT_TIME, InfoKind::kDouble},
    {"CURLINFO_REDIRECT_TIME_T", CURLINFO_REDIRECT_TIME_T, InfoKind::kOffT},
    {"CURLINFO_REDIRECT_COUNT", CURLINFO_REDIRECT_COUNT, InfoKind::kLong},
    {"CURLINFO_REDIRECT_URL", CURLINFO_REDIRECT_URL, InfoKind::kAddress},
    {"CURLINFO_SIZE_UPLOAD_T", CURLINFO_SIZE_UPLOAD_T, InfoKind::kOffT},
    {"CURLINFO_SIZE_DOWNLOAD_T", CURLINFO_SIZE_DOWNLOAD_T, InfoKind::kOffT},
    {"CURLINFO_SPEED_DOWNLOAD_T", CURLINFO_SPEED_DOWNLOAD_T, InfoKind::kOffT},
    {"CURLINFO_SPEED_UPLOAD_T", CURLINFO_SPEED_UPLOAD_T, InfoKind::kOffT},
    {"CURLINFO_HEADER_SIZE", CURLINFO_HEADER_SIZE, InfoKind::kLong},
    {"CURLINFO_REQUEST_SIZE", CURLINFO_REQUEST_SIZE, InfoKind::kLong},
    {"CURLINFO_SSL_VERIFYRESULT", CURLINFO_SSL_VERIFYRESULT, InfoKind::kLong},
    {"CURLINFO_PROXY_ERROR", CURLINFO_PROXY_ERROR, InfoKind::kLong},
    {"CURLINFO_PROXY_SSL_VERIFYRESULT", CURLINFO_PROXY_SSL_VERIFYRESULT, InfoKind::kLong},
    {"CURLINFO_SSL_ENGINES", CURLINFO_SSL_ENGINES, InfoKind::kSList},
    {"CURLINFO_CONTENT_LENGTH_DOWNLOAD_T", CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, InfoKind::kOffT},
    {"CURLINFO_CONTENT_LENGTH_UPLOAD_T", CURLINFO_CONTENT_LENGTH_UPLOAD_T, InfoKind::kOffT},
    {"CURLINFO_CONTENT_TYPE", CURLINFO_CONTENT_TYPE, InfoKind::kString},
    {"CURLINFO_RETRY_AFTER", CURLINFO_RETRY_AFTER, InfoKind::kOffT},
    {"CURLINFO_PRIVATE", CURLINFO_PRIVATE, InfoKind::kString},
    {"CURLINFO_HTTPAUTH_AVAIL", CURLINFO_HTTPAUTH_AVAIL, InfoKind::kLong},
    {"CURLINFO_PROXYAUTH_AVAIL", CURLINFO_PROXYAUTH_AVAIL, InfoKind::kLong},
    {"CURLINFO_OS_ERRNO", CURLINFO_OS_ERRNO, InfoKind::kLong},
    {"CURLINFO_NUM_CONNECTS", CURLINFO_NUM_CONNECTS, InfoKind::kLong},
    {"CURLINFO_PRIMARY_IP", CURLINFO_PRIMARY_IP, InfoKind::kString},
    {"CURLINFO_PRIMARY_PORT", CURLINFO_PRIMARY_PORT, InfoKind::kLong},
    {"CURLINFO_LOCAL_IP", CURLINFO_LOCAL_IP, InfoKind::kString},
    {"CURLINFO_LOCAL_PORT", CURLINFO_LOCAL_PORT, InfoKind::kLong},
    {"CURLINFO_COOKIELIST", CURLINFO_COOKIELIST, InfoKind::kSList},
    {"CURLINFO_ACTIVESOCKET", CURLINFO_ACTIVESOCKET, InfoKind::kSocket},
    {"CURLINFO_FTP_ENTRY_PATH", CURLINFO_FTP_ENTRY_PATH, InfoKind::kString},
    {"CURLINFO_CERTINFO", CURLINFO_CERTINFO, InfoKind::kCertInfo},
    {"CURLINFO_TLS_SSL_PTR", CURLINFO_TLS_SSL_PTR, InfoKind::kPointer},
    {"CURLINFO_CONDITION_UNMET", CURLINFO_CONDITION_UNMET, InfoKind::kLong},
    {"CURLINFO_RTSP_SESSION_ID", CURLINFO_RTSP_SESSION_ID, InfoKind::kString},
    {"CURLINFO_RTSP_CLIENT_CSEQ", CURLINFO_RTSP_CLIENT_CSEQ, InfoKind::kLong},
    {"CURLINFO_RTSP_SERVER_CSEQ", CURLINFO_RTSP_SERVER_CSEQ, InfoKind::kLong},
    {"CURLINFO_RTSP_CSEQ_RECV", CURLINFO_RTSP_CSEQ_RECV, InfoKind::kLong},
    {"CURLINFO_PROTOCOL", CURLINFO_PROTOCOL, InfoKind::kLong},
    {"CURLINFO_SCHEME", CURLINFO_SCHEME, InfoKind::kString},
};
#pragma GCC diagnostic pop

// Numbers are written as the classic locale writes them, whatever locale the host process runs
// in: plain decimal digits, and fixed six decimals for seconds.
template <class Number>
std::string Classic(Number value) {
    // A 64-bit number needs at most 20 characters with its sign, so the conversion fits and its
    // error code needs no check. to_chars writes no terminating zero; the end pointer gives the
    // length.
    char digits[32];
    const std::to_chars_result written = std::to_chars(digits, digits + sizeof digits, value);
    return std::string(digits, written.ptr);
}

std::string FixedSix(double value) {
    // With a sign, the point and six decimals the longest result is 317 characters, so the buffer
    // holds every finite value.
    char digits[400];  // the largest double has 309 digits before the point
    const std::to_chars_result written =
        std::to_chars(digits, digits + sizeof digits, value, std::chars_format::fixed, 6);
    return std::string(digits, written.ptr);
}

std::string InfoLong(CURL* handle, CURLINFO info) {
    long value = 0;
    // A refused item gives "", which keeps it apart from a real 0, written "0".
    return curl_easy_getinfo(handle, info, &value) == CURLE_OK ? Classic(value) : std::string();
}

std::string InfoDouble(CURL* handle, CURLINFO info) {
    double value = 0;
    if (curl_easy_getinfo(handle, info, &value) != CURLE_OK) return std::string();
    // Exactly zero is written "0", without decimals, while 0.25 becomes "0.250000". A value too
    // small for six decimals is not zero here, so 0.0000001 becomes "0.000000".
    return value == 0 ? std::string("0") : FixedSix(value);
}

std::string InfoOffT(CURL* handle, CURLINFO info) {
    curl_off_t value = 0;
    // Negative values pass through as they are: a content length libcurl does not know is -1 and
    // is written "-1".
    return curl_easy_getinfo(handle, info, &value) == CURLE_OK ? Classic(value) : std::string();
}

std::string InfoString(CURL* handle, CURLINFO info) {
    char* value = nullptr;
    // libcurl can succeed and still hand back null, as for a response without a content type;
    // building a string from that would be undefined. The characters belong to the handle, so they
    // are copied and not freed.
    if (curl_easy_getinfo(handle, info, &value) != CURLE_OK || value == nullptr) return std::string();
    return value;
}

std::string InfoSList(CURL* handle, CURLINFO info) {
    curl_slist* raw = nullptr;
    if (curl_easy_getinfo(handle, info, &raw) != CURLE_OK) return std::string();
    // Lists of this kind are handed over to the caller, unlike the strings and the certificate
    // chain, so the list is owned here and freed on every way out, also when appending throws.
    const QMOwned<curl_slist, curl_slist_free_all> list(raw);
    std::string text;
    for (const curl_slist* item = list.get(); item != nullptr; item = item->next) {
        text += item->data;
        text += '\n';
    }
    return text;
}

std::string InfoCertInfo(CURL* handle, CURLINFO info) {
    curl_certinfo* certificates = nullptr;
    if (curl_easy_getinfo(handle, info, &certificates) != CURLE_OK || certificates == nullptr) return std::string();
    std::string text;
    for (int i = 0; i < certificates->num_of_certs; ++i) {
        // The chain stays libcurl's property and is only read. Lines follow one another with no
        // mark between certificates: lines "A" and "B" of the first and "C" of the second give
        // "A\nB\nC\n".
        for (const curl_slist* line = certificates->certinfo[i]; line != nullptr; line = line->next) {
            text += line->data;
            text += '\n';
        }
    }
    return text;
}

std::string InfoSocket(CURL* handle, CURLINFO info) {
    curl_socket_t socket = CURL_SOCKET_BAD;
    if (curl_easy_getinfo(handle, info, &socket) != CURLE_OK) return std::string();
    // Without a usable socket libcurl answers CURL_SOCKET_BAD, which appears as the number it is,
    // "-1" where sockets are plain ints.
    return Classic(static_cast<long>(socket));
}

std::string InfoText(CURL* handle, const InfoItem& item) {
    switch (item.kind) {
        case InfoKind::kLong: return InfoLong(handle, item.info);
        case InfoKind::kDouble: return InfoDouble(handle, item.info);
        case InfoKind::kOffT: return InfoOffT(handle, item.info);
        case InfoKind::kString: return InfoString(handle, item.info);
        // These items are URLs, which can carry "user:password@", so the password is masked before
        // the text is stored.
        case InfoKind::kAddress: return MaskAddressPasswords(InfoString(handle, item.info));
        case InfoKind::kSList: return InfoSList(handle, item.info);
        case InfoKind::kCertInfo: return InfoCertInfo(handle, item.info);
        case InfoKind::kSocket: return InfoSocket(handle, item.info);
        // The pointer itself is not asked for; the item has a fixed text whatever the handle's
        // state.
        case InfoKind::kPointer: return "3";
    }
    // Reached only by a value outside the enumeration. The switch has no default, so a compiler
    // can warn about a new kind without a case.
    return std::string();
}

}  // namespace

long CollectInfo(CURL* handle) {
    QMTransferInfo collected;
    collected.values_.reserve(std::size(kInfoItems));
    // Appending one text for each row, empty ones included, is what keeps values_ in step with the
    // table.
    for (const InfoItem& item : kInfoItems) collected.values_.push_back(InfoText(handle, item));
    // The new set is complete before it is swapped in, so an exception while reading leaves the
    // earlier values whole. Those leave with `collected` at the return.
    g_curl_info.swap(collected);
    // Parsed back from the stored text: "404" gives 404, and an empty text, from an item libcurl
    // refused, gives 0.
    return std::strtol(g_curl_info.Text("CURLINFO_RESPONSE_CODE").c_str(), nullptr, 10);
}

std::string QMTransferInfo::Text(const std::string& name) const {
    // Bounded by the values and not by the table, so before anything is collected no row is
    // touched. The name must match exactly, letter case included; an unknown one gives "", just as
    // an unanswered item does.
    for (std::size_t i = 0; i < values_.size(); ++i) {
        if (name == kInfoItems[i].name) return values_[i];
    }
    return std::string();
}

std::vector<std::pair<std::string, std::string>> QMTransferInfo::Items() const {
    std::vector<std::pair<std::string, std::string>> items;
    items.reserve(values_.size());
    // Pairs come in table order and include the items with empty text; before the first collection
    // there are none.
    for (std::size_t i = 0; i < values_.size(); ++i) items.emplace_back(kInfoItems[i].name, values_[i]);
    return items;
}
