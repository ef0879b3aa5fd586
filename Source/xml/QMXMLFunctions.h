// XML parse check, schema validation, canonical form, tidying, node stripping and splitting.
#ifndef QM_XML_FUNCTIONS_H
#define QM_XML_FUNCTIONS_H

#include "QMFrame.h"

QMExternalFunction QM_XMLParse;
QMExternalFunction QM_XMLValidate;
QMExternalFunction QM_XMLCanonical;
QMExternalFunction QM_XMLTidy;
QMExternalFunction QM_XMLStripNodes;
QMExternalFunction QM_SplitQMFileNodes;

#endif  // QM_XML_FUNCTIONS_H
