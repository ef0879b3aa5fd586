// The copy of objects of one PDF into another: what a set of pages needs, found through their
// references, copied once under new numbers, with the references between the copies rewritten.
#ifndef QM_PDF_COPIER_H
#define QM_PDF_COPIER_H

#include <podofo/podofo.h>

#include <unordered_map>
#include <unordered_set>
#include <vector>

// The objects of one source document that are to be copied, their copies in the target, and
// the rewriting of the references between them.
class QMPDFCopier {
   public:
    QMPDFCopier(const PoDoFo::PdfMemDocument& source, PoDoFo::PdfVecObjects& target,
                std::unordered_set<const PoDoFo::PdfObject*> excluded);

    // An indirect object, and everything reachable from it.
    void CollectObject(const PoDoFo::PdfObject* object);

    // Everything reachable from `start` through references, "Parent" entries (and, for form
    // fields, "Kids") not followed, nor references to excluded pages.  An explicit stack:
    // reference chains in a document can be far deeper than the call stack.
    void Collect(const PoDoFo::PdfObject* start, bool skipKids);

    // The fields the collected widgets belong to, up to their top-level fields: each with what
    // it refers to but its other widgets and fields ("Kids"), which keep only the copied ones.
    void CollectFields();

    // A copy of each collected object under the next free numbers of the target, streams as
    // their raw bytes (still encoded: the copied dictionary's filters describe them).
    void Copy();

    // Points every reference inside the copies at the copies of their targets.
    void Rewrite();

    // `value` (of the source) with its references pointed at the copies.
    PoDoFo::PdfObject Translated(const PoDoFo::PdfObject& value) const;

    PoDoFo::PdfObject* CopyOf(const PoDoFo::PdfObject* original) const;

    const std::vector<const PoDoFo::PdfObject*>& TopFields() const { return topFieldOrder_; }

   private:
    using NumberMap = std::unordered_map<PoDoFo::pdf_objnum, PoDoFo::pdf_objnum>;

    PoDoFo::pdf_objnum NewNumber(PoDoFo::pdf_objnum old) const;

    bool IsExcludedPage(const PoDoFo::PdfObject& value) const;

    // A "Parent" entry is pointed at its target's copy when there is one and dropped
    // otherwise: left as it was, it would name whatever object has that number in the new
    // document.  A reference to a page that is not copied is dropped with the entry that holds
    // it (an entry holding a destination array that starts with such a page goes too); in an
    // array it becomes null.  A field keeps only the copied members of its "Kids".
    void RewriteReferences(PoDoFo::PdfObject* object) const;

    const PoDoFo::PdfVecObjects& source_;
    PoDoFo::PdfVecObjects& target_;
    const std::unordered_set<const PoDoFo::PdfObject*> excluded_;
    std::unordered_set<const PoDoFo::PdfObject*> found_;
    std::vector<const PoDoFo::PdfObject*> order_;  // the objects to copy, in the order found
    std::unordered_set<const PoDoFo::PdfObject*> fields_;
    std::unordered_set<const PoDoFo::PdfObject*> topFields_;
    std::vector<const PoDoFo::PdfObject*> topFieldOrder_;
    NumberMap numbers_;
    std::unordered_map<const PoDoFo::PdfObject*, PoDoFo::PdfObject*> copies_;
    std::unordered_set<const PoDoFo::PdfObject*> fieldCopies_;
};

#endif  // QM_PDF_COPIER_H
