#pragma once

#include <QLayout>
#include <QList>

namespace kestu::ui {

// Lays its items out left to right and starts a new line where the next
// one no longer fits, so that a row of buttons needs only the width of its
// widest button. The last item can stand at the right end of its line, apart
// from the others.
//
// It reports no height-for-width: Qt would then take every enclosing
// layout's natural height as its least one, and a window lower than natural
// would scroll or refuse to shrink. Instead its height is that of the lines
// at the width it was last given, and it asks to be laid out again when that
// number of lines changes.
class FlowLayout : public QLayout {
public:
    explicit FlowLayout(QWidget* parent = nullptr, int spacing = 6);
    ~FlowLayout() override;

    // The last item goes to the right end of its line when there is room.
    void set_last_at_right(bool right) { m_last_at_right = right; }

    void addItem(QLayoutItem* item) override;
    int count() const override { return static_cast<int>(m_items.size()); }
    QLayoutItem* itemAt(int index) const override { return m_items.value(index); }
    QLayoutItem* takeAt(int index) override;
    Qt::Orientations expandingDirections() const override { return {}; }
    QSize minimumSize() const override;
    QSize sizeHint() const override;
    void setGeometry(const QRect& rect) override;
    void invalidate() override;

    // Height of the lines at a width.
    int height_at(int width) const;

private:
    // Places the items in the rectangle (only measures when apply is
    // false); returns the height used.
    int arrange(const QRect& rect, bool apply) const;
    // Height at the width last given, or of one line before any.
    int current_height() const;

    QList<QLayoutItem*> m_items;
    int m_gap;
    bool m_last_at_right = false;
    int m_width = -1;
    int m_height = -1;
};

} // namespace kestu::ui
