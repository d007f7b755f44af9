#ifndef VELMORA_TESTS_DIALOGANSWER_H
#define VELMORA_TESTS_DIALOGANSWER_H

// For the suites and the bench, which cannot answer a modal dialog the
// window builds itself: linked in, this file's CommonDialog::ShowOpen takes
// the place of the program's and gives the answer set for the dialog.

#include "platform/desktop/commondialog.h"

#include <QString>

#include <functional>
#include <optional>

namespace support {

// The file chosen, or no value for a cancel.
using DialogAnswer = std::function<std::optional<QString>(const CommonDialog &)>;

// What `dialog`'s ShowOpen answers from now on instead of showing itself;
// an empty answer shows the real dialog again.
void answerDialog(const CommonDialog &dialog, DialogAnswer answer);

} // namespace support

#endif
