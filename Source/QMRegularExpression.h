// One regular expression over a text: first match, all matches, or replacement.
#ifndef QM_REGULAR_EXPRESSION_H
#define QM_REGULAR_EXPRESSION_H

#include <string>

// Options are the letters i, m, s, x and g, in either case.  A pattern that does not compile or a
// match that fails throws QMPlugin_Exception with a non-zero code.
std::string ApplyRegularExpression(const std::string& text, const std::string& pattern, const std::string& options,
                                   const std::string& replacement, bool replace);

#endif  // QM_REGULAR_EXPRESSION_H
