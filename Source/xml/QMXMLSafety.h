// What every XML parse of the plug-in goes through, so that no parse makes the parser amplify
// entities without bound or builds a tree too deep for the walks that follow it.
#ifndef QM_XML_SAFETY_H
#define QM_XML_SAFETY_H

#include <libxml/tree.h>

#include <cstddef>
#include <string>

// The deepest nesting accepted where libxml2, libxslt or POCO walk a tree recursively, one stack
// frame a level (canonical form, schemas, pretty printing, tree copies).  That work runs on a deep
// stack of the plug-in's own (OnDeepStack); the limit bounds what it may need of it.  Later
// libxml2 releases hold "huge" documents to the same.
constexpr int kMaxTreeDepth = 2048;

// Whether some element of the tree below `node` lies more than `limit` levels below it.
bool DeeperThan(const xmlNode* node, int limit) noexcept;

// The options a parse asked for, made safe: never the network, never libxml2's "huge" mode
// (which switches off its guard against entity amplification).
int SafeParseOptions(int options) noexcept;

// Whether the start of a document may make the parser expand entities: its internal subset
// declares one, or it names an external DTD that `options` would load.  A start that cannot be
// read as far as the root element (another encoding, a prolog longer than the bytes given)
// counts as declaring entities.
bool MayDeclareEntities(const char* data, std::size_t size, int options) noexcept;

// SafeParseOptions, except that a document that declares no entities keeps XML_PARSE_HUGE when
// asked for, so that its long texts and deep trees still read; without entities nothing can
// amplify.
int SafeParseOptionsFor(int options, const char* data, std::size_t size) noexcept;
// The same for an open file, judged by its first mebibyte; an unreadable file keeps no "huge" mode.
int SafeParseOptionsForFile(int options, int fd) noexcept;

// Holds the calling thread's libxml2 defaults for entity substitution and external DTD loading
// at 0 for its scope, and restores them after: these defaults are per thread, and a thread
// whose substitution default is 1 fetches external entities even under explicit options.
class QMParserDefaultsGuard {
   public:
    QMParserDefaultsGuard() noexcept;
    ~QMParserDefaultsGuard();
    QMParserDefaultsGuard(const QMParserDefaultsGuard&) = delete;
    QMParserDefaultsGuard& operator=(const QMParserDefaultsGuard&) = delete;

   private:
    int substitute_;
    int loadExternalDtd_;
};

#endif  // QM_XML_SAFETY_H
