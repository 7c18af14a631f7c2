/*
 * Places items in wrapped lines and reports a height that belongs to the width last given. arrange
 * does the placement sums both for measuring and for applying; setGeometry applies them and
 * remembers width and height, and the size hints answer from that memory. When the height changes,
 * a queued invalidate makes the enclosing layouts ask again.
 */
#include "ui/flow_layout.h"

#include <QMetaObject>

#include <algorithm>

namespace kestu::ui {

FlowLayout::FlowLayout(QWidget* parent, int spacing) : QLayout(parent), m_gap(spacing)
{
    setContentsMargins(0, 0, 0, 0);
}

FlowLayout::~FlowLayout()
{
    // The layout owns its items, though not the widgets in them. takeAt returns null once the list
    // is empty, which ends the loop.
    while (QLayoutItem* item = takeAt(0))
        delete item;
}

void FlowLayout::addItem(QLayoutItem* item)
{
    m_items.append(item);
}

QLayoutItem* FlowLayout::takeAt(int index)
{
    if (index < 0 || index >= m_items.size())
        return nullptr;
    return m_items.takeAt(index);
}

int FlowLayout::height_at(int width) const
{
    return arrange(QRect(0, 0, width, 0), false);
}

int FlowLayout::current_height() const
{
    // Negative until the first setGeometry; until then the tallest visible item stands for a
    // single line.
    if (m_height >= 0)
        return m_height;
    int height = 0;
    for (const QLayoutItem* item : m_items) {
        if (!item->isEmpty())
            height = std::max(height, item->sizeHint().height());
    }
    const QMargins margins = contentsMargins();
    return height + margins.top() + margins.bottom();
}

QSize FlowLayout::minimumSize() const
{
    QSize size;
    for (const QLayoutItem* item : m_items) {
        if (!item->isEmpty())
            size = size.expandedTo(item->minimumSize());
    }
    const QMargins margins = contentsMargins();
    return {size.width() + margins.left() + margins.right(), current_height()};
}

QSize FlowLayout::sizeHint() const
{
    // Natural: everything on one line.
    int width = 0;
    int shown = 0;
    for (const QLayoutItem* item : m_items) {
        if (item->isEmpty())
            continue;
        // A gap comes before each shown item but the first: widths 50, 60 and 70 with a gap of 6
        // give 192.
        width += item->sizeHint().width() + (shown++ > 0 ? m_gap : 0);
    }
    if (m_last_at_right && shown > 1)
        width += 4 * m_gap;
    const QMargins margins = contentsMargins();
    return {width + margins.left() + margins.right(), current_height()};
}

void FlowLayout::setGeometry(const QRect& rect)
{
    QLayout::setGeometry(rect);
    const int height = arrange(rect, true);
    // Stopping when nothing changed keeps the posted invalidate from causing layout passes without
    // end.
    if (rect.width() == m_width && height == m_height)
        return;
    const bool lines_changed = height != m_height;
    m_width = rect.width();
    m_height = height;
    // More or fewer lines: the layouts around ask for the new height. Posted,
    // as a layout may not be invalidated while it sets geometries.
    if (lines_changed)
        QMetaObject::invokeMethod(
            this, [this] { invalidate(); }, Qt::QueuedConnection);
}

void FlowLayout::invalidate()
{
    // Items changed: the height is measured again at the known width.
    if (m_width >= 0)
        m_height = height_at(m_width);
    QLayout::invalidate();
}

int FlowLayout::arrange(const QRect& rect, bool apply) const
{
    const QRect area = rect.marginsRemoved(contentsMargins());
    int x = area.x();
    int y = area.y();
    int line_height = 0;
    QList<QLayoutItem*> visible;
    for (QLayoutItem* item : m_items) {
        if (!item->isEmpty())
            visible << item;
    }
    for (qsizetype i = 0; i < visible.size(); ++i) {
        QLayoutItem* item = visible[i];
        const QSize hint = item->sizeHint();
        // QRect's right() is the last pixel inside, hence the + 1. The first item of a line is not
        // wrapped, even when too wide. In a width of 200, three items of 80 with gap 6 start at 0
        // and 86; the third would end at 252 and wraps.
        if (x > area.x() && x + hint.width() > area.right() + 1) {
            x = area.x();
            y += line_height + m_gap;
            line_height = 0;
        }
        int left = x;
        // The last item apart, at the line's right end.
        if (m_last_at_right && i == visible.size() - 1 && i > 0)
            left = std::max(x, area.right() + 1 - hint.width());
        if (apply)
            item->setGeometry(QRect(QPoint(left, y), hint));
        x = left + hint.width() + m_gap;
        line_height = std::max(line_height, hint.height());
    }
    // y already includes the top margin, so only the bottom one is added.
    return y + line_height - rect.y() + contentsMargins().bottom();
}

} // namespace kestu::ui
