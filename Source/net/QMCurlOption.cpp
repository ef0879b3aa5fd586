// The option table keeps every name solutions may have stored, some of which libcurl now
// marks deprecated; their numbers are still libcurl's.
#define CURL_DISABLE_DEPRECATION 1

#include "QMCurlOption.h"

#include "QMASCII.h"
#include "QMErrorCodes.h"
#include "QMParameters.h"
#include "QMSecrets.h"

#include <cmath>
#include <cstdlib>
#include <limits>
#include <unordered_map>

namespace {

// Rows with this type are skipped when the type map is filled, so OptionType throws for their
// names and no QMCurlOption can be built from them. CURLOPT_SSL_ENABLE_ALPN, for example, has a
// number but no type. The marker must stay different from the real kCurlOption types, or their
// names would drop out of the map too.
const int kNoType = -1;     // a name of the number table only
// Rows with this number are skipped when the number map is filled, so OptionId throws for their
// names. The CURLMOPT_ names are of this kind: they belong to libcurl's multi interface and mean
// nothing to an easy handle. libcurl's option numbers are positive, so -1 cannot hide a real one.
const long kNoNumber = -1;  // a name of the type table only (never passed to libcurl)

// One row ties an option name to the way its value is read and to the number libcurl knows it by.
// The name points at a string literal, so a row owns nothing and the table needs no cleanup.
struct OptionEntry {
    const char* name;
    // One of the kCurlOption types or kNoType. It picks the branch of SetValue, and with it the
    // member that holds the value.
    int type;
    // Taken from the CURLOPT_ constants of the libcurl headers the plug-in is built with, except
    // for kNoNumber and the plug-in's own option, whose number is written out.
    long number;
};

// Names must be in capitals, because lookups convert the asked name to capitals and compare
// exactly; a row in small letters would never be found. The order of rows has no effect on
// lookups, but of two rows with one name the first wins. The type must fit what libcurl reads for
// that number, since curl_easy_setopt takes its value through variable arguments and cannot
// convert it: CURLOPT_INFILESIZE reads a long and is a kCurlOptionNumber, while
// CURLOPT_INFILESIZE_LARGE reads a curl_off_t and is a kCurlOptionLargeNumber.
const OptionEntry kOptionEntries[] = {
    {"CURLOPT_URL", kCurlOptionNotSettable, CURLOPT_URL},
    {"CURLOPT_WRITEFUNCTION", kCurlOptionNotSettable, CURLOPT_WRITEFUNCTION},
    {"CURLOPT_WRITEDATA", kCurlOptionNotSettable, CURLOPT_WRITEDATA},
    {"CURLOPT_READFUNCTION", kCurlOptionNotSettable, CURLOPT_READFUNCTION},
    {"CURLOPT_READDATA", kCurlOptionNotSettable, CURLOPT_READDATA},
    {"CURLOPT_IOCTLFUNCTION", kCurlOptionNotSettable, CURLOPT_IOCTLFUNCTION},
    {"CURLOPT_IOCTLDATA", kCurlOptionNotSettable, CURLOPT_IOCTLDATA},
    {"CURLOPT_SEEKFUNCTION", kCurlOptionNotSettable, CURLOPT_SEEKFUNCTION},
    {"CURLOPT_SEEKDATA", kCurlOptionNotSettable, CURLOPT_SEEKDATA},
    {"CURLOPT_SOCKOPTFUNCTION", kCurlOptionNotSettable, CURLOPT_SOCKOPTFUNCTION},
    {"CURLOPT_SOCKOPTDATA", kCurlOptionNotSettable, CURLOPT_SOCKOPTDATA},
    {"CURLOPT_OPENSOCKETFUNCTION", kCurlOptionNotSettable, CURLOPT_OPENSOCKETFUNCTION},
    {"CURLOPT_OPENSOCKETDATA", kCurlOptionNotSettable, CURLOPT_OPENSOCKETDATA},
    {"CURLOPT_CLOSESOCKETFUNCTION", kCurlOptionNotSettable, CURLOPT_CLOSESOCKETFUNCTION},
    {"CURLOPT_CLOSESOCKETDATA", kCurlOptionNotSettable, CURLOPT_CLOSESOCKETDATA},
    {"CURLOPT_PROGRESSFUNCTION", kCurlOptionNotSettable, CURLOPT_PROGRESSFUNCTION},
    {"CURLOPT_PROGRESSDATA", kCurlOptionNotSettable, CURLOPT_PROGRESSDATA},
    {"CURLOPT_HEADERFUNCTION", kCurlOptionNotSettable, CURLOPT_HEADERFUNCTION},
    {"CURLOPT_WRITEHEADER", kCurlOptionNotSettable, CURLOPT_WRITEHEADER},
    {"CURLOPT_DEBUGFUNCTION", kCurlOptionNotSettable, CURLOPT_DEBUGFUNCTION},
    {"CURLOPT_DEBUGDATA", kCurlOptionNotSettable, CURLOPT_DEBUGDATA},
    {"CURLOPT_SSL_CTX_FUNCTION", kCurlOptionNotSettable, CURLOPT_SSL_CTX_FUNCTION},
    {"CURLOPT_SSL_CTX_DATA", kCurlOptionNotSettable, CURLOPT_SSL_CTX_DATA},
    {"CURLOPT_CONV_TO_NETWORK_FUNCTION", kCurlOptionNotSettable, CURLOPT_CONV_TO_NETWORK_FUNCTION},
    {"CURLOPT_CONV_FROM_NETWORK_FUNCTION", kCurlOptionNotSettable, CURLOPT_CONV_FROM_NETWORK_FUNCTION},
    {"CURLOPT_CONV_FROM_UTF8_FUNCTION", kCurlOptionNotSettable, CURLOPT_CONV_FROM_UTF8_FUNCTION},
    {"CURLOPT_INTERLEAVEFUNCTION", kCurlOptionNotSettable, CURLOPT_INTERLEAVEFUNCTION},
    {"CURLOPT_INTERLEAVEDATA", kCurlOptionNotSettable, CURLOPT_INTERLEAVEDATA},
    {"CURLOPT_CHUNK_BGN_FUNCTION", kCurlOptionNotSettable, CURLOPT_CHUNK_BGN_FUNCTION},
    {"CURLOPT_CHUNK_END_FUNCTION", kCurlOptionNotSettable, CURLOPT_CHUNK_END_FUNCTION},
    {"CURLOPT_CHUNK_DATA", kCurlOptionNotSettable, CURLOPT_CHUNK_DATA},
    {"CURLOPT_FNMATCH_FUNCTION", kCurlOptionNotSettable, CURLOPT_FNMATCH_FUNCTION},
    {"CURLOPT_FNMATCH_DATA", kCurlOptionNotSettable, CURLOPT_FNMATCH_DATA},
    {"CURLOPT_ERRORBUFFER", kCurlOptionNotSettable, CURLOPT_ERRORBUFFER},
    {"CURLOPT_STDERR", kCurlOptionNotSettable, CURLOPT_STDERR},
    {"CURLOPT_FAILONERROR", kCurlOptionNotSettable, CURLOPT_FAILONERROR},
    {"CURLOPT_PROTOCOLS", kCurlOptionNotSettable, CURLOPT_PROTOCOLS},
    {"CURLOPT_REDIR_PROTOCOLS", kCurlOptionNotSettable, CURLOPT_REDIR_PROTOCOLS},
    {"CURLOPT_POSTREDIR", kCurlOptionNotSettable, CURLOPT_POSTREDIR},
    {"CURLOPT_HTTPPOST", kCurlOptionNotSettable, CURLOPT_HTTPPOST},
    {"CURLOPT_HTTPHEADER", kCurlOptionNotSettable, CURLOPT_HTTPHEADER},
    {"CURLOPT_HTTP200ALIASES", kCurlOptionNotSettable, CURLOPT_HTTP200ALIASES},
    {"CURLOPT_MAIL_RCPT", kCurlOptionNotSettable, CURLOPT_MAIL_RCPT},
    {"CURLOPT_QUOTE", kCurlOptionNotSettable, CURLOPT_QUOTE},
    {"CURLOPT_POSTQUOTE", kCurlOptionNotSettable, CURLOPT_POSTQUOTE},
    {"CURLOPT_PREQUOTE", kCurlOptionNotSettable, CURLOPT_PREQUOTE},
    {"CURLOPT_RTSP_HEADER", kCurlOptionNotSettable, kNoNumber},
    {"CURLOPT_CLOSEPOLICY", kCurlOptionNotSettable, CURLOPT_CLOSEPOLICY},
    {"CURLOPT_RESOLVE", kCurlOptionNotSettable, CURLOPT_RESOLVE},
    {"CURLOPT_SSL_OPTIONS", kCurlOptionNotSettable, CURLOPT_SSL_OPTIONS},
    {"CURLOPT_SSH_KEYFUNCTION", kCurlOptionNotSettable, CURLOPT_SSH_KEYFUNCTION},
    {"CURLOPT_SHARE", kCurlOptionNotSettable, CURLOPT_SHARE},
    {"CURLOPT_TELNETOPTIONS", kCurlOptionNotSettable, CURLOPT_TELNETOPTIONS},
    {"CURLSSLOPT_NO_REVOKE", kCurlOptionNotSettable, kNoNumber},
    {"CURLMOPT_PIPELINING", kCurlOptionNotSettable, kNoNumber},
    {"CURLOPT_PROXYHEADER", kCurlOptionNotSettable, CURLOPT_PROXYHEADER},
    {"CURLOPT_HEADEROPT", kCurlOptionNotSettable, CURLOPT_HEADEROPT},
    {"CURLOPT_XFERINFOFUNCTION", kCurlOptionNotSettable, CURLOPT_XFERINFOFUNCTION},
    {"CURLMOPT_PUSHFUNCTION", kCurlOptionNotSettable, kNoNumber},
    {"CURLMOPT_MAX_HOST_CONNECTIONS", kCurlOptionNotSettable, kNoNumber},
    {"CURLMOPT_MAX_TOTAL_CONNECTIONS", kCurlOptionNotSettable, kNoNumber},
    {"CURLMOPT_MAX_PIPELINE_LENGTH", kCurlOptionNotSettable, kNoNumber},
    {"CURLMOPT_CONTENT_LENGTH_PENALTY_SIZE", kCurlOptionNotSettable, kNoNumber},
    {"CURLMOPT_CHUNK_LENGTH_PENALTY_SIZE", kCurlOptionNotSettable, kNoNumber},
    {"CURLMOPT_PIPELINING_SITE_BL", kCurlOptionNotSettable, kNoNumber},
    {"CURLMOPT_PIPELINING_SERVER_BL", kCurlOptionNotSettable, kNoNumber},
    {"CURLOPT_CONNECT_TO", kCurlOptionNotSettable, CURLOPT_CONNECT_TO},
    {"CURLOPT_RESOLVER_START_FUNCTION", kCurlOptionNotSettable, kNoNumber},
    {"CURLOPT_RESOLVER_START_DATA", kCurlOptionNotSettable, kNoNumber},
    {"CURLOPT_CURLU", kCurlOptionNotSettable, kNoNumber},
    {"CURLINFO_RETRY_AFTER", kCurlOptionNotSettable, kNoNumber},
    {"CURLMOPT_MAX_CONCURRENT_STREAMS", kCurlOptionNotSettable, kNoNumber},
    {"CURLOPT_PROXY", kCurlOptionText, CURLOPT_PROXY},
    {"CURLOPT_NOPROXY", kCurlOptionText, CURLOPT_NOPROXY},
    {"CURLOPT_SOCKS5_GSSAPI_SERVICE", kCurlOptionText, CURLOPT_SOCKS5_GSSAPI_SERVICE},
    {"CURLOPT_INTERFACE", kCurlOptionText, CURLOPT_INTERFACE},
    {"CURLOPT_NETRC_FILE", kCurlOptionText, CURLOPT_NETRC_FILE},
    {"CURLOPT_USERPWD", kCurlOptionText, CURLOPT_USERPWD},
    {"CURLOPT_PROXYUSERPWD", kCurlOptionText, CURLOPT_PROXYUSERPWD},
    {"CURLOPT_USERNAME", kCurlOptionText, CURLOPT_USERNAME},
    {"CURLOPT_PASSWORD", kCurlOptionText, CURLOPT_PASSWORD},
    {"CURLOPT_PROXYUSERNAME", kCurlOptionText, CURLOPT_PROXYUSERNAME},
    {"CURLOPT_PROXYPASSWORD", kCurlOptionText, CURLOPT_PROXYPASSWORD},
    {"CURLOPT_TLSAUTH_USERNAME", kCurlOptionText, CURLOPT_TLSAUTH_USERNAME},
    {"CURLOPT_TLSAUTH_PASSWORD", kCurlOptionText, CURLOPT_TLSAUTH_PASSWORD},
    {"CURLOPT_ACCEPT_ENCODING", kCurlOptionText, CURLOPT_ACCEPT_ENCODING},
    {"CURLOPT_COPYPOSTFIELDS", kCurlOptionText, CURLOPT_COPYPOSTFIELDS},
    {"CURLOPT_REFERER", kCurlOptionText, CURLOPT_REFERER},
    {"CURLOPT_USERAGENT", kCurlOptionText, CURLOPT_USERAGENT},
    {"CURLOPT_COOKIE", kCurlOptionText, CURLOPT_COOKIE},
    {"CURLOPT_COOKIEFILE", kCurlOptionText, CURLOPT_COOKIEFILE},
    {"CURLOPT_COOKIEJAR", kCurlOptionText, CURLOPT_COOKIEJAR},
    {"CURLOPT_COOKIELIST", kCurlOptionText, CURLOPT_COOKIELIST},
    {"CURLOPT_MAIL_FROM", kCurlOptionText, CURLOPT_MAIL_FROM},
    {"CURLOPT_MAIL_AUTH", kCurlOptionText, CURLOPT_MAIL_AUTH},
    {"CURLOPT_FTP_ALTERNATIVE_TO_USER", kCurlOptionText, CURLOPT_FTP_ALTERNATIVE_TO_USER},
    {"CURLOPT_FTP_ACCOUNT", kCurlOptionText, CURLOPT_FTP_ACCOUNT},
    {"CURLOPT_RTSP_SESSION_ID", kCurlOptionText, CURLOPT_RTSP_SESSION_ID},
    {"CURLOPT_RTSP_STREAM_URI", kCurlOptionText, CURLOPT_RTSP_STREAM_URI},
    {"CURLOPT_RTSP_TRANSPORT", kCurlOptionText, CURLOPT_RTSP_TRANSPORT},
    {"CURLOPT_RANGE", kCurlOptionText, CURLOPT_RANGE},
    {"CURLOPT_CUSTOMREQUEST", kCurlOptionText, CURLOPT_CUSTOMREQUEST},
    {"CURLOPT_DNS_SERVERS", kCurlOptionText, CURLOPT_DNS_SERVERS},
    {"CURLOPT_SSLCERT", kCurlOptionText, CURLOPT_SSLCERT},
    {"CURLOPT_SSLCERTTYPE", kCurlOptionText, CURLOPT_SSLCERTTYPE},
    {"CURLOPT_SSLKEY", kCurlOptionText, CURLOPT_SSLKEY},
    {"CURLOPT_SSLKEYTYPE", kCurlOptionText, CURLOPT_SSLKEYTYPE},
    {"CURLOPT_KEYPASSWD", kCurlOptionText, CURLOPT_KEYPASSWD},
    {"CURLOPT_SSLENGINE", kCurlOptionText, CURLOPT_SSLENGINE},
    {"CURLOPT_CAINFO", kCurlOptionText, CURLOPT_CAINFO},
    {"CURLOPT_ISSUERCERT", kCurlOptionText, CURLOPT_ISSUERCERT},
    {"CURLOPT_CAPATH", kCurlOptionText, CURLOPT_CAPATH},
    {"CURLOPT_CRLFILE", kCurlOptionText, CURLOPT_CRLFILE},
    {"CURLOPT_RANDOM_FILE", kCurlOptionText, CURLOPT_RANDOM_FILE},
    {"CURLOPT_EGDSOCKET", kCurlOptionText, CURLOPT_EGDSOCKET},
    {"CURLOPT_SSL_CIPHER_LIST", kCurlOptionText, CURLOPT_SSL_CIPHER_LIST},
    {"CURLOPT_KRBLEVEL", kCurlOptionText, CURLOPT_KRBLEVEL},
    {"CURLOPT_SSH_HOST_PUBLIC_KEY_MD5", kCurlOptionText, CURLOPT_SSH_HOST_PUBLIC_KEY_MD5},
    {"CURLOPT_SSH_PUBLIC_KEYFILE", kCurlOptionText, CURLOPT_SSH_PUBLIC_KEYFILE},
    {"CURLOPT_SSH_PRIVATE_KEYFILE", kCurlOptionText, CURLOPT_SSH_PRIVATE_KEYFILE},
    {"CURLOPT_SSH_KNOWNHOSTS", kCurlOptionText, CURLOPT_SSH_KNOWNHOSTS},
    {"CURLOPT_PROXY_SERVICE_NAME", kCurlOptionText, CURLOPT_PROXY_SERVICE_NAME},
    {"CURLOPT_SERVICE_NAME", kCurlOptionText, CURLOPT_SERVICE_NAME},
    {"CURLOPT_UNIX_SOCKET_PATH", kCurlOptionText, CURLOPT_UNIX_SOCKET_PATH},
    {"CURLOPT_PINNEDPUBLICKEY", kCurlOptionText, CURLOPT_PINNEDPUBLICKEY},
    {"CURLOPT_DEFAULT_PROTOCOL", kCurlOptionText, CURLOPT_DEFAULT_PROTOCOL},
    {"CURLOPT_XOAUTH2_BEARER", kCurlOptionText, CURLOPT_XOAUTH2_BEARER},
    {"CURLOPT_TLSAUTH_TYPE", kCurlOptionText, CURLOPT_TLSAUTH_TYPE},
    {"CURLOPT_FTPPORT", kCurlOptionText, CURLOPT_FTPPORT},
    {"CURLOPT_REQUEST_TARGET", kCurlOptionText, CURLOPT_REQUEST_TARGET},
    {"CURLOPT_TLS13_CIPHERS", kCurlOptionText, CURLOPT_TLS13_CIPHERS},
    {"CURLOPT_PROXY_TLS13_CIPHERS", kCurlOptionText, CURLOPT_PROXY_TLS13_CIPHERS},
    {"CURLOPT_DOH_URL", kCurlOptionText, CURLOPT_DOH_URL},
    {"CURLOPT_PROXY_ISSUERCERT", kCurlOptionText, CURLOPT_PROXY_ISSUERCERT},
    {"CURLOPT_AWS_SIGV4", kCurlOptionText, CURLOPT_AWS_SIGV4},
    {"CURLOPT_HTTPGET", kCurlOptionNumber, CURLOPT_HTTPGET},
    {"CURLOPT_VERBOSE", kCurlOptionNumber, CURLOPT_VERBOSE},
    {"CURLOPT_HEADER", kCurlOptionNumber, CURLOPT_HEADER},
    {"CURLOPT_NOSIGNAL", kCurlOptionNumber, CURLOPT_NOSIGNAL},
    {"CURLOPT_WILDCARDMATCH", kCurlOptionNumber, CURLOPT_WILDCARDMATCH},
    {"CURLOPT_PROXYPORT", kCurlOptionNumber, CURLOPT_PROXYPORT},
    {"CURLOPT_PROXYTYPE", kCurlOptionNumber, CURLOPT_PROXYTYPE},
    {"CURLOPT_HTTPPROXYTUNNEL", kCurlOptionNumber, CURLOPT_HTTPPROXYTUNNEL},
    {"CURLOPT_SOCKS5_GSSAPI_NEC", kCurlOptionNumber, CURLOPT_SOCKS5_GSSAPI_NEC},
    {"CURLOPT_LOCALPORT", kCurlOptionNumber, CURLOPT_LOCALPORT},
    {"CURLOPT_LOCALPORTRANGE", kCurlOptionNumber, CURLOPT_LOCALPORTRANGE},
    {"CURLOPT_DNS_CACHE_TIMEOUT", kCurlOptionNumber, CURLOPT_DNS_CACHE_TIMEOUT},
    {"CURLOPT_BUFFERSIZE", kCurlOptionNumber, CURLOPT_BUFFERSIZE},
    {"CURLOPT_PORT", kCurlOptionNumber, CURLOPT_PORT},
    {"CURLOPT_TCP_NODELAY", kCurlOptionNumber, CURLOPT_TCP_NODELAY},
    {"CURLOPT_ADDRESS_SCOPE", kCurlOptionNumber, CURLOPT_ADDRESS_SCOPE},
    {"CURLOPT_NETRC", kCurlOptionNumber, CURLOPT_NETRC},
    {"CURLOPT_AUTOREFERER", kCurlOptionNumber, CURLOPT_AUTOREFERER},
    {"CURLOPT_TRANSFER_ENCODING", kCurlOptionNumber, CURLOPT_TRANSFER_ENCODING},
    {"CURLOPT_FOLLOWLOCATION", kCurlOptionNumber, CURLOPT_FOLLOWLOCATION},
    {"CURLOPT_UNRESTRICTED_AUTH", kCurlOptionNumber, CURLOPT_UNRESTRICTED_AUTH},
    {"CURLOPT_MAXREDIRS", kCurlOptionNumber, CURLOPT_MAXREDIRS},
    {"CURLOPT_PUT", kCurlOptionNumber, CURLOPT_PUT},
    {"CURLOPT_POST", kCurlOptionNumber, CURLOPT_POST},
    {"CURLOPT_POSTFIELDSIZE", kCurlOptionNumber, CURLOPT_POSTFIELDSIZE},
    {"CURLOPT_COOKIESESSION", kCurlOptionNumber, CURLOPT_COOKIESESSION},
    {"CURLOPT_HTTP_VERSION", kCurlOptionNumber, CURLOPT_HTTP_VERSION},
    {"CURLOPT_IGNORE_CONTENT_LENGTH", kCurlOptionNumber, CURLOPT_IGNORE_CONTENT_LENGTH},
    {"CURLOPT_HTTP_CONTENT_DECODING", kCurlOptionNumber, CURLOPT_HTTP_CONTENT_DECODING},
    {"CURLOPT_HTTP_TRANSFER_DECODING", kCurlOptionNumber, CURLOPT_HTTP_TRANSFER_DECODING},
    {"CURLOPT_TFTP_BLKSIZE", kCurlOptionNumber, CURLOPT_TFTP_BLKSIZE},
    {"CURLOPT_DIRLISTONLY", kCurlOptionNumber, CURLOPT_DIRLISTONLY},
    {"CURLOPT_APPEND", kCurlOptionNumber, CURLOPT_APPEND},
    {"CURLOPT_FTP_USE_EPRT", kCurlOptionNumber, CURLOPT_FTP_USE_EPRT},
    {"CURLOPT_FTP_USE_EPSV", kCurlOptionNumber, CURLOPT_FTP_USE_EPSV},
    {"CURLOPT_FTP_USE_PRET", kCurlOptionNumber, CURLOPT_FTP_USE_PRET},
    {"CURLOPT_FTP_CREATE_MISSING_DIRS", kCurlOptionNumber, CURLOPT_FTP_CREATE_MISSING_DIRS},
    {"CURLOPT_FTP_RESPONSE_TIMEOUT", kCurlOptionNumber, CURLOPT_FTP_RESPONSE_TIMEOUT},
    {"CURLOPT_FTP_SKIP_PASV_IP", kCurlOptionNumber, CURLOPT_FTP_SKIP_PASV_IP},
    {"CURLOPT_FTPSSLAUTH", kCurlOptionNumber, CURLOPT_FTPSSLAUTH},
    {"CURLOPT_FTP_SSL_CCC", kCurlOptionNumber, CURLOPT_FTP_SSL_CCC},
    {"CURLOPT_FTP_FILEMETHOD", kCurlOptionNumber, CURLOPT_FTP_FILEMETHOD},
    {"CURLOPT_RTSP_REQUEST", kCurlOptionNumber, CURLOPT_RTSP_REQUEST},
    {"CURLOPT_RTSP_CLIENT_CSEQ", kCurlOptionNumber, CURLOPT_RTSP_CLIENT_CSEQ},
    {"CURLOPT_RTSP_SERVER_CSEQ", kCurlOptionNumber, CURLOPT_RTSP_SERVER_CSEQ},
    {"CURLOPT_TRANSFERTEXT", kCurlOptionNumber, CURLOPT_TRANSFERTEXT},
    {"CURLOPT_PROXY_TRANSFER_MODE", kCurlOptionNumber, CURLOPT_PROXY_TRANSFER_MODE},
    {"CURLOPT_CRLF", kCurlOptionNumber, CURLOPT_CRLF},
    {"CURLOPT_RESUME_FROM", kCurlOptionNumber, CURLOPT_RESUME_FROM},
    {"CURLOPT_FILETIME", kCurlOptionNumber, CURLOPT_FILETIME},
    {"CURLOPT_NOBODY", kCurlOptionNumber, CURLOPT_NOBODY},
    {"CURLOPT_INFILESIZE", kCurlOptionNumber, CURLOPT_INFILESIZE},
    {"CURLOPT_UPLOAD", kCurlOptionNumber, CURLOPT_UPLOAD},
    {"CURLOPT_MAXFILESIZE", kCurlOptionNumber, CURLOPT_MAXFILESIZE},
    {"CURLOPT_TIMECONDITION", kCurlOptionNumber, CURLOPT_TIMECONDITION},
    {"CURLOPT_TIMEVALUE", kCurlOptionNumber, CURLOPT_TIMEVALUE},
    {"CURLOPT_TIMEOUT", kCurlOptionNumber, CURLOPT_TIMEOUT},
    {"CURLOPT_TIMEOUT_MS", kCurlOptionNumber, CURLOPT_TIMEOUT_MS},
    {"CURLOPT_LOW_SPEED_LIMIT", kCurlOptionNumber, CURLOPT_LOW_SPEED_LIMIT},
    {"CURLOPT_LOW_SPEED_TIME", kCurlOptionNumber, CURLOPT_LOW_SPEED_TIME},
    {"CURLOPT_MAXCONNECTS", kCurlOptionNumber, CURLOPT_MAXCONNECTS},
    {"CURLOPT_FRESH_CONNECT", kCurlOptionNumber, CURLOPT_FRESH_CONNECT},
    {"CURLOPT_FORBID_REUSE", kCurlOptionNumber, CURLOPT_FORBID_REUSE},
    {"CURLOPT_CONNECTTIMEOUT", kCurlOptionNumber, CURLOPT_CONNECTTIMEOUT},
    {"CURLOPT_CONNECTTIMEOUT_MS", kCurlOptionNumber, CURLOPT_CONNECTTIMEOUT_MS},
    {"CURLOPT_IPRESOLVE", kCurlOptionNumber, CURLOPT_IPRESOLVE},
    {"CURLOPT_CONNECT_ONLY", kCurlOptionNumber, CURLOPT_CONNECT_ONLY},
    {"CURLOPT_USE_SSL", kCurlOptionNumber, CURLOPT_USE_SSL},
    {"CURLOPT_ACCEPTTIMEOUT_MS", kCurlOptionNumber, CURLOPT_ACCEPTTIMEOUT_MS},
    {"CURLOPT_SSLENGINE_DEFAULT", kCurlOptionNumber, CURLOPT_SSLENGINE_DEFAULT},
    {"CURLOPT_SSLVERSION", kCurlOptionNumber, CURLOPT_SSLVERSION},
    {"CURLOPT_SSL_VERIFYPEER", kCurlOptionNumber, CURLOPT_SSL_VERIFYPEER},
    {"CURLOPT_SSL_VERIFYHOST", kCurlOptionNumber, CURLOPT_SSL_VERIFYHOST},
    {"CURLOPT_CERTINFO", kCurlOptionNumber, CURLOPT_CERTINFO},
    {"CURLOPT_SSL_SESSIONID_CACHE", kCurlOptionNumber, CURLOPT_SSL_SESSIONID_CACHE},
    {"CURLOPT_GSSAPI_DELEGATION", kCurlOptionNumber, CURLOPT_GSSAPI_DELEGATION},
    {"CURLOPT_SSH_AUTH_TYPES", kCurlOptionNumber, CURLOPT_SSH_AUTH_TYPES},
    {"CURLOPT_NEW_FILE_PERMS", kCurlOptionNumber, CURLOPT_NEW_FILE_PERMS},
    {"CURLOPT_NEW_DIRECTORY_PERMS", kCurlOptionNumber, CURLOPT_NEW_DIRECTORY_PERMS},
    {"CURLOPT_PIPEWAIT", kCurlOptionNumber, CURLOPT_PIPEWAIT},
    {"CURLOPT_SSL_FALSESTART", kCurlOptionNumber, CURLOPT_SSL_FALSESTART},
    {"CURLOPT_PATH_AS_IS", kCurlOptionNumber, CURLOPT_PATH_AS_IS},
    {"CURLOPT_SSL_VERIFYSTATUS", kCurlOptionNumber, CURLOPT_SSL_VERIFYSTATUS},
    {"CURLOPT_TCP_KEEPALIVE", kCurlOptionNumber, CURLOPT_TCP_KEEPALIVE},
    {"CURLOPT_TCP_KEEPIDLE", kCurlOptionNumber, CURLOPT_TCP_KEEPIDLE},
    {"CURLOPT_TCP_KEEPINTVL", kCurlOptionNumber, CURLOPT_TCP_KEEPINTVL},
    {"CURLOPT_NOPROGRESS", kCurlOptionNumber, CURLOPT_NOPROGRESS},
    {"CURLOPT_STREAM_WEIGHT", kCurlOptionNumber, CURLOPT_STREAM_WEIGHT},
    {"CURLOPT_TCP_FASTOPEN", kCurlOptionNumber, CURLOPT_TCP_FASTOPEN},
    {"CURLOPT_KEEP_SENDING_ON_ERROR", kCurlOptionNumber, CURLOPT_KEEP_SENDING_ON_ERROR},
    {"CURLOPT_SUPPRESS_CONNECT_HEADERS", kCurlOptionNumber, CURLOPT_SUPPRESS_CONNECT_HEADERS},
    {"CURLOPT_SOCKS5_AUTH", kCurlOptionNumber, CURLOPT_SOCKS5_AUTH},
    {"CURLOPT_SSH_COMPRESSION", kCurlOptionNumber, CURLOPT_SSH_COMPRESSION},
    {"CURLOPT_HAPPY_EYEBALLS_TIMEOUT_MS", kCurlOptionNumber, CURLOPT_HAPPY_EYEBALLS_TIMEOUT_MS},
    {"CURLOPT_DNS_SHUFFLE_ADDRESSES", kCurlOptionNumber, CURLOPT_DNS_SHUFFLE_ADDRESSES},
    {"CURLOPT_HAPROXYPROTOCOL", kCurlOptionNumber, CURLOPT_HAPROXYPROTOCOL},
    {"CURLOPT_UPLOAD_BUFFERSIZE", kCurlOptionNumber, CURLOPT_UPLOAD_BUFFERSIZE},
    {"CURLOPT_MAXAGE_CONN", kCurlOptionNumber, CURLOPT_MAXAGE_CONN},
    {"CURLOPT_MAIL_RCPT_ALLLOWFAILS", kCurlOptionNumber, CURLOPT_MAIL_RCPT_ALLLOWFAILS},
    {"CURLOPT_POSTFIELDSIZE_LARGE", kCurlOptionLargeNumber, CURLOPT_POSTFIELDSIZE_LARGE},
    {"CURLOPT_RESUME_FROM_LARGE", kCurlOptionLargeNumber, CURLOPT_RESUME_FROM_LARGE},
    {"CURLOPT_INFILESIZE_LARGE", kCurlOptionLargeNumber, CURLOPT_INFILESIZE_LARGE},
    {"CURLOPT_MAXFILESIZE_LARGE", kCurlOptionLargeNumber, CURLOPT_MAXFILESIZE_LARGE},
    {"CURLOPT_MAX_SEND_SPEED_LARGE", kCurlOptionLargeNumber, CURLOPT_MAX_SEND_SPEED_LARGE},
    {"CURLOPT_MAX_RECV_SPEED_LARGE", kCurlOptionLargeNumber, CURLOPT_MAX_RECV_SPEED_LARGE},
    {"CURLOPT_POSTFIELDS", kCurlOptionDataPointer, CURLOPT_POSTFIELDS},
    {"CURLOPT_SSH_KEYDATA", kCurlOptionDataPointer, CURLOPT_SSH_KEYDATA},
    {"CURLOPT_PRIVATE", kCurlOptionDataPointer, CURLOPT_PRIVATE},
    {"CURLOPT_HTTPAUTH", kCurlOptionAuthMask, CURLOPT_HTTPAUTH},
    {"CURLOPT_PROXYAUTH", kCurlOptionAuthMask, CURLOPT_PROXYAUTH},
    {"QM_CURLOPT_FORCE_STARTTLS", kCurlOptionOfPlugin, 10000},
    {"CURLOPT_DISALLOW_USERNAME_IN_URL", kNoType, CURLOPT_DISALLOW_USERNAME_IN_URL},
    {"CURLOPT_EXPECT_100_TIMEOUT_MS", kNoType, CURLOPT_EXPECT_100_TIMEOUT_MS},
    {"CURLOPT_SSL_ENABLE_ALPN", kNoType, CURLOPT_SSL_ENABLE_ALPN},
    {"CURLOPT_SSL_ENABLE_NPN", kNoType, CURLOPT_SSL_ENABLE_NPN},
};

// Two separate maps let a name be known for its type, its number or both. Being absent from one of
// them is what makes the matching lookup throw, so neither marker value ever reaches a caller.
struct OptionTables {
    std::unordered_map<std::string, int> types;
    std::unordered_map<std::string, long> numbers;

    // Sorts the rows into the maps. CURLOPT_URL lands in both, CURLOPT_CURLU only in types because
    // it has no number, and CURLOPT_SSL_ENABLE_NPN only in numbers because it has no type.
    OptionTables() {
        for (const OptionEntry& entry : kOptionEntries) {
            // emplace leaves an existing key alone, so a repeated name would keep its first type
            // without any error. The same holds for the numbers below.
            if (entry.type != kNoType) types.emplace(entry.name, entry.type);
            if (entry.number != kNoNumber) numbers.emplace(entry.name, entry.number);
        }
    }
};

// The one access to the maps, used by both OptionType and OptionId.
const OptionTables& Tables() {
    // Built at the first call and kept until the process ends. C++ makes this initialization
    // happen once even when several threads arrive together, and the maps are const afterwards, so
    // lookups need no lock. If building throws, for instance when memory runs out, the next call
    // tries again.
    static const OptionTables tables;
    return tables;
}

// The fraction dropped; values beyond the 64-bit range are held at its limits.
curl_off_t WholeNumber(double value) {
    // Tested first because a NaN compares false with both limits and would fall through to the
    // cast, whose result is undefined for it.
    if (std::isnan(value)) return 0;
    // The constant is 2 to the power of 63 as a double, one more than the largest curl_off_t,
    // which a double cannot hold exactly. The comparison therefore has to include equality: 2 to
    // the power of 63 itself no longer fits. A value such as 1e19 becomes 9223372036854775807.
    if (value >= 9.2233720368547758e18) return std::numeric_limits<curl_off_t>::max();
    // The lower limit, minus 2 to the power of 63, is exact as a double and fits the type, so
    // equality gives the same result here as the cast would.
    if (value <= -9.2233720368547758e18) return std::numeric_limits<curl_off_t>::min();
    // In range by now, so the cast is defined. It cuts toward zero: 12.9 becomes 12 and -12.9
    // becomes -12.
    return static_cast<curl_off_t>(value);
}

}  // namespace

// Looks up the type before reading the value, because SetValue chooses its conversion by type. An
// unknown name ends in std::out_of_range and a refused type in QMCurlOption_Exception; either way
// no object comes into being, so a finished option has a type that takes values. The name is kept
// as the caller wrote it, and lookups convert it again each time.
QMCurlOption::QMCurlOption(const std::string& optionName, const fmx::Data& value)
    : name(optionName), type(OptionType(optionName)) {
    SetValue(value);
}

// Finds how the value of an option is to be read, in any mix of ASCII capitals and small letters.
// The at lookup throws std::out_of_range for a name that is not in the table and for one marked
// kNoType, so a caller that takes names from outside has to expect that exception.
int QMCurlOption::OptionType(const std::string& optionName) {
    return Tables().types.at(UpperASCII(optionName));
}

// Finds the number for a name with the same disregard of case as OptionType. It throws
// std::out_of_range for unknown names and for rows marked kNoNumber. A name can pass here and
// still fail in OptionType: CURLOPT_EXPECT_100_TIMEOUT_MS has a number but no type.
long QMCurlOption::OptionId(const std::string& optionName) {
    return Tables().numbers.at(UpperASCII(optionName));
}

// Converts the value by the option's type and stores it in one of three members: text, number or
// largeNumber. The other two are left untouched, so whoever reads the option must look at the type
// first to know which one counts. A later call replaces the value but keeps the type.
void QMCurlOption::SetValue(const fmx::Data& value) {
    switch (type) {
        case kCurlOptionText: text = DataAsUTF8String(value); break;
        case kCurlOptionNumber:
        // The plug-in's own option shares the plain number branch; its separate type lets other
        // code tell it from an option meant for libcurl.
        case kCurlOptionOfPlugin: number = DataAsLong(value); break;
        // Read as a double and then cut to 64 bits. A double holds whole numbers exactly only up
        // to 2 to the power of 53, so 9007199254740993 arrives as 9007199254740992.
        case kCurlOptionLargeNumber: largeNumber = WholeNumber(DataAsDouble(value)); break;
        // Takes a mask by name or as decimal digits and keeps it in number: the text
        // CURLAUTH_DIGEST and the text 2 both store 2.
        case kCurlOptionAuthMask: number = CurlAuthFromText(DataAsUTF8String(value)); break;
        // Catches the kCurlOptionNotSettable and kCurlOptionDataPointer types. The first group
        // includes the callbacks and lists through which a request controls its transfer. For the
        // second, libcurl keeps the bare pointer, as CURLOPT_POSTFIELDS does, so the memory behind
        // it would have to outlive the call. CURLOPT_COPYPOSTFIELDS is accepted as text because
        // libcurl copies its data.
        default: throw QMCurlOption_Exception(QMError::kCurlOptionRefused);
    }
}

// Gives the value as text fit for a report, with secrets masked. Numbers are written in decimal as
// they are stored, so an authentication mask set as CURLAUTH_ANY shows as -17 and not by its name.
std::string QMCurlOption::ReportText() const {
    if (type == kCurlOptionLargeNumber) return std::to_string(largeNumber);
    // Plain numbers, the plug-in's own option and authentication masks share the number member.
    // The types SetValue refuses do not get this far, since their construction throws.
    if (type != kCurlOptionText) return std::to_string(number);
    // Each kCurlOptionText row of the table has a number, so this lookup does not throw for a text
    // option. A text row added with kNoNumber would make it throw std::out_of_range here.
    // Comparing numbers also spares this switch the question of how the caller spelled the name.
    switch (OptionId(name)) {
        // For the options from here to CURLOPT_COOKIELIST the value as a whole is treated as
        // secret: passwords, user and password pairs, the passphrase of a private key, a bearer
        // token and cookies, which may carry a login session.
        case CURLOPT_USERPWD:
        case CURLOPT_PASSWORD:
        case CURLOPT_PROXYUSERPWD:
        case CURLOPT_PROXYPASSWORD:
        case CURLOPT_KEYPASSWD:
        case CURLOPT_XOAUTH2_BEARER:
        case CURLOPT_TLSAUTH_PASSWORD:
        case CURLOPT_COOKIE:
        case CURLOPT_COOKIELIST: return MaskSecret(text);
        // Other text is mostly harmless to show, but an address may carry a login, as a
        // CURLOPT_PROXY value of the form user:password@host does. A text option newly added to
        // the table lands here, so one that holds a secret also needs a case above.
        default: return MaskAddressPasswords(text);
    }
}

// Turns the text of an authentication option into libcurl's bit mask. One name from the map or a
// decimal number is understood. Several methods are combined by giving the sum of their bits: 3
// means basic and digest, 1 + 2. Unlike option names, these names are compared exactly, capitals
// included.
long CurlAuthFromText(const std::string& text) {
    // Each single method has a bit of its own, so sums never collide. The two negative values are
    // complements: -17 is every bit except 16 (CURLAUTH_DIGEST_IE), and -18 is every bit except 16
    // and 1 (CURLAUTH_BASIC). They are written as signed numbers because libcurl reads the mask as
    // a long. CURLAUTH_ONLY is bit 31 and needs a long of more than 32 bits to stay positive; it
    // is meant to be added to another method, as in 2147483649 for basic only.
    static const std::unordered_map<std::string, long> kMasks = {
        {"CURLAUTH_BASIC", 1},     {"CURLAUTH_DIGEST", 2},   {"CURLAUTH_NEGOTIATE", 4},
        {"CURLAUTH_NTLM", 8},      {"CURLAUTH_DIGEST_IE", 16}, {"CURLAUTH_NTLM_WB", 32},
        {"CURLAUTH_ANY", -17},     {"CURLAUTH_ANYSAFE", -18}, {"CURLAUTH_ONLY", 2147483648L},
    };
    const auto found = kMasks.find(text);
    if (found != kMasks.end()) return found->second;
    // Reads leading decimal digits, after optional blanks and a sign, and ignores what follows.
    // Text that does not start with a number, the empty text included, gives 0, which is also
    // libcurl's value for CURLAUTH_NONE. A number too large for a long is held at the limit of the
    // type.
    return std::strtol(text.c_str(), nullptr, 10);
}
