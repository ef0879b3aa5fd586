/*
 * Serialises a transformation's result tree through a libxml2 output buffer whose bytes go to a
 * sink, either a string or a file that is committed at the end. Save sets up the buffer and runs
 * libxslt's serialiser, and WriteToSink passes each chunk on. A sink records its own failure,
 * which the two public functions turn into an exception or an errno value once libxml2 has
 * returned.
 */
#include "QMXSLTOutput.h"

#include "QMAtomicWrite.h"
#include "QMFrame.h"

#include <libxml/encoding.h>
#include <libxml/xmlIO.h>
#include <libxslt/imports.h>
#include <libxslt/xsltutils.h>

#include <cerrno>
#include <new>

namespace {

// Where the output buffer's bytes go; a sink that fails makes libxml2 stop writing.
class Sink {
   public:
    virtual ~Sink() = default;
    virtual bool Write(const char* bytes, std::size_t length) = 0;
};

class TextSink : public Sink {
   public:
    explicit TextSink(std::string& text) : text_(text) {}
    // No exception may pass through libxml2's C frames, so a failed append is noted in failed_ and
    // SaveResultToText throws after Save is back.
    bool Write(const char* bytes, std::size_t length) override {
        try {
            text_.append(bytes, length);
            return true;
        } catch (...) {
            failed_ = true;
            return false;
        }
    }
    bool failed_ = false;

   private:
    std::string& text_;
};

class FileSink : public Sink {
   public:
    explicit FileSink(QMAtomicFile& file) : file_(file) {}
    bool Write(const char* bytes, std::size_t length) override {
        if (file_.TryWrite(bytes, length)) return true;
        // The first failure's errno is kept, with EIO standing in for 0, so that a failed write
        // cannot look like success.
        if (error_ == 0) error_ = errno != 0 ? errno : EIO;
        return false;
    }
    int error_ = 0;

   private:
    QMAtomicFile& file_;
};

int WriteToSink(void* context, const char* bytes, int length) {
    if (length <= 0) return 0;
    return static_cast<Sink*>(context)->Write(bytes, std::size_t(length)) ? length : -1;
}

int CloseSink(void*) { return 0; }

// Serialises through `sink`; false when the buffer could not be made or a write failed.
bool Save(Sink& sink, xmlDocPtr result, xsltStylesheetPtr style, bool encode) {
    xmlCharEncodingHandlerPtr encoder = nullptr;
    if (encode) {
        const xmlChar* encoding = nullptr;
        XSLT_GET_IMPORT_PTR(encoding, style, encoding)
        if (encoding != nullptr) {
            encoder = xmlFindCharEncodingHandler(reinterpret_cast<const char*>(encoding));
            // The tree is UTF-8 in memory, so UTF-8 output needs no converter and the bytes pass
            // straight through.
            if (encoder != nullptr && xmlStrEqual(BAD_CAST encoder->name, BAD_CAST "UTF-8")) encoder = nullptr;
        }
    }
    xmlOutputBufferPtr buffer = xmlOutputBufferCreateIO(WriteToSink, CloseSink, &sink, encoder);
    if (buffer == nullptr) {
        if (encoder != nullptr) xmlCharEncCloseFunc(encoder);
        return false;
    }
    const int saved = xsltSaveResultTo(buffer, result, style);
    // Closing flushes what is still buffered, so a write can fail here although the serialiser
    // succeeded; both results count.
    const int closed = xmlOutputBufferClose(buffer);
    return saved >= 0 && closed >= 0;
}

}  // namespace

std::string SaveResultToText(xmlDocPtr result, xsltStylesheetPtr style) {
    std::string text;
    TextSink sink(text);
    if (!Save(sink, result, style, false) && sink.failed_) throw std::bad_alloc();
    return text;
}

int SaveResultToFile(const std::string& path, xmlDocPtr result, xsltStylesheetPtr style) {
    try {
        QMAtomicFile file(path, QMSpecialTarget::kWriteInPlace);
        FileSink sink(file);
        if (!Save(sink, result, style, true)) return sink.error_ != 0 ? sink.error_ : EIO;
        // Reached only after the buffer was closed without error, so no partial result is
        // committed.
        file.Commit();
        return 0;
    } catch (const QMPlugin_Exception& failure) {
        return failure.Code() != 0 ? failure.Code() : EIO;
    }
}
