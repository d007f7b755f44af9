#include "support/dialoganswer.h"

#include <QFileDialog>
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
    std::optional<QString> chosen;
    if (const support::DialogAnswer answer = answers().value(this)) {
        chosen = answer(*this);
    } else {
        QFileDialog *dialog = createDialog(parent);
        if (dialog->exec() == QDialog::Accepted && !dialog->selectedFiles().isEmpty())
            chosen = dialog->selectedFiles().constFirst();
        delete dialog;
    }
    return accept(chosen);
}
