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

// The dialog reads the patterns from the last parentheses and, with
// HideNameFilterDetails, shows only what stands before them.
QString entry(const QString &description, const QStringList &patterns)
{
    return description + QStringLiteral(" (") + patterns.join(QLatin1Char(' ')) + QLatin1Char(')');
}

} // namespace

QStringList CommonDialog::nameFilters(const QString &filter)
{
    const QStringList parts = filter.split(QLatin1Char('|'));
    QStringList entries;
    bool listsAll = false;
    for (qsizetype at = 0; at + 1 < parts.size(); at += 2) {
        QStringList patterns;
        for (const QString &pattern : parts.at(at + 1).split(QLatin1Char(';'), Qt::SkipEmptyParts))
            patterns << anyCase(pattern.trimmed());
        if (patterns.isEmpty() || patterns.contains(QStringLiteral("*"))) {
            patterns = QStringList{ QStringLiteral("*") };
            listsAll = true;
        }
        entries << entry(parts.at(at), patterns);
    }
    // Names the program reads besides those the filter lists (a .jpeg or a
    // .png) can then be found without typing them.
    if (!listsAll)
        entries << entry(QStringLiteral("All Files (*)"), { QStringLiteral("*") });
    return entries;
}

QFileDialog *CommonDialog::createDialog(QWidget *parent) const
{
    auto *dialog = new QFileDialog(parent, DialogTitle);
    // Qt's own dialog, so that the filter matches the same everywhere.
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    dialog->setOption(QFileDialog::HideNameFilterDetails);
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    const QStringList filters = nameFilters(Filter);
    dialog->setNameFilters(filters);
    dialog->selectNameFilter(filters.constFirst());
    if (!FileName.isEmpty()) {
        const QFileInfo last(FileName);
        dialog->setDirectory(last.absolutePath());
        dialog->selectFile(last.fileName());
    }
    return dialog;
}

std::optional<QString> CommonDialog::askUser(QWidget *parent) const
{
    std::optional<QString> chosen;
    QFileDialog *dialog = createDialog(parent);
    if (dialog->exec() == QDialog::Accepted && !dialog->selectedFiles().isEmpty())
        chosen = dialog->selectedFiles().constFirst();
    delete dialog;
    return chosen;
}

bool CommonDialog::accept(const std::optional<QString> &chosen)
{
    if (!chosen || chosen->isEmpty())
        return false;
    FileName = *chosen;
    return true;
}
