// Start and stop of the image and PDF libraries, called once each by the entry point.
#ifndef QM_IMAGE_LIBRARY_H
#define QM_IMAGE_LIBRARY_H

void StartImageLibrary();
void StopImageLibrary();

#endif  // QM_IMAGE_LIBRARY_H
