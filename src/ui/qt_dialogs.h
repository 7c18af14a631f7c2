#pragma once

#include <QWidget>

#include "base/dialogs.h"

namespace kestu::ui {

// The real choosers and message boxes, owned by the window they belong to.
class QtDialogs : public Dialogs {
public:
    explicit QtDialogs(QWidget* parent) : m_parent(parent) {}

    QStringList open_files(const QString& title, const QList<FileFilter>& filters) override;
    QString open_file(const QString& title, const QList<FileFilter>& filters) override;
    QString choose_folder(const QString& title) override;
    void information(const QString& title, const QString& text) override;
    void warning(const QString& title, const QString& text) override;
    void error(const QString& title, const QString& text) override;
    bool ask_yes_no(const QString& title, const QString& text) override;
    void details(const QString& title, const QString& text) override;
    std::optional<QString> pick_color(const QString& title, const QString& initial) override;
    std::unique_ptr<Progress> show_progress(const QString& title, const QString& text) override;

private:
    QWidget* parent_widget() const;
    QWidget* m_parent;
};

} // namespace kestu::ui
