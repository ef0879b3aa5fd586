// A walk over a libxml2 subtree that takes no stack per level, for trees of any depth.
#ifndef QM_XML_TREE_WALK_H
#define QM_XML_TREE_WALK_H

#include <libxml/tree.h>

enum class QMWalkStep { kEnter, kSkip, kStop };

// Visits the nodes below `node` in document order with their depth below it (1 for its
// children); an element's children follow when `visit` answers kEnter.  Entity references are
// never entered.  Answers false when `visit` ended the walk with kStop.
template <typename Visit>
bool WalkBelow(const xmlNode* node, Visit visit) {
    int depth = 1;
    const xmlNode* cur = node != nullptr ? node->children : nullptr;
    while (cur != nullptr) {
        const QMWalkStep step = visit(cur, depth);
        if (step == QMWalkStep::kStop) return false;
        if (step == QMWalkStep::kEnter && cur->type == XML_ELEMENT_NODE && cur->children != nullptr) {
            cur = cur->children;
            ++depth;
            continue;
        }
        while (cur->next == nullptr) {
            cur = cur->parent;
            --depth;
            if (cur == nullptr || cur == node) return true;
        }
        cur = cur->next;
    }
    return true;
}

#endif  // QM_XML_TREE_WALK_H
