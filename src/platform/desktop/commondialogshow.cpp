/*
 * Chains askUser into accept, so the dialog is already deleted when FileName changes.
 */
#include "platform/desktop/commondialog.h"

bool CommonDialog::ShowOpen(QWidget *parent)
{
    return accept(askUser(parent));
}
