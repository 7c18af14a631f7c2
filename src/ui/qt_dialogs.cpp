/*
 * Puts the program's choosers, questions, notices and progress display on screen with Qt's
 * ready-made dialogs. Each box asks for its parent at the moment it opens, so it belongs to
 * whatever window is in front then. A chooser turns its title into a key, looks up the folder kept
 * under that key to open in, and stores the folder of a new choice under the same key. The boxes
 * block their caller until they are closed, while the progress display returns at once and is
 * driven by the caller.
 */
#include "ui/qt_dialogs.h"

#include <QApplication>

#include <QColorDialog>
#include <QDialog>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QProgressDialog>
#include <QRegularExpression>
#include <QStandardPaths>
#include <algorithm>

#include <memory>

#include "ui/details_text_view.h"

namespace kestu::ui {

namespace {
class DialogProgress : public Progress {
public:
    DialogProgress(QWidget* parent, const QString& title, const QString& text)
        : m_dialog(text, QStringLiteral("Cancel"), 0, 0, parent)
    {
        m_dialog.setWindowTitle(title);
        m_dialog.setWindowModality(Qt::WindowModal);
        m_dialog.setMinimumDuration(0);
        // Reaching the maximum would otherwise reset and hide the dialog; it has to stay until the
        // owner destroys this object.
        m_dialog.setAutoClose(false);
        m_dialog.setAutoReset(false);
        m_dialog.setValue(0);
    }

    void set_progress(qint64 done, std::optional<qint64> total) override
    {
        if (total && *total > 0) {
            // Per mille: the bar's range is an int, archives may pass 2 GiB.
            m_dialog.setMaximum(1000);
            // The product is formed in 64 bits before dividing: 3,000,000,000 of 4,000,000,000
            // bytes gives 750. A count beyond the total is held at 1000.
            m_dialog.setValue(static_cast<int>(std::min<qint64>(done, *total) * 1000 / *total));
        } else {
            // With minimum and maximum both 0 the bar shows plain activity. This branch also keeps
            // a total of 0 out of the division.
            m_dialog.setMaximum(0);
        }
        // The caller's work keeps the event loop from running, so repainting and the Cancel click
        // are handled here. Other handlers may therefore run before this returns.
        QCoreApplication::processEvents();
    }

    bool cancelled() const override { return m_dialog.wasCanceled(); }

private:
    QProgressDialog m_dialog;
};

// Builds Qt's filter syntax: "Videos" with "*.mp4 *.mkv" becomes "Videos (*.mp4 *.mkv)", and
// entries are joined by ";;".
QString filter_text(const QList<FileFilter>& filters)
{
    QStringList parts;
    for (const FileFilter& filter : filters)
        parts << QStringLiteral("%1 (%2)").arg(filter.name, filter.patterns);
    return parts.join(QStringLiteral(";;"));
}
} // namespace

std::unique_ptr<Progress> QtDialogs::show_progress(const QString& title, const QString& text)
{
    return std::make_unique<DialogProgress>(parent_widget(), title, text);
}

QWidget* QtDialogs::parent_widget() const
{
    // A modal window in front (the theme editor, say) owns the box it opens.
    if (QWidget* modal = QApplication::activeModalWidget())
        return modal;
    return m_parent;
}

QString chooser_folder_key(const QString& title)
{
    if (title == QLatin1String("Select videos")
        || title == QLatin1String("Select folder containing videos"))
        return QStringLiteral("add");
    if (title == QLatin1String("Choose destination folder for selected"))
        return QStringLiteral("dest");
    // "Select Logo-File" becomes "selectlogofile". Rewording a title therefore starts a new memory
    // for that chooser.
    return QString(title).remove(QRegularExpression(QStringLiteral("[^A-Za-z0-9]"))).toLower();
}

QString chooser_start_folder(const QString& remembered, const QString& videos, const QString& home)
{
    // A remembered folder that was deleted or unmounted fails isDir and is passed over.
    for (const QString& folder : {remembered, videos}) {
        if (!folder.isEmpty() && QFileInfo(folder).isDir())
            return folder;
    }
    return home;
}

QString QtDialogs::start_folder(const QString& title) const
{
    const QString remembered = m_recall ? m_recall(chooser_folder_key(title)) : QString();
    return chooser_start_folder(remembered,
                                QStandardPaths::writableLocation(QStandardPaths::MoviesLocation),
                                QDir::homePath());
}

void QtDialogs::remember(const QString& title, const QString& folder)
{
    // A cancelled folder chooser arrives here with an empty path; the earlier memory is kept.
    if (m_remember && !folder.isEmpty())
        m_remember(chooser_folder_key(title), folder);
}

QStringList QtDialogs::open_files(const QString& title, const QList<FileFilter>& filters)
{
    const QStringList files = QFileDialog::getOpenFileNames(
        parent_widget(), title, start_folder(title), filter_text(filters));
    // All the chosen files come from one folder, so the first stands for them.
    if (!files.isEmpty())
        remember(title, QFileInfo(files.first()).absolutePath());
    return files;
}

QString QtDialogs::open_file(const QString& title, const QList<FileFilter>& filters)
{
    const QString file = QFileDialog::getOpenFileName(parent_widget(), title, start_folder(title),
                                                      filter_text(filters));
    if (!file.isEmpty())
        remember(title, QFileInfo(file).absolutePath());
    return file;
}

QString QtDialogs::choose_folder(const QString& title)
{
    const QString folder =
        QFileDialog::getExistingDirectory(parent_widget(), title, start_folder(title));
    remember(title, folder);
    return folder;
}

void QtDialogs::information(const QString& title, const QString& text)
{
    QMessageBox::information(parent_widget(), title, text);
}

void QtDialogs::details(const QString& title, const QString& text)
{
    std::unique_ptr<QDialog> box(create_details_box(parent_widget(), title, text));
    box->exec();
}

void QtDialogs::warning(const QString& title, const QString& text)
{
    QMessageBox::warning(parent_widget(), title, text);
}

void QtDialogs::error(const QString& title, const QString& text)
{
    QMessageBox::critical(parent_widget(), title, text);
}

bool QtDialogs::ask_yes_no(const QString& title, const QString& text)
{
    // Every question here stops or throws away something: Enter means No.
    return QMessageBox::question(parent_widget(), title, text, QMessageBox::Yes | QMessageBox::No,
                                 QMessageBox::No)
           == QMessageBox::Yes;
}

std::optional<QString> QtDialogs::pick_color(const QString& title, const QString& initial)
{
    const QColor color = QColorDialog::getColor(QColor(initial), parent_widget(), title);
    if (!color.isValid())
        return std::nullopt;
    // The result is "#rrggbb" without alpha: 255, 128, 0 gives "#ff8000".
    return color.name(QColor::HexRgb);
}

} // namespace kestu::ui
