/*
 * Writes the content of one split element, fed node by node, as plain text or as XML markup. Feed
 * turns nodes into Put calls, which gather bytes in buffer_; Sink passes them on to the target's
 * new file or, for an append, to a spool. The outside namespaces a child uses are known only at
 * its end, so the child stays in the buffer, or in childSpool_ once it outgrows that, until
 * EndChild adds them to its start tag. The first failure is kept in failure_ instead of thrown,
 * and Finish comes after the last node.
 */
#include "QMSplitOutput.h"

#include "QMFrame.h"

#include <libxml/parserInternals.h>
#include <libxml/xmlreader.h>

#include <cstring>
#include <filesystem>
#include <new>
#include <string_view>

namespace fs = std::filesystem;

namespace {

// An attribute value that libxml2 writes as it is: nothing to escape, no letter beyond ASCII.
bool IsPlain(const xmlChar* value) {
    if (value == nullptr) return true;
    for (const xmlChar* c = value; *c != 0; ++c) {
        if (*c >= 0x80 || std::strchr("\n\r\t\"<>&", *c) != nullptr) return false;
    }
    return true;
}

}  // namespace

QMSplitOutput::QMSplitOutput(const xmlNode* element, int depth, std::string target, bool overwrite, bool xml)
    : depth_(depth), target_(std::move(target)), overwrite_(overwrite), xml_(xml) {
    // Taken from target_, since the parameter has been moved from by now.
    const std::string folder = fs::path(target_).parent_path().string();
    if (overwrite_) {
        file_ = std::make_unique<QMAtomicFile>(target_, QMSpecialTarget::kRefuse, QMAtomicFile::Resolved{});
    } else {
        spool_ = std::make_unique<QMSpool>(folder);
    }
    if (!xml_) return;
    childSpool_ = std::make_unique<QMSpool>(folder);
    // Looks at the element and its ancestors, whose declarations a copied child would lose. If
    // there are none besides "xml", children need no insertion and are written straight through.
    for (const xmlNode* outer = element; outer != nullptr && outer->type == XML_ELEMENT_NODE; outer = outer->parent) {
        for (const xmlNs* ns = outer->nsDef; ns != nullptr; ns = ns->next) {
            if (!IsXMLPrefix(ns->prefix)) outerNamespaces_ = true;
        }
    }
    // libxml2 keeps this object's address as the callback's context, so the object must stay where
    // it is while out_ lives.
    out_.reset(xmlOutputBufferCreateIO(&QMSplitOutput::FromLibxml, nullptr, this, nullptr));
    attribute_.reset(xmlBufferCreate());
    if (!out_ || !attribute_) throw std::bad_alloc();
}

void QMSplitOutput::Feed(const xmlNode* node, int type, int depth, bool empty) noexcept {
    // After a failure the file and spools are gone, so later nodes are ignored.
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
                    // A CDATA section goes through libxml2 so that it stays a CDATA section in the
                    // copy; without XML its characters are put as they are.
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

void QMSplitOutput::Fill(const std::string& content) noexcept {
    Guard([&] { Put(content.data(), content.size()); });
}

void QMSplitOutput::Finish() noexcept {
    if (failure_ != 0) return;
    Guard([&] {
        FlushPending();
        // The handover leaves file_ empty, so nothing may be fed afterwards. complete_ is set
        // last: a failed flush or handover leaves it unset.
        if (file_) newFile_.Add(std::move(file_));
        complete_ = true;
    });
}

void QMSplitOutput::Fail(int code) noexcept {
    // The first code wins, and 0 becomes -1, because a failure_ of 0 means that nothing has
    // failed.
    if (failure_ == 0) failure_ = code != 0 ? code : -1;
    file_.reset();  // its new file goes
    spool_.reset();
    childSpool_.reset();
}

template <class Work>
void QMSplitOutput::Guard(Work work) noexcept {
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

int QMSplitOutput::FromLibxml(void* context, const char* bytes, int length) {
    auto* output = static_cast<QMSplitOutput*>(context);
    // Bytes that are no longer wanted are reported as taken, so libxml2 sees no error.
    if (output->closing_ || output->failure_ != 0) return length;
    // An exception must not pass through libxml2's C frames: Guard turns it into failure_, and -1
    // tells libxml2 to stop.
    output->Guard([&] { output->Put(bytes, std::size_t(length)); });
    return output->failure_ != 0 ? -1 : length;
}

void QMSplitOutput::Put(const char* data, std::size_t size) {
    // The usual case: the bytes fit and no start tag, declaration list or spooled child is being
    // gathered elsewhere.
    if (used_ + size <= kWriteBuffer && head_ == nullptr && !spooled_) {
        std::memcpy(buffer_.get() + used_, data, size);
        used_ += size;
        return;
    }
    PutElsewhere(data, size);
}

template <std::size_t N>
void QMSplitOutput::Put(const char (&text)[N]) {
    Put(text, N - 1);
}

void QMSplitOutput::Put(const xmlChar* text) { Put(reinterpret_cast<const char*>(text), std::size_t(xmlStrlen(text))); }

void QMSplitOutput::PutElsewhere(const char* data, std::size_t size) {
    // head_ is asked first: EndChild gathers declarations through it while spooled_ may still be
    // set, and they must not land in the child's spool.
    if (head_ != nullptr) {
        head_->append(data, size);
        return;
    }
    if (spooled_) {
        childSpool_->Append(data, size);
        return;
    }
    // The buffer is full in the middle of a child. It cannot be flushed as it stands, since the
    // child's start tag may still need declarations.
    if (inChild_) {
        SpoolChild();
        childSpool_->Append(data, size);
        return;
    }
    FlushPending();
    // A piece as large as the buffer goes out directly, without being copied.
    if (size >= kWriteBuffer) {
        Sink(data, size);
    } else {
        std::memcpy(buffer_.get(), data, size);
        used_ = size;
    }
}

void QMSplitOutput::FlushPending() {
    if (used_ == 0) return;
    Sink(buffer_.get(), used_);
    used_ = 0;
}

void QMSplitOutput::Sink(const char* data, std::size_t size) {
    if (file_) {
        file_->Write(data, size);
    } else {
        spool_->Append(data, size);
    }
    written_ += size;
}

void QMSplitOutput::Text(const xmlNode* node) {
    CloseStartTag();
    if (node->content == nullptr) return;
    const char* text = reinterpret_cast<const char*>(node->content);
    // libxml2 marks text that is to be written without escaping by this shared name, so comparing
    // the pointers is enough.
    if (node->name == xmlStringTextNoenc) {
        Put(node->content);
        return;
    }
    for (const char* run = text;;) {
        // The run also stops at the terminating zero, which ends the loop. "a<b" is put as "a",
        // "&lt;" and "b". A carriage return becomes a reference because a parser would read a bare
        // one back as a line feed.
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

void QMSplitOutput::Dump(const xmlNode* node) {
    CloseStartTag();
    xmlNodeDumpOutput(out_.get(), node->doc, const_cast<xmlNode*>(node), 0, 0, nullptr);
    // Flushed at once so that these bytes come before whatever is Put directly next.
    xmlOutputBufferFlush(out_.get());
    // A failure inside the callback is already recorded with its own code; this catches errors of
    // libxml2 itself.
    if (failure_ == 0 && out_->error != 0) throw QMPlugin_Exception(out_->error);
}

void QMSplitOutput::PutName(const xmlNs* ns, const xmlChar* name) {
    if (ns != nullptr && ns->prefix != nullptr) {
        Put(ns->prefix);
        Put(":");
    }
    Put(name);
}

void QMSplitOutput::PutNamespace(const xmlNs* ns) {
    if (ns->href == nullptr || IsXMLPrefix(ns->prefix)) return;
    Put(" xmlns");
    if (ns->prefix != nullptr) {
        Put(":");
        Put(ns->prefix);
    }
    Put("=");
    const std::string href = reinterpret_cast<const char*>(ns->href);
    // Double quotes unless the name holds one, then single quotes. With both kinds, as in a"b'c,
    // the double ones are escaped: "a&quot;b'c".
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

void QMSplitOutput::PutAttribute(const xmlAttr* attribute) {
    Put(" ");
    PutName(attribute->ns, attribute->name);
    Put("=\"");
    for (const xmlNode* part = attribute->children; part != nullptr; part = part->next) {
        if (part->type == XML_TEXT_NODE && IsPlain(part->content)) {
            Put(part->content);
        } else if (part->type == XML_TEXT_NODE) {
            // The scratch buffer is used again for each part, so the last part's text must go
            // first.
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

void QMSplitOutput::CloseStartTag() {
    if (!startOpen_) return;
    Put(">");
    startOpen_ = false;
}

void QMSplitOutput::StartElement(const xmlNode* node, int level, bool empty) {
    CloseStartTag();
    // Only a direct child gets the insertion; elements deeper in it find their prefixes on its
    // start tag.
    const bool child = level == 1 && outerNamespaces_;
    if (child) {
        childHead_.clear();
        head_ = &childHead_;
    }
    Put("<");
    PutName(node->ns, node->name);
    for (const xmlNs* ns = node->nsDef; ns != nullptr; ns = ns->next) PutNamespace(ns);
    if (child) {
        // The head ends after the element's own declarations and before its attributes. EndChild
        // inserts the missing declarations there.
        head_ = nullptr;
        BeginChild();
    }
    // After BeginChild, which clears the namespaces of the child before.
    if (inChild_) namespaces_.Enter(node);
    for (const xmlAttr* attribute = node->properties; attribute != nullptr; attribute = attribute->next) {
        PutAttribute(attribute);
    }
    if (empty) {
        // The reader gives no end event for an empty element, so its end is handled here.
        Put("/>");
        ElementEnded(node, level);
    } else {
        // The ">" waits for the first content, so that an element without any can still end in
        // "/>".
        startOpen_ = true;
    }
}

void QMSplitOutput::EndElement(const xmlNode* node, int level) {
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

void QMSplitOutput::ElementEnded(const xmlNode* node, int level) {
    if (!inChild_) return;
    namespaces_.Leave(node);
    if (level == 1) EndChild();
}

void QMSplitOutput::BeginChild() {
    inChild_ = true;
    namespaces_.Clear();
    // Pending bytes go out first if the head does not fit behind them. A head larger than the
    // whole buffer stays in childHead_, and the child is spooled from its start.
    if (used_ + childHead_.size() > kWriteBuffer) FlushPending();
    if (childHead_.size() > kWriteBuffer) {
        spooled_ = true;
        return;
    }
    std::memcpy(buffer_.get() + used_, childHead_.data(), childHead_.size());
    used_ += childHead_.size();
    insertAt_ = used_;
}

void QMSplitOutput::SpoolChild() {
    // The head is left out here, since EndChild writes it from childHead_. With a head of 20
    // bytes, insertAt_ 120 and used_ 500, the 100 bytes before the child go to the sink and the
    // 380 after its head to the spool.
    Sink(buffer_.get(), insertAt_ - childHead_.size());
    childSpool_->Append(buffer_.get() + insertAt_, used_ - insertAt_);
    used_ = 0;
    spooled_ = true;
}

void QMSplitOutput::EndChild() {
    // Cleared before anything is put, or a full buffer would send the replayed child back into its
    // own spool.
    inChild_ = false;
    std::string declarations;
    head_ = &declarations;
    for (const xmlNs* ns : namespaces_.Added()) PutNamespace(ns);
    head_ = nullptr;
    if (!spooled_) {
        if (declarations.empty()) return;
        if (used_ + declarations.size() <= kWriteBuffer) {
            char* at = buffer_.get() + insertAt_;
            // The tail makes room: with insertAt_ 120, used_ 500 and 30 bytes of declarations, 380
            // bytes move from 120 to 150, and used_ becomes 530.
            std::memmove(at + declarations.size(), at, used_ - insertAt_);
            std::memcpy(at, declarations.data(), declarations.size());
            used_ += declarations.size();
        } else {
            // No room for the insertion, so the three pieces go out in order and the buffer starts
            // empty.
            Sink(buffer_.get(), insertAt_);
            Sink(declarations.data(), declarations.size());
            Sink(buffer_.get() + insertAt_, used_ - insertAt_);
            used_ = 0;
        }
        return;
    }
    // Reset before the Puts below, which would otherwise append to the spool being replayed.
    spooled_ = false;
    Put(childHead_.data(), childHead_.size());
    Put(declarations.data(), declarations.size());
    childSpool_->Replay([this](const char* data, std::size_t size) { Put(data, size); });
    childSpool_->Clear();
}
