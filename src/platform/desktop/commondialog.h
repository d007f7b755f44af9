#ifndef VELMORA_COMMONDIALOG_H
#define VELMORA_COMMONDIALOG_H

#include <QString>
#include <QStringList>

#include <optional>

class QFileDialog;
class QWidget;

// The open-file dialog as the window uses it: a title, a filter in the form
// "description|pattern;pattern" (more entries follow as further pairs), a
// modal ShowOpen and the file name, which is kept from one use to the next
// and is empty until a file is first accepted.
class CommonDialog
{
public:
    QString DialogTitle;
    QString Filter;
    QString FileName;

    // Shows the dialog modally, starting at FileName; returns true and sets
    // FileName when a file is accepted, false and changes nothing on cancel.
    // Alone in its own file, so that a test build can put its own answer in
    // its place at link time.
    bool ShowOpen(QWidget *parent);

    // The dialog ShowOpen would show, set up but not yet shown.
    [[nodiscard]] QFileDialog *createDialog(QWidget *parent) const;

    // The filter's entries as Qt's dialog takes them, in order: each
    // description as it stands, with patterns that match whatever the case
    // of the letters; then "All Files (*)", unless an entry lists all already.
    [[nodiscard]] static QStringList nameFilters(const QString &filter);

    // Shows the dialog modally and returns the file chosen, or no value for
    // a cancel; changes nothing.
    [[nodiscard]] std::optional<QString> askUser(QWidget *parent) const;

    // What ShowOpen does with the file chosen, or with no value for a cancel.
    bool accept(const std::optional<QString> &chosen);
};

#endif
