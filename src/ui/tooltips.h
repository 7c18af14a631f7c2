#pragma once

#include <QString>
#include <QStringList>

class QWidget;

namespace kestu::ui {

// What an option control does, in one sentence, by the control's object name
// (the name of its setting, "<setting>_<value>" for a radio button); "" for a
// name without one.
QString option_tooltip(const QString& control_name);
// Every control name that has a tooltip.
QStringList option_tooltip_names();
// Gives every control below root whose name has a tooltip that tooltip.
void apply_option_tooltips(QWidget* root);

} // namespace kestu::ui
