#pragma once

#include <QWidget>

#include <functional>

#include "base/dialogs.h"

namespace kestu::ui {

// The real choosers and message boxes, owned by the window they belong to.
class QtDialogs : public Dialogs {
public:
    explicit QtDialogs(QWidget* parent) : m_parent(parent) {}

    // Where choosers open: recall gives the folder last chosen with a chooser
    // of the same kind (by key), remember keeps a new choice.
    void set_folder_memory(std::function<QString(const QString& key)> recall,
                           std::function<void(const QString& key, const QString& folder)> remember)
    {
        m_recall = std::move(recall);
        m_remember = std::move(remember);
    }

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
    QString start_folder(const QString& title) const;
    void remember(const QString& title, const QString& folder);
    QWidget* m_parent;
    std::function<QString(const QString&)> m_recall;
    std::function<void(const QString&, const QString&)> m_remember;
};

// The kind of a chooser, by its title: both add commands share "add"; the
// destination chooser is "dest"; any other chooser is its own kind.
QString chooser_folder_key(const QString& title);
// The folder a chooser opens in: the remembered one while it is still a
// folder, else the user's videos folder, else the home folder.
QString chooser_start_folder(const QString& remembered, const QString& videos, const QString& home);

} // namespace kestu::ui
