#include "QMXMLTextWriter.h"

#include "QMAtomicWrite.h"
#include "QMFrame.h"
#include "QMXMLTextReader.h"

#include <cerrno>

namespace {

// Bytes gathered before they go to the file in one write.
constexpr std::size_t kChunk = 1 << 20;

const xmlChar* X(const char* text) { return reinterpret_cast<const xmlChar*>(text); }

}  // namespace

QMXMLTextWriter::QMXMLTextWriter(const std::string& path) : path_(path) {
    xmlResetLastError();
    pending_.reserve(kChunk);
    xmlOutputBufferPtr out = xmlOutputBufferCreateIO(Sink, nullptr, this, nullptr);
    if (out == nullptr) throw QMXMLWriter_Exception(XMLLastErrorCode(-1));
    // The writer owns the output buffer from here on, even when it cannot be made.
    writer_ = xmlNewTextWriter(out);
    if (writer_ == nullptr) {
        xmlOutputBufferClose(out);
        throw QMXMLWriter_Exception(XMLLastErrorCode(-1));
    }
    Checked(xmlTextWriterStartDocument(writer_, "1.0", "UTF-8", nullptr));
    Checked(xmlTextWriterSetIndent(writer_, 0));
    // Everything handed to the writer is UTF-8 already: once the declaration naming it is out,
    // the encoder would only copy every byte once more.
    Checked(xmlTextWriterFlush(writer_));
    if (out->encoder != nullptr) {
        xmlCharEncCloseFunc(out->encoder);
        out->encoder = nullptr;
    }
}

QMXMLTextWriter::~QMXMLTextWriter() {
    // What the writer flushes as it closes belongs to no document that is kept.
    discarding_ = true;
    xmlFreeTextWriter(writer_);
}

int QMXMLTextWriter::Sink(void* context, const char* bytes, int length) {
    auto* self = static_cast<QMXMLTextWriter*>(context);
    if (self->discarding_) return length;
    if (self->fileError_ != 0) return -1;
    try {
        self->pending_.append(bytes, static_cast<std::size_t>(length));
    } catch (...) {
        self->fileError_ = ENOMEM;
        return -1;
    }
    if (self->pending_.size() >= kChunk && !self->Flush()) return -1;
    return length;
}

bool QMXMLTextWriter::Flush() noexcept {
    if (fileError_ != 0) return false;
    try {
        if (!file_) file_ = std::make_unique<QMAtomicFile>(path_, QMSpecialTarget::kWriteInPlace);
        file_->Write(pending_.data(), pending_.size());
        pending_.clear();
        return true;
    } catch (const QMPlugin_Exception& e) {
        fileError_ = e.Code();
    } catch (...) {
        fileError_ = ENOMEM;
    }
    return false;
}

int QMXMLTextWriter::Checked(int answer) {
    if (answer >= 0) return answer;
    if (fileError_ != 0) {
        xmlResetLastError();
        throw QMXMLWriter_Exception(fileError_);
    }
    throw QMXMLWriter_Exception(XMLLastErrorCode(-1));
}

void QMXMLTextWriter::StartElement(const char* name) { Checked(xmlTextWriterStartElement(writer_, X(name))); }

void QMXMLTextWriter::WriteAttribute(const char* name, const char* value) {
    Checked(xmlTextWriterWriteAttribute(writer_, X(name), X(value)));
}

void QMXMLTextWriter::EndElement() { Checked(xmlTextWriterEndElement(writer_)); }

void QMXMLTextWriter::WriteString(const char* text) { Checked(xmlTextWriterWriteString(writer_, X(text))); }

int QMXMLTextWriter::WriteCDATA(const std::string& text) {
    return Checked(xmlTextWriterWriteCDATA(writer_, X(text.c_str())));
}

void QMXMLTextWriter::WriteRaw(const std::string& markup) {
    Checked(xmlTextWriterWriteRaw(writer_, X(markup.c_str())));
}

void QMXMLTextWriter::Save() {
    // Its answer plays no part: it fails only when nothing is left to close.
    xmlTextWriterEndDocument(writer_);
    Checked(xmlTextWriterFlush(writer_));
    if (!Flush()) Checked(-1);
    try {
        file_->Commit();
    } catch (const QMPlugin_Exception& e) {
        throw QMXMLWriter_Exception(e.Code());
    }
}
