/*
 * Flattens a source's page tree into a list of pages and copies some or all of them into a target
 * PDF. CopyPages and AppendDocument both end in CopyInto, which drives one QMPDFCopier in a fixed
 * order: collect, copy, rewrite, then hook the copies into the target's page tree, form, outline
 * and catalog. ListPages records what each page inherits, because the copies hang straight under
 * the target's root and would otherwise lose it.
 */
#include "QMPDFDocument.h"

#include "QMPDFCopier.h"
#include "QMPDFLookup.h"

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
// Must match the length of kInherited, the `inherited` array of QMPDFPage and the four-null
// initializers in ListPages.
constexpr int kInheritedCount = 4;

// The form's entries that serve every field (default resources and appearance, alignment, ...);
// the field list itself is made anew, and XFA forms describe fields we may not have copied.
const PdfName kFormEntries[] = {PdfName("DR"), PdfName("DA"), PdfName("Q"), PdfName("NeedAppearances"),
                                PdfName("SigFlags")};

// Catalog entries that the append builds itself rather than copies.
const PdfName kBuiltCatalogEntries[] = {PdfName("Type"), PdfName("Pages"), PdfName("AcroForm"), PdfName("Outlines")};

template <std::size_t N>
bool IsOneOf(const PdfName& key, const PdfName (&names)[N]) {
    for (const PdfName& name : names)
        if (key == name) return true;
    return false;
}

// The value of `key` in `dictionary`, an indirect dictionary made for it when there is none.
PdfObject* IndirectDictionary(PdfVecObjects& objects, PdfObject* dictionary, const PdfName& key, const char* type) {
    PdfObject* value = dictionary->GetDictionary().GetKey(key);
    if (value != nullptr && value->IsReference()) value = objects.GetObject(value->GetReference());
    // A missing key, a reference to no object and a value of another type all fall through to a
    // new dictionary, and AddKey then replaces the old entry.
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

    // One step of the depth-first walk: a node, the attribute values in force below it, and how
    // far its kids have been visited. Levels sit in a vector, so a deep tree does not use up the
    // call stack.
    struct Level {
        const PdfObject* node;
        const PdfObject* inherited[kInheritedCount];
        std::size_t next;  // the next of its kids to visit
    };
    // The root is in the set from the start, so a kid that points back to it is caught like any
    // other repeat.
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
        // The index moves on before the kid is checked, so a skipped entry is not visited again.
        const PdfObject* kid = Resolve(objects, &kids->GetArray()[level.next++]);
        if (kid == nullptr || !kid->IsDictionary()) continue;
        if (!seen.insert(kid).second) PODOFO_RAISE_ERROR_INFO(ePdfError_BrokenFile, "the page tree names a node twice");
        const PdfDictionary& dictionary = kid->GetDictionary();
        // An explicit "Page" type makes a leaf even if the dictionary has "Kids"; otherwise "Kids"
        // decides, so a kid with neither a type nor "Kids" counts as a page.
        const bool isNode = !HasName(kid, kType, "Page") && dictionary.HasKey(kKids);
        Level next{kid, {nullptr, nullptr, nullptr, nullptr}, 0};
        for (int i = 0; i < kInheritedCount; ++i) {
            const PdfObject* own = dictionary.GetKey(kInherited[i]);
            // A node's own value replaces the one from above, while a page's own value is recorded
            // as null because its copy carries it already. With MediaBox A on the root and B on a
            // node, a page under that node gets B, or null if it sets its own.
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

    // Inherited values are collected separately because the copier does not follow "Parent"
    // entries, so a page alone would not lead to them.
    for (const QMPDFPage& page : chosen) {
        copier.CollectObject(page.object);
        for (const PdfObject* value : page.inherited)
            if (value) copier.Collect(value, false);
    }

    const PdfObject* sourceCatalog = Catalog(source);
    const PdfObject* sourceForm = DictionaryEntry(sourceObjects, sourceCatalog, PdfName("AcroForm"));
    const bool hasForm = sourceForm != nullptr && sourceForm->IsDictionary();
    if (hasForm) {
        // Works from the widgets collected so far, so it has to come after the pages.
        copier.CollectFields();
        for (const PdfName& key : kFormEntries)
            if (const PdfObject* value = sourceForm->GetDictionary().GetKey(key)) copier.Collect(value, false);
    }
    // Without `whole` this is null, and DictionaryEntry passes the null on, so both outline blocks
    // are skipped.
    const PdfObject* sourceOutlines = whole ? DictionaryEntry(sourceObjects, sourceCatalog, PdfName("Outlines")) : nullptr;
    const PdfObject* firstItem = DictionaryEntry(sourceObjects, sourceOutlines, kFirst);
    const PdfObject* lastItem = DictionaryEntry(sourceObjects, sourceOutlines, kLast);
    if (firstItem && lastItem) {
        copier.CollectObject(firstItem);
        copier.CollectObject(lastItem);
    }
    const PdfObject* sourceInfo =
        documentLevel ? Resolve(sourceObjects, source.GetTrailer()->GetDictionary().GetKey("Info")) : nullptr;
    // Whatever is translated further down must be collected here, before Copy, so that its
    // references have copies to point at.
    if (documentLevel) {
        if (sourceCatalog && sourceCatalog->IsDictionary())
            for (const auto& entry : sourceCatalog->GetDictionary().GetKeys())
                if (!IsOneOf(entry.first, kBuiltCatalogEntries)) copier.Collect(entry.second, false);
        if (sourceInfo && sourceInfo->IsDictionary()) copier.Collect(sourceInfo, false);
    }

    copier.Copy();
    for (const QMPDFPage& page : chosen) {
        PdfObject* copy = copier.CopyOf(page.object);
        // These values still hold the source's references, so they go in after Copy and before
        // Rewrite, which redirects them with the rest of the page.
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
        // Set after Rewrite, which would take this reference for one of the source's and look its
        // number up there.
        copy->GetDictionary().AddKey(kParent, root->Reference());
        kids.push_back(copy->Reference());
    }
    // Every kid of the flat root is a page, so the array's size is the page count: 3 pages present
    // and 2 appended give 5.
    rootDictionary.AddKey(kCount, PdfVariant(pdf_int64(kids.size())));

    PdfObject* catalog = target.GetCatalog();
    // Without copied fields the target gets no form at all.
    if (hasForm && !copier.TopFields().empty()) {
        PdfObject* form = IndirectDictionary(targetObjects, catalog, PdfName("AcroForm"), nullptr);
        PdfDictionary& formDictionary = form->GetDictionary();
        if (!formDictionary.HasKey("Fields")) formDictionary.AddKey("Fields", PdfArray());
        PdfArray& fields = formDictionary.GetKey("Fields")->GetArray();
        for (const PdfObject* field : copier.TopFields()) fields.push_back(copier.CopyOf(field)->Reference());
        // The first source to bring an entry wins; later documents only fill in keys the form
        // still lacks.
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
        // Joins the two sibling chains: the target's old last item and the first copied item point
        // at each other. Where there is no usable last item, the copied one becomes "First"
        // instead.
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
        // Gives each copied top-level item its new parent and counts it. The walk ends at `last`,
        // at a missing "Next", or at an item already seen, so a looping chain cannot run forever.
        for (PdfObject* item = first; item && item->IsDictionary() && seen.insert(item).second;
             item = item->GetIndirectKey(kNext)) {
            item->GetDictionary().AddKey(kParent, outlines->Reference());
            ++count;
            if (item == last) break;
        }
        const PdfObject* had = outlineDictionary.GetKey(kCount);
        // Adds to the count already there: 3 before and 2 items walked give 5; a missing or
        // non-numeric count is taken as 0.
        outlineDictionary.AddKey(kCount, PdfVariant(count + (had && had->IsNumber() ? had->GetNumber() : 0)));
    }

    // AddKey replaces, so the source's value wins over one the target already has under the same
    // key, in the catalog and in the information dictionary alike.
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
    // The version only ever goes up: a 1.7 source lifts a 1.4 target to 1.7, and a 1.5 source
    // after it changes nothing.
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
        // Negative values are ruled out before the unsigned comparison; of 3 pages, indexes 0 to 2
        // are taken, while -1 and 3 are skipped.
        if (index < 0 || uint64_t(index) >= all.size()) continue;
        chosen.push_back(all[std::size_t(index)]);
        kept.insert(all[std::size_t(index)].object);
    }
    // Pages are told apart by object address, so every page not chosen is listed here to keep
    // links from pulling it into the copy.
    std::unordered_set<const PdfObject*> excluded;
    for (const QMPDFPage& page : all)
        if (!kept.count(page.object)) excluded.insert(page.object);
    CopyInto(*this, source, chosen, std::move(excluded), false, false);
}

void QMPDFDocument::AppendDocument(const PdfMemDocument& source, bool documentLevel) {
    // ListPages finishes before CopyInto starts, so a broken page tree raises its error while the
    // target is still unchanged. Nothing is excluded, as every page comes along.
    CopyInto(*this, source, ListPages(source), {}, true, documentLevel);
}
