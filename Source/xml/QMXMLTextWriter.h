// Writes an XML document through libxml2's text writer into a new file that
// replaces the output file only when the document is saved.
#ifndef QM_XML_TEXT_WRITER_H
#define QM_XML_TEXT_WRITER_H

#include <libxml/xmlwriter.h>

#include <memory>
#include <stdexcept>
#include <string>

class QMAtomicFile;

// The failure of a writer: libxml2's code, an errno value of the output file, or -1 when
// libxml2 recorded nothing.
class QMXMLWriter_Exception : public std::runtime_error {
   public:
    explicit QMXMLWriter_Exception(int code) : std::runtime_error("QMXMLWriter_Exception"), code_(code) {}
    virtual int Code() const { return code_; }

   private:
    int code_;
};

// Failures throw QMXMLWriter_Exception.
class QMXMLTextWriter {
   public:
    // Starts a version "1.0", UTF-8 document without indentation.  The output file is not
    // touched before Save.
    explicit QMXMLTextWriter(const std::string& path);
    ~QMXMLTextWriter();
    QMXMLTextWriter(const QMXMLTextWriter&) = delete;
    QMXMLTextWriter& operator=(const QMXMLTextWriter&) = delete;

    void StartElement(const char* name);
    void StartElement(const std::string& name) { StartElement(name.c_str()); }
    // The value is escaped.
    void WriteAttribute(const char* name, const char* value);
    void WriteAttribute(const std::string& name, const std::string& value) {
        WriteAttribute(name.c_str(), value.c_str());
    }
    // Closes the open element, in its short form when it has no content.
    void EndElement();
    // Markup characters are escaped.
    void WriteString(const char* text);
    void WriteString(const std::string& text) { WriteString(text.c_str()); }
    int WriteCDATA(const std::string& text);
    // Copied unchanged.
    void WriteRaw(const std::string& markup);
    // Closes every open element and replaces the output file with the document.
    void Save();

   private:
    static int Sink(void* context, const char* bytes, int length);
    bool Flush() noexcept;
    int Checked(int answer);

    std::string path_;
    std::unique_ptr<QMAtomicFile> file_;  // made when the first bytes leave the buffer
    std::string pending_;                 // bytes not yet in the file
    int fileError_ = 0;                   // the errno of a failed write, which wins over libxml2's
    bool discarding_ = false;
    xmlTextWriterPtr writer_ = nullptr;
};

#endif  // QM_XML_TEXT_WRITER_H
