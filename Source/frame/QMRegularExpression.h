// One regular expression over a text: first match, all matches, or replacement.
#ifndef QM_REGULAR_EXPRESSION_H
#define QM_REGULAR_EXPRESSION_H

#include <string>

// Pattern and text are UTF-8 and matched by character (Unicode classes for \w, \d and the like);
// a text that is not UTF-8 throws QMPlugin_Exception(10100).  Options are the letters i (caseless), m (^ and $ at line
// feeds), s (dot matches line feeds), x (white space and comments in the pattern ignored) and g (every match), in
// either case; other characters are ignored.  A match of zero length never counts.  Without replace: the first match,
// or with g every match joined by CR.  With replace: the text with the first match (or with g
// every match) replaced, where $0 is the whole match and $1 to $9 a group ("" for a group that
// took no part).  A pattern that does not compile, or a match that exceeds the library's limits,
// throws QMPlugin_Exception with the library's error number.
std::string ApplyRegularExpression(const std::string& text, const std::string& pattern, const std::string& options,
                                   const std::string& replacement, bool replace);

#endif  // QM_REGULAR_EXPRESSION_H
