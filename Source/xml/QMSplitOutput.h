// One split element's file while the reader passes through the element: its content
// serialised as libxml2 serialises it, and written into a new file or a spool.
#ifndef QM_SPLIT_OUTPUT_H
#define QM_SPLIT_OUTPUT_H

#include "QMAtomicWrite.h"
#include "QMSplitNamespaces.h"
#include "QMXMLOwned.h"
#include "QMSpool.h"

#include <libxml/tree.h>
#include <libxml/xmlIO.h>

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

// One split element's file while its content is read: the content is written as the reader
// walks through it, straight into the new file of an overwrite, into a spool for an append
// (added to the file only once complete).  Inner markup is serialised byte for byte as
// libxml2 serialises copies of the element's children: each child element declares the
// namespaces from outside that it or anything in it uses.
class QMSplitOutput {
   public:
    // An element that failed before its content was read.
    explicit QMSplitOutput(int code) : failure_(code) {}

    QMSplitOutput(const xmlNode* element, int depth, std::string target, bool overwrite, bool xml);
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
    void Feed(const xmlNode* node, int type, int depth, bool empty) noexcept;
    // Content that was serialised by other means.
    void Fill(const std::string& content) noexcept;
    // The element has ended: its content is complete.
    void Finish() noexcept;
    void Fail(int code) noexcept;

   private:
    template <class Work>
    void Guard(Work work) noexcept;

    static int FromLibxml(void* context, const char* bytes, int length);

    // Most pieces are small and go straight into the buffer.
    void Put(const char* data, std::size_t size);
    template <std::size_t N>
    void Put(const char (&text)[N]);
    void Put(const xmlChar* text);
    void PutElsewhere(const char* data, std::size_t size);
    void FlushPending();
    void Sink(const char* data, std::size_t size);

    // A text node, escaped as libxml2 escapes it.
    void Text(const xmlNode* node);

    // A leaf node, as libxml2 writes it.
    void Dump(const xmlNode* node);
    void PutName(const xmlNs* ns, const xmlChar* name);
    // A declaration, quoted as libxml2 quotes it.
    void PutNamespace(const xmlNs* ns);
    void PutAttribute(const xmlAttr* attribute);
    void CloseStartTag();

    // `level` 1 for the element's children.
    void StartElement(const xmlNode* node, int level, bool empty);
    void EndElement(const xmlNode* node, int level);
    void ElementEnded(const xmlNode* node, int level);

    // A child of the element: it waits in the buffer, its declarations from outside to be put
    // after its start tag's own once it has ended; one that outgrows the buffer waits in the
    // spool instead.
    void BeginChild();
    void SpoolChild();
    void EndChild();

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
    QMXMLOutput out_;        // for the leaves libxml2 writes
    QMXMLBuffer attribute_;  // an attribute value libxml2 escapes
    bool startOpen_ = false;
    // Whether a declaration from outside the element is in force: only then can a child need one.
    bool outerNamespaces_ = false;
    bool inChild_ = false;
    bool spooled_ = false;         // the child outgrew the buffer
    std::size_t insertAt_ = 0;     // in the buffer, where the child's declarations from outside go
    std::string* head_ = nullptr;  // where a start tag's beginning goes, while it is written
    std::string childHead_;
    std::unique_ptr<QMSpool> childSpool_;
    QMChildNamespaces namespaces_;  // of the child being copied
};

#endif  // QM_SPLIT_OUTPUT_H
