/*
 * Plays the user for code that opens dialogs, without showing a window. A call first appends one
 * line to shown, its parts joined by "|", so a test can compare it as plain text; choosers and
 * questions then take an answer from the front of their own queue. A test therefore has to push
 * its answers before it triggers the dialog. Progress flows the other way: show_progress hands out
 * an object that writes its values back into the ScriptedDialogs that made it.
 */
#include "support/scripted_dialogs.h"

namespace kestu::test {

namespace {
QString describe(const QList<FileFilter>& filters)
{
    QStringList parts;
    for (const FileFilter& filter : filters)
        parts << filter.name + QStringLiteral(" (") + filter.patterns + u')';
    return parts.join(QStringLiteral(";;"));
}

// Copies the front answer before popping it, since the reference dies with the element. A queue
// that has run out gives the fallback, so an unscripted chooser reads as cancelled.
template <typename T> T take(std::deque<T>& answers, T fallback)
{
    if (answers.empty())
        return fallback;
    T answer = answers.front();
    answers.pop_front();
    return answer;
}
} // namespace

QStringList ScriptedDialogs::open_files(const QString& title, const QList<FileFilter>& filters)
{
    shown << QStringLiteral("open_files|%1|%2").arg(title, describe(filters));
    return take(file_lists, QStringList());
}

QString ScriptedDialogs::open_file(const QString& title, const QList<FileFilter>& filters)
{
    shown << QStringLiteral("open_file|%1|%2").arg(title, describe(filters));
    return take(files, QString());
}

QString ScriptedDialogs::choose_folder(const QString& title)
{
    shown << QStringLiteral("choose_folder|%1").arg(title);
    return take(folders, QString());
}

void ScriptedDialogs::information(const QString& title, const QString& text)
{
    shown << QStringLiteral("information|%1|%2").arg(title, text);
}

void ScriptedDialogs::warning(const QString& title, const QString& text)
{
    shown << QStringLiteral("warning|%1|%2").arg(title, text);
}

void ScriptedDialogs::error(const QString& title, const QString& text)
{
    shown << QStringLiteral("error|%1|%2").arg(title, text);
}

bool ScriptedDialogs::ask_yes_no(const QString& title, const QString& text)
{
    shown << QStringLiteral("yes_no|%1|%2").arg(title, text);
    return take(yes_no, false);
}

std::optional<QString> ScriptedDialogs::pick_color(const QString& title, const QString& initial)
{
    shown << QStringLiteral("pick_color|%1|%2").arg(title, initial);
    // A queued nullopt is a cancel that uses up its turn: with {nullopt, "#102030"} the first call
    // returns nullopt and the second the colour.
    if (colors.empty() || !colors.front().has_value()) {
        if (!colors.empty())
            colors.pop_front();
        return std::nullopt;
    }
    const QString picked = *colors.front();
    colors.pop_front();
    return picked;
}

namespace {
class ScriptedProgress : public Progress {
public:
    explicit ScriptedProgress(ScriptedDialogs& script) : m_script(script) {}
    void set_progress(qint64 done, std::optional<qint64> total) override
    {
        m_script.progress_values.emplace_back(done, total);
    }
    bool cancelled() const override
    {
        // Counts the values of all progress windows together, since they share one list: with 3
        // this turns true once the third value is recorded, with 0 before any.
        return m_script.cancel_after_values >= 0
               && static_cast<int>(m_script.progress_values.size()) >= m_script.cancel_after_values;
    }

private:
    // The script must outlive the progress objects made from it.
    ScriptedDialogs& m_script;
};
} // namespace

std::unique_ptr<Progress> ScriptedDialogs::show_progress(const QString& title, const QString& text)
{
    progress_windows << title + u'|' + text;
    return std::make_unique<ScriptedProgress>(*this);
}

} // namespace kestu::test
