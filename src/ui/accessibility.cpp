#include "ui/accessibility.h"

#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QAccessible>
#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QLayout>
#include <QStringList>
#include <QWidget>

namespace kestu::ui {

namespace {
bool is_input(const QWidget* widget)
{
    // Buttons and check boxes carry their own text.
    return widget && widget->focusPolicy() != Qt::NoFocus
           && !qobject_cast<const QAbstractButton*>(widget) && !qobject_cast<const QLabel*>(widget);
}

// The widget an item stands for: itself, or the first widget of a layout.
QWidget* first_widget(QLayoutItem* item)
{
    if (!item)
        return nullptr;
    if (QWidget* widget = item->widget())
        return widget;
    if (QLayout* layout = item->layout()) {
        for (int i = 0; i < layout->count(); ++i) {
            if (QWidget* widget = first_widget(layout->itemAt(i)))
                return widget;
        }
    }
    return nullptr;
}

void pair(QLabel* caption, QWidget* control)
{
    if (!caption || !is_input(control) || caption->text().isEmpty())
        return;
    if (!caption->buddy())
        caption->setBuddy(control);
    if (control->accessibleName().isEmpty())
        control->setAccessibleName(caption_name(caption->text()));
}

void name_in_layout(QLayout* layout)
{
    if (!layout)
        return;
    if (auto* grid = qobject_cast<QGridLayout*>(layout)) {
        for (int i = 0; i < grid->count(); ++i) {
            int row = 0, column = 0, rows = 0, columns = 0;
            grid->getItemPosition(i, &row, &column, &rows, &columns);
            auto* caption = qobject_cast<QLabel*>(grid->itemAt(i)->widget());
            if (!caption)
                continue;
            // Beside it in the row, else the control filling the row below.
            QWidget* control = first_widget(grid->itemAtPosition(row, column + columns));
            if (!is_input(control))
                control = first_widget(grid->itemAtPosition(row + rows, column));
            pair(caption, control);
        }
    } else {
        for (int i = 0; i + 1 < layout->count(); ++i) {
            auto* caption = qobject_cast<QLabel*>(layout->itemAt(i)->widget());
            if (caption)
                pair(caption, first_widget(layout->itemAt(i + 1)));
        }
    }
    for (int i = 0; i < layout->count(); ++i)
        name_in_layout(layout->itemAt(i)->layout());
}
} // namespace

QString caption_name(const QString& caption)
{
    QString name = caption;
    name.replace(QStringLiteral("&&"), QStringLiteral("\x01")).remove(u'&');
    name.replace(u'\x01', u'&').replace(u'\n', u' ');
    name = name.trimmed();
    if (name.endsWith(u':'))
        name.chop(1);
    return name.trimmed();
}

void name_controls_for_screen_readers(QWidget* root)
{
    if (!root)
        return;
    name_in_layout(root->layout());
    for (QWidget* widget : root->findChildren<QWidget*>())
        name_in_layout(widget->layout());
}

QStringList unnamed_focusable_controls(QWidget* root)
{
    QStringList unnamed;
    for (QWidget* widget : root->findChildren<QWidget*>()) {
        if (!(widget->focusPolicy() & Qt::TabFocus) || !widget->isEnabled())
            continue;
        // Popups (a combo box's list) are windows of their own; the focus
        // of a tab panel goes to its tab bar.
        if (widget->window() != root->window() || widget->focusProxy())
            continue;
        // A combo box's or spin box's text field is part of the box.
        if (auto* parent = widget->parentWidget();
            parent && (qobject_cast<QComboBox*>(parent) || qobject_cast<QAbstractSpinBox*>(parent)))
            continue;
        if (!caption_name(widget->accessibleName()).isEmpty())
            continue;
        QAccessibleInterface* face = QAccessible::queryAccessibleInterface(widget);
        QString name = face ? face->text(QAccessible::Name) : QString();
        // A combo box named by its value says nothing of what it sets.
        if (auto* box = qobject_cast<QComboBox*>(widget); box && name == box->currentText())
            name.clear();
        // A caption that labels it (its buddy) names it for screen readers.
        if (name.isEmpty() && face) {
            for (const auto& [label, relation] : face->relations(QAccessible::Label)) {
                if (label && !caption_name(label->text(QAccessible::Name)).isEmpty())
                    name = label->text(QAccessible::Name);
            }
        }
        if (caption_name(name).isEmpty())
            unnamed << QStringLiteral("%1 %2").arg(
                QString::fromLatin1(widget->metaObject()->className()), widget->objectName());
    }
    return unnamed;
}

} // namespace kestu::ui
