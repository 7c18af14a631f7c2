#pragma once

#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QWidget>

#include "ui/bindings.h"

namespace kestu::test {

// What a user's pick in a combo box's list does: the entry becomes current
// and the box reports the pick. An entry is found by the text it shows or,
// in a box that names its values (the Encoder box), by its value.
inline void user_picks(QComboBox* box, const QString& text)
{
    int index = box->findText(text);
    if (auto* values = dynamic_cast<ui::ValueComboBox*>(box); values && index < 0)
        index = values->index_of(text);
    box->setCurrentIndex(index);
    emit box->activated(index);
    emit box->textActivated(text);
}

// Sends the key presses of a text to a widget, as typing does.
inline void type_text(QWidget* widget, const QString& text)
{
    for (const QChar ch : text) {
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(ch));
        QApplication::sendEvent(widget, &press);
        QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(ch));
        QApplication::sendEvent(widget, &release);
    }
}

inline void press_key(QWidget* widget, int key)
{
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(widget, &press);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
    QApplication::sendEvent(widget, &release);
}

} // namespace kestu::test
