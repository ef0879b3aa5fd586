/*
 * Streams a document from a reader to a writer and drops the listed elements with their subtrees.
 * StripXMLNodes takes one node at a time and switches on its kind, while CopyElement writes a
 * start tag with its attributes. End tags follow the reader's end nodes, except that CopyElement
 * closes an empty element itself. Save() comes after the last node, so an exception on the way
 * skips it.
 */
#include "QMXMLNodeStripper.h"

#include "QMXMLTextReader.h"
#include "QMXMLTextWriter.h"

#include <set>
#include <string_view>

namespace {

// The values equal those of libxml2's xmlReaderTypes; other kinds reach the switch's default and
// are not copied.
enum NodeKind { kElement = 1, kText = 3, kCDATA = 4, kEndElement = 15 };

void CopyElement(QMXMLTextReader& reader, QMXMLTextWriter& writer) {
    writer.StartElement(reader.NameView().data());
    if (reader.HasAttributes()) {
        // Namespace declarations come first, as attributes named "xmlns" or "xmlns:" + prefix.
        const int count = reader.AttributeCount();
        for (int i = 0; i < count; ++i) {
            reader.MoveToAttribute(i);
            writer.WriteAttribute(reader.NameView().data(), reader.ValueView().data());
        }
        // Without this step IsEmptyElement() would be asked while the reader stands on the last
        // attribute.
        reader.MoveToElement();
    }
    if (reader.IsEmptyElement()) writer.EndElement();
}

}  // namespace

int StripXMLNodes(const std::string& input, const std::string& output, const std::vector<std::string>& names) {
    try {
        const std::set<std::string, std::less<>> listed(names.begin(), names.end());
        QMXMLTextReader reader(input);
        QMXMLTextWriter writer(output);
        reader.Read();
        while (!reader.AtEnd()) {
            const int kind = reader.WalkNodeType();
            if (kind == kElement && listed.count(reader.NameView()) != 0) {
                // The node after the subtree is tested in its turn.
                reader.SkipSubtree();
                // Falling through to the Read() at the loop's end would lose that node.
                continue;
            }
            switch (kind) {
                case kElement:
                    CopyElement(reader, writer);
                    break;
                case kText:
                    writer.WriteString(reader.ValueView().data());
                    break;
                case kCDATA:
                    // The outer markup includes the section's delimiters, which escaping would
                    // turn into plain text.
                    writer.WriteRaw(reader.ReadOuterXml());
                    break;
                case kEndElement:
                    writer.EndElement();
                    break;
                default:
                    break;
            }
            reader.Read();
        }
        writer.Save();
        return 0;
    } catch (const QMXMLReaderInterface_Exception& e) {
        return e.Code();
    } catch (const QMXMLWriter_Exception& e) {
        return e.Code();
    }
}
