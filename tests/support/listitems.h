#ifndef VELMORA_TESTS_SUPPORT_LISTITEMS_H
#define VELMORA_TESTS_SUPPORT_LISTITEMS_H

// A list item drawn as its list draws it, by the list's own delegate, so
// that a test can tell an item drawn whole from one cut short.

#include <QImage>
#include <QListWidget>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionViewItem>

namespace support {

// Item `row` of `list`, unselected and unfocused, over the list's
// background, laid out in `width` pixels and cut back to its first `shown`.
inline QImage drawnListItem(QListWidget *list, int row, int width, int shown)
{
    // The view's own option for its items is protected.
    struct View : QListWidget
    {
        using QListWidget::initViewItemOption;
    };
    const QModelIndex index = list->model()->index(row, 0);
    QStyleOptionViewItem option;
    (list->*(&View::initViewItemOption))(&option);
    option.state &= ~(QStyle::State_Selected | QStyle::State_HasFocus | QStyle::State_MouseOver);
    QImage image(QSize(width, list->visualRect(index).height()), QImage::Format_RGB32);
    image.fill(list->viewport()->palette().color(list->viewport()->backgroundRole()));
    QPainter painter(&image);
    option.rect = image.rect();
    list->itemDelegate()->paint(&painter, option, index);
    painter.end();
    return image.copy(0, 0, shown, image.height());
}

} // namespace support

#endif
