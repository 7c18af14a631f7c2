#pragma once

#include <QString>

class QDialog;
class QPlainTextEdit;
class QWidget;

namespace kestu::ui {

// The read-only text area of an item's details: the system's fixed-width
// font, so that the "=" columns line up, and wrapping anywhere when a word
// (a long path, say) is wider than the area.
QPlainTextEdit* create_details_text_area(QWidget* parent, const QString& text);

// The details as an information box: the information icon, the text area
// above and an OK button. Modal; the caller shows it.
QDialog* create_details_box(QWidget* parent, const QString& title, const QString& text);

} // namespace kestu::ui
