#pragma once

#include <QObject>
#include <QString>

#include <functional>

class QAction;
class QMenu;
class QPoint;
class QUrl;
class QWidget;

namespace kestu {
class QueueManager;
}

namespace kestu::ui {

class QueueView;

// Keyboard shortcuts and the rows' context menu of the queue view. The
// row commands (details, remove, move) answer only while the list has the
// focus, so that Delete or Enter in a text field never touches the queue;
// adding, starting and pausing answer anywhere in the window.
class QueueActions : public QObject {
public:
    // `window` receives the window-wide shortcuts; `toggle_pause` and
    // `start` are what the Pause and Start Queue buttons do; `log` writes the
    // Status Log.
    QueueActions(QueueView& view, QueueManager& queue, QWidget* window,
                 std::function<void()> toggle_pause, std::function<void()> start,
                 std::function<void(const QString&)> log);

    QAction* show_details() const { return m_show_details; }
    QAction* remove() const { return m_remove; }
    QAction* move_up() const { return m_move_up; }
    QAction* move_down() const { return m_move_down; }
    QAction* retry() const { return m_retry; }
    QAction* open_source_folder() const { return m_open_source; }
    QAction* open_output_folder() const { return m_open_output; }
    QAction* add_files() const { return m_add_files; }
    QAction* pause_resume() const { return m_pause; }
    QAction* start() const { return m_start; }

    // The context menu for the current selection, its entries enabled as
    // they apply. The caller owns it.
    QMenu* context_menu();

    // Opens a folder in the file manager; tests record the address instead.
    void set_folder_opener(std::function<void(const QUrl&)> opener)
    {
        m_open_folder = std::move(opener);
    }

    // Retry on the selected rows: their failed items become pending again.
    void retry_selected();
    void open_selected_source_folder();
    void open_selected_output_folder();

private:
    void on_context_menu(const QPoint& pos);
    void update_enabled();
    // The first selected item's source path and output path ("" for none).
    std::pair<QString, QString> first_selected_paths() const;

    QueueView& m_view;
    QueueManager& m_queue;
    std::function<void(const QString&)> m_log;
    std::function<void(const QUrl&)> m_open_folder;
    QAction* m_show_details;
    QAction* m_remove;
    QAction* m_move_up;
    QAction* m_move_down;
    QAction* m_retry;
    QAction* m_open_source;
    QAction* m_open_output;
    QAction* m_add_files;
    QAction* m_add_folder;
    QAction* m_start;
    QAction* m_pause;
};

// "Adds … (Ctrl+O)": a tooltip that names the shortcut as this platform writes it.
QString tooltip_with_shortcut(const QString& sentence, const QAction* action);

} // namespace kestu::ui
