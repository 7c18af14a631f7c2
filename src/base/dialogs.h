#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

#include "base/constants.h"

namespace kestu {

struct FileFilter {
    QString name;     // "Video files"
    QString patterns; // "*.mp4 *.mkv"
};

// A progress window with a Cancel button, shown while the object lives. Its
// owner works on the UI thread and calls set_progress often, which also lets
// the window take the user's click.
class Progress {
public:
    virtual ~Progress() = default;
    // done bytes of total; an unknown total shows a busy bar.
    virtual void set_progress(qint64 done, std::optional<qint64> total) = 0;
    virtual bool cancelled() const = 0;
};

// Every chooser and message box of the application, so that commands can be
// driven without a person. Called on the UI thread only.
class Dialogs {
public:
    virtual ~Dialogs() = default;

    // Empty on cancel.
    virtual QStringList open_files(const QString& title, const QList<FileFilter>& filters) = 0;
    virtual QString open_file(const QString& title, const QList<FileFilter>& filters) = 0;
    virtual QString choose_folder(const QString& title) = 0;

    virtual void information(const QString& title, const QString& text) = 0;
    virtual void warning(const QString& title, const QString& text) = 0;
    virtual void error(const QString& title, const QString& text) = 0;
    virtual bool ask_yes_no(const QString& title, const QString& text) = 0;
    // An information box for a queue item's details; the real one uses a
    // fixed-width font and wraps long paths. Anything that can show an
    // information box can show this.
    virtual void details(const QString& title, const QString& text) { information(title, text); }

    // "#rrggbb", or nothing when the user cancels.
    virtual std::optional<QString> pick_color(const QString& title, const QString& initial) = 0;

    // Shown at once; closed when the returned object goes. By default a
    // progress nobody sees and nobody cancels.
    virtual std::unique_ptr<Progress> show_progress(const QString& title, const QString& text);
};

class SilentProgress : public Progress {
public:
    void set_progress(qint64, std::optional<qint64>) override {}
    bool cancelled() const override { return false; }
};

inline std::unique_ptr<Progress> Dialogs::show_progress(const QString&, const QString&)
{
    return std::make_unique<SilentProgress>();
}

// Dialogs for a program that runs with nobody at the screen: every chooser
// is cancelled, every message goes unseen, and a question gets the answer
// given at construction.
class UnattendedDialogs : public Dialogs {
public:
    explicit UnattendedDialogs(bool answer) : m_answer(answer) {}
    QStringList open_files(const QString&, const QList<FileFilter>&) override { return {}; }
    QString open_file(const QString&, const QList<FileFilter>&) override { return {}; }
    QString choose_folder(const QString&) override { return {}; }
    void information(const QString&, const QString&) override {}
    void warning(const QString&, const QString&) override {}
    void error(const QString&, const QString&) override {}
    bool ask_yes_no(const QString&, const QString&) override { return m_answer; }
    std::optional<QString> pick_color(const QString&, const QString&) override { return {}; }

private:
    bool m_answer;
};

// The filters of both video choosers.
inline QList<FileFilter> video_file_filters()
{
    QStringList patterns;
    for (const QString& ext : VIDEO_EXTS)
        patterns << u'*' + ext;
    return {{QStringLiteral("Video files"), patterns.join(u' ')},
            {QStringLiteral("All files"), QStringLiteral("*.*")}};
}

} // namespace kestu
