#include "ui/qt_dialogs.h"

#include <QApplication>

#include <QColorDialog>
#include <QDialog>
#include <QFileDialog>
#include <QMessageBox>
#include <QProgressDialog>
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
        m_dialog.setAutoClose(false);
        m_dialog.setAutoReset(false);
        m_dialog.setValue(0);
    }

    void set_progress(qint64 done, std::optional<qint64> total) override
    {
        if (total && *total > 0) {
            // Per mille: the bar's range is an int, archives may pass 2 GiB.
            m_dialog.setMaximum(1000);
            m_dialog.setValue(static_cast<int>(std::min<qint64>(done, *total) * 1000 / *total));
        } else {
            m_dialog.setMaximum(0);
        }
        QCoreApplication::processEvents();
    }

    bool cancelled() const override { return m_dialog.wasCanceled(); }

private:
    QProgressDialog m_dialog;
};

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

QStringList QtDialogs::open_files(const QString& title, const QList<FileFilter>& filters)
{
    return QFileDialog::getOpenFileNames(parent_widget(), title, QString(), filter_text(filters));
}

QString QtDialogs::open_file(const QString& title, const QList<FileFilter>& filters)
{
    return QFileDialog::getOpenFileName(parent_widget(), title, QString(), filter_text(filters));
}

QString QtDialogs::choose_folder(const QString& title)
{
    return QFileDialog::getExistingDirectory(parent_widget(), title);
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
    return QMessageBox::question(parent_widget(), title, text, QMessageBox::Yes | QMessageBox::No)
           == QMessageBox::Yes;
}

std::optional<QString> QtDialogs::pick_color(const QString& title, const QString& initial)
{
    const QColor color = QColorDialog::getColor(QColor(initial), parent_widget(), title);
    if (!color.isValid())
        return std::nullopt;
    return color.name(QColor::HexRgb);
}

} // namespace kestu::ui
