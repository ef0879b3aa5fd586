// The reader of documents holding "quillmate:file" elements: name and attribute
// tests for the splitting of those elements into files.
#ifndef QM_FILE_TEXT_READER_H
#define QM_FILE_TEXT_READER_H

#include "QMXMLTextReader.h"

#include <string>

class QMFileTextReader : public QMXMLTextReader {
   public:
    explicit QMFileTextReader(const std::string& pathOrText) : QMXMLTextReader(pathOrText) {}

    // The current node's name, "" when it has none.
    std::string NodeName() const;
    // The attribute's value, "" when the element lacks it.
    std::string AttributeValue(const std::string& name) const;
    // The "type" attribute is "xml", the "overwrite" attribute "true", the name
    // "quillmate:file", each in any case.
    bool IsXMLType() const;
    bool IsOverwrite() const;
    bool IsFileNode() const;
};

#endif  // QM_FILE_TEXT_READER_H
