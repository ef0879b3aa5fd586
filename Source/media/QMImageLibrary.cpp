#include "QMImageLibrary.h"

#include <Magick++.h>

void StartImageLibrary() { Magick::InitializeMagick(nullptr); }

void StopImageLibrary() { Magick::TerminateMagick(); }
