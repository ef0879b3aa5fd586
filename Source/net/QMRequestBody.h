// The request body and what a request uploads: the bytes of a "@path" body file, the multipart
// form of "name=value&name=@path" parameters, and the file an upload sends.  Every file named
// here is opened without waiting and taken only when it is a regular file, so a FIFO, a device
// or a folder never holds the host thread.
#ifndef QM_REQUEST_BODY_H
#define QM_REQUEST_BODY_H

#include "QMFreeWith.h"

#include <curl/curl.h>

#include <cstdio>
#include <string>
#include <vector>

using QMMimeForm = QMOwned<curl_mime, curl_mime_free>;
using QMUploadSource = QMOwned<std::FILE, std::fclose>;

// The bytes of the body file at `path`.  Throws QMPlugin_Exception(kNotARegularFile) for a file
// that is not a regular one, std::ios_base::failure for one that cannot be read.
std::vector<char> ReadBodyFile(const std::string& path);

// The multipart form of `parameters` ("name=value" pieces between "&"; a value "@path" is a file
// part).  A file part that is not a regular file throws QMPlugin_Exception(kNotARegularFile),
// one that cannot be opened QMCurl_Exception(CURLE_READ_ERROR), before anything is sent.
QMMimeForm MultipartForm(CURL* handle, const std::string& parameters);

// The file an upload sends, opened for reading; `size` receives its size.  A missing path or one
// that is no regular file throws QMCurl_Exception(kUploadSourceMissing), another failure to open
// QMCurl_Exception of the errno.
QMUploadSource OpenUploadSource(const std::string& path, curl_off_t& size);

#endif  // QM_REQUEST_BODY_H
