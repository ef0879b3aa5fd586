// Writes the content of every "quillmate:file" element of a document into a
// file of its own in the document's folder.
#ifndef QM_XML_NODE_SPLITTER_H
#define QM_XML_NODE_SPLITTER_H

#include <string>

// The element's "name" attribute names the file relative to the document's folder, its "type"
// replaces the extension ("xml" in any case writes the inner markup, anything else the text),
// and "overwrite" "true" in any case replaces the file, which is appended to otherwise.  An
// element whose file cannot be written records its errno in g_last_error and the walk goes on;
// a name that would leave the folder (absolute, with a ".." component, empty, or through a
// link that leads out) is refused with 13, a pipe or device with 38.  An append that fails
// leaves the file as it was.  Each element is written as the reader passes through it; one whose
// content turns out malformed leaves its file as it was, records the code, and ends the walk.
// The new files replace their targets after one sync of the file system.  Answers 0, or the
// code of a failure of the document itself.
int SplitQMFileNodes(const std::string& path);

#endif  // QM_XML_NODE_SPLITTER_H
