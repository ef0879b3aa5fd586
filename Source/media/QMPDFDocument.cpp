#include "QMPDFDocument.h"

#include "QMFreeWith.h"
#include "QMPDFObject.h"

#include <memory>
#include <stdexcept>
#include <unordered_map>
#include <unordered_set>
#include <utility>

using namespace PoDoFo;

namespace {

const PdfName kParent("Parent");
const PdfName kKids("Kids");
const PdfName kCount("Count");
const PdfName kType("Type");
const PdfName kFirst("First");
const PdfName kLast("Last");
const PdfName kNext("Next");
const PdfName kPrev("Prev");

// The attributes a page takes from its page tree when it does not set them itself.
const PdfName kInherited[] = {PdfName("Resources"), PdfName("MediaBox"), PdfName("CropBox"), PdfName("Rotate")};
constexpr int kInheritedCount = 4;

// The form's entries that serve every field (default resources and appearance, alignment, ...);
// the field list itself is made anew, and XFA forms describe fields we may not have copied.
const PdfName kFormEntries[] = {PdfName("DR"), PdfName("DA"), PdfName("Q"), PdfName("NeedAppearances"),
                                PdfName("SigFlags")};

// Catalog entries that the append builds itself rather than copies.
const PdfName kBuiltCatalogEntries[] = {PdfName("Type"), PdfName("Pages"), PdfName("AcroForm"), PdfName("Outlines")};

const PdfObject* Resolve(const PdfVecObjects& objects, const PdfObject* value) {
    if (value != nullptr && value->IsReference()) return objects.GetObject(value->GetReference());
    return value;
}

const PdfObject* DictionaryEntry(const PdfVecObjects& objects, const PdfObject* dictionary, const PdfName& key) {
    if (dictionary == nullptr || !dictionary->IsDictionary()) return nullptr;
    return Resolve(objects, dictionary->GetDictionary().GetKey(key));
}

const PdfObject* Catalog(const PdfMemDocument& document) {
    return Resolve(document.GetObjects(), document.GetTrailer()->GetDictionary().GetKey("Root"));
}

bool HasName(const PdfObject* dictionary, const PdfName& key, const char* name) {
    const PdfObject* value = dictionary->GetDictionary().GetKey(key);
    return value != nullptr && value->IsName() && value->GetName() == PdfName(name);
}

template <std::size_t N>
bool IsOneOf(const PdfName& key, const PdfName (&names)[N]) {
    for (const PdfName& name : names)
        if (key == name) return true;
    return false;
}

using NumberMap = std::unordered_map<pdf_objnum, pdf_objnum>;

// The objects of one source document that are to be copied, their copies in the target, and
// the rewriting of the references between them.
class QMPDFCopier {
   public:
    QMPDFCopier(const PdfMemDocument& source, PdfVecObjects& target, std::unordered_set<const PdfObject*> excluded)
        : source_(source.GetObjects()), target_(target), excluded_(std::move(excluded)) {}

    // An indirect object, and everything reachable from it.
    void CollectObject(const PdfObject* object) {
        if (object != nullptr && found_.insert(object).second) {
            order_.push_back(object);
            Collect(object, false);
        }
    }

    // Everything reachable from `start` through references, "Parent" entries (and, for form
    // fields, "Kids") not followed, nor references to excluded pages.  An explicit stack:
    // reference chains in a document can be far deeper than the call stack.
    void Collect(const PdfObject* start, bool skipKids) {
        std::vector<const PdfObject*> stack{start};
        while (!stack.empty()) {
            const PdfObject* value = stack.back();
            stack.pop_back();
            if (value->IsDictionary()) {
                for (const auto& entry : value->GetDictionary().GetKeys())
                    if (!(entry.first == kParent) && !(skipKids && entry.first == kKids)) stack.push_back(entry.second);
            } else if (value->IsArray()) {
                for (const PdfObject& element : value->GetArray()) stack.push_back(&element);
            } else if (value->IsReference()) {
                const PdfObject* target = source_.GetObject(value->GetReference());
                if (target && !excluded_.count(target) && found_.insert(target).second) {
                    order_.push_back(target);
                    stack.push_back(target);
                }
            }
        }
    }

    // The fields the collected widgets belong to, up to their top-level fields: each with what
    // it refers to but its other widgets and fields ("Kids"), which keep only the copied ones.
    void CollectFields() {
        const std::size_t collected = order_.size();
        for (std::size_t i = 0; i < collected; ++i) {
            const PdfObject* widget = order_[i];
            if (!widget->IsDictionary() || !HasName(widget, PdfName("Subtype"), "Widget")) continue;
            const PdfObject* field = widget;
            std::unordered_set<const PdfObject*> chain{field};
            while (true) {
                const PdfObject* parent = DictionaryEntry(source_, field, kParent);
                if (parent == nullptr || !parent->IsDictionary() || !chain.insert(parent).second) break;
                field = parent;
                if (found_.insert(field).second) {
                    order_.push_back(field);
                    Collect(field, true);
                }
                fields_.insert(field);
            }
            // A widget that is a field of its own (it has a type) is a top-level field too.
            if (field != widget || field->GetDictionary().HasKey("FT"))
                if (topFields_.insert(field).second) topFieldOrder_.push_back(field);
        }
    }

    // A copy of each collected object under the next free numbers of the target, streams as
    // their raw bytes (still encoded: the copied dictionary's filters describe them).
    void Copy() {
        for (const PdfObject* original : order_) {
            original->DelayedStreamLoad();
            // The object count is the highest number in use plus one.
            const pdf_objnum number = pdf_objnum(target_.GetObjectCount());
            auto copy = std::make_unique<QMPDFObject>(PdfReference(number, 0), *original);
            PdfObject* added = copy.get();
            target_.push_back(added);
            copy.release();  // the object list owns it now
            if (original->HasStream()) {
                const PdfStream* stream = original->GetStream();
                char* raw = nullptr;
                pdf_long length = 0;
                stream->GetCopy(&raw, &length);
                const QMOwned<char, podofo_free> owned(raw);
                PdfMemoryInputStream input(raw, length);
                added->GetStream()->SetRawData(&input, length);
            }
            numbers_[original->Reference().ObjectNumber()] = number;
            copies_[original] = added;
            if (fields_.count(original)) fieldCopies_.insert(added);
        }
    }

    // Points every reference inside the copies at the copies of their targets.
    void Rewrite() {
        for (const auto& entry : copies_) RewriteReferences(entry.second);
    }

    // `value` (of the source) with its references pointed at the copies.
    PdfObject Translated(const PdfObject& value) const {
        PdfObject translated(value);
        RewriteReferences(&translated);
        return translated;
    }

    PdfObject* CopyOf(const PdfObject* original) const {
        const auto it = copies_.find(original);
        return it == copies_.end() ? nullptr : it->second;
    }

    const std::vector<const PdfObject*>& TopFields() const { return topFieldOrder_; }

   private:
    pdf_objnum NewNumber(pdf_objnum old) const {
        const auto it = numbers_.find(old);
        return it == numbers_.end() ? 0 : it->second;
    }

    bool IsExcludedPage(const PdfObject& value) const {
        if (!value.IsReference()) return false;
        const PdfObject* target = source_.GetObject(value.GetReference());
        return target != nullptr && excluded_.count(target) != 0;
    }

    // A "Parent" entry is pointed at its target's copy when there is one and dropped
    // otherwise: left as it was, it would name whatever object has that number in the new
    // document.  A reference to a page that is not copied is dropped with the entry that holds
    // it (an entry holding a destination array that starts with such a page goes too); in an
    // array it becomes null.  A field keeps only the copied members of its "Kids".
    void RewriteReferences(PdfObject* object) const {
        if (object == nullptr) PODOFO_RAISE_ERROR(ePdfError_InvalidHandle);
        const bool isField = fieldCopies_.count(object) != 0;
        std::vector<PdfObject*> stack{object};
        while (!stack.empty()) {
            PdfObject* value = stack.back();
            stack.pop_back();
            if (value->IsDictionary()) {
                PdfDictionary& dictionary = value->GetDictionary();
                std::vector<PdfName> dropped;
                for (auto& entry : dictionary.GetKeys()) {
                    PdfObject& item = *entry.second;
                    if (entry.first == kParent) {
                        const pdf_objnum number = item.IsReference() ? NewNumber(item.GetReference().ObjectNumber()) : 0;
                        if (number == 0)
                            dropped.push_back(entry.first);
                        else
                            static_cast<PdfVariant&>(item) = PdfVariant(PdfReference(number, 0));
                    } else if (IsExcludedPage(item) ||
                               (item.IsArray() && !item.GetArray().empty() && IsExcludedPage(item.GetArray()[0]))) {
                        dropped.push_back(entry.first);
                    } else if (isField && value == object && entry.first == kKids && item.IsArray()) {
                        PdfArray kept;
                        for (const PdfObject& kid : item.GetArray())
                            if (kid.IsReference() && NewNumber(kid.GetReference().ObjectNumber()) != 0)
                                kept.push_back(PdfReference(NewNumber(kid.GetReference().ObjectNumber()), 0));
                        static_cast<PdfVariant&>(item) = PdfVariant(kept);
                    } else {
                        stack.push_back(&item);
                    }
                }
                for (const PdfName& key : dropped) dictionary.RemoveKey(key);
            } else if (value->IsArray()) {
                for (PdfObject& element : value->GetArray()) {
                    if (IsExcludedPage(element))
                        static_cast<PdfVariant&>(element) = PdfVariant();
                    else
                        stack.push_back(&element);
                }
            } else if (value->IsReference()) {
                const pdf_objnum number = NewNumber(value->GetReference().ObjectNumber());
                if (number == 0) throw std::runtime_error("No new object number for old object number");
                static_cast<PdfVariant&>(*value) = PdfVariant(PdfReference(number, 0));
            }
        }
    }

    const PdfVecObjects& source_;
    PdfVecObjects& target_;
    const std::unordered_set<const PdfObject*> excluded_;
    std::unordered_set<const PdfObject*> found_;
    std::vector<const PdfObject*> order_;  // the objects to copy, in the order found
    std::unordered_set<const PdfObject*> fields_;
    std::unordered_set<const PdfObject*> topFields_;
    std::vector<const PdfObject*> topFieldOrder_;
    NumberMap numbers_;
    std::unordered_map<const PdfObject*, PdfObject*> copies_;
    std::unordered_set<const PdfObject*> fieldCopies_;
};

// The value of `key` in `dictionary`, an indirect dictionary made for it when there is none.
PdfObject* IndirectDictionary(PdfVecObjects& objects, PdfObject* dictionary, const PdfName& key, const char* type) {
    PdfObject* value = dictionary->GetDictionary().GetKey(key);
    if (value != nullptr && value->IsReference()) value = objects.GetObject(value->GetReference());
    if (value != nullptr && value->IsDictionary()) return value;
    PdfObject* made = objects.CreateObject(type);
    dictionary->GetDictionary().AddKey(key, made->Reference());
    return made;
}

}  // namespace

std::vector<QMPDFPage> ListPages(const PdfMemDocument& document) {
    const PdfVecObjects& objects = document.GetObjects();
    std::vector<QMPDFPage> pages;
    const PdfObject* root = DictionaryEntry(objects, Catalog(document), PdfName("Pages"));
    if (root == nullptr || !root->IsDictionary()) return pages;

    struct Level {
        const PdfObject* node;
        const PdfObject* inherited[kInheritedCount];
        std::size_t next;  // the next of its kids to visit
    };
    std::unordered_set<const PdfObject*> seen{root};
    std::vector<Level> path{{root, {nullptr, nullptr, nullptr, nullptr}, 0}};
    for (int i = 0; i < kInheritedCount; ++i) path.back().inherited[i] = root->GetDictionary().GetKey(kInherited[i]);

    while (!path.empty()) {
        Level& level = path.back();
        const PdfObject* kids = DictionaryEntry(objects, level.node, kKids);
        if (kids == nullptr || !kids->IsArray() || level.next >= kids->GetArray().size()) {
            path.pop_back();
            continue;
        }
        const PdfObject* kid = Resolve(objects, &kids->GetArray()[level.next++]);
        if (kid == nullptr || !kid->IsDictionary()) continue;
        if (!seen.insert(kid).second) PODOFO_RAISE_ERROR_INFO(ePdfError_BrokenFile, "the page tree names a node twice");
        const PdfDictionary& dictionary = kid->GetDictionary();
        const bool isNode = !HasName(kid, kType, "Page") && dictionary.HasKey(kKids);
        Level next{kid, {nullptr, nullptr, nullptr, nullptr}, 0};
        for (int i = 0; i < kInheritedCount; ++i) {
            const PdfObject* own = dictionary.GetKey(kInherited[i]);
            next.inherited[i] = own ? (isNode ? own : nullptr) : level.inherited[i];
        }
        if (isNode) {
            path.push_back(next);  // `level` is not used past this point
        } else {
            QMPDFPage page{kid, {}};
            for (int i = 0; i < kInheritedCount; ++i) page.inherited[i] = next.inherited[i];
            pages.push_back(page);
        }
    }
    return pages;
}

namespace {

// Copies `chosen` pages of `source` (and with `whole`, the document's outline items, and its
// other catalog entries and information when `documentLevel`) into `target`, after its pages.
void CopyInto(QMPDFDocument& target, const PdfMemDocument& source, const std::vector<QMPDFPage>& chosen,
              std::unordered_set<const PdfObject*> excluded, bool whole, bool documentLevel) {
    PdfVecObjects& targetObjects = target.GetObjects();
    const PdfVecObjects& sourceObjects = source.GetObjects();
    QMPDFCopier copier(source, targetObjects, std::move(excluded));

    for (const QMPDFPage& page : chosen) {
        copier.CollectObject(page.object);
        for (const PdfObject* value : page.inherited)
            if (value) copier.Collect(value, false);
    }

    const PdfObject* sourceCatalog = Catalog(source);
    const PdfObject* sourceForm = DictionaryEntry(sourceObjects, sourceCatalog, PdfName("AcroForm"));
    const bool hasForm = sourceForm != nullptr && sourceForm->IsDictionary();
    if (hasForm) {
        copier.CollectFields();
        for (const PdfName& key : kFormEntries)
            if (const PdfObject* value = sourceForm->GetDictionary().GetKey(key)) copier.Collect(value, false);
    }
    const PdfObject* sourceOutlines = whole ? DictionaryEntry(sourceObjects, sourceCatalog, PdfName("Outlines")) : nullptr;
    const PdfObject* firstItem = DictionaryEntry(sourceObjects, sourceOutlines, kFirst);
    const PdfObject* lastItem = DictionaryEntry(sourceObjects, sourceOutlines, kLast);
    if (firstItem && lastItem) {
        copier.CollectObject(firstItem);
        copier.CollectObject(lastItem);
    }
    const PdfObject* sourceInfo =
        documentLevel ? Resolve(sourceObjects, source.GetTrailer()->GetDictionary().GetKey("Info")) : nullptr;
    if (documentLevel) {
        if (sourceCatalog && sourceCatalog->IsDictionary())
            for (const auto& entry : sourceCatalog->GetDictionary().GetKeys())
                if (!IsOneOf(entry.first, kBuiltCatalogEntries)) copier.Collect(entry.second, false);
        if (sourceInfo && sourceInfo->IsDictionary()) copier.Collect(sourceInfo, false);
    }

    copier.Copy();
    for (const QMPDFPage& page : chosen) {
        PdfObject* copy = copier.CopyOf(page.object);
        for (int i = 0; i < kInheritedCount; ++i)
            if (page.inherited[i] && !copy->GetDictionary().HasKey(kInherited[i]))
                copy->GetDictionary().AddKey(kInherited[i], *page.inherited[i]);
    }
    copier.Rewrite();

    // The pages, after those the target has, straight under its root: the target's root sets
    // no attribute of its own, so the pages inherit nothing they did not have.
    PdfObject* root = target.GetPagesTree()->GetObject();
    PdfDictionary& rootDictionary = root->GetDictionary();
    if (!rootDictionary.HasKey(kKids)) rootDictionary.AddKey(kKids, PdfArray());
    PdfArray& kids = rootDictionary.GetKey(kKids)->GetArray();
    for (const QMPDFPage& page : chosen) {
        PdfObject* copy = copier.CopyOf(page.object);
        copy->GetDictionary().AddKey(kParent, root->Reference());
        kids.push_back(copy->Reference());
    }
    rootDictionary.AddKey(kCount, PdfVariant(pdf_int64(kids.size())));

    PdfObject* catalog = target.GetCatalog();
    if (hasForm && !copier.TopFields().empty()) {
        PdfObject* form = IndirectDictionary(targetObjects, catalog, PdfName("AcroForm"), nullptr);
        PdfDictionary& formDictionary = form->GetDictionary();
        if (!formDictionary.HasKey("Fields")) formDictionary.AddKey("Fields", PdfArray());
        PdfArray& fields = formDictionary.GetKey("Fields")->GetArray();
        for (const PdfObject* field : copier.TopFields()) fields.push_back(copier.CopyOf(field)->Reference());
        for (const PdfName& key : kFormEntries)
            if (const PdfObject* value = sourceForm->GetDictionary().GetKey(key); value && !formDictionary.HasKey(key))
                formDictionary.AddKey(key, copier.Translated(*value));
    }

    if (firstItem && lastItem) {
        // The source's top-level items after the target's own, under the target's outline root.
        PdfObject* outlines = IndirectDictionary(targetObjects, catalog, PdfName("Outlines"), "Outlines");
        PdfDictionary& outlineDictionary = outlines->GetDictionary();
        PdfObject* first = copier.CopyOf(firstItem);
        PdfObject* last = copier.CopyOf(lastItem);
        PdfObject* previous = outlineDictionary.HasKey(kLast) ? outlines->GetIndirectKey(kLast) : nullptr;
        if (previous && previous->IsDictionary()) {
            previous->GetDictionary().AddKey(kNext, first->Reference());
            first->GetDictionary().AddKey(kPrev, previous->Reference());
        } else {
            outlineDictionary.AddKey(kFirst, first->Reference());
        }
        outlineDictionary.AddKey(kLast, last->Reference());
        pdf_int64 count = 0;
        std::unordered_set<const PdfObject*> seen;
        for (PdfObject* item = first; item && item->IsDictionary() && seen.insert(item).second;
             item = item->GetIndirectKey(kNext)) {
            item->GetDictionary().AddKey(kParent, outlines->Reference());
            ++count;
            if (item == last) break;
        }
        const PdfObject* had = outlineDictionary.GetKey(kCount);
        outlineDictionary.AddKey(kCount, PdfVariant(count + (had && had->IsNumber() ? had->GetNumber() : 0)));
    }

    if (documentLevel) {
        if (sourceCatalog && sourceCatalog->IsDictionary())
            for (const auto& entry : sourceCatalog->GetDictionary().GetKeys())
                if (!IsOneOf(entry.first, kBuiltCatalogEntries))
                    catalog->GetDictionary().AddKey(entry.first, copier.Translated(*entry.second));
        if (sourceInfo && sourceInfo->IsDictionary()) {
            PdfDictionary& info = target.GetInfo()->GetObject()->GetDictionary();
            for (const auto& entry : sourceInfo->GetDictionary().GetKeys())
                info.AddKey(entry.first, copier.Translated(*entry.second));
        }
    }
    if (source.GetPdfVersion() > target.GetPdfVersion()) target.SetPdfVersion(source.GetPdfVersion());
}

}  // namespace

QMPDFDocument::QMPDFDocument() = default;

QMPDFDocument::~QMPDFDocument() = default;

void QMPDFDocument::CopyPages(const PdfMemDocument& source, const std::vector<int64_t>& pages) {
    const std::vector<QMPDFPage> all = ListPages(source);
    std::vector<QMPDFPage> chosen;
    std::unordered_set<const PdfObject*> kept;
    for (const int64_t index : pages) {
        if (index < 0 || uint64_t(index) >= all.size()) continue;
        chosen.push_back(all[std::size_t(index)]);
        kept.insert(all[std::size_t(index)].object);
    }
    std::unordered_set<const PdfObject*> excluded;
    for (const QMPDFPage& page : all)
        if (!kept.count(page.object)) excluded.insert(page.object);
    CopyInto(*this, source, chosen, std::move(excluded), false, false);
}

void QMPDFDocument::AppendDocument(const PdfMemDocument& source, bool documentLevel) {
    CopyInto(*this, source, ListPages(source), {}, true, documentLevel);
}
