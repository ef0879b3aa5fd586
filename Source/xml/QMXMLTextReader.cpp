#include "QMXMLTextReader.h"

#include "QMFileRead.h"
#include "QMXMLOwned.h"
#include "QMXMLParse.h"
#include "QMXMLTreeWalk.h"

#include <libxml/xmlIO.h>
#include <libxml/xmlerror.h>
#include <libxml/xmlsave.h>
#include <libxml/xmlversion.h>

#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <memory>
#include <sstream>

int XMLLastErrorCode(int fallback, bool warnings) noexcept {
    const xmlError* error = xmlGetLastError();
    if (error == nullptr || error->code == 0) return fallback;
    const int code = error->code;
    const bool counts = warnings || error->level >= XML_ERR_ERROR;
    xmlResetLastError();
    return counts ? code : fallback;
}

namespace {

std::string_view View(const xmlChar* bytes) {
    // Never a null pointer: the views are handed on to C as zero-terminated texts.
    return std::string_view(bytes ? reinterpret_cast<const char*>(bytes) : "");
}

[[noreturn]] void ThrowLibxml(int fallback) { throw QMXMLReaderInterface_Exception(XMLLastErrorCode(fallback)); }

// libxml2's verdict on one call: -1 is a failure.
int Checked(int answer) {
    if (answer == -1) ThrowLibxml(-1);
    return answer;
}

// A serialisation succeeded unless the call left an error (warnings say nothing about it).
std::string CheckedSerialisation(xmlChar* bytes) {
    std::string text = TakeXMLString(bytes);
    const int code = XMLLastErrorCode(0, false);
    if (code != 0) throw QMXMLReaderInterface_Exception(code);
    return text;
}

void XMLReaderErrorHandler(void* argument, const char* message, xmlParserSeverities,
                           xmlTextReaderLocatorPtr locator) {
    // A callback from C: nothing may leave it.
    try {
        auto* reader = static_cast<QMXMLTextReader*>(argument);
        if (!reader->Collecting()) return;
        std::ostringstream entry;
        QMXMLString base(xmlTextReaderLocatorBaseURI(locator));
        // The document itself is named as it was given, what it refers to by its own address.
        if (base && reader->Address() != reinterpret_cast<const char*>(base.get())) {
            entry << reinterpret_cast<const char*>(base.get());
        } else {
            entry << reader->Source();
        }
        entry << " at line " << xmlTextReaderLocatorLineNumber(locator) << ' ' << (message ? message : "") << '\n';
        const std::string text = entry.str();
        reader->Messages().Gather(text.data(), text.size());
    } catch (...) {
    }
}

// The code of a path the reader cannot read: 2 for no file (a path through something that is not
// a folder names none either), 21 for a folder, 22 for anything else not a regular file.
int ReaderCode(int code, const std::string& path) {
    if (code == ENOTDIR) return ENOENT;
    if (code != kNotARegularFile) return code;
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
}

bool IsXMLText(const std::string& input) {
    const std::string::size_type first = input.find_first_not_of(" \t\n\v\f\r");
    return first != std::string::npos && input[first] == '<';
}

}  // namespace

QMXMLTextReader::QMXMLTextReader(const std::string& pathOrText) {
    xmlCheckVersion(LIBXML_VERSION);
    // An error an earlier call left on this thread must not fail this reader.
    xmlResetLastError();
    if (IsXMLText(pathOrText)) {
        source_ = "XML";
        address_ = source_;
        text_ = pathOrText;
        NormaliseLineEnds(text_);
        if (text_.size() > static_cast<std::size_t>(INT_MAX)) throw QMXMLReaderInterface_Exception(-1);
        // Host text is UTF-8 whatever its declaration says.
        const int options =
            SafeParseOptionsFor(XML_PARSE_HUGE | XML_PARSE_IGNORE_ENC, text_.data(), text_.size());
        reader_ = xmlReaderForMemory(text_.data(), static_cast<int>(text_.size()), "XML", "UTF-8", options);
    } else {
        source_ = pathOrText;
        // A pipe or a device (the host's standard input among them) could block the host's
        // thread or never end.  libxml2 reads the descriptor: a path it is given it may take for
        // a URL ("http:/..." names a folder here) and fetch.
        const int code = OpenRegularFile(source_, file_);
        if (code != 0) throw QMXMLReaderInterface_Exception(ReaderCode(code, source_));
        address_ = FileURI(source_);
        reader_ = xmlReaderForFd(file_.get(), address_.c_str(), nullptr,
                                 SafeParseOptionsForFile(XML_PARSE_HUGE, file_.get()));
    }
    if (reader_ == nullptr) ThrowLibxml(-1);
    // Messages are gathered, or dropped, instead of going to the host's standard error.
    xmlTextReaderSetErrorHandler(reader_, XMLReaderErrorHandler, this);
}

QMXMLTextReader::~QMXMLTextReader() {
    xmlTextReaderClose(reader_);
    xmlFreeTextReader(reader_);
}

void QMXMLTextReader::Read() {
    const int answer = xmlTextReaderRead(reader_);
    if (answer == -1) ThrowLibxml(-1);
    if (answer == 0) at_end_ = true;
    // What a successful read left behind (warnings, recovered errors) fails no later call.
    xmlResetLastError();
}

std::string QMXMLTextReader::Name() const {
    xmlChar* name = xmlTextReaderName(reader_);
    if (name == nullptr) ThrowLibxml(-2);
    return TakeXMLString(name);
}

std::string_view QMXMLTextReader::NameView() const {
    const xmlChar* name = xmlTextReaderConstName(reader_);
    if (name == nullptr) ThrowLibxml(-2);
    return View(name);
}

int QMXMLTextReader::NodeType() const { return Checked(xmlTextReaderNodeType(reader_)); }

int QMXMLTextReader::WalkNodeType() const {
    const xmlNode* node = xmlTextReaderCurrentNode(reader_);
    if (node != nullptr && node->type == XML_TEXT_NODE && xmlIsBlankNode(node)) return XML_READER_TYPE_WHITESPACE;
    return NodeType();
}

int QMXMLTextReader::Depth() const { return Checked(xmlTextReaderDepth(reader_)); }

bool QMXMLTextReader::HasAttributes() const { return Checked(xmlTextReaderHasAttributes(reader_)) == 1; }

int QMXMLTextReader::AttributeCount() const { return Checked(xmlTextReaderAttributeCount(reader_)); }

void QMXMLTextReader::MoveToAttribute(int index) {
    if (Checked(xmlTextReaderMoveToAttributeNo(reader_, index)) == 0) throw QMXMLReaderInterface_Exception(-2);
}

void QMXMLTextReader::MoveToElement() { Checked(xmlTextReaderMoveToElement(reader_)); }

std::string QMXMLTextReader::GetAttribute(const std::string& name) const {
    xmlChar* value = xmlTextReaderGetAttribute(reader_, reinterpret_cast<const xmlChar*>(name.c_str()));
    if (value == nullptr) ThrowLibxml(-2);
    return TakeXMLString(value);
}

bool QMXMLTextReader::IsEmptyElement() const { return Checked(xmlTextReaderIsEmptyElement(reader_)) == 1; }

std::string QMXMLTextReader::Value() const { return TakeXMLString(xmlTextReaderValue(reader_)); }

std::string_view QMXMLTextReader::ValueView() const { return View(xmlTextReaderConstValue(reader_)); }

std::string QMXMLTextReader::ReadString() const {
    xmlNode* node = xmlTextReaderCurrentNode(reader_);
    if (node == nullptr || node->type != XML_ELEMENT_NODE) return TakeXMLString(xmlTextReaderReadString(reader_));
    // libxml2 gathers the text of nested elements with one stack frame a level; a deep
    // document would exhaust the host thread's stack.
    // Expansion reads the rest of the subtree: a document malformed there has no text to give.
    if (xmlTextReaderExpand(reader_) == nullptr) ThrowLibxml(-1);
    std::string text;
    WalkBelow(node, [&text](const xmlNode* cur, int) {
        if ((cur->type == XML_TEXT_NODE || cur->type == XML_CDATA_SECTION_NODE) && cur->content != nullptr) {
            text += reinterpret_cast<const char*>(cur->content);
        }
        return QMWalkStep::kEnter;
    });
    return text;
}

namespace {

// Whether no element or attribute of the subtree below `node` has a namespace: libxml2 copies
// each child before it serialises it only so that the copy declares the namespaces it uses.
bool UsesNoNamespace(const xmlNode* node) {
    return WalkBelow(node, [](const xmlNode* cur, int) {
        if (cur->type != XML_ELEMENT_NODE) return QMWalkStep::kSkip;
        if (cur->ns != nullptr) return QMWalkStep::kStop;
        for (const xmlAttr* a = cur->properties; a != nullptr; a = a->next) {
            if (a->ns != nullptr) return QMWalkStep::kStop;
        }
        return QMWalkStep::kEnter;
    });
}

int AppendToString(void* context, const char* bytes, int length) {
    try {
        static_cast<std::string*>(context)->append(bytes, static_cast<std::size_t>(length));
        return length;
    } catch (...) {
        return -1;
    }
}

// libxml2 copies a subtree before it serialises it, one stack frame a level.
void RefuseDeepCopy(const xmlNode* node) {
    if (DeeperThan(node, kMaxTreeDepth)) throw QMXMLReaderInterface_Exception(XML_ERR_INTERNAL_ERROR);
}

}  // namespace

std::string QMXMLTextReader::ReadInnerXml() const {
    xmlNode* node = xmlTextReaderExpand(reader_);
    if (node == nullptr || !UsesNoNamespace(node)) {
        RefuseDeepCopy(node);
        return CheckedSerialisation(xmlTextReaderReadInnerXml(reader_));
    }
    // The same bytes as libxml2's, serialised from the tree itself instead of from copies.
    std::string text;
    xmlOutputBufferPtr out = xmlOutputBufferCreateIO(AppendToString, nullptr, &text, nullptr);
    if (out == nullptr) ThrowLibxml(-1);
    for (xmlNode* child = node->children; child != nullptr; child = child->next) {
        xmlNodeDumpOutput(out, node->doc, child, 0, 0, nullptr);
    }
    const bool failed = xmlOutputBufferClose(out) < 0;
    const int code = XMLLastErrorCode(0, false);
    if (code != 0 || failed) throw QMXMLReaderInterface_Exception(code != 0 ? code : -1);
    return text;
}

std::string QMXMLTextReader::ReadOuterXml() const {
    RefuseDeepCopy(xmlTextReaderExpand(reader_));
    return CheckedSerialisation(xmlTextReaderReadOuterXml(reader_));
}

std::string QMXMLTextReader::NodeContent() const {
    return TakeXMLString(xmlNodeGetContent(xmlTextReaderCurrentNode(reader_)));
}

void QMXMLTextReader::SkipSubtree() {
    if (IsEmptyElement()) {
        Read();
        return;
    }
    const int depth = Depth();
    do {
        Read();
    } while (!at_end_ && Depth() != depth);
    if (!at_end_) Read();
}

std::string QMXMLTextReader::CollectParseErrors() {
    messages_.Take();
    collecting_ = true;
    while (xmlTextReaderRead(reader_) == 1) {
    }
    collecting_ = false;
    xmlResetLastError();
    return messages_.Take();
}
