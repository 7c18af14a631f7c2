#pragma once

#include <QDialog>
#include <QMap>
#include <QString>

#include <functional>

#include "ui/theme.h"

class QGridLayout;
class QHBoxLayout;
class QLabel;
class QPushButton;
class QWidget;

namespace kestu {
class Dialogs;
}

namespace kestu::ui {

// The custom theme editor: one row per colour role with a swatch and a
// "Choose" button, and "Apply Theme". Works on the "Custom Theme" entry itself.
class ThemeEditor : public QDialog {
public:
    // current: the record of the theme in force, for roles the entry lacks.
    // on_apply runs after the entry is written and saved, before the editor closes.
    ThemeEditor(ThemeStore& store, const Theme& current, const ThemeColors& colors,
                Dialogs& dialogs, std::function<void()> on_apply, QWidget* parent);

    // The row's colour as it stands in the editor.
    QString value(const QString& role) const { return m_values.value(role); }
    QLabel* swatch(const QString& role) const { return m_swatches.value(role); }
    QPushButton* choose_button(const QString& role) const { return m_buttons.value(role); }
    // The sample of the window in the editor's colours, redrawn on every pick.
    QWidget* preview() const { return m_preview; }
    // The preview's queue rows: plain, odd and retry.
    QLabel* preview_row(int kind) const { return m_preview_rows[kind]; }

    void choose(const QString& role);
    void apply_theme();
    // Every row back to the built-in custom colours; nothing is saved.
    void reset_colours();
    // "⚠️ Hard to read…" naming each pair below 4.5:1; hidden when none is.
    QLabel* contrast_warning() const { return m_contrast_warning; }

private:
    void show_colour(const QString& role);
    // The role's caption, swatch and "Choose" button on one row.
    void add_role_row(QGridLayout* grid, int row, const QString& role, const ThemeColors& colors);
    // "Apply Theme", "Reset" and "Cancel".
    QHBoxLayout* build_buttons();
    QWidget* build_preview();
    void update_preview();
    void update_warning();
    Theme edited() const;

    ThemeStore& m_store;
    Dialogs& m_dialogs;
    std::function<void()> m_on_apply;
    QMap<QString, QString> m_values;
    QMap<QString, QLabel*> m_swatches;
    QMap<QString, QPushButton*> m_buttons;
    QWidget* m_preview = nullptr;
    QLabel* m_preview_rows[3] = {};
    QLabel* m_contrast_warning = nullptr;
};

} // namespace kestu::ui
