#include "QMXMLNodeSplitter.h"

#include "QMAtomicWrite.h"
#include "QMFileTextReader.h"
#include "QMFrame.h"
#include "QMSplitFiles.h"
#include "QMSplitOutput.h"
#include "QMSplitTarget.h"

#include <libxml/tree.h>
#include <libxml/xmlreader.h>

#include <sys/stat.h>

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

// Replaced files wait for one sync of their file system; a crash before it leaves at most this
// many new files (named after their targets) behind.
constexpr std::size_t kBatchFiles = 1024;
constexpr std::size_t kBatchBytes = std::size_t(64) << 20;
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
        : reader_(reader), folder_(std::move(folder)), hasFolder_(hasFolder) {}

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
        Commit();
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
            const std::string named =
                hasFolder_ ? SplitTargetPath(folder_, reader_.AttributeValue("name"), reader_.AttributeValue("type"))
                           : std::string();
            if (named.empty()) throw QMPlugin_Exception(EACCES);
            // A link inside the folder may lead out of it: the target must stay inside once resolved.
            const fs::path resolved = ResolvedTarget(named, [this](const fs::path& folder) {
                // Elements mostly write into one folder: it is resolved once for all of them.
                if (folder != lastFolder_) {
                    lastResolved_ = fs::weakly_canonical(folder);
                    lastFolder_ = folder;
                }
                return lastResolved_;
            });
            if (base_.empty()) base_ = fs::canonical(folder_.empty() ? fs::current_path() : fs::path(folder_));
            if (!IsInside(base_, resolved)) throw QMPlugin_Exception(EACCES);
            const bool xml = reader_.IsXMLType();
            output = std::make_unique<QMSplitOutput>(reader_.CurrentNode(), reader_.Depth(), resolved.string(),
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

    // One element's failure is recorded and the walk goes on; the last one wins.
    static void Record(int code) { g_last_error = fmx::errcode(code); }

    // An element has ended (or failed): its file changes now, unless an element it lies in
    // writes the same file, after which it waits.
    void Complete(std::unique_ptr<QMSplitOutput> output) {
        const QMSplitOutput* key = output.get();
        if (output->Failure() != 0) {
            Record(output->Failure());
        } else {
            for (const auto& outer : open_) {
                if (outer->Target() == output->Target()) {
                    deferred_[outer.get()].push_back(std::move(output));
                    return;
                }
            }
            Apply(*output);
        }
        const auto waiting = deferred_.find(key);
        if (waiting == deferred_.end()) return;
        std::vector<std::unique_ptr<QMSplitOutput>> after = std::move(waiting->second);
        deferred_.erase(waiting);
        for (const auto& inner : after) Apply(*inner);
    }

    void Apply(QMSplitOutput& output) {
        try {
            const std::string& target = output.Target();
            if (output.Overwrite()) {
                batch_.TakeFrom(output.NewFile());
            } else {
                // An append finds the file as the elements before it left it.
                if (batch_.Holds(target)) Commit();
                struct stat st;
                const bool exists = ::stat(target.c_str(), &st) == 0;
                // A pipe or device named by the document would hold the host's thread.
                if (exists && S_ISDIR(st.st_mode)) throw QMPlugin_Exception(EISDIR);
                if (exists && !S_ISREG(st.st_mode)) throw QMPlugin_Exception(ENOSYS);
                if (exists) {
                    AppendToFile(target, output.Content());
                } else {
                    auto file =
                        std::make_unique<QMAtomicFile>(target, QMSpecialTarget::kRefuse, QMAtomicFile::Resolved{});
                    output.Content().Replay([&](const char* data, std::size_t size) { file->Write(data, size); });
                    batch_.Add(std::move(file));
                }
            }
            batchBytes_ += output.Size();
        } catch (const QMPlugin_Exception& e) {
            Record(e.Code());
        } catch (const std::bad_alloc&) {
            Record(ENOMEM);
        }
        if (batch_.Size() >= kBatchFiles || batchBytes_ >= kBatchBytes) Commit();
    }

    void Commit() {
        batch_.Commit([](int code) { Record(code); });
        batchBytes_ = 0;
    }

    QMFileTextReader& reader_;
    const std::string folder_;
    const bool hasFolder_;
    fs::path base_;  // the folder resolved, found at the first element that needs it
    fs::path lastFolder_, lastResolved_;
    std::vector<std::unique_ptr<QMSplitOutput>> open_;  // the elements being read, outermost first
    // Elements that ended inside an open one writing the same file, in the order they began.
    std::map<const QMSplitOutput*, std::vector<std::unique_ptr<QMSplitOutput>>> deferred_;
    QMAtomicBatch batch_;
    std::size_t batchBytes_ = 0;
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
