// Start and stop of the XML libraries, called once each by the entry point.
#ifndef QM_XML_LIBRARIES_H
#define QM_XML_LIBRARIES_H

// libxml2's parser defaults, libxslt's extras and every EXSLT module; the safe entity loader.
void StartXMLLibraries();
void StopXMLLibraries();

#endif  // QM_XML_LIBRARIES_H
