// What one transformation of the plug-in has of its own while it runs on a thread: the scope
// that the security preferences read, the depth guard of the instructions that recurse with a
// result tree fragment's depth, and document('').
#ifndef QM_XSLT_RUN_H
#define QM_XSLT_RUN_H

#include "QMXMLParse.h"

#include <libxml/xpath.h>
#include <libxslt/xsltInternals.h>

#include <string>

// What a stylesheet given as text is called in messages, and its document('') too.
constexpr char kStylesheetAddress[] = "<FileMaker::Text::XSLT>";

// One transformation of the plug-in on the calling thread, from the parse of its stylesheet to
// the serialisation of its result.
class QMXSLTRun {
   public:
    // `stylesheet` is the text the stylesheet was parsed from, with `request`.
    QMXSLTRun(const std::string& stylesheet, const QMXMLParseRequest& request);
    ~QMXSLTRun();
    QMXSLTRun(const QMXSLTRun&) = delete;
    QMXSLTRun& operator=(const QMXSLTRun&) = delete;

    // Readies a compiled stylesheet: its xsl:copy-of and xsl:apply-templates instructions refuse,
    // with a message, result tree fragments nested deeper than kMaxTreeDepth (libxslt copies a
    // tree, and applies its built-in rules to one, one stack frame a level).
    static void GuardDepth(xsltStylesheetPtr style);
    // Readies the context: document('') is the stylesheet itself, as a stylesheet file is to
    // xsltproc, parsed anew from its text; the guarded instructions find what they evaluated.
    void Prepare(xsltTransformContextPtr context);

   private:
    // The XPath function that hands a guarded instruction its value.
    static void CopiedValue(xmlXPathParserContextPtr parser, int nargs);
    // document(), with document('') answered here.
    static void DocumentFunction(xmlXPathParserContextPtr parser, int nargs);
    // xsl:copy-of and xsl:apply-templates: the selection evaluated once and checked, then handed
    // to libxslt's own `perform`.
    static void GuardedCopyOf(xsltTransformContextPtr context, xmlNodePtr node, xmlNodePtr instruction,
                              xsltElemPreCompPtr compiled);
    static void GuardedApplyTemplates(xsltTransformContextPtr context, xmlNodePtr node, xmlNodePtr instruction,
                                      xsltElemPreCompPtr compiled);
    static void Guarded(xsltTransformContextPtr context, xmlNodePtr node, xmlNodePtr instruction,
                        xsltElemPreCompPtr compiled, xsltTransformFunction perform);
    // The stylesheet's own document for document(''), parsed once per run and freed with the
    // context; null when it cannot be had.
    xmlDocPtr Itself(xsltTransformContextPtr context) noexcept;

    const std::string& stylesheet_;
    QMXMLParseRequest request_;
    QMXSLTRun* outer_;
    xmlDocPtr itself_ = nullptr;
    // What a guarded instruction evaluated, handed on to libxslt's own.
    xmlXPathObjectPtr copied_ = nullptr;
    xmlXPathCompExprPtr copiedExpression_ = nullptr;
};

// Whether a transformation of the plug-in runs on the calling thread.
bool InsideXSLTRun() noexcept;

#endif  // QM_XSLT_RUN_H
