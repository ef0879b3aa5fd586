#include "QMXMLNodeSplitter.h"

#include "QMFileTextReader.h"
#include "QMFrame.h"
#include "QMSplitFiles.h"
#include "QMSplitOutput.h"
#include "QMSplitTarget.h"

#include <libxml/tree.h>
#include <libxml/xmlreader.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Split elements open at once, one inside the other: each holds a file or some memory.
constexpr std::size_t kMaxOpenOutputs = 64;

// Whether an element may be named "quillmate:file" in some case: its name ends in "file" (after
// the prefix, or whole when the prefix is not declared).  Most elements are ruled out without
// asking the reader for their name.
bool MayBeFileNode(const xmlNode* node) {
    const xmlChar* name = node != nullptr ? node->name : nullptr;
    if (name == nullptr) return true;
    const std::size_t length = std::strlen(reinterpret_cast<const char*>(name));
    return length >= 4 && xmlStrcasecmp(name + length - 4, BAD_CAST "file") == 0;
}

// libxml2 serialises documents with an XHTML document type by rules of their own.
bool IsXHTML(const xmlNode* node) {
    const xmlDtd* dtd = node != nullptr ? xmlGetIntSubset(node->doc) : nullptr;
    return dtd != nullptr && xmlIsXHTML(dtd->SystemID, dtd->ExternalID) > 0;
}

// One walk over the document: every split element's file is written while the reader passes
// through its content.  An element inside another that writes the same file is applied after
// it, as if the outer one had been written first.
class QMSplitWalk {
   public:
    QMSplitWalk(QMFileTextReader& reader, std::string folder, bool hasFolder)
        : reader_(reader), targets_(std::move(folder), hasFolder) {}

    // 0, or the code of a failure of the document itself.
    int Run() {
        int code = 0;
        try {
            reader_.Read();
            while (!reader_.AtEnd()) {
                Step();
                reader_.Read();
            }
        } catch (const QMXMLReaderInterface_Exception& e) {
            // The elements being read fail with the document; what was complete is still written.
            code = e.Code();
            while (!open_.empty()) {
                std::unique_ptr<QMSplitOutput> output = std::move(open_.back());
                open_.pop_back();
                output->Fail(code);
                Complete(std::move(output));
            }
        }
        files_.Commit();
        return code;
    }

   private:
    // The reader's type of the node, asked of the reader only where the node cannot tell
    // (an element's start or end): blank text is text here, as for every walk that keeps it.
    int TypeOf(const xmlNode* node) const {
        switch (node != nullptr ? node->type : XML_ELEMENT_NODE) {
            case XML_TEXT_NODE: return XML_READER_TYPE_TEXT;
            case XML_CDATA_SECTION_NODE: return XML_READER_TYPE_CDATA;
            case XML_COMMENT_NODE: return XML_READER_TYPE_COMMENT;
            case XML_PI_NODE: return XML_READER_TYPE_PROCESSING_INSTRUCTION;
            case XML_ENTITY_REF_NODE: return XML_READER_TYPE_ENTITY_REFERENCE;
            default: return reader_.NodeType();
        }
    }

    void Step() {
        const xmlNode* node = reader_.CurrentNode();
        const int type = TypeOf(node);
        const bool element = type == XML_READER_TYPE_ELEMENT;
        if (!open_.empty()) {
            // Only elements need their depth: text and the like belong to whatever is open.
            const bool tag = element || type == XML_READER_TYPE_END_ELEMENT;
            const int depth = tag ? reader_.Depth() : 0;
            const bool empty = element && reader_.IsEmptyElement();
            std::unique_ptr<QMSplitOutput> ending;
            if (type == XML_READER_TYPE_END_ELEMENT && open_.back()->Depth() == depth) {
                ending = std::move(open_.back());
                open_.pop_back();
            }
            for (const auto& output : open_) output->Feed(node, type, depth, empty);
            if (ending) {
                ending->Finish();
                Complete(std::move(ending));
            }
        }
        if (element && MayBeFileNode(node) && reader_.IsFileNode()) Open();
    }

    // A split element begins.
    void Open() {
        std::unique_ptr<QMSplitOutput> output;
        bool empty = false;
        try {
            empty = reader_.IsEmptyElement();
            if (open_.size() >= kMaxOpenOutputs) throw QMPlugin_Exception(EMFILE);
            if (!targets_.HasFolder()) throw QMPlugin_Exception(EACCES);
            const std::string target = targets_.Resolve(reader_.AttributeValue("name"), reader_.AttributeValue("type"));
            const bool xml = reader_.IsXMLType();
            output = std::make_unique<QMSplitOutput>(reader_.CurrentNode(), reader_.Depth(), target,
                                                     reader_.IsOverwrite(), xml);
            if (xml && !empty && IsXHTML(reader_.CurrentNode())) {
                output->Fill(reader_.ReadInnerXml());
                empty = true;
            }
        } catch (const QMPlugin_Exception& e) {
            output = std::make_unique<QMSplitOutput>(e.Code());
        } catch (const QMXMLReaderInterface_Exception& e) {
            output = std::make_unique<QMSplitOutput>(e.Code());
        } catch (const fs::filesystem_error& e) {
            output = std::make_unique<QMSplitOutput>(e.code().value());
        } catch (const std::bad_alloc&) {
            output = std::make_unique<QMSplitOutput>(ENOMEM);
        }
        if (output->Done() || empty) {
            output->Finish();
            Complete(std::move(output));
        } else {
            open_.push_back(std::move(output));
        }
    }

    // An element has ended (or failed): its file changes now, unless an element it lies in
    // writes the same file, after which it waits.
    void Complete(std::unique_ptr<QMSplitOutput> output) {
        const QMSplitOutput* key = output.get();
        if (output->Failure() != 0) {
            RecordSplitFailure(output->Failure());
        } else {
            for (const auto& outer : open_) {
                if (outer->Target() == output->Target()) {
                    deferred_[outer.get()].push_back(std::move(output));
                    return;
                }
            }
            files_.Apply(*output);
        }
        const auto waiting = deferred_.find(key);
        if (waiting == deferred_.end()) return;
        std::vector<std::unique_ptr<QMSplitOutput>> after = std::move(waiting->second);
        deferred_.erase(waiting);
        for (const auto& inner : after) files_.Apply(*inner);
    }

    QMFileTextReader& reader_;
    QMSplitTargets targets_;
    std::vector<std::unique_ptr<QMSplitOutput>> open_;  // the elements being read, outermost first
    // Elements that ended inside an open one writing the same file, in the order they began.
    std::map<const QMSplitOutput*, std::vector<std::unique_ptr<QMSplitOutput>>> deferred_;
    QMSplitFiles files_;
};

}  // namespace

int SplitQMFileNodes(const std::string& path) {
    try {
        const auto reader = std::make_shared<QMFileTextReader>(path);
        // XML given as text has no folder of its own: none of its elements is written.
        const bool text = reader->Source() != path;
        QMSplitWalk walk(*reader, fs::path(path).parent_path().string(), !text);
        return walk.Run();
    } catch (const QMXMLReaderInterface_Exception& e) {
        return e.Code();
    }
}
