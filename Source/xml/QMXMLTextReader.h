// A forward-only XML pull reader over libxml2's text reader, given either XML
// text or a file path; every libxml2 failure becomes a coded exception.
#ifndef QM_XML_TEXT_READER_H
#define QM_XML_TEXT_READER_H

#include "QMFileDescriptor.h"
#include "QMXMLMessages.h"
#include "QMXMLSafety.h"

#include <libxml/xmlreader.h>

#include <stdexcept>
#include <string>
#include <string_view>

// The failure of a reader: 2 missing file, -2 absent name or attribute, a libxml2
// error number, an errno value, or -1 when libxml2 recorded nothing.
class QMXMLReaderInterface_Exception : public std::runtime_error {
   public:
    explicit QMXMLReaderInterface_Exception(int code)
        : std::runtime_error("QMXMLReaderInterface_Exception"), code_(code) {}
    virtual int Code() const { return code_; }

   private:
    int code_;
};

// The code of the calling thread's last libxml2 error, which is then cleared; `fallback` when
// none is recorded.  Warnings count only when `warnings` is true.
int XMLLastErrorCode(int fallback, bool warnings = true) noexcept;

class QMXMLTextReader {
   public:
    // Input whose first character other than white space is "<" is XML text (read as UTF-8,
    // CR LF and CR as LF); anything else is a path: a missing file throws code 2, a folder 21,
    // anything but a regular file 22 and a file that cannot be opened the errno value.
    explicit QMXMLTextReader(const std::string& pathOrText);
    ~QMXMLTextReader();
    QMXMLTextReader(const QMXMLTextReader&) = delete;
    QMXMLTextReader& operator=(const QMXMLTextReader&) = delete;

    // Steps to the next node; at the end of the document sets AtEnd.
    void Read();
    bool AtEnd() const { return at_end_; }

    std::string Name() const;
    // The qualified name without a copy, valid until the next read; empty when there is none.
    std::string_view NameView() const;
    int NodeType() const;
    // NodeType for walks that drop white space: 13 for all of it, without asking the ancestors
    // whether it is significant (14), which libxml2 does for every blank text node.
    int WalkNodeType() const;
    int Depth() const;
    bool HasAttributes() const;
    int AttributeCount() const;
    void MoveToAttribute(int index);
    void MoveToElement();
    std::string GetAttribute(const std::string& name) const;
    bool IsEmptyElement() const;
    std::string Value() const;
    // The value without a copy, valid until the next move; empty when there is none.
    std::string_view ValueView() const;
    // The text of the current node; of an element, the text and CDATA below it (entity
    // references not entered).  An element whose subtree cannot be read throws libxml2's code.
    std::string ReadString() const;
    // A subtree that libxml2 must copy (one that uses namespaces, and every outer markup) and
    // that nests deeper than kMaxTreeDepth throws libxml2's code for excessive depth.
    std::string ReadInnerXml() const;
    std::string ReadOuterXml() const;
    std::string NodeContent() const;
    // From an element to the first node after its subtree.
    void SkipSubtree();
    // Reads the whole document and answers its messages, "" when it is well formed.
    std::string CollectParseErrors();

    // "XML" for text input, the path otherwise.
    const std::string& Source() const { return source_; }
    // What libxml2 calls the document: "XML", or the file's URI.
    const std::string& Address() const { return address_; }
    bool Collecting() const { return collecting_; }
    QMXMLMessageScope& Messages() { return messages_; }
    // The node the reader stands on, for walks that serialise it themselves; valid until the
    // next read, null when there is none.
    xmlNodePtr CurrentNode() const { return xmlTextReaderCurrentNode(reader_); }

   private:
    // libxml2's messages while the reader lives; those of its parse while CollectParseErrors reads.
    QMXMLMessageScope messages_;
    std::string source_;
    std::string address_;
    bool at_end_ = false;
    // Messages are kept only while CollectParseErrors reads: a long walk would pile them up.
    bool collecting_ = false;
    // Held for the reader's life: libxml2 consults the thread's defaults while it reads on.
    QMParserDefaultsGuard defaults_;
    std::string text_;       // the private copy libxml2 reads text input from
    QMFileDescriptor file_;  // the file libxml2 reads path input from
    xmlTextReaderPtr reader_ = nullptr;
};

#endif  // QM_XML_TEXT_READER_H
