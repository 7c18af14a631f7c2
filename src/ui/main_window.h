#pragma once

#include <QHash>
#include <QMainWindow>
#include <QProgressBar>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

#include "app/app_shell.h"
#include "base/presets.h"
#include "base/ui_thread_updates.h"
#include "base/widget_updates.h"
#include "ui/bindings.h"
#include "ui/desktop_notification.h"
#include "ui/qt_dialogs.h"
#include "ui/theme.h"

class QAction;
class QActionGroup;
class QHBoxLayout;
class QLabel;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QSlider;
class QTabWidget;
class QTreeWidget;
class QVBoxLayout;

namespace kestu::ui {

class ClipTab;
class QueueActions;
class QueueView;
class ThemeEditor;

// A progress bar of natural length 300 that may shrink to 120 in a
// narrow window.
class ProgressBar : public QProgressBar {
public:
    explicit ProgressBar(QWidget* parent = nullptr);
    QSize sizeHint() const override;
};

// Widgets other parts of the program write to or react to.
struct WindowHandles {
    QLabel* current_file_label = nullptr;
    QProgressBar* progress = nullptr;
    QLabel* progress_percent_label = nullptr;
    QProgressBar* total_progress = nullptr;
    QLabel* total_progress_percent_label = nullptr;
    // The run at a glance: pace of the current file, time left of the file
    // and of the queue, and "Paused" while the run is held.
    QLabel* run_speed_label = nullptr;
    QLabel* file_eta_label = nullptr;
    QLabel* queue_eta_label = nullptr;
    // The three run buttons: enabled only while a run goes on; the first
    // one says what it will do ("Pause" or "Resume").
    QPushButton* pause_button = nullptr;
    QPushButton* soft_stop_button = nullptr;
    QPushButton* force_stop_button = nullptr;
    QPlainTextEdit* status_tab = nullptr;
    QPlainTextEdit* debug_tab = nullptr;
    QPlainTextEdit* history_tab = nullptr;
    QPlainTextEdit* stats_tab = nullptr;
    QTreeWidget* queue_list = nullptr;
    ValueComboBox* encoder_cb = nullptr;
    ValueComboBox* preset_cb = nullptr;
    QSlider* quality_slider = nullptr;
    QLabel* quality_label = nullptr;
    QLabel* warning_label_preset = nullptr;
    QLabel* warning_label_append = nullptr;
    QLabel* warning_label_cleanup = nullptr;
    QTabWidget* codec_tabs = nullptr;
    QTabWidget* options_tabs = nullptr;
    QTabWidget* bottom_tabs = nullptr;
    QMenu* menu = nullptr;
};

// The one main window. It applies widget updates on the UI thread (as the
// target of UiThreadUpdates) and carries out the window-side start-up steps.
class MainWindow : public QMainWindow, public AppShell, private WidgetUpdates {
public:
    explicit MainWindow(QWidget* parent = nullptr);
    ~MainWindow() override;

    // AppShell
    void attach(const AppParts& parts) override;
    void set_window_title(const QString& title) override;
    void set_window_icon() override;
    void apply_startup_theme() override;
    void create_widgets() override;
    void register_preset_listeners() override;
    bool has_display() const override;
    WidgetUpdates& updates() override { return m_updates; }
    Dialogs& dialogs() override { return *m_dialogs; }

    // Tests answer choosers and boxes themselves.
    void set_dialogs(Dialogs* dialogs) { m_dialogs = dialogs; }

    const WindowHandles& handles() const { return m_handles; }
    QueueView* queue_view() const { return m_queue_view; }
    QueueActions* queue_actions() const { return m_queue_actions; }
    ClipTab* clip_tab() const { return m_clip_tab; }
    PresetController& presets() { return *m_presets; }
    Bindings& bindings() { return m_bindings; }

    // Pause/Resume, as the button and its shortcut do it.
    void toggle_pause();
    // Start Queue, Soft Stop and Force Stop, as their buttons do them.
    void start_queue();
    void soft_stop();
    void force_stop();
    // Enables the run commands that can act now and names the Pause button
    // after what it will do; called after every command and run update.
    void update_run_controls();
    // Replaces the desktop notification at the end of a run (tests record it).
    void set_notifier(Notifier notifier) { m_notifier = std::move(notifier); }
    // Replaces the test of whether the user is looking at this window.
    void set_active_check(std::function<bool()> check) { m_is_active = std::move(check); }

    // Sets quality_label from the current quality.
    void update_quality_label();

    // ---- themes
    ThemeStore& theme_store() { return *m_themes; }
    const QString& current_theme() const { return m_themes->current_theme; }
    const ThemeColors& colors() const { return m_colors; }
    void apply_theme(const QString& theme_name);
    // The custom theme editor, modal until closed.
    void edit_custom_theme();
    // The editor as edit_custom_theme opens it, not yet shown.
    std::unique_ptr<ThemeEditor> make_theme_editor();

    // Menu entry by its text, searched through the submenus too.
    QAction* menu_action(const QString& text) const;

    // Keeps the window's place and size for the next start.
    void save_window_state();
    // Files and folders given to the program (Open With, a later start):
    // added as a drop would add them; paths that do not exist are named in
    // the Status Log.
    void open_paths(const QStringList& paths);

private:
    // WidgetUpdates, applied directly on the UI thread.
    void post(Update update) override;
    void show_warning_and_wait(const QString& title, const QString& text) override;
    void apply(const LogLine& line);
    void apply(const DebugLine& line);
    void apply(const CurrentFileText& file);
    void apply(const FilePercent& percent);
    void apply(const FilePercentText& text);
    void apply(const TotalProgress& total);
    void apply(const HistoryText& history);
    void apply(const StatsText& stats);
    void apply(const ItemChanged& changed);
    void apply(const RunStatusChanged& changed);

    // Makes the image the icon of this window and of every window opened
    // later; returns a description of the failure, or nothing.
    QString load_window_icon(const QString& image_path);
    // Greys out the encoders this machine cannot use, in the background.
    void check_encoders();
    void show_run_status();
    void end_of_run(const RunStatus& status);
    // "42% – Kestu Batch Video Encoder" while a run goes on.
    void update_title();
    void build_menu();
    void open_menu();
    void open_help();
    void show_about();
    void reset_settings_to_defaults();
    bool eventFilter(QObject* watched, QEvent* event) override;
    // The codec and options panels.
    QWidget* build_left_column();
    // Run buttons, file and total progress, and the bottom panel.
    QWidget* build_right_column();
    QHBoxLayout* build_run_buttons();
    void add_progress_rows(QVBoxLayout* layout);
    QTabWidget* build_bottom_tabs();
    // Max retries, threads and encodes at once, bound to their settings.
    void bind_run_numbers();
    // Names and descriptions that screen readers say.
    void name_for_screen_readers(QWidget* content);
    QPlainTextEdit* make_pane(const QString& initial_text);
    void color_panes();
    void color_queue_rows();
    void open_vendor_page(const QString& path);
    void ensure_theme_store();
    // Opens the window at its natural size, within the screen.
    void fit_to_screen();
    void showEvent(QShowEvent* event) override;
    // Closing the window during a run asks first.
    void closeEvent(QCloseEvent* event) override;
    void restore_last_queue();

    // What the application handed over at start-up.
    std::optional<AppParts> m_parts;
    QtDialogs m_qt_dialogs;
    Dialogs* m_dialogs;
    UiThreadUpdates m_updates;
    Bindings m_bindings;
    std::unique_ptr<PresetController> m_presets;
    std::unique_ptr<ThemeStore> m_themes;
    ThemeColors m_colors;
    QActionGroup* m_theme_actions = nullptr;
    WindowHandles m_handles;
    QueueView* m_queue_view = nullptr;
    QueueActions* m_queue_actions = nullptr;
    ClipTab* m_clip_tab = nullptr;
    bool m_widgets_built = false;
    bool m_sized_to_screen = false;
    RunStatus m_run_status;
    bool m_run_active = false;
    bool m_alt_alone = false;
    // Attempt count at which each item's plan was last taken.
    QHash<int, int> m_plans_taken;
    std::thread m_encoder_check;
    std::shared_ptr<std::atomic<bool>> m_stop_checks = std::make_shared<std::atomic<bool>>(false);
    int m_total_percent = 0;
    Notifier m_notifier = desktop_notifier();
    std::function<bool()> m_is_active;
};

// The help page installed beside the program, opened by Help and F1.
inline const QString HELP_PAGE_FILE = QStringLiteral("help.html");
QString help_page_path(const QString& app_dir);
// The About box's text.
QString about_text(const QString& version, const QString& help_page, const QString& vendor);
// Whether "Update App" is offered: only where the program's folder is
// writable for this user.
bool updater_offered(const QString& start_dir);
// The "Offline" box's text, with the version check's own failure.
QString offline_update_text(const QString& reason);

// True when a person can see windows (not the offscreen or minimal platform).
bool display_available();

// Appends text at the end of a pane; scroll_to_end moves the view to the end.
void append_to_pane(QPlainTextEdit* pane, const QString& text, bool scroll_to_end);

} // namespace kestu::ui
