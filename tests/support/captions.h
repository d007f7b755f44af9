#ifndef VELMORA_TESTS_SUPPORT_CAPTIONS_H
#define VELMORA_TESTS_SUPPORT_CAPTIONS_H

// The main window's captions, from the one version header the program and
// its resources take theirs from.

#include "resources/version.h"

#include <QString>

namespace support {

// Before the timer's first tick.
inline const QString startCaption = QStringLiteral(VELMORA_CAPTION);
// While a drawing runs, followed by its percent and "%".
inline const QString drawingCaption = QStringLiteral(VELMORA_CAPTION " - Drawing... ");
// Once nothing runs.
inline const QString doneCaption = QStringLiteral(VELMORA_CAPTION " - Done");

} // namespace support

#endif
