#pragma once

#include <QString>

class QWidget;

namespace kestu::ui {

// A caption's text as a name: mnemonic marks, a trailing colon and line
// breaks left out ("Max retries:" gives "Max retries").
QString caption_name(const QString& caption);

// Gives every unnamed input control below root the name of the caption
// that stands before it in its layout (to its left in a row, or just above
// it in a column), and makes that caption its buddy, so that a screen
// reader says "Format, combo box, mp4" rather than "mp4", and the caption's
// mnemonic, if any, moves the focus to it.
void name_controls_for_screen_readers(QWidget* root);

// The controls that take the keyboard focus (by Tab) and have no name a
// screen reader could say, each as "class objectName"; empty when all do.
QStringList unnamed_focusable_controls(QWidget* root);

} // namespace kestu::ui
