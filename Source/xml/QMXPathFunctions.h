// XPath queries over XML given as text.
#ifndef QM_XPATH_FUNCTIONS_H
#define QM_XPATH_FUNCTIONS_H

#include "QMFrame.h"

// QM_XPath and QM_XPathAll.
QMExternalFunction QM_XPath;

#endif  // QM_XPATH_FUNCTIONS_H
