#include "QMPDFDocument.h"

#include "QMPDFObject.h"

#include <algorithm>
#include <limits>
#include <memory>
#include <stdexcept>
#include <unordered_map>
#include <unordered_set>

using namespace PoDoFo;

namespace {

const PdfName kParent("Parent");

// The attributes a page takes from its page tree when it does not set them itself.
const PdfName kInherited[] = {PdfName("Resources"), PdfName("MediaBox"), PdfName("CropBox"), PdfName("Rotate")};

// Every object reachable from `start` through references, "Parent" entries not followed, that
// is not in `found` yet: added to it and to `order`.  An explicit stack: reference chains in a
// document can be far deeper than the call stack.
void CollectReferences(const PdfVecObjects& objects, const PdfObject* start,
                       std::unordered_set<const PdfObject*>& found, std::vector<const PdfObject*>& order) {
    std::vector<const PdfObject*> stack{start};
    while (!stack.empty()) {
        const PdfObject* value = stack.back();
        stack.pop_back();
        if (value->IsDictionary()) {
            for (const auto& entry : value->GetDictionary().GetKeys())
                if (!(entry.first == kParent)) stack.push_back(entry.second);
        } else if (value->IsArray()) {
            for (const PdfObject& element : value->GetArray()) stack.push_back(&element);
        } else if (value->IsReference()) {
            const PdfObject* target = objects.GetObject(value->GetReference());
            if (target && found.insert(target).second) {
                order.push_back(target);
                stack.push_back(target);
            }
        }
    }
}

using NumberMap = std::unordered_map<pdf_objnum, pdf_objnum>;

pdf_objnum NewNumber(const NumberMap& numbers, pdf_objnum old) {
    const auto it = numbers.find(old);
    return it == numbers.end() ? 0 : it->second;
}

// Points every reference inside `object` at the copy of its target.  A "Parent" entry is
// pointed at its target's copy when there is one and dropped otherwise: left as it was, it
// would name whatever object has that number in the new document.
void RewriteReferences(PdfObject* object, const NumberMap& numbers) {
    if (object == nullptr) PODOFO_RAISE_ERROR(ePdfError_InvalidHandle);
    std::vector<PdfObject*> stack{object};
    while (!stack.empty()) {
        PdfObject* value = stack.back();
        stack.pop_back();
        if (value->IsDictionary()) {
            PdfDictionary& dictionary = value->GetDictionary();
            const PdfObject* parent = dictionary.GetKey(kParent);
            if (parent && parent->IsReference()) {
                const pdf_objnum number = NewNumber(numbers, parent->GetReference().ObjectNumber());
                if (number == 0)
                    dictionary.RemoveKey(kParent);
                else
                    dictionary.AddKey(kParent, PdfReference(number, 0));
            }
            for (auto& entry : dictionary.GetKeys())
                if (!(entry.first == kParent)) stack.push_back(entry.second);
        } else if (value->IsArray()) {
            for (PdfObject& element : value->GetArray()) stack.push_back(&element);
        } else if (value->IsReference()) {
            const pdf_objnum number = NewNumber(numbers, value->GetReference().ObjectNumber());
            if (number == 0) throw std::runtime_error("No new object number for old object number");
            static_cast<PdfVariant&>(*value) = PdfVariant(PdfReference(number, 0));
        }
    }
}

// The attributes `page` inherits and does not set, each from its nearest ancestor.
PdfDictionary InheritedAttributes(const PdfVecObjects& objects, const PdfObject* page) {
    PdfDictionary inherited;
    std::unordered_set<const PdfObject*> seen{page};
    const PdfObject* node = page;
    while (true) {
        const PdfObject* parent = node->GetDictionary().GetKey(kParent);
        if (parent == nullptr || !parent->IsReference()) break;
        node = objects.GetObject(parent->GetReference());
        if (node == nullptr || !node->IsDictionary() || !seen.insert(node).second) break;
        for (const PdfName& key : kInherited) {
            if (page->GetDictionary().HasKey(key) || inherited.HasKey(key)) continue;
            if (const PdfObject* value = node->GetDictionary().GetKey(key)) inherited.AddKey(key, *value);
        }
    }
    return inherited;
}

}  // namespace

QMPDFDocument::QMPDFDocument() = default;

QMPDFDocument::~QMPDFDocument() = default;

void QMPDFDocument::CopyPages(const PdfMemDocument& source, const std::vector<int64_t>& pages) {
    const PdfVecObjects& sourceObjects = source.GetObjects();
    struct ChosenPage {
        pdf_objnum number;
        PdfDictionary inherited;
    };
    std::vector<ChosenPage> chosen;
    std::vector<const PdfObject*> order;  // the object set, in the order found
    std::unordered_set<const PdfObject*> found;

    for (const int64_t index : pages) {
        if (index < 0 || index > int64_t(std::numeric_limits<int>::max())) continue;
        PdfPage* page = nullptr;
        try {
            page = source.GetPage(int(index));
        } catch (const PdfError& e) {
            if (e.GetError() != ePdfError_PageNotFound) throw;
        }
        if (page == nullptr || page->GetObject() == nullptr || !page->GetObject()->IsDictionary()) continue;
        const PdfObject* pageObject = page->GetObject();
        ChosenPage entry{pageObject->Reference().ObjectNumber(), InheritedAttributes(sourceObjects, pageObject)};

        if (found.insert(pageObject).second) order.push_back(pageObject);
        CollectReferences(sourceObjects, pageObject, found, order);
        const PdfObject inheritedValues(entry.inherited);
        CollectReferences(sourceObjects, &inheritedValues, found, order);
        chosen.push_back(std::move(entry));
    }

    PdfVecObjects& targetObjects = GetObjects();
    NumberMap numbers;
    std::vector<PdfObject*> copies;
    copies.reserve(order.size());
    for (const PdfObject* original : order) {
        original->DelayedStreamLoad();
        // The object count is the highest number in use plus one.
        const pdf_objnum number = pdf_objnum(targetObjects.GetObjectCount());
        auto copy = std::make_unique<QMPDFObject>(PdfReference(number, 0), *original);
        PdfObject* added = copy.get();
        targetObjects.push_back(added);
        copy.release();  // the object list owns it now
        if (original->HasStream()) {
            // The raw bytes, still encoded: the copied dictionary's filters describe them.
            const PdfStream* stream = original->GetStream();
            char* raw = nullptr;
            pdf_long length = 0;
            stream->GetCopy(&raw, &length);
            std::unique_ptr<char, void (*)(void*)> owned(raw, podofo_free);
            PdfMemoryInputStream input(raw, length);
            added->GetStream()->SetRawData(&input, length);
        }
        numbers[original->Reference().ObjectNumber()] = number;
        copies.push_back(added);
    }

    for (const ChosenPage& page : chosen) {
        PdfObject* copy = targetObjects.GetObject(PdfReference(NewNumber(numbers, page.number), 0));
        for (const auto& entry : page.inherited.GetKeys())
            if (!copy->GetDictionary().HasKey(entry.first)) copy->GetDictionary().AddKey(entry.first, *entry.second);
    }
    for (PdfObject* copy : copies) RewriteReferences(copy, numbers);

    for (const ChosenPage& page : chosen) {
        PdfObject* copy = targetObjects.GetObject(PdfReference(NewNumber(numbers, page.number), 0));
        GetPagesTree()->InsertPage(GetPageCount() - 1, copy);
    }
}

void AppendPDF(PdfMemDocument& first, const PdfMemDocument& other) {
    PdfVecObjects& objects = first.GetObjects();
    std::vector<pdf_objnum> used;
    used.reserve(objects.GetSize() + objects.GetFreeObjects().size());
    for (const PdfObject* object : objects) used.push_back(object->Reference().ObjectNumber());
    for (const PdfReference& free : objects.GetFreeObjects()) used.push_back(free.ObjectNumber());
    std::sort(used.begin(), used.end());
    used.erase(std::unique(used.begin(), used.end()), used.end());
    const pdf_objnum highest = used.empty() ? 0 : used.back();
    if (objects.GetSize() + objects.GetFreeObjects().size() < highest) {
        std::size_t at = 0;
        for (pdf_objnum number = 1; number < highest; ++number) {
            while (at < used.size() && used[at] < number) ++at;
            if (at < used.size() && used[at] == number) continue;
            objects.AddFreeObject(PdfReference(number, 1));
        }
    }
    first.Append(other, true);
}
