#include "ui/main_window.h"

#include <QGuiApplication>
#include <QImage>
#include <QMessageBox>
#include <QPixmap>

#include "app/my_app.h"

namespace kestu::ui {

bool display_available()
{
    const QString platform = QGuiApplication::platformName();
    return platform != QLatin1String("offscreen") && platform != QLatin1String("minimal");
}

MainWindow::MainWindow(QWidget* parent)
    : QMainWindow(parent), m_qt_dialogs(this), m_dialogs(&m_qt_dialogs),
      m_updates(static_cast<WidgetUpdates&>(*this))
{
}

MainWindow::~MainWindow() = default;

void MainWindow::attach(MyApp& app)
{
    m_app = &app;
}

void MainWindow::set_window_title(const QString& title)
{
    setWindowTitle(title);
}

QString MainWindow::set_window_icon(const QString& image_path)
{
    QImage image;
    if (!image.load(image_path))
        return QStringLiteral("cannot load image %1").arg(image_path);
    const QIcon icon(QPixmap::fromImage(image));
    // The application icon is the default of every window opened later.
    QGuiApplication::setWindowIcon(icon);
    setWindowIcon(icon);
    return {};
}

void MainWindow::apply_startup_theme() {}

void MainWindow::create_widgets() {}

void MainWindow::setup_traces() {}

bool MainWindow::has_display() const
{
    return display_available();
}

void MainWindow::log(const QString&) {}
void MainWindow::log_without_scroll(const QString&) {}
void MainWindow::debug(const QString&) {}
void MainWindow::set_current_file(const QString&) {}
void MainWindow::set_file_progress(double) {}
void MainWindow::set_file_progress_text(const QString&) {}
void MainWindow::set_total_progress(int, const QString&) {}
void MainWindow::append_history(const QString&) {}
void MainWindow::set_stats_text(const QString&) {}
void MainWindow::refresh_item(const QueueItemPtr&) {}

void MainWindow::show_warning_and_wait(const QString& title, const QString& text)
{
    m_dialogs->warning(title, text);
}

} // namespace kestu::ui
