#pragma once

#include <QString>
#include <QStringList>

#include <deque>
#include <optional>
#include <vector>

#include "base/dialogs.h"

namespace kestu::test {

// Answers choosers and questions from scripted answers and records every
// dialog shown as "kind|title|text" (choosers: "kind|title|filters").
class ScriptedDialogs : public Dialogs {
public:
    // Answers, taken in order; an empty queue answers "cancel" / "no".
    std::deque<QStringList> file_lists;
    std::deque<QString> files;
    std::deque<QString> folders;
    std::deque<bool> yes_no;
    std::deque<std::optional<QString>> colors;

    QStringList shown;

    // Progress windows: "title|text" of each one opened, every value shown,
    // and the value count after which the user presses Cancel (never: -1).
    QStringList progress_windows;
    std::vector<std::pair<qint64, std::optional<qint64>>> progress_values;
    int cancel_after_values = -1;

    QStringList open_files(const QString& title, const QList<FileFilter>& filters) override;
    QString open_file(const QString& title, const QList<FileFilter>& filters) override;
    QString choose_folder(const QString& title) override;
    void information(const QString& title, const QString& text) override;
    void warning(const QString& title, const QString& text) override;
    void error(const QString& title, const QString& text) override;
    bool ask_yes_no(const QString& title, const QString& text) override;
    std::optional<QString> pick_color(const QString& title, const QString& initial) override;
    std::unique_ptr<Progress> show_progress(const QString& title, const QString& text) override;
};

} // namespace kestu::test
