#include "ui/qt_dialogs.h"

#include <QApplication>
#include <QColorDialog>
#include <QDialog>
#include <QFileDialog>
#include <QMessageBox>

#include <memory>

#include "ui/details_text_view.h"

namespace kestu::ui {

namespace {
QString filter_text(const QList<FileFilter>& filters)
{
    QStringList parts;
    for (const FileFilter& filter : filters)
        parts << QStringLiteral("%1 (%2)").arg(filter.name, filter.patterns);
    return parts.join(QStringLiteral(";;"));
}
} // namespace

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
