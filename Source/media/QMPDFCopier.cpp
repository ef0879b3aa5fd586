/*
 * Copies a chosen set of PDF objects, with what they refer to, into another object list and
 * renumbers the references between them. CollectObject gathers the objects, CollectFields then
 * adds the form fields above the collected widgets, Copy appends the copies to the target, and
 * Rewrite changes their references to the new numbers. The steps must run in that order, since
 * each works on the lists and maps the one before has filled. Translated, CopyOf and NewNumber
 * give useful answers only after Copy.
 */
#include "QMPDFCopier.h"

#include "QMFreeWith.h"
#include "QMPDFLookup.h"
#include "QMPDFObject.h"

#include <memory>
#include <stdexcept>
#include <utility>

using namespace PoDoFo;

namespace {

const PdfName kParent("Parent");
const PdfName kKids("Kids");

}  // namespace

QMPDFCopier::QMPDFCopier(const PdfMemDocument& source, PdfVecObjects& target, std::unordered_set<const PdfObject*> excluded)
    : source_(source.GetObjects()), target_(target), excluded_(std::move(excluded)) {}

void QMPDFCopier::CollectObject(const PdfObject* object) {
    if (object != nullptr && found_.insert(object).second) {
        order_.push_back(object);
        Collect(object, false);
    }
}

// Walks with its own stack instead of recursion, so deeply nested objects cannot exhaust the call
// stack. Parent entries are not followed: from a page they would lead up the page tree and pull in
// the other pages. skipKids holds for every dictionary on the walk, not just the first.
void QMPDFCopier::Collect(const PdfObject* start, bool skipKids) {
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
            // Marking the target as found before walking it is what ends reference cycles.
            if (target && !excluded_.count(target) && found_.insert(target).second) {
                order_.push_back(target);
                stack.push_back(target);
            }
        }
    }
}

void QMPDFCopier::CollectFields() {
    // The count is taken first because the loop itself appends to order_; fields added here are
    // not examined as widgets.
    const std::size_t collected = order_.size();
    for (std::size_t i = 0; i < collected; ++i) {
        const PdfObject* widget = order_[i];
        if (!widget->IsDictionary() || !HasName(widget, PdfName("Subtype"), "Widget")) continue;
        const PdfObject* field = widget;
        std::unordered_set<const PdfObject*> chain{field};
        // Climbs to the topmost ancestor; chain stops the climb when Parent entries form a loop.
        // Each ancestor is collected without its Kids, so widgets that were not collected stay
        // out.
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

void QMPDFCopier::Copy() {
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
            // The bytes go over still encoded, so the stream is neither unpacked nor compressed
            // again.
            added->GetStream()->SetRawData(&input, length);
        }
        numbers_[original->Reference().ObjectNumber()] = number;
        copies_[original] = added;
        if (fields_.count(original)) fieldCopies_.insert(added);
    }
}

// Runs once, after all copies exist, because references may point forward or in circles. A second
// run would take the new numbers for old ones.
void QMPDFCopier::Rewrite() {
    for (const auto& entry : copies_) RewriteReferences(entry.second);
}

PdfObject QMPDFCopier::Translated(const PdfObject& value) const {
    PdfObject translated(value);
    RewriteReferences(&translated);
    return translated;
}

PdfObject* QMPDFCopier::CopyOf(const PdfObject* original) const {
    const auto it = copies_.find(original);
    return it == copies_.end() ? nullptr : it->second;
}

// 0 stands for an object that was not copied; PDF never gives that number to an object in use.
pdf_objnum QMPDFCopier::NewNumber(pdf_objnum old) const {
    const auto it = numbers_.find(old);
    return it == numbers_.end() ? 0 : it->second;
}

bool QMPDFCopier::IsExcludedPage(const PdfObject& value) const {
    if (!value.IsReference()) return false;
    const PdfObject* target = source_.GetObject(value.GetReference());
    return target != nullptr && excluded_.count(target) != 0;
}

void QMPDFCopier::RewriteReferences(PdfObject* object) const {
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
                    // Collect does not follow Parent, so its target may be missing; the entry is
                    // then dropped instead of raising the error below.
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
            // Removal waits until the loop is over, since erasing a key during it would invalidate
            // the iterator.
            for (const PdfName& key : dropped) dictionary.RemoveKey(key);
        } else if (value->IsArray()) {
            for (PdfObject& element : value->GetArray()) {
                // Null takes the page's place so that the other elements keep their positions.
                if (IsExcludedPage(element))
                    static_cast<PdfVariant&>(element) = PdfVariant();
                else
                    stack.push_back(&element);
            }
        } else if (value->IsReference()) {
            const pdf_objnum number = NewNumber(value->GetReference().ObjectNumber());
            if (number == 0) throw std::runtime_error("No new object number for old object number");
            // Assigning through the base class replaces the value alone and leaves the object's
            // other members as they are.
            static_cast<PdfVariant&>(*value) = PdfVariant(PdfReference(number, 0));
        }
    }
}
