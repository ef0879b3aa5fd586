// Which namespace declarations from outside a copied child element its copy must carry: those
// that it or anything in it uses and that nothing inside the copy declares.
#ifndef QM_SPLIT_NAMESPACES_H
#define QM_SPLIT_NAMESPACES_H

#include <libxml/tree.h>

#include <string>
#include <vector>

// The "xml" prefix is declared everywhere without a declaration.
inline bool IsXMLPrefix(const xmlChar* prefix) { return prefix != nullptr && xmlStrEqual(prefix, BAD_CAST "xml"); }

class QMChildNamespaces {
   public:
    // A new child begins.
    void Clear() {
        added_.clear();
        scope_.clear();
    }
    // An element of the child starts (the child's own element first), or ends.
    void Enter(const xmlNode* node);
    void Leave(const xmlNode* node) {
        if (node->nsDef != nullptr) Count(node, -1);
    }
    // The declarations from outside the child needs, in the order first used.
    const std::vector<const xmlNs*>& Added() const { return added_; }

   private:
    // The declarations in force inside the copy of a child: how many of each prefix.
    struct Declared {
        bool isDefault;  // xmlns="…"
        std::string prefix;
        int count;
        bool Is(const xmlChar* other) const {
            return other == nullptr ? isDefault : !isDefault && prefix == reinterpret_cast<const char*>(other);
        }
    };
    void Count(const xmlNode* node, int change);
    bool InScope(const xmlChar* prefix) const;
    void Need(const xmlNs* ns);

    std::vector<const xmlNs*> added_;
    std::vector<Declared> scope_;
};

#endif  // QM_SPLIT_NAMESPACES_H
