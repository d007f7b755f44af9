#include "platform/desktop/commondialog.h"

#include <QFileDialog>

bool CommonDialog::ShowOpen(QWidget *parent)
{
    std::optional<QString> chosen;
    QFileDialog *dialog = createDialog(parent);
    if (dialog->exec() == QDialog::Accepted && !dialog->selectedFiles().isEmpty())
        chosen = dialog->selectedFiles().constFirst();
    delete dialog;
    return accept(chosen);
}
