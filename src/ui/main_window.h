#pragma once

#include <QMainWindow>

#include <memory>

#include "app/app_shell.h"
#include "app/ui_thread_updates.h"
#include "app/widget_updates.h"
#include "ui/qt_dialogs.h"

namespace kestu::ui {

// The one main window. It applies widget updates on the UI thread (as the
// target of UiThreadUpdates) and carries out the window-side start-up steps.
class MainWindow : public QMainWindow, public AppShell, private WidgetUpdates {
public:
    explicit MainWindow(QWidget* parent = nullptr);
    ~MainWindow() override;

    // AppShell
    void attach(MyApp& app) override;
    void set_window_title(const QString& title) override;
    QString set_window_icon(const QString& image_path) override;
    void apply_startup_theme() override;
    void create_widgets() override;
    void setup_traces() override;
    bool has_display() const override;
    WidgetUpdates& updates() override { return m_updates; }
    Dialogs& dialogs() override { return *m_dialogs; }

    // Tests answer choosers and boxes themselves.
    void set_dialogs(Dialogs* dialogs) { m_dialogs = dialogs; }

private:
    // WidgetUpdates, applied directly on the UI thread.
    void log(const QString& message) override;
    void log_without_scroll(const QString& message) override;
    void debug(const QString& message) override;
    void set_current_file(const QString& text) override;
    void set_file_progress(double percent) override;
    void set_file_progress_text(const QString& text) override;
    void set_total_progress(int percent, const QString& text) override;
    void append_history(const QString& text) override;
    void set_stats_text(const QString& text) override;
    void refresh_item(const QueueItemPtr& item) override;
    void show_warning_and_wait(const QString& title, const QString& text) override;

    MyApp* m_app = nullptr;
    QtDialogs m_qt_dialogs;
    Dialogs* m_dialogs;
    UiThreadUpdates m_updates;
};

// True when a person can see windows (not the offscreen or minimal platform).
bool display_available();

} // namespace kestu::ui
