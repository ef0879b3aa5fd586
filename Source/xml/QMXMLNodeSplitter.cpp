#include "QMXMLNodeSplitter.h"

#include "QMAtomicWrite.h"
#include "QMFileDescriptor.h"
#include "QMFileHelpers.h"
#include "QMFileTextReader.h"
#include "QMFrame.h"

#include <libxml/parserInternals.h>
#include <libxml/tree.h>
#include <libxml/xmlIO.h>
#include <libxml/xmlreader.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <new>
#include <string_view>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace {

// How much of one piece of content waits in memory before an unnamed file takes it.
constexpr std::size_t kSpoolMemory = std::size_t(1) << 20;
constexpr std::size_t kWriteBuffer = std::size_t(64) << 10;
// Replaced files wait for one sync of their file system; a crash before it leaves at most this
// many new files (named after their targets) behind.
constexpr std::size_t kBatchFiles = 1024;
constexpr std::size_t kBatchBytes = std::size_t(64) << 20;
// Split elements open at once, one inside the other: each holds a file or some memory.
constexpr std::size_t kMaxOpenOutputs = 64;

bool IsXMLPrefix(const xmlChar* prefix) { return prefix != nullptr && xmlStrEqual(prefix, BAD_CAST "xml"); }

// An attribute value that libxml2 writes as it is: nothing to escape, no letter beyond ASCII.
bool IsPlain(const xmlChar* value) {
    if (value == nullptr) return true;
    for (const xmlChar* c = value; *c != 0; ++c) {
        if (*c >= 0x80 || std::strchr("\n\r\t\"<>&", *c) != nullptr) return false;
    }
    return true;
}

// Bytes kept in memory up to kSpoolMemory, beyond that in an unnamed file of `folder`, which
// never outlives the spool.
class QMSpool {
   public:
    explicit QMSpool(std::string folder) : folder_(std::move(folder)) {}

    void Append(const char* data, std::size_t size) {
        if (file_.get() < 0 && memory_.size() + size > kSpoolMemory) Spill();
        // Spilled, the memory is the file's write buffer.
        if (file_.get() >= 0 && memory_.size() + size > kWriteBuffer) Flush();
        if (file_.get() >= 0 && size > kWriteBuffer) {
            Write(data, size);
        } else {
            memory_.append(data, size);
        }
        size_ += size;
    }
    std::size_t Size() const { return size_; }
    void Clear() {
        memory_.clear();
        file_.Reset();
        size_ = 0;
    }
    // Hands every byte to `write`, in order, a piece at a time.
    template <class Write>
    void Replay(Write write) {
        if (file_.get() < 0) {
            if (!memory_.empty()) write(memory_.data(), memory_.size());
            return;
        }
        Flush();
        std::vector<char> buffer(kWriteBuffer);
        for (off_t offset = 0; std::size_t(offset) < size_;) {
            const ssize_t got = ::pread(file_.get(), buffer.data(), buffer.size(), offset);
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) throw QMPlugin_Exception(FailureErrno());
            if (got == 0) throw QMPlugin_Exception(EIO);
            write(buffer.data(), std::size_t(got));
            offset += got;
        }
    }

   private:
    void Spill() {
        int fd = ::open(folder_.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
        if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
            // A file system without unnamed files: a named one, unnamed at once.
            std::vector<char> name(folder_.begin(), folder_.end());
            const std::string pattern = "/.quillmate-XXXXXX";
            name.insert(name.end(), pattern.begin(), pattern.end());
            name.push_back('\0');
            fd = ::mkostemp(name.data(), O_CLOEXEC);
            if (fd >= 0) ::unlink(name.data());
        }
        if (fd < 0) throw QMPlugin_Exception(FailureErrno());
        file_.Reset(fd);
        Flush();
        std::string().swap(memory_);
        memory_.reserve(kWriteBuffer);
    }
    void Flush() {
        Write(memory_.data(), memory_.size());
        memory_.clear();
    }
    void Write(const char* data, std::size_t size) {
        if (const int code = WriteAll(file_.get(), data, size)) throw QMPlugin_Exception(code);
    }

    std::string folder_;
    std::string memory_;
    QMFileDescriptor file_;
    std::size_t size_ = 0;
};

// One split element's file while its content is read: the content is written as the reader
// walks through it, straight into the new file of an overwrite, into a spool for an append
// (added to the file only once complete).  Inner markup is serialised byte for byte as
// libxml2 serialises copies of the element's children: each child element declares the
// namespaces from outside that it or anything in it uses.
class QMSplitOutput {
   public:
    // An element that failed before its content was read.
    explicit QMSplitOutput(int code) : failure_(code) {}

    QMSplitOutput(const xmlNode* element, int depth, std::string target, bool overwrite, bool xml)
        : depth_(depth), target_(std::move(target)), overwrite_(overwrite), xml_(xml) {
        const std::string folder = fs::path(target_).parent_path().string();
        if (overwrite_) {
            file_ = std::make_unique<QMAtomicFile>(target_, QMSpecialTarget::kRefuse, QMAtomicFile::Resolved{});
        } else {
            spool_ = std::make_unique<QMSpool>(folder);
        }
        if (!xml_) return;
        childSpool_ = std::make_unique<QMSpool>(folder);
        for (const xmlNode* outer = element; outer != nullptr && outer->type == XML_ELEMENT_NODE;
             outer = outer->parent) {
            for (const xmlNs* ns = outer->nsDef; ns != nullptr; ns = ns->next) {
                if (!IsXMLPrefix(ns->prefix)) outerNamespaces_ = true;
            }
        }
        out_.reset(xmlOutputBufferCreateIO(&QMSplitOutput::FromLibxml, nullptr, this, nullptr));
        attribute_.reset(xmlBufferCreate());
        if (!out_ || !attribute_) throw std::bad_alloc();
    }
    ~QMSplitOutput() { closing_ = true; }  // what libxml2 still holds goes nowhere
    QMSplitOutput(const QMSplitOutput&) = delete;
    QMSplitOutput& operator=(const QMSplitOutput&) = delete;

    int Depth() const { return depth_; }
    bool Done() const { return complete_ || failure_ != 0; }
    int Failure() const { return failure_; }
    bool Overwrite() const { return overwrite_; }
    const std::string& Target() const { return target_; }
    std::size_t Size() const { return written_; }
    // An overwrite's complete new file, closed (a finished element holds no descriptor).
    QMAtomicBatch& NewFile() { return newFile_; }
    QMSpool& Content() { return *spool_; }

    // One node of the content, `depth` as the reader gives it.
    void Feed(const xmlNode* node, int type, int depth, bool empty) noexcept {
        if (failure_ != 0) return;
        Guard([&] {
            switch (type) {
                case XML_READER_TYPE_ELEMENT:
                    if (xml_) StartElement(node, depth - depth_, empty);
                    break;
                case XML_READER_TYPE_END_ELEMENT:
                    if (xml_) EndElement(node, depth - depth_);
                    break;
                case XML_READER_TYPE_TEXT:
                case XML_READER_TYPE_CDATA:
                case XML_READER_TYPE_WHITESPACE:
                case XML_READER_TYPE_SIGNIFICANT_WHITESPACE:
                    if (xml_ && type != XML_READER_TYPE_CDATA) {
                        Text(node);
                    } else if (xml_) {
                        Dump(node);
                    } else if (node->content != nullptr) {
                        Put(reinterpret_cast<const char*>(node->content), xmlStrlen(node->content));
                    }
                    break;
                case XML_READER_TYPE_COMMENT:
                case XML_READER_TYPE_PROCESSING_INSTRUCTION:
                case XML_READER_TYPE_ENTITY_REFERENCE:
                    if (xml_) Dump(node);
                    break;
                default: break;
            }
        });
    }
    // Content that was serialised by other means.
    void Fill(const std::string& content) noexcept {
        Guard([&] { Put(content.data(), content.size()); });
    }
    // The element has ended: its content is complete.
    void Finish() noexcept {
        if (failure_ != 0) return;
        Guard([&] {
            FlushPending();
            if (file_) newFile_.Add(std::move(file_));
            complete_ = true;
        });
    }
    void Fail(int code) noexcept {
        if (failure_ == 0) failure_ = code != 0 ? code : -1;
        file_.reset();  // its new file goes
        spool_.reset();
        childSpool_.reset();
    }

   private:
    template <class Work>
    void Guard(Work work) noexcept {
        try {
            work();
        } catch (const QMPlugin_Exception& e) {
            Fail(e.Code());
        } catch (const std::bad_alloc&) {
            Fail(ENOMEM);
        } catch (...) {
            Fail(-1);
        }
    }

    static int FromLibxml(void* context, const char* bytes, int length) {
        auto* output = static_cast<QMSplitOutput*>(context);
        if (output->closing_ || output->failure_ != 0) return length;
        output->Guard([&] { output->Put(bytes, std::size_t(length)); });
        return output->failure_ != 0 ? -1 : length;
    }

    // Most pieces are small and go straight into the buffer.
    void Put(const char* data, std::size_t size) {
        if (used_ + size <= kWriteBuffer && head_ == nullptr && !spooled_) {
            std::memcpy(buffer_.get() + used_, data, size);
            used_ += size;
            return;
        }
        PutElsewhere(data, size);
    }
    template <std::size_t N>
    void Put(const char (&text)[N]) {
        Put(text, N - 1);
    }
    void Put(const xmlChar* text) { Put(reinterpret_cast<const char*>(text), std::size_t(xmlStrlen(text))); }
    void PutElsewhere(const char* data, std::size_t size) {
        if (head_ != nullptr) {
            head_->append(data, size);
            return;
        }
        if (spooled_) {
            childSpool_->Append(data, size);
            return;
        }
        if (inChild_) {
            SpoolChild();
            childSpool_->Append(data, size);
            return;
        }
        FlushPending();
        if (size >= kWriteBuffer) {
            Sink(data, size);
        } else {
            std::memcpy(buffer_.get(), data, size);
            used_ = size;
        }
    }
    void FlushPending() {
        if (used_ == 0) return;
        Sink(buffer_.get(), used_);
        used_ = 0;
    }
    void Sink(const char* data, std::size_t size) {
        if (file_) {
            file_->Write(data, size);
        } else {
            spool_->Append(data, size);
        }
        written_ += size;
    }

    // A text node, escaped as libxml2 escapes it.
    void Text(const xmlNode* node) {
        CloseStartTag();
        if (node->content == nullptr) return;
        const char* text = reinterpret_cast<const char*>(node->content);
        if (node->name == xmlStringTextNoenc) {
            Put(node->content);
            return;
        }
        for (const char* run = text;;) {
            const std::size_t plain = std::strcspn(run, "<>&\r");
            Put(run, plain);
            std::string_view entity;
            switch (run[plain]) {
                case '<': entity = "&lt;"; break;
                case '>': entity = "&gt;"; break;
                case '&': entity = "&amp;"; break;
                case '\r': entity = "&#13;"; break;
                default: return;  // the end
            }
            Put(entity.data(), entity.size());
            run += plain + 1;
        }
    }

    // A leaf node, as libxml2 writes it.
    void Dump(const xmlNode* node) {
        CloseStartTag();
        xmlNodeDumpOutput(out_.get(), node->doc, const_cast<xmlNode*>(node), 0, 0, nullptr);
        xmlOutputBufferFlush(out_.get());
        if (failure_ == 0 && out_->error != 0) throw QMPlugin_Exception(out_->error);
    }
    void PutName(const xmlNs* ns, const xmlChar* name) {
        if (ns != nullptr && ns->prefix != nullptr) {
            Put(ns->prefix);
            Put(":");
        }
        Put(name);
    }
    // A declaration, quoted as libxml2 quotes it.
    void PutNamespace(const xmlNs* ns) {
        if (ns->href == nullptr || IsXMLPrefix(ns->prefix)) return;
        Put(" xmlns");
        if (ns->prefix != nullptr) {
            Put(":");
            Put(ns->prefix);
        }
        Put("=");
        const std::string href = reinterpret_cast<const char*>(ns->href);
        if (href.find('"') == std::string::npos) {
            Put("\"");
            Put(href.data(), href.size());
            Put("\"");
        } else if (href.find('\'') == std::string::npos) {
            Put("'");
            Put(href.data(), href.size());
            Put("'");
        } else {
            Put("\"");
            for (char c : href) c == '"' ? Put("&quot;") : Put(&c, 1);
            Put("\"");
        }
    }
    void PutAttribute(const xmlAttr* attribute) {
        Put(" ");
        PutName(attribute->ns, attribute->name);
        Put("=\"");
        for (const xmlNode* part = attribute->children; part != nullptr; part = part->next) {
            if (part->type == XML_TEXT_NODE && IsPlain(part->content)) {
                Put(part->content);
            } else if (part->type == XML_TEXT_NODE) {
                xmlBufferEmpty(attribute_.get());
                xmlAttrSerializeTxtContent(attribute_.get(), attribute->doc, const_cast<xmlAttr*>(attribute),
                                           part->content);
                Put(reinterpret_cast<const char*>(xmlBufferContent(attribute_.get())),
                    std::size_t(xmlBufferLength(attribute_.get())));
            } else if (part->type == XML_ENTITY_REF_NODE) {
                Put("&");
                Put(part->name);
                Put(";");
            }
        }
        Put("\"");
    }
    void CloseStartTag() {
        if (!startOpen_) return;
        Put(">");
        startOpen_ = false;
    }

    // `level` 1 for the element's children.
    void StartElement(const xmlNode* node, int level, bool empty) {
        CloseStartTag();
        const bool child = level == 1 && outerNamespaces_;
        if (child) {
            childHead_.clear();
            head_ = &childHead_;
        }
        Put("<");
        PutName(node->ns, node->name);
        for (const xmlNs* ns = node->nsDef; ns != nullptr; ns = ns->next) PutNamespace(ns);
        if (child) {
            head_ = nullptr;
            BeginChild();
        }
        if (inChild_) Enter(node);
        for (const xmlAttr* attribute = node->properties; attribute != nullptr; attribute = attribute->next) {
            PutAttribute(attribute);
        }
        if (empty) {
            Put("/>");
            ElementEnded(node, level);
        } else {
            startOpen_ = true;
        }
    }
    void EndElement(const xmlNode* node, int level) {
        if (startOpen_) {
            Put("/>");  // no children: libxml2 writes it as an empty element
            startOpen_ = false;
        } else {
            Put("</");
            PutName(node->ns, node->name);
            Put(">");
        }
        ElementEnded(node, level);
    }
    void ElementEnded(const xmlNode* node, int level) {
        if (!inChild_) return;
        Leave(node);
        if (level == 1) EndChild();
    }

    // A child of the element: it waits in the buffer, its declarations from outside to be put
    // after its start tag's own once it has ended; one that outgrows the buffer waits in the
    // spool instead.
    void BeginChild() {
        inChild_ = true;
        added_.clear();
        scope_.clear();
        if (used_ + childHead_.size() > kWriteBuffer) FlushPending();
        if (childHead_.size() > kWriteBuffer) {
            spooled_ = true;
            return;
        }
        std::memcpy(buffer_.get() + used_, childHead_.data(), childHead_.size());
        used_ += childHead_.size();
        insertAt_ = used_;
    }
    void SpoolChild() {
        Sink(buffer_.get(), insertAt_ - childHead_.size());
        childSpool_->Append(buffer_.get() + insertAt_, used_ - insertAt_);
        used_ = 0;
        spooled_ = true;
    }
    void EndChild() {
        inChild_ = false;
        std::string declarations;
        head_ = &declarations;
        for (const xmlNs* ns : added_) PutNamespace(ns);
        head_ = nullptr;
        if (!spooled_) {
            if (declarations.empty()) return;
            if (used_ + declarations.size() <= kWriteBuffer) {
                char* at = buffer_.get() + insertAt_;
                std::memmove(at + declarations.size(), at, used_ - insertAt_);
                std::memcpy(at, declarations.data(), declarations.size());
                used_ += declarations.size();
            } else {
                Sink(buffer_.get(), insertAt_);
                Sink(declarations.data(), declarations.size());
                Sink(buffer_.get() + insertAt_, used_ - insertAt_);
                used_ = 0;
            }
            return;
        }
        spooled_ = false;
        Put(childHead_.data(), childHead_.size());
        Put(declarations.data(), declarations.size());
        childSpool_->Replay([this](const char* data, std::size_t size) { Put(data, size); });
        childSpool_->Clear();
    }

    // The declarations in force inside the copy of a child: how many of each prefix.
    struct Declared {
        bool isDefault;  // xmlns="…"
        std::string prefix;
        int count;
        bool Is(const xmlChar* other) const {
            return other == nullptr ? isDefault : !isDefault && prefix == reinterpret_cast<const char*>(other);
        }
    };
    void Count(const xmlNode* node, int change) {
        for (const xmlNs* ns = node->nsDef; ns != nullptr; ns = ns->next) {
            if (ns->href == nullptr) continue;
            auto found =
                std::find_if(scope_.begin(), scope_.end(), [&](const Declared& d) { return d.Is(ns->prefix); });
            if (found == scope_.end()) {
                const char* prefix = reinterpret_cast<const char*>(ns->prefix);
                found = scope_.insert(scope_.end(), Declared{prefix == nullptr, prefix ? prefix : "", 0});
            }
            found->count += change;
        }
    }
    bool InScope(const xmlChar* prefix) const {
        for (const Declared& d : scope_) {
            if (d.count > 0 && d.Is(prefix)) return true;
        }
        for (const xmlNs* ns : added_) {
            if (prefix == nullptr ? ns->prefix == nullptr : ns->prefix != nullptr && xmlStrEqual(ns->prefix, prefix)) {
                return true;
            }
        }
        return false;
    }
    void Need(const xmlNs* ns) {
        if (ns == nullptr || IsXMLPrefix(ns->prefix) || InScope(ns->prefix)) return;
        added_.push_back(ns);
    }
    void Enter(const xmlNode* node) {
        if (node->nsDef != nullptr) Count(node, +1);
        Need(node->ns);
        for (const xmlAttr* attribute = node->properties; attribute != nullptr; attribute = attribute->next) {
            if (attribute->ns != nullptr) Need(attribute->ns);
        }
    }
    void Leave(const xmlNode* node) {
        if (node->nsDef != nullptr) Count(node, -1);
    }

    int failure_ = 0;
    int depth_ = 0;
    std::string target_;
    bool overwrite_ = false;
    bool xml_ = false;
    bool complete_ = false;
    bool closing_ = false;
    std::unique_ptr<QMAtomicFile> file_;
    QMAtomicBatch newFile_;
    std::unique_ptr<QMSpool> spool_;
    std::size_t written_ = 0;
    std::unique_ptr<char[]> buffer_{new char[kWriteBuffer]};
    std::size_t used_ = 0;
    struct OutputClose {
        void operator()(xmlOutputBufferPtr out) const { xmlOutputBufferClose(out); }
    };
    struct BufferFree {
        void operator()(xmlBufferPtr buffer) const { xmlBufferFree(buffer); }
    };
    std::unique_ptr<xmlOutputBuffer, OutputClose> out_;  // for the leaves libxml2 writes
    std::unique_ptr<xmlBuffer, BufferFree> attribute_;   // an attribute value libxml2 escapes
    bool startOpen_ = false;
    // Whether a declaration from outside the element is in force: only then can a child need one.
    bool outerNamespaces_ = false;
    bool inChild_ = false;
    bool spooled_ = false;         // the child outgrew the buffer
    std::size_t insertAt_ = 0;     // in the buffer, where the child's declarations from outside go
    std::string* head_ = nullptr;  // where a start tag's beginning goes, while it is written
    std::string childHead_;
    std::unique_ptr<QMSpool> childSpool_;
    std::vector<const xmlNs*> added_;  // declarations from outside the child needs, in order
    std::vector<Declared> scope_;
};

void AppendToFile(const std::string& path, QMSpool& content) {
    // Not waiting for a pipe that took the file's place since it was looked at, nor following a
    // link put there since the path was resolved.
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
    if (fd < 0) throw QMPlugin_Exception(FailureErrno());
    QMFileDescriptor file(fd);
    struct stat st;
    int code = ::fstat(fd, &st) != 0 ? FailureErrno() : !S_ISREG(st.st_mode) ? ENOSYS : 0;
    if (code == 0) {
        try {
            content.Replay([&](const char* data, std::size_t size) {
                if (code == 0) code = WriteAll(fd, data, size);
            });
        } catch (const QMPlugin_Exception& e) {
            code = e.Code();
        }
        // A write that stopped part way (a full disk, a size limit) takes back what it added, so
        // the file never ends in part of an element.
        if (code != 0) static_cast<void>(::ftruncate(fd, st.st_size));
    }
    if (const int closed = file.Close(); closed != 0 && code == 0) code = closed;
    if (code != 0) throw QMPlugin_Exception(code);
}

// Whether `path` is `folder` or lies below it; both resolved.
bool IsInside(const fs::path& folder, const fs::path& path) {
    auto part = path.begin();
    for (const fs::path& step : folder) {
        if (part == path.end() || *part != step) return false;
        ++part;
    }
    return true;
}

// The target with every link resolved, the last component's too when it is a link that names
// nothing yet (writing would create what it names).  `folders` resolves the folder above it.
template <class Folders>
fs::path ResolvedTarget(const std::string& target, Folders folders) {
    const fs::path path = fs::absolute(target);
    const fs::path name = path.filename();
    fs::path resolved =
        name.empty() || name == "." || name == ".." ? fs::weakly_canonical(path) : folders(path.parent_path()) / name;
    for (int hops = 0;; ++hops) {
        if (!fs::is_symlink(fs::symlink_status(resolved))) return resolved;
        if (hops == 40) throw QMPlugin_Exception(ELOOP);
        const fs::path link = fs::read_symlink(resolved);
        resolved = fs::weakly_canonical(link.is_absolute() ? link : resolved.parent_path() / link);
    }
}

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

std::string SplitTargetPath(const std::string& folder, const std::string& name, const std::string& type) {
    fs::path relative(name);
    if (name.empty() || relative.has_root_path()) return std::string();
    for (const fs::path& part : relative) {
        if (part == "..") return std::string();
    }
    std::string file = relative.filename().string();
    if (file != "." && file != "..") {
        const std::string::size_type dot = file.rfind('.');
        if (dot != std::string::npos) file.erase(dot);
    }
    if (!type.empty()) {
        if (type[0] != '.') file += '.';
        file += type;
    }
    relative.replace_filename(file);
    // The type may bring folders of its own.
    for (const fs::path& part : relative) {
        if (part == "..") return std::string();
    }
    return (fs::path(folder) / relative).string();
}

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
