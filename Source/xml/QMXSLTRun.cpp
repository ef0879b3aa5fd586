/*
 * Checks what xsl:copy-of and xsl:apply-templates select before libxslt recurses into it, and
 * answers document('') from the stylesheet's own text. A run registers itself for its thread,
 * which is how the static callbacks find it. GuardDepth swaps the functions of the compiled
 * instructions and Prepare registers two XPath functions on the context; both must happen before
 * the transformation is applied. Guarded then evaluates a selection, refuses it when it nests too
 * deeply, and otherwise hands the value to libxslt's function through copied_.
 */
#include "QMXSLTRun.h"

#include "QMXMLSafety.h"

#include <libxml/xpathInternals.h>
#include <libxslt/documents.h>
#include <libxslt/extensions.h>
#include <libxslt/functions.h>
#include <libxslt/transform.h>
#include <libxslt/xsltutils.h>

#include <new>

namespace {

// The innermost run on this thread. A run puts back its predecessor when destroyed, so runs may
// nest but must end in reverse order.
thread_local QMXSLTRun* g_run = nullptr;

// The function through which a guarded instruction hands its value to libxslt's own.
const char kCopiedValueFunction[] = "quillmate-copied-value";
const char kCopiedValueCall[] = "quillmate-copied-value()";

// Whether what `node` holds nests deeper than the limit, in a result tree fragment: the only
// trees of a transformation no parse bounded.  libxslt copies a tree, and applies its built-in
// template rules to one, one stack frame a level.
bool TooDeep(const xmlNode* node) {
    // The type first: a namespace node of a node set is an xmlNs, which has no document.
    if (node == nullptr) return false;
    // The limit is one lower for an element than for the document node, which stands a level above
    // it.
    if (node->type == XML_ELEMENT_NODE) return XSLT_IS_RES_TREE_FRAG(node->doc) && DeeperThan(node, kMaxTreeDepth - 1);
    if (node->type != XML_DOCUMENT_NODE) return false;
    const auto* doc = reinterpret_cast<const xmlDoc*>(node);
    return XSLT_IS_RES_TREE_FRAG(doc) && DeeperThan(node, kMaxTreeDepth);
}

bool SelectsTooDeep(xmlXPathObjectPtr value) {
    // A boolean, number or string holds no tree, and a missing node set selects nothing.
    if ((value->type != XPATH_NODESET && value->type != XPATH_XSLT_TREE) || value->nodesetval == nullptr) return false;
    const xmlNodeSetPtr nodes = value->nodesetval;
    for (int i = 0; i < nodes->nodeNr; ++i) {
        if (TooDeep(nodes->nodeTab[i])) return true;
    }
    return false;
}

void RefuseTooDeep(xsltTransformContextPtr context, xmlNodePtr instruction) {
    xsltTransformError(context, nullptr, instruction, "elements nested too deeply\n");
    // The error call alone does not end the transformation; libxslt stops processing at this
    // state. It is set afterwards because the call may change the state itself.
    context->state = XSLT_STATE_STOPPED;
}

// The instruction's select expression, evaluated as libxslt evaluates it.
xmlXPathObjectPtr EvaluateSelect(xsltTransformContextPtr context, xmlNodePtr node, xsltStylePreCompPtr compiled) {
    xmlXPathContextPtr xpath = context->xpathCtxt;
    const xmlNodePtr oldNode = xpath->node;
    const int oldPosition = xpath->proximityPosition;
    const int oldSize = xpath->contextSize;
    const int oldNsNr = xpath->nsNr;
    xmlNsPtr* const oldNamespaces = xpath->namespaces;
    // The instruction's own namespace list resolves the prefixes in its expression. The
    // surrounding instruction uses the same XPath context, so the fields saved above are restored
    // even when evaluation fails.
    xpath->node = node;
    xpath->namespaces = compiled->nsList;
    xpath->nsNr = compiled->nsNr;
    xmlXPathObjectPtr value = xmlXPathCompiledEval(compiled->comp, xpath);
    xpath->node = oldNode;
    xpath->proximityPosition = oldPosition;
    xpath->contextSize = oldSize;
    xpath->nsNr = oldNsNr;
    xpath->namespaces = oldNamespaces;
    return value;
}

// Replaces a function of the context's XPath library (libxslt registered its own).
void Replace(xmlXPathContextPtr xpath, const char* name, xmlXPathFunction function) {
    // Adding a name that is already registered fails in libxml2, so the old entry is removed
    // first. The result is ignored, as a name that was never registered has nothing to remove.
    xmlXPathRegisterFunc(xpath, BAD_CAST name, nullptr);
    if (xmlXPathRegisterFunc(xpath, BAD_CAST name, function) != 0) throw std::bad_alloc();
}

}  // namespace

QMXSLTRun::QMXSLTRun(const std::string& stylesheet, const QMXMLParseRequest& request)
    : stylesheet_(stylesheet), request_(request), outer_(g_run) {
    g_run = this;
}

QMXSLTRun::~QMXSLTRun() {
    g_run = outer_;
    if (copiedExpression_ != nullptr) xmlXPathFreeCompExpr(copiedExpression_);
}

bool InsideXSLTRun() noexcept { return g_run != nullptr; }

// Follows next across sheets of one level and recurses into imports, so an import of an import is
// reached too. It works on compiled instructions, hence after the stylesheet was parsed.
void QMXSLTRun::GuardDepth(xsltStylesheetPtr style) {
    // The stylesheet and every one it imports, each with the instructions it compiled.
    for (xsltStylesheetPtr sheet = style; sheet != nullptr; sheet = sheet->next) {
        for (xsltElemPreCompPtr item = sheet->preComps; item != nullptr; item = item->next) {
            if (item->type == XSLT_FUNC_COPYOF) item->func = GuardedCopyOf;
            if (item->type == XSLT_FUNC_APPLYTEMPLATES) item->func = GuardedApplyTemplates;
        }
        GuardDepth(sheet->imports);
    }
}

// Needs the finished context but must precede the transformation: Guarded hands values over only
// once copiedExpression_ is set.
void QMXSLTRun::Prepare(xsltTransformContextPtr context) {
    copiedExpression_ = xmlXPathCompile(BAD_CAST kCopiedValueCall);
    if (copiedExpression_ == nullptr) throw std::bad_alloc();
    Replace(context->xpathCtxt, kCopiedValueFunction, CopiedValue);
    Replace(context->xpathCtxt, "document", DocumentFunction);
}

// Parses the stylesheet's text at the first request and keeps the tree, so repeated document('')
// calls answer the same nodes. Null means that parsing or registering failed. Exceptions end here
// because the callers above are C code.
xmlDocPtr QMXSLTRun::Itself(xsltTransformContextPtr context) noexcept {
    if (itself_ != nullptr) return itself_;
    QMXMLDoc doc;
    try {
        doc = ParseHostXML(stylesheet_, request_);
    } catch (...) {
    }
    if (!doc) return nullptr;
    xmlFree(const_cast<xmlChar*>(doc->URL));
    doc->URL = xmlStrdup(BAD_CAST kStylesheetAddress);
    // The context frees the documents it holds.
    if (xsltNewDocument(context, doc.get()) == nullptr) return nullptr;
    // Ownership is given up only after the context has taken the document; on the failure path
    // above, doc still frees it.
    itself_ = doc.release();
    return itself_;
}

void QMXSLTRun::CopiedValue(xmlXPathParserContextPtr parser, int nargs) {
    if (nargs != 0) {
        xmlXPathErr(parser, XPATH_INVALID_ARITY);
        return;
    }
    const QMXSLTRun* run = g_run;
    // The evaluator frees what it takes from its stack, while Guarded still owns copied_, so a
    // copy is pushed. With no value handed over the answer is an empty node set.
    valuePush(parser, run != nullptr && run->copied_ != nullptr ? xmlXPathObjectCopy(run->copied_)
                                                                : xmlXPathNewNodeSet(nullptr));
}

void QMXSLTRun::DocumentFunction(xmlXPathParserContextPtr parser, int nargs) {
    QMXSLTRun* run = g_run;
    xsltTransformContextPtr context = xsltXPathGetTransformContext(parser);
    // Takes over only a single argument that is no node set and converts to an empty string:
    // document('') is answered here, document('a.xml') by libxslt. The argument stays on the stack
    // until the document is at hand, so libxslt's function finds it untouched otherwise.
    if (nargs == 1 && run != nullptr && context != nullptr && parser->value != nullptr &&
        parser->value->type != XPATH_NODESET) {
        xmlChar* reference = xmlXPathCastToString(parser->value);
        const bool itself = reference != nullptr && *reference == 0;
        xmlFree(reference);
        if (itself) {
            if (xmlDocPtr doc = run->Itself(context)) {
                xmlXPathFreeObject(valuePop(parser));
                valuePush(parser, xmlXPathNewNodeSet(reinterpret_cast<xmlNodePtr>(doc)));
                return;
            }
        }
    }
    xsltDocumentFunction(parser, nargs);
}

void QMXSLTRun::GuardedCopyOf(xsltTransformContextPtr context, xmlNodePtr node, xmlNodePtr instruction,
                              xsltElemPreCompPtr compiled) {
    Guarded(context, node, instruction, compiled, xsltCopyOf);
}

void QMXSLTRun::GuardedApplyTemplates(xsltTransformContextPtr context, xmlNodePtr node, xmlNodePtr instruction,
                                      xsltElemPreCompPtr compiled) {
    Guarded(context, node, instruction, compiled, xsltApplyTemplates);
}

void QMXSLTRun::Guarded(xsltTransformContextPtr context, xmlNodePtr node, xmlNodePtr instruction,
                        xsltElemPreCompPtr compiled, xsltTransformFunction perform) {
    auto* comp = reinterpret_cast<xsltStylePreCompPtr>(compiled);
    QMXSLTRun* run = g_run;
    if (context == nullptr || node == nullptr || instruction == nullptr || comp == nullptr || run == nullptr ||
        run->copiedExpression_ == nullptr) {
        perform(context, node, instruction, compiled);
        return;
    }
    if (comp->comp == nullptr) {
        // No selection: the children of the context node.
        if (TooDeep(node)) return RefuseTooDeep(context, instruction);
        perform(context, node, instruction, compiled);
        return;
    }
    xmlXPathObjectPtr value = EvaluateSelect(context, node, comp);
    if (value == nullptr) {
        // As libxslt does when a selection fails.
        context->state = XSLT_STATE_STOPPED;
        return;
    }
    if (SelectsTooDeep(value)) {
        RefuseTooDeep(context, instruction);
        xmlXPathFreeObject(value);
        return;
    }
    // libxslt's own.instruction, on the value already evaluated: the selection runs once.
    xsltStylePreComp handOff = *comp;
    // Only this local copy gets the replaced expression. The compiled instruction keeps its own,
    // which a recursive template reaching the same instruction needs for its next evaluation.
    handOff.comp = run->copiedExpression_;
    // Applying templates can reach another guarded instruction before this one returns. With value
    // A here and B inside, copied_ goes from A to B and back to A; value is freed only after
    // perform has finished with it.
    xmlXPathObjectPtr outer = run->copied_;
    run->copied_ = value;
    perform(context, node, instruction, reinterpret_cast<xsltElemPreCompPtr>(&handOff));
    run->copied_ = outer;
    xmlXPathFreeObject(value);
}
