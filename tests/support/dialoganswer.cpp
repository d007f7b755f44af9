/*
 * Keeps answers in a table keyed by each dialog's address; ShowOpen looks itself up there and asks
 * the user only when it finds none.
 */
#include "support/dialoganswer.h"

#include <QHash>

namespace {

QHash<const CommonDialog *, support::DialogAnswer> &answers()
{
    static QHash<const CommonDialog *, support::DialogAnswer> set;
    return set;
}

} // namespace

namespace support {

void answerDialog(const CommonDialog &dialog, DialogAnswer answer)
{
    if (answer)
        answers().insert(&dialog, std::move(answer));
    else
        answers().remove(&dialog);
}

} // namespace support

bool CommonDialog::ShowOpen(QWidget *parent)
{
    // A copy, so the answer may replace or remove its own entry while it runs.
    const support::DialogAnswer answer = answers().value(this);
    return accept(answer ? answer(*this) : askUser(parent));
}
