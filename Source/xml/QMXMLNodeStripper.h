// Copies a document into a new file without the elements whose names are listed.
#ifndef QM_XML_NODE_STRIPPER_H
#define QM_XML_NODE_STRIPPER_H

#include <string>
#include <vector>

// Each listed element goes with everything inside it; comments, processing instructions and the
// white space between elements go too.  `input` is a path or XML text; names are compared
// exactly with the qualified names.  Answers 0 or the code of the reader's or the writer's
// failure; the output file is replaced only when the whole document was written.
int StripXMLNodes(const std::string& input, const std::string& output, const std::vector<std::string>& names);

#endif  // QM_XML_NODE_STRIPPER_H
