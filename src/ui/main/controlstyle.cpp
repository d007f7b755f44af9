#include "ui/main/controlstyle.h"

#include <QApplication>
#include <QFontInfo>
#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionButton>

#include <algorithm>

namespace controlstyle {

namespace {

// The window's default font: the desktop's face at 8.25 points.
QFont windowFont()
{
    QFont font = QApplication::font();
    font.setPointSizeF(8.25);
    return font;
}

// A single-choice list keeps exactly one item chosen: every click and key
// that reaches an item chooses it, and nothing (Ctrl+click, Ctrl+Space, a
// click below the items) takes the choice away.
class ChoiceList : public QListWidget
{
public:
    using QListWidget::QListWidget;

protected:
    QItemSelectionModel::SelectionFlags selectionCommand(const QModelIndex &index, const QEvent *) const override
    {
        if (!index.isValid())
            return QItemSelectionModel::NoUpdate;
        return QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows;
    }
};

// Whether the control shows its whole text in its place, as its style
// lays it out: every item of a list, the caption of a label, a button or a
// frame.
bool textFits(const QWidget *control)
{
    const QStyle *style = control->style();
    if (const auto *list = qobject_cast<const QListWidget *>(control)) {
        const int frame = list->frameWidth();
        int room = list->width() - 2 * frame;
        const int rows = list->count() * std::max(1, list->sizeHintForRow(0));
        if (rows > list->height() - 2 * frame)
            room -= style->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, list);
        return list->sizeHintForColumn(0) <= room;
    }
    if (const auto *label = qobject_cast<const QLabel *>(control))
        return label->fontMetrics().horizontalAdvance(label->text()) <= label->contentsRect().width();
    if (const auto *button = qobject_cast<const QPushButton *>(control)) {
        QStyleOptionButton option;
        option.initFrom(button);
        option.text = button->text();
        const QSize text(button->fontMetrics().horizontalAdvance(button->text()), button->fontMetrics().height());
        return style->sizeFromContents(QStyle::CT_PushButton, &option, text, button).width() <= button->width();
    }
    if (const auto *box = qobject_cast<const QGroupBox *>(control))
        return box->minimumSizeHint().width() <= box->width();
    return true;
}

} // namespace

QFont boldFont()
{
    QFont font = windowFont();
    font.setBold(true);
    return font;
}

QFont regularFont()
{
    QFont font = windowFont();
    font.setBold(false);
    return font;
}

void useMenuBarColour(QWidget *widget, QPalette::ColorRole role)
{
    QPalette palette = widget->palette();
    palette.setColor(role, QApplication::palette().color(QPalette::Window));
    widget->setPalette(palette);
    widget->setAutoFillBackground(true);
}

QListWidget *choiceList(QWidget *parent, const QList<QPair<QString, int>> &items)
{
    auto *list = new ChoiceList(parent);
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    for (const auto &[text, data] : items) {
        auto *item = new QListWidgetItem(text, list);
        item->setData(Qt::UserRole, data);
    }
    list->setFont(boldFont());
    useMenuBarColour(list, QPalette::Base);
    return list;
}

QListWidget *optionList(QWidget *parent)
{
    auto *list = new QListWidget(parent);
    auto *item = new QListWidgetItem(QStringLiteral("Inverted"), list);
    item->setData(Qt::UserRole, 0);
    item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
    item->setCheckState(Qt::Unchecked);
    list->setFont(regularFont());
    return list;
}

// Faces tried for the window's texts at 8.25 pt, in this order: Liberation
// Sans has the widths of the desktop's usual sans, close to the designed
// face's; its narrow cut and DejaVu's condensed one take less room. Where
// none lets every text fit, the desktop's face at the largest size that does.
QFont fittingFont(const QList<QWidget *> &controls, bool bold)
{
    const auto fitsAll = [&](const QFont &font) {
        for (QWidget *control : controls)
            control->setFont(font);
        return std::all_of(controls.cbegin(), controls.cend(), textFits);
    };
    for (const char *face : { "Liberation Sans", "Liberation Sans Narrow", "DejaVu Sans Condensed" }) {
        QFont font(QString::fromLatin1(face));
        font.setPointSizeF(8.25);
        font.setBold(bold);
        // Not installed: Qt would stand another face in.
        if (QFontInfo(font).family() == QLatin1String(face) && fitsAll(font))
            return font;
    }
    QFont font = windowFont();
    font.setBold(bold);
    for (qreal size = 8.25; size > 5.0; size -= 0.25) {
        font.setPointSizeF(size);
        if (fitsAll(font))
            return font;
    }
    fitsAll(font);
    return font;
}

} // namespace controlstyle
