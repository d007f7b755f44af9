#include "platform/desktop/commondialog.h"

#include <QFileDialog>
#include <QFileInfo>

namespace {

// "*.jpg*" becomes "*.[jJ][pP][gG]*": file names on this system are case
// sensitive, and the dialog matches patterns as they stand.
QString anyCase(const QString &pattern)
{
    QString result;
    for (const QChar c : pattern) {
        if (c.isLetter() && c.toLower() != c.toUpper())
            result += QLatin1Char('[') + c.toLower() + c.toUpper() + QLatin1Char(']');
        else
            result += c;
    }
    return result;
}

} // namespace

QStringList CommonDialog::patterns(const QString &filter)
{
    const QString list = filter.section(QLatin1Char('|'), 1, 1);
    QStringList result;
    for (const QString &pattern : list.split(QLatin1Char(';'), Qt::SkipEmptyParts))
        result << anyCase(pattern.trimmed());
    return result;
}

QString CommonDialog::nameFilter(const QString &filter)
{
    const QString description = filter.section(QLatin1Char('|'), 0, 0);
    QStringList list = patterns(filter);
    if (list.isEmpty())
        list << QStringLiteral("*");
    // The dialog reads the patterns from the last parentheses and, with
    // HideNameFilterDetails, shows only what stands before them.
    return description + QStringLiteral(" (") + list.join(QLatin1Char(' ')) + QLatin1Char(')');
}

QFileDialog *CommonDialog::createDialog(QWidget *parent) const
{
    auto *dialog = new QFileDialog(parent, DialogTitle);
    // Qt's own dialog, so that the filter matches the same everywhere.
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    dialog->setOption(QFileDialog::HideNameFilterDetails);
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    if (!Filter.isEmpty())
        dialog->setNameFilter(nameFilter(Filter));
    if (!FileName.isEmpty()) {
        const QFileInfo last(FileName);
        dialog->setDirectory(last.absolutePath());
        dialog->selectFile(last.fileName());
    }
    return dialog;
}

bool CommonDialog::ShowOpen(QWidget *parent)
{
    std::optional<QString> chosen;
    if (openOverride_) {
        chosen = openOverride_(*this);
    } else {
        QFileDialog *dialog = createDialog(parent);
        if (dialog->exec() == QDialog::Accepted && !dialog->selectedFiles().isEmpty())
            chosen = dialog->selectedFiles().constFirst();
        delete dialog;
    }
    if (!chosen || chosen->isEmpty())
        return false;
    FileName = *chosen;
    return true;
}
