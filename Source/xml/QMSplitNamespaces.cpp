/*
 * Tracks, element by element, the prefixes declared inside a copied child, and collects the
 * outside declarations it uses; each Enter needs its Leave, and Clear comes before a new child.
 */
#include "QMSplitNamespaces.h"

#include <algorithm>

void QMChildNamespaces::Count(const xmlNode* node, int change) {
    for (const xmlNs* ns = node->nsDef; ns != nullptr; ns = ns->next) {
        if (ns->href == nullptr) continue;
        // Counts instead of flags, since nested elements may declare the same prefix: two
        // declarations of "a" give 2, and leaving the inner element leaves 1, still in scope.
        auto found = std::find_if(scope_.begin(), scope_.end(), [&](const Declared& d) { return d.Is(ns->prefix); });
        if (found == scope_.end()) {
            const char* prefix = reinterpret_cast<const char*>(ns->prefix);
            found = scope_.insert(scope_.end(), Declared{prefix == nullptr, prefix ? prefix : "", 0});
        }
        found->count += change;
    }
}

bool QMChildNamespaces::InScope(const xmlChar* prefix) const {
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

void QMChildNamespaces::Need(const xmlNs* ns) {
    if (ns == nullptr || IsXMLPrefix(ns->prefix) || InScope(ns->prefix)) return;
    added_.push_back(ns);
}

void QMChildNamespaces::Enter(const xmlNode* node) {
    // Counted before the uses are looked at, because an element may use a prefix that it declares
    // itself.
    if (node->nsDef != nullptr) Count(node, +1);
    Need(node->ns);
    for (const xmlAttr* attribute = node->properties; attribute != nullptr; attribute = attribute->next) {
        if (attribute->ns != nullptr) Need(attribute->ns);
    }
}
