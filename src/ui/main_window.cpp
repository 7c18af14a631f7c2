#include "ui/main_window.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QSlider>
#include <QTabWidget>
#include <QTextCursor>
#include <QUrl>
#include <QVBoxLayout>

#include <cmath>
#include <functional>

#include "app/my_app.h"
#include "base/dialogs.h"
#include "online/usage_report.h"
#include "report/panes.h"
#include "ui/clip_tab.h"
#include "ui/option_tabs.h"
#include "ui/queue_actions.h"
#include "ui/queue_view.h"
#include "ui/run_status_text.h"
#include "ui/theme_editor.h"
#include "ui/tooltips.h"

namespace kestu::ui {

bool display_available()
{
    const QString platform = QGuiApplication::platformName();
    return platform != QLatin1String("offscreen") && platform != QLatin1String("minimal");
}

void append_to_pane(QPlainTextEdit* pane, const QString& text, bool scroll_to_end)
{
    if (!pane)
        return;
    QScrollBar* bar = pane->verticalScrollBar();
    const int kept = bar->value();
    // A cursor of our own, so the user's cursor and selection stay where they are.
    QTextCursor cursor(pane->document());
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(text);
    if (scroll_to_end)
        bar->setValue(bar->maximum());
    else
        bar->setValue(kept);
}

MainWindow::MainWindow(QWidget* parent)
    : QMainWindow(parent), m_qt_dialogs(this), m_dialogs(&m_qt_dialogs),
      m_updates(static_cast<WidgetUpdates&>(*this))
{
    m_colors = theme_colors(builtin_theme(DARK_THEME));
    m_is_active = [this] { return isActiveWindow(); };
    // Lets the desktop match the window with the installed menu entry and icon.
    QGuiApplication::setDesktopFileName(QStringLiteral("com.kestu.VideoEncoder"));
}

MainWindow::~MainWindow() = default;

void MainWindow::attach(MyApp& app)
{
    m_app = &app;
    m_presets = std::make_unique<PresetController>(app.settings(), app.platform());
    // Writes made while a profile held the notifications back never reached
    // the controls.
    m_presets->on_held_write([this](const SettingBase& setting) { m_bindings.refresh(setting); });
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

bool MainWindow::has_display() const
{
    return display_available();
}

// ------------------------------------------------------------------- themes

void MainWindow::ensure_theme_store()
{
    if (m_themes)
        return;
    MyApp* app = m_app;
    const QString folder =
        app ? theme_files_folder(app->base_dir(), [app] { return get_config_dir(app->platform()); })
            : QString();
    m_themes = std::make_unique<ThemeStore>(folder, [app](const QString& line) {
        if (app)
            app->debug(line);
        else
            write_stdout_line(line);
    });
}

void MainWindow::apply_startup_theme()
{
    ensure_theme_store();
    const QString name = m_themes->load_saved_theme();
    m_themes->load_custom_theme();
    apply_theme(name);
}

void MainWindow::apply_theme(const QString& theme_name)
{
    ensure_theme_store();
    if (!theme_name.isEmpty())
        m_themes->current_theme = theme_name;
    // The copy is what this application uses; a reload of the custom file
    // below takes effect from the next application on.
    const Theme theme = m_themes->theme(m_themes->current_theme);
    if (m_themes->current_theme == CUSTOM_THEME)
        m_themes->load_custom_theme();
    m_colors = theme_colors(theme);

    if (m_widgets_built) {
        // The warning labels follow the style sheet's rule for them.
        color_panes();
    }
    setStyleSheet(theme_style_sheet(m_colors, theme_font_family()));

    const QString error = m_themes->save_theme_name(m_themes->current_theme);
    if (!error.isEmpty() && m_app)
        m_app->debug(QStringLiteral("Failed to save theme config: %1").arg(error));

    if (m_queue_view) {
        m_queue_view->set_tag_colors({m_colors.even_row_bg, m_colors.even_row_fg,
                                      m_colors.odd_row_bg, m_colors.odd_row_fg,
                                      m_colors.retry_row_bg, m_colors.retry_row_fg});
    }
    if (m_theme_actions) {
        for (QAction* action : m_theme_actions->actions())
            action->setChecked(action->text() == m_themes->current_theme);
    }
}

void MainWindow::color_panes()
{
    const QString sheet =
        QStringLiteral("QPlainTextEdit { background-color: %1; color: %2; "
                       "selection-background-color: %3; selection-color: %4; }")
            .arg(m_colors.bg, m_colors.fg, m_colors.tab_active_bg, m_colors.tab_active_fg);
    for (QPlainTextEdit* pane :
         {m_handles.status_tab, m_handles.debug_tab, m_handles.history_tab, m_handles.stats_tab}) {
        if (pane)
            pane->setStyleSheet(sheet);
    }
}

std::unique_ptr<ThemeEditor> MainWindow::make_theme_editor()
{
    ensure_theme_store();
    const Theme current = m_themes->theme(m_themes->current_theme);
    return std::make_unique<ThemeEditor>(
        *m_themes, current, m_colors, *m_dialogs, [this] { apply_theme(CUSTOM_THEME); }, this);
}

void MainWindow::edit_custom_theme()
{
    std::unique_ptr<ThemeEditor> editor = make_theme_editor();
    editor->exec();
}

// --------------------------------------------------------------------- menu

void MainWindow::open_vendor_page(const QString& path)
{
    // The browser's answer is not awaited nor reported.
    QDesktopServices::openUrl(QUrl(m_app->vendor_base_url() + path));
}

void MainWindow::build_menu()
{
    QMenu* menu = menuBar()->addMenu(QStringLiteral("Menu"));
    m_handles.menu = menu;

    QMenu* themes = menu->addMenu(QStringLiteral("Themes"));
    m_theme_actions = new QActionGroup(themes);
    for (const QString& name : theme_names()) {
        QAction* action = themes->addAction(name, this, [this, name] { apply_theme(name); });
        action->setCheckable(true);
        action->setChecked(name == m_themes->current_theme);
        m_theme_actions->addAction(action);
    }
    themes->addSeparator();
    themes->addAction(QStringLiteral("Edit Custom Theme..."), this,
                      [this] { edit_custom_theme(); });
    menu->addSeparator();
    menu->addAction(QStringLiteral("Help"), QKeySequence(Qt::Key_F1), this,
                    [this] { open_vendor_page(QStringLiteral("/help/")); });
    menu->addSeparator();
    menu->addAction(QStringLiteral("About"), this,
                    [this] { open_vendor_page(QStringLiteral("/about/")); });
    menu->addSeparator();
    menu->addAction(QStringLiteral("Donate ❤️"), this,
                    [this] { open_vendor_page(QStringLiteral("/donate/")); });
    menu->addSeparator();
    if (!m_app->offline()) {
        menu->addAction(QStringLiteral("Update App"), this, [this] { m_app->run_updater(); });
    } else {
        menu->addAction(QStringLiteral("Update App (offline)"), this, [this] {
            m_dialogs->information(QStringLiteral("Offline"),
                                   QStringLiteral("Server is currently unavailable (502/503/504). "
                                                  "Update is disabled in offline mode."));
        });
    }
    menu->addSeparator();
    menu->addAction(QStringLiteral("Current Version %1").arg(m_app->version()))->setEnabled(false);
    menu->addAction(QStringLiteral("Available Version %1").arg(m_app->latest_version()))
        ->setEnabled(false);
    menu->addSeparator();
    menu->addAction(QStringLiteral("Restore Last Queue"), this, [this] { restore_last_queue(); });
    menu->addSeparator();
    menu->addAction(QStringLiteral("Exit"), this, [this] {
        if (m_app->confirm_quit())
            QCoreApplication::exit(0);
    });
}

void MainWindow::restore_last_queue()
{
    for (const QueueItemPtr& item : m_app->restore_last_queue())
        m_queue_view->insert_row(item);
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    if (m_app && !m_app->confirm_quit()) {
        event->ignore();
        return;
    }
    QMainWindow::closeEvent(event);
}

QAction* MainWindow::menu_action(const QString& text) const
{
    if (!m_handles.menu)
        return nullptr;
    std::vector<QMenu*> menus{m_handles.menu};
    while (!menus.empty()) {
        QMenu* menu = menus.back();
        menus.pop_back();
        for (QAction* action : menu->actions()) {
            if (action->text() == text)
                return action;
            if (action->menu())
                menus.push_back(action->menu());
        }
    }
    return nullptr;
}

// ------------------------------------------------------------------ widgets

QPlainTextEdit* MainWindow::make_pane(const QString& initial_text)
{
    auto* pane = new QPlainTextEdit;
    pane->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    pane->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    pane->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // Appending must stay cheap for thousands of lines: no undo history.
    pane->setUndoRedoEnabled(false);
    if (!initial_text.isEmpty())
        pane->setPlainText(initial_text);
    return pane;
}

QWidget* MainWindow::build_right_column()
{
    auto* column = new QWidget;
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    // Plain calls, not member-function pointers: GCC 12 with
    // -fsanitize=undefined miscompiles the pointer-to-member call here.
    const std::pair<QString, std::function<void(MyApp&)>> run_buttons[] = {
        {QStringLiteral("Pause/Resume"), [](MyApp& app) { app.toggle_pause(); }},
        {QStringLiteral("Soft Stop"), [](MyApp& app) { app.soft_stop(); }},
        {QStringLiteral("Force Stop"), [](MyApp& app) { app.force_stop(); }},
    };
    QPushButton* pause_button = nullptr;
    for (const auto& [text, command] : run_buttons) {
        auto* button = new QPushButton(text);
        // Pause/Resume goes through the window so that its Paused state follows.
        if (text == QStringLiteral("Pause/Resume")) {
            connect(button, &QPushButton::clicked, this, [this] { toggle_pause(); });
            pause_button = button;
        } else
            connect(button, &QPushButton::clicked, this,
                    [this, command = command] { command(*m_app); });
        buttons->addWidget(button);
    }
    buttons->addStretch(1);
    layout->addLayout(buttons);
    layout->addSpacing(50);

    auto* file_row = new QHBoxLayout;
    m_handles.current_file_label = new QLabel(QStringLiteral("No file encoding yet."));
    m_handles.current_file_label->setObjectName(QStringLiteral("current_file_label"));
    file_row->addWidget(m_handles.current_file_label, 1, Qt::AlignLeft);
    m_handles.run_speed_label = new QLabel;
    m_handles.run_speed_label->setObjectName(QStringLiteral("run_speed_label"));
    file_row->addWidget(m_handles.run_speed_label, 0, Qt::AlignRight);
    layout->addLayout(file_row);

    auto bar_row = [&](QProgressBar*& bar, QLabel*& label, QLabel*& eta, const char* eta_name,
                       const QString& widest_eta) {
        auto* row = new QHBoxLayout;
        bar = new QProgressBar;
        bar->setRange(0, 100);
        bar->setValue(0);
        bar->setTextVisible(false);
        bar->setMinimumWidth(300);
        label = new QLabel(QStringLiteral("0%"));
        label->setMinimumWidth(QFontMetrics(label->font()).horizontalAdvance("100.0%") + 8);
        eta = new QLabel;
        eta->setObjectName(QString::fromLatin1(eta_name));
        // Room for a usual estimate, so the bar does not jump as texts come and go.
        eta->setMinimumWidth(QFontMetrics(eta->font()).horizontalAdvance(widest_eta) + 8);
        row->addWidget(bar, 1);
        row->addWidget(label);
        row->addWidget(eta);
        layout->addLayout(row);
    };
    bar_row(m_handles.progress, m_handles.progress_percent_label, m_handles.file_eta_label,
            "file_eta_label", QStringLiteral("Queue ETA 00:00"));
    layout->addWidget(new QLabel(QStringLiteral("Total Progress")));
    bar_row(m_handles.total_progress, m_handles.total_progress_percent_label,
            m_handles.queue_eta_label, "queue_eta_label", QStringLiteral("Queue ETA 00:00"));

    auto* bottom = new QTabWidget;
    bottom->setObjectName(QStringLiteral("bottom_tabs"));
    m_handles.bottom_tabs = bottom;
    m_queue_view = new QueueView(*m_app);
    m_queue_view->set_details_colors([this] { return std::pair{m_colors.bg, m_colors.fg}; });
    m_handles.queue_list = m_queue_view->queue_list();
    m_queue_actions = new QueueActions(*m_queue_view, *m_app, this, [this] { toggle_pause(); });
    m_bindings.custom(m_queue_view->retries_box(), m_app->settings().max_retries, [this] {
        QSpinBox* box = m_queue_view->retries_box();
        const int value = m_app->settings().max_retries.get();
        if (box->value() != value) {
            const QSignalBlocker blocker(box);
            box->setValue(value);
        }
    });
    connect(m_queue_view->retries_box(), &QSpinBox::valueChanged, this,
            [this](int value) { m_app->settings().max_retries.set(value); });

    m_handles.status_tab = make_pane({});
    m_handles.debug_tab = make_pane({});
    m_handles.history_tab = make_pane(HISTORY_PLACEHOLDER + u'\n');
    m_handles.stats_tab = make_pane(PROGRESS_PLACEHOLDER + u'\n');
    bottom->addTab(m_queue_view, QStringLiteral("Queue"));
    bottom->addTab(m_handles.status_tab, QStringLiteral("Status Log"));
    bottom->addTab(m_handles.debug_tab, QStringLiteral("Debug Log"));
    bottom->addTab(m_handles.history_tab, QStringLiteral("History"));
    bottom->addTab(m_handles.stats_tab, QStringLiteral("Progress"));
    layout->addWidget(bottom, 1);
    pause_button->setToolTip(tooltip_with_shortcut(QStringLiteral("Pauses the run, or resumes it"),
                                                   m_queue_actions->pause_resume()));
    return column;
}

void MainWindow::create_widgets()
{
    if (m_widgets_built || !m_app)
        return;
    ensure_theme_store();
    build_menu();

    auto* content = new QWidget;
    content->setObjectName(THEMED_AREA);
    auto* grid = new QGridLayout(content);
    grid->setContentsMargins(10, 10, 10, 10);
    grid->setHorizontalSpacing(10);
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(1, 1);
    grid->setRowStretch(0, 1);

    OptionTabsContext context{*m_app, m_bindings, m_handles,
                              [this] { m_presets->on_encoder_change(); },
                              [this] { update_quality_label(); }};

    auto* left = new QWidget;
    auto* left_layout = new QVBoxLayout(left);
    left_layout->setContentsMargins(0, 0, 0, 0);
    // Natural page heights in text lines: together the two panels fit a
    // 720-pixel-high screen; taller pages scroll.
    constexpr int CODEC_PAGE_LINES = 18;
    constexpr int OPTIONS_PAGE_LINES = 12;
    auto* codec = new QTabWidget;
    codec->setObjectName(QStringLiteral("codec_tabs"));
    auto add_codec_tab = [codec](QWidget* page, const QString& title) {
        codec->addTab(new ScrollingPage(page, CODEC_PAGE_LINES), title);
    };
    add_codec_tab(build_video_tab(context), QStringLiteral("Video"));
    add_codec_tab(build_upscaling_tab(context), QStringLiteral("Upscaling"));
    add_codec_tab(build_audio_tab(context), QStringLiteral("Audio"));
    add_codec_tab(build_subtitles_tab(context), QStringLiteral("Subtitles"));
    m_clip_tab = new ClipTab(*m_app, m_bindings);
    add_codec_tab(m_clip_tab, QStringLiteral("Clip / Trim"));
    auto* options = new QTabWidget;
    options->setObjectName(QStringLiteral("options_tabs"));
    auto add_options_tab = [options](QWidget* page, const QString& title) {
        options->addTab(new ScrollingPage(page, OPTIONS_PAGE_LINES), title);
    };
    add_options_tab(build_delay_tab(context), QStringLiteral("Delay"));
    add_options_tab(build_append_tab(context), QStringLiteral("Append Options"));
    add_options_tab(build_skip_rules_tab(context), QStringLiteral("Skip Rules"));
    add_options_tab(build_cleanup_tab(context), QStringLiteral("Cleanup"));
    left_layout->addWidget(codec, 1);
    left_layout->addWidget(options, 1);
    apply_option_tooltips(left);
    m_handles.codec_tabs = codec;
    m_handles.options_tabs = options;
    m_presets->on_speed_list([box = m_handles.preset_cb](const QStringList& speeds) {
        if (box)
            box->set_entries(speeds);
    });

    grid->addWidget(left, 0, 0);
    grid->addWidget(build_right_column(), 0, 1);
    setCentralWidget(content);

    m_widgets_built = true;
    color_panes();
    update_quality_label();
}

void MainWindow::showEvent(QShowEvent* event)
{
    // Sized when first shown: only then do all sizes follow the style
    // sheet's fonts and spacing.
    if (!m_sized_to_screen && m_widgets_built) {
        m_sized_to_screen = true;
        fit_to_screen();
    }
    QMainWindow::showEvent(event);
}

void MainWindow::fit_to_screen()
{
    if (layout())
        layout()->activate();
    QSize size = sizeHint();
    if (const QScreen* screen = this->screen())
        size = size.boundedTo(screen->availableGeometry().size());
    // Qt would otherwise open the window at two thirds of a small screen.
    resize(size.expandedTo(minimumSizeHint()));
}

void MainWindow::register_preset_listeners()
{
    if (m_presets)
        m_presets->register_preset_listeners();
}

void MainWindow::update_quality_label()
{
    if (m_handles.quality_label && m_app)
        m_handles.quality_label->setText(QString::number(m_app->settings().quality.get()));
}

// ----------------------------------------------------------- widget updates

void MainWindow::log(const QString& message)
{
    append_to_pane(m_handles.status_tab, message + u'\n', true);
}

void MainWindow::log_without_scroll(const QString& message)
{
    append_to_pane(m_handles.status_tab, message + u'\n', false);
}

void MainWindow::debug(const QString& message)
{
    append_to_pane(m_handles.debug_tab, message + u'\n', true);
}

void MainWindow::set_current_file(const QString& text)
{
    if (m_handles.current_file_label)
        m_handles.current_file_label->setText(text);
}

void MainWindow::set_file_progress(double percent)
{
    if (!m_handles.progress || !std::isfinite(percent))
        return;
    m_handles.progress->setValue(static_cast<int>(std::lround(std::clamp(percent, 0.0, 100.0))));
}

void MainWindow::set_file_progress_text(const QString& text)
{
    if (m_handles.progress_percent_label)
        m_handles.progress_percent_label->setText(text);
}

void MainWindow::set_total_progress(int percent, const QString& text)
{
    if (m_handles.total_progress)
        m_handles.total_progress->setValue(std::clamp(percent, 0, 100));
    if (m_handles.total_progress_percent_label)
        m_handles.total_progress_percent_label->setText(text);
}

void MainWindow::append_history(const QString& text)
{
    append_to_pane(m_handles.history_tab, text, true);
}

void MainWindow::set_stats_text(const QString& text)
{
    if (m_handles.stats_tab)
        m_handles.stats_tab->setPlainText(text);
}

void MainWindow::refresh_item(const QueueItemPtr& item)
{
    if (m_queue_view)
        m_queue_view->update_row(item);
}

void MainWindow::set_run_status(const RunStatus& status)
{
    m_run_status = status;
    if (status.phase == RunPhase::Finished)
        end_of_run(status);
    else
        show_run_status();
}

void MainWindow::show_run_status()
{
    const bool paused = m_app && m_app->runner().run_control().paused;
    if (m_handles.run_speed_label)
        m_handles.run_speed_label->setText(run_speed_text(m_run_status, paused));
    if (m_handles.file_eta_label)
        m_handles.file_eta_label->setText(file_eta_text(m_run_status));
    if (m_handles.queue_eta_label)
        m_handles.queue_eta_label->setText(queue_eta_text(m_run_status));
}

void MainWindow::end_of_run(const RunStatus& status)
{
    // Nothing of the last file lingers: what the run achieved is in the summary.
    set_current_file(QStringLiteral("No file encoding yet."));
    set_file_progress(0);
    set_file_progress_text(QStringLiteral("0%"));
    set_total_progress(0, QStringLiteral("0%"));
    show_run_status();
    log(run_summary_line(status));
    if (m_notifier && m_is_active && !m_is_active())
        m_notifier(run_notification_title(), run_notification_body(status));
}

void MainWindow::toggle_pause()
{
    if (!m_app)
        return;
    m_app->toggle_pause();
    show_run_status();
}

void MainWindow::show_warning_and_wait(const QString& title, const QString& text)
{
    m_dialogs->warning(title, text);
}

} // namespace kestu::ui
