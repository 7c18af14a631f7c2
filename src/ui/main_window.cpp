/*
 * Builds the encoder's main window and keeps its widgets in step with the settings, the queue and
 * the run. attach stores the program's parts and has to come before create_widgets, which builds
 * the menu, option tabs, run buttons, queue and panes once. Updates arrive through post, which
 * hands each kind to its own apply overload. Changes of the run end in update_run_controls, which
 * asks the run for its state and sets buttons, texts and title from it. Many methods check for
 * missing parts or widgets because they can be called before these exist.
 */
#include "ui/main_window.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QTabWidget>
#include <QTextCursor>
#include <QUrl>
#include <QVBoxLayout>

#include <cmath>
#include <functional>

#include "app/encoder_check.h"
#include "app/item_details.h"
#include "app/queue_adds.h"
#include "app/run_commands.h"
#include "app/user_prefs.h"
#include "base/dialogs.h"
#include "media/capability.h"
#include "online/usage_report.h"
#include "report/panes.h"
#include "ui/accessibility.h"
#include "ui/clip_tab.h"
#include "ui/option_tabs.h"
#include "ui/queue_actions.h"
#include "ui/queue_view.h"
#include "ui/run_status_text.h"
#include "ui/theme_editor.h"
#include "ui/tooltips.h"

namespace kestu::ui {

// These two Qt platform plugins draw nothing on a screen, so a window shown under them is not
// visible to anyone.
bool display_available()
{
    const QString platform = QGuiApplication::platformName();
    return platform != QLatin1String("offscreen") && platform != QLatin1String("minimal");
}

// Adds text at the end of a pane and leaves the view where the user scrolled it, unless the caller
// asks for the end. A pane that is not built yet is ignored and the text is dropped.
void append_to_pane(QPlainTextEdit* pane, const QString& text, bool scroll_to_end)
{
    if (!pane)
        return;
    QScrollBar* bar = pane->verticalScrollBar();
    // Read before the insertion, which can move the scroll bar; the value is put back below.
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

namespace {
// The window's content, scrolled only where the window is smaller than the
// content's least size (a small screen, a large scale factor); its natural
// size is the content's own, not a scroll area's.
class ContentScroller : public QScrollArea {
public:
    QSize sizeHint() const override
    {
        // The frame counts twice, once for each opposite side. Without it the content would lack a
        // few pixels and scroll at its natural size.
        const int frame = 2 * frameWidth();
        return widget() ? widget()->sizeHint() + QSize(frame, frame) : QScrollArea::sizeHint();
    }
};
} // namespace

MainWindow::MainWindow(QWidget* parent)
    : QMainWindow(parent), m_qt_dialogs(this), m_dialogs(&m_qt_dialogs),
      m_updates(static_cast<WidgetUpdates&>(*this))
{
    // Usable colours until apply_theme replaces them, so widgets built before then have something
    // to draw with.
    m_colors = theme_colors(builtin_theme(DARK_THEME));
    // Held as a function and asked when a run ends, to decide whether a desktop notification is
    // needed.
    m_is_active = [this] { return isActiveWindow(); };
    // Lets the desktop match the window with the installed menu entry and icon.
    QGuiApplication::setDesktopFileName(QStringLiteral("com.kestu.videoencoder"));
}

MainWindow::~MainWindow()
{
    *m_stop_checks = true;
    // The stop flag is set first, so the thread ends before its next encoder; the join waits at
    // most for the check in progress. A std::thread destroyed while still joinable would end the
    // program.
    if (m_encoder_check.joinable())
        m_encoder_check.join();
}

// Finds out in a background thread which listed encoders cannot be used here and marks them in the
// box with the reason. Names, path and list are copied beforehand, because widgets may be touched
// only from the GUI thread.
void MainWindow::check_encoders()
{
    ValueComboBox* box = m_handles.encoder_cb;
    if (!box || !m_parts)
        return;
    // Asked of ffmpeg once already, for the AV1 choice; without any answer
    // nothing is judged.
    const QString list = QString::fromUtf8(m_parts->capability.encoders().out);
    if (list.isEmpty())
        return;
    const QStringList encoders = box->entries();
    const QString ffmpeg = m_parts->info.tools.ffmpeg_path;
    QPointer<ValueComboBox> target(box);
    // Assigning over a thread that is still joinable would end the program. create_widgets calls
    // this behind its built flag, so it starts one thread. The stop flag is captured by copy,
    // apart from the window itself.
    m_encoder_check = std::thread([encoders, ffmpeg, list, target, stop = m_stop_checks] {
        for (const QString& encoder : encoders) {
            if (*stop)
                return;
            const QString why = encoder_unavailable_reason(ffmpeg, encoder, list);
            // An empty reason means the encoder works. The flag is looked at again because the
            // window may have started closing during the check.
            if (why.isEmpty() || *stop)
                continue;
            // Queued, so the marking runs in the GUI thread. The box may be gone by the time it
            // runs, which is why the QPointer is tested again inside.
            QMetaObject::invokeMethod(
                target.data(),
                [target, encoder, why] {
                    if (target)
                        target->set_entry_unavailable(encoder, why);
                },
                Qt::QueuedConnection);
        }
    });
}

// Stores a copy of the parts, then builds the preset controller on the same settings.
// create_widgets does nothing until this has run.
void MainWindow::attach(const AppParts& parts)
{
    m_parts.emplace(parts);
    m_presets = std::make_unique<PresetController>(parts.settings, parts.info.platform);
    // Writes made while a profile held the notifications back never reached
    // the controls.
    m_presets->on_held_write([this](const SettingBase& setting) { m_bindings.refresh(setting); });
}

void MainWindow::set_window_title(const QString& title)
{
    setWindowTitle(title);
}

void MainWindow::set_window_icon()
{
    if (!m_parts)
        return;
    // Said on standard output: the window that would show a problem is not
    // built yet, and no icon problem stops the start.
    const QDir folder(m_parts->info.base_dir);
    // Windows takes the .ico file and other platforms the .png. Each failure is only reported, and
    // the start goes on without an icon.
    if (m_parts->info.platform == Platform::Windows) {
        const QString error = load_window_icon(folder.filePath(QStringLiteral("icon.ico")));
        if (!error.isEmpty())
            write_stdout_line(QStringLiteral("Could not set Windows icon: %1").arg(error));
        return;
    }
    const QString path = folder.filePath(QStringLiteral("icon.png"));
    if (!QFileInfo::exists(path)) {
        write_stdout_line(QStringLiteral("icon.png not found for non-Windows icon."));
        return;
    }
    const QString error = load_window_icon(path);
    if (!error.isEmpty())
        write_stdout_line(QStringLiteral("Could not set non-Windows icon: %1").arg(error));
}

// Returns an empty string on success and the error text otherwise; the caller adds the platform's
// wording.
QString MainWindow::load_window_icon(const QString& image_path)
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
    // A store that exists is kept. One made before attach has no folder and reports on standard
    // output, and a later attach does not replace it, so attach should come first.
    if (m_themes)
        return;
    if (!m_parts) {
        m_themes = std::make_unique<ThemeStore>(QString(), write_stdout_line);
        return;
    }
    const Platform platform = m_parts->info.platform;
    // The config folder is passed as a function, so it is worked out only if theme_files_folder
    // asks for it.
    const QString folder =
        theme_files_folder(m_parts->info.base_dir, [platform] { return get_config_dir(platform); });
    m_themes = std::make_unique<ThemeStore>(folder, m_parts->debug);
}

// The custom theme is loaded before apply_theme, which copies the theme before its own reload. In
// the other order, a saved custom theme would first show its old colours.
void MainWindow::apply_startup_theme()
{
    ensure_theme_store();
    const QString name = m_themes->load_saved_theme();
    m_themes->load_custom_theme();
    apply_theme(name);
}

// Makes a theme current, restyles the window and saves the choice. It also works before the
// widgets exist: create_widgets colours the panes and rows later from m_colors.
void MainWindow::apply_theme(const QString& theme_name)
{
    ensure_theme_store();
    // An empty name applies the current theme again.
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

    // Saved on each application, also at start-up. A failure goes to the debug log only, and the
    // theme stays in force.
    const QString error = m_themes->save_theme_name(m_themes->current_theme);
    if (!error.isEmpty() && m_parts)
        m_parts->debug(QStringLiteral("Failed to save theme config: %1").arg(error));

    color_queue_rows();
    if (m_theme_actions) {
        // The marks are set here because a theme can also come from the theme editor, where no
        // menu entry was clicked. The stored name is compared, not the visible text.
        for (QAction* action : m_theme_actions->actions())
            action->setChecked(action->data().toString() == m_themes->current_theme);
    }
}

void MainWindow::color_queue_rows()
{
    if (!m_queue_view)
        return;
    // The colours go by position, a background then a foreground for each kind: even, odd, retry,
    // failed, retried. Swapping two of them would compile and mix up the rows.
    m_queue_view->set_tag_colors({m_colors.even_row_bg, m_colors.even_row_fg, m_colors.odd_row_bg,
                                  m_colors.odd_row_fg, m_colors.retry_row_bg, m_colors.retry_row_fg,
                                  m_colors.failed_row_bg, m_colors.failed_row_fg,
                                  m_colors.retried_row_bg, m_colors.retried_row_fg});
}

void MainWindow::color_panes()
{
    // The border is 2 pixels wide with and without focus, and takes the background colour when
    // unfocused. Gaining focus therefore recolours it without shifting the text.
    const QString sheet = QStringLiteral("QPlainTextEdit { background-color: %1; color: %2; "
                                         "selection-background-color: %3; selection-color: %4; "
                                         "border: 2px solid %1; }"
                                         "QPlainTextEdit:focus { border: 2px solid %5; }")
                              .arg(m_colors.bg, m_colors.fg, m_colors.selected_row_bg,
                                   m_colors.selected_row_fg, m_colors.focus);
    for (QPlainTextEdit* pane :
         {m_handles.status_tab, m_handles.debug_tab, m_handles.history_tab, m_handles.stats_tab}) {
        if (pane)
            pane->setStyleSheet(sheet);
    }
}

// The editor works on a copy of the current theme and calls back to apply the custom one. It
// refers to the theme store and the dialogs, so it must not outlive the window.
std::unique_ptr<ThemeEditor> MainWindow::make_theme_editor()
{
    ensure_theme_store();
    const Theme current = m_themes->theme(m_themes->current_theme);
    return std::make_unique<ThemeEditor>(
        *m_themes, current, m_colors, *m_dialogs, [this] { apply_theme(CUSTOM_THEME); }, this);
}

void MainWindow::edit_custom_theme()
{
    // exec blocks until the editor is closed; the pointer then deletes it, so no editor stays
    // behind as a child of the window.
    std::unique_ptr<ThemeEditor> editor = make_theme_editor();
    editor->exec();
}

// --------------------------------------------------------------------- menu

void MainWindow::open_vendor_page(const QString& path)
{
    // The browser's answer is not awaited nor reported.
    QDesktopServices::openUrl(QUrl(m_parts->info.vendor_base_url + path));
}

void MainWindow::open_help()
{
    // The page installed with the program: help works without a network.
    const QString page = help_page_path(m_parts->info.base_dir);
    if (!QFileInfo(page).isFile()) {
        m_dialogs->error(QStringLiteral("Help"),
                         QStringLiteral("The help page is missing: %1").arg(page));
        return;
    }
    // fromLocalFile turns spaces and special characters in the path into a valid URL.
    QDesktopServices::openUrl(QUrl::fromLocalFile(page));
}

void MainWindow::show_about()
{
    m_dialogs->information(QStringLiteral("About %1").arg(APP_NAME),
                           about_text(m_parts->info.version, help_page_path(m_parts->info.base_dir),
                                      m_parts->info.vendor_base_url));
}

namespace {
// The action's text without its mnemonic marks.
QString plain_text(const QAction* action)
{
    QString text = action->text();
    // A doubled "&&" stands for a visible ampersand, so it is parked as a control character while
    // single marks are removed. "Save && E&xit" becomes "Save & Exit".
    return text.replace(QStringLiteral("&&"), QStringLiteral("\x01"))
        .remove(u'&')
        .replace(QStringLiteral("\x01"), QStringLiteral("&"));
}
} // namespace

// Shared by the help command and the About text, so both name the same file.
QString help_page_path(const QString& app_dir)
{
    return QDir(app_dir).filePath(HELP_PAGE_FILE);
}

QString about_text(const QString& version, const QString& help_page, const QString& vendor)
{
    return QStringLiteral("%1 %2\n\nRe-encodes whole folders of video with the FFmpeg tools.\n\n"
                          "Help: %3\nWeb: %4/about/\n\nBuilt with Qt %5.")
        .arg(APP_NAME, version, help_page, vendor, QString::fromLatin1(qVersion()));
}

bool updater_offered(const QString& start_dir)
{
    // An updater replaces the program's files: where this user may not write
    // them (a packaged install) the package manager updates the program.
    const QFileInfo folder(start_dir);
    return folder.isDir() && folder.isWritable();
}

// Builds the window's one menu. It reads m_themes and m_parts without a check, so create_widgets
// makes the theme store and tests the parts first.
void MainWindow::build_menu()
{
    QMenu* menu = menuBar()->addMenu(QStringLiteral("&Menu"));
    menu->setObjectName(QStringLiteral("main_menu"));
    m_handles.menu = menu;

    QMenu* themes = menu->addMenu(QStringLiteral("&Themes"));
    m_theme_actions = new QActionGroup(themes);
    // Paired by position with theme_names(), so the order must match and each name needs a title
    // here; one name more would read past the end of the array.
    const QString theme_marks[] = {QStringLiteral("&Dark Theme"), QStringLiteral("&Light Theme"),
                                   QStringLiteral("&Custom Theme")};
    int index = 0;
    for (const QString& name : theme_names()) {
        QAction* action =
            themes->addAction(theme_marks[index++], this, [this, name] { apply_theme(name); });
        // The theme's own name travels with the action, so apply_theme can find the entry to mark
        // whatever its title says.
        action->setData(name);
        action->setCheckable(true);
        action->setChecked(name == m_themes->current_theme);
        m_theme_actions->addAction(action);
    }
    themes->addSeparator();
    themes->addAction(QStringLiteral("&Edit Custom Theme..."), this,
                      [this] { edit_custom_theme(); });
    menu->addSeparator();
    menu->addAction(QStringLiteral("&Help"), QKeySequence(Qt::Key_F1), this,
                    [this] { open_help(); });
    menu->addSeparator();
    menu->addAction(QStringLiteral("&About"), this, [this] { show_about(); });
    menu->addSeparator();
    menu->addAction(QStringLiteral("D&onate ❤️"), this,
                    [this] { open_vendor_page(QStringLiteral("/donate/")); });
    menu->addSeparator();
    // The whole entry is left out where the program's folder cannot be written. When it can but
    // the server was not reached, the entry stays and explains why.
    if (updater_offered(m_parts->info.start_dir)) {
        if (!m_parts->info.offline) {
            menu->addAction(QStringLiteral("&Update App"), this,
                            [this] { m_parts->commands.run_updater(); });
        } else {
            menu->addAction(QStringLiteral("&Update App (offline)"), this, [this] {
                m_dialogs->information(QStringLiteral("Offline"),
                                       offline_update_text(m_parts->info.offline_reason));
            });
        }
        menu->addSeparator();
    }
    // The two version lines are disabled because they only inform; clicking them has no command
    // behind it.
    menu->addAction(QStringLiteral("Current Version %1").arg(m_parts->info.version))
        ->setEnabled(false);
    menu->addAction(QStringLiteral("Available Version %1").arg(m_parts->info.latest_version))
        ->setEnabled(false);
    menu->addSeparator();
    QAction* usage = menu->addAction(QStringLiteral("Send Usage Re&port"));
    usage->setCheckable(true);
    // Set before the connect below, so showing the stored choice does not write it back to the
    // preferences. Without a stored value it is on.
    usage->setChecked(m_parts->prefs.value(PREF_USAGE_REPORT, true).toBool());
    usage->setToolTip(QStringLiteral("At each start, sends the vendor an anonymous identifier, the "
                                     "program's name and version and the operating system"));
    connect(usage, &QAction::toggled, this,
            [this](bool on) { m_parts->prefs.set_value(PREF_USAGE_REPORT, on); });
    menu->addAction(QStringLiteral("Reset &Settings to Defaults"), this,
                    [this] { reset_settings_to_defaults(); });
    menu->addAction(QStringLiteral("&Restore Last Queue"), this, [this] { restore_last_queue(); });
    menu->addSeparator();
    menu->addAction(QStringLiteral("E&xit"), QKeySequence(Qt::CTRL | Qt::Key_Q), this, [this] {
        // A refused quit leaves the program running. closeEvent asks the same question for the
        // window's close button.
        if (m_parts->run.confirm_quit())
            QCoreApplication::exit(0);
    });
    menu->setToolTipsVisible(true);

    // F10 opens the menu, as in every desktop of this kind; Alt pressed and
    // let go alone does the same (see eventFilter).
    auto* f10 = new QAction(this);
    f10->setShortcut(QKeySequence(Qt::Key_F10));
    f10->setShortcutContext(Qt::WindowShortcut);
    connect(f10, &QAction::triggered, this, [this] { open_menu(); });
    // A shortcut works only once its action belongs to a widget; this one is in no menu.
    addAction(f10);
    // Installed on the application, because key events go to the child that has the focus and not
    // to the window.
    QCoreApplication::instance()->installEventFilter(this);
}

QString offline_update_text(const QString& reason)
{
    // An empty reason is replaced, so the brackets in the message are never blank.
    return QStringLiteral("Server is currently unavailable (%1). Update is disabled in offline "
                          "mode.")
        .arg(reason.isEmpty() ? QStringLiteral("no connection was tried") : reason);
}

void MainWindow::open_menu()
{
    if (m_handles.menu)
        menuBar()->setActiveAction(m_handles.menu->menuAction());
}

// Watches keys and takes none: both exits pass the event on to the base class, so the focused
// widget still gets it.
bool MainWindow::eventFilter(QObject* watched, QEvent* event)
{
    // Alt alone, pressed and let go with no other key between, opens the
    // menu; Alt with a letter stays a mnemonic.
    // A key that a shortcut takes (Alt+Q for the Queue tab) comes only as a
    // shortcut override, never as a key press: it counts as another key too.
    const QEvent::Type type = event->type();
    if (type == QEvent::KeyPress || type == QEvent::ShortcutOverride
        || type == QEvent::KeyRelease) {
        auto* key = static_cast<QKeyEvent*>(event);
        auto* widget = qobject_cast<QWidget*>(watched);
        // Keys in other windows, such as dialogs, do not count. Objects that are not widgets are
        // skipped too, as the same key can also pass through the underlying native window.
        const bool ours = widget && widget->window() == this;
        if (!ours || key->isAutoRepeat())
            return QMainWindow::eventFilter(watched, event);
        // For Alt+Q, pressing Alt sets the flag, the override for Q clears it, and letting go of
        // Alt does nothing. For Alt alone the flag is still set at the release. Alt pressed with
        // Ctrl held does not set it, because the modifiers are then more than Alt.
        if (type == QEvent::ShortcutOverride) {
            if (key->key() != Qt::Key_Alt)
                m_alt_alone = false;
        } else if (type == QEvent::KeyPress)
            m_alt_alone = key->key() == Qt::Key_Alt && key->modifiers() == Qt::AltModifier;
        else if (key->key() == Qt::Key_Alt && m_alt_alone) {
            m_alt_alone = false;
            // With a popup already open, Alt must not open the menu on top of it.
            if (!QApplication::activePopupWidget())
                open_menu();
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

void MainWindow::reset_settings_to_defaults()
{
    if (!m_dialogs->ask_yes_no(QStringLiteral("Reset Settings to Defaults"),
                               QStringLiteral("Set every encode option back to its default? "
                                              "The queue and the theme stay as they are.")))
        return;
    m_parts->commands.reset_settings_to_defaults();
    // Each control is refreshed from its setting, whether or not the value changed, so none keeps
    // showing an old choice.
    for (SettingBase* setting : m_parts->settings.all())
        m_bindings.refresh(*setting);
    // The speed list depends on the encoder, which the reset may have changed, so it is filled
    // again for the one now in force.
    if (m_handles.preset_cb)
        m_handles.preset_cb->set_entries(encoder_presets(m_parts->settings.encoder.get()));
    update_quality_label();
    m_parts->log(QStringLiteral("↩️ Settings reset to their defaults."));
}

// Adds files and folders named on the program's start to the queue. Missing ones are logged one by
// one and the rest still go in. Before the queue view exists the call does nothing.
void MainWindow::open_paths(const QStringList& paths)
{
    if (!m_queue_view)
        return;
    QList<QUrl> found;
    for (const QString& path : paths) {
        if (QFileInfo::exists(path))
            found << QUrl::fromLocalFile(path);
        else
            m_parts->log(QStringLiteral("⚠️ Not found, not added: %1").arg(path));
    }
    m_parts->debug(QStringLiteral("📥 Opened %1 path(s) given to the program.").arg(found.size()));
    // Nothing usable was given, so the tab the user is on stays in front.
    if (found.isEmpty())
        return;
    m_handles.bottom_tabs->setCurrentWidget(m_queue_view);
    // Takes the same way as files dropped with the mouse, hence the URLs, so both follow the same
    // rules for adding.
    m_queue_view->add_dropped(found);
}

void MainWindow::restore_last_queue()
{
    // Rows arrive through the add's listener, as for any add.
    m_parts->adds.restore_last_queue();
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    // The question comes before anything is saved; a refused close keeps the window open and
    // changes nothing. Without parts there is no run to ask about.
    if (m_parts && !m_parts->run.confirm_quit()) {
        event->ignore();
        return;
    }
    // Saved before the base class closes the window, while its place and size are still those the
    // user sees.
    save_window_state();
    QMainWindow::closeEvent(event);
}

// Returns the first entry with that text, or null when there is none or the menu is not built.
// Text such as "Edit Custom Theme..." must match in full.
QAction* MainWindow::menu_action(const QString& text) const
{
    // Looked up by the text shown, mnemonic marks left out.
    if (!m_handles.menu)
        return nullptr;
    // Submenus wait on this list instead of being searched by recursion. An entry that opens a
    // submenu is compared itself before its menu is added.
    std::vector<QMenu*> menus{m_handles.menu};
    while (!menus.empty()) {
        QMenu* menu = menus.back();
        menus.pop_back();
        for (QAction* action : menu->actions()) {
            if (plain_text(action) == text)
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
    // The program writes the panes; the user reads, selects and copies, and
    // Tab moves on to the next control instead of typing a tab.
    pane->setReadOnly(true);
    pane->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    pane->setTabChangesFocus(true);
    pane->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    pane->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    pane->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // Appending must stay cheap for thousands of lines: no undo history.
    pane->setUndoRedoEnabled(false);
    if (!initial_text.isEmpty())
        pane->setPlainText(initial_text);
    return pane;
}

// Stacks the run buttons, progress rows and bottom tabs. The tooltips come last because they need
// the buttons and also m_queue_actions, which build_bottom_tabs creates.
QWidget* MainWindow::build_right_column()
{
    auto* column = new QWidget;
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addLayout(build_run_buttons());
    layout->addSpacing(50);
    add_progress_rows(layout);
    layout->addWidget(build_bottom_tabs(), 1);
    m_handles.pause_button->setToolTip(tooltip_with_shortcut(
        QStringLiteral("Pauses the run, or resumes it"), m_queue_actions->pause_resume()));
    m_handles.soft_stop_button->setToolTip(
        QStringLiteral("Ends the run once the file being encoded is done"));
    m_handles.force_stop_button->setToolTip(
        QStringLiteral("Ends the run at once; the file being encoded is left unfinished"));
    return column;
}

QHBoxLayout* MainWindow::build_run_buttons()
{
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    // Makes one button, adds it to the row in call order and connects it. The object name gives
    // code a fixed handle that does not depend on the visible text.
    auto run_button = [&](const QString& text, const char* name, auto command) {
        auto* button = new QPushButton(text);
        button->setObjectName(QString::fromLatin1(name));
        connect(button, &QPushButton::clicked, this, command);
        buttons->addWidget(button);
        return button;
    };
    m_handles.pause_button =
        run_button(QStringLiteral("Pause"), "pause_resume", [this] { toggle_pause(); });
    // Room for the longer of its two names, so the row does not jump.
    m_handles.pause_button->setMinimumWidth(
        m_handles.pause_button->sizeHint().width()
        + QFontMetrics(m_handles.pause_button->font()).horizontalAdvance(QStringLiteral("ume")));
    m_handles.soft_stop_button =
        run_button(QStringLiteral("Soft Stop"), "soft_stop", [this] { soft_stop(); });
    m_handles.force_stop_button =
        run_button(QStringLiteral("Force Stop"), "force_stop", [this] { force_stop(); });
    buttons->addStretch(1);
    return buttons;
}

void MainWindow::add_progress_rows(QVBoxLayout* layout)
{
    auto* file_row = new QHBoxLayout;
    m_handles.current_file_label = new QLabel(QStringLiteral("No file encoding yet."));
    m_handles.current_file_label->setObjectName(QStringLiteral("current_file_label"));
    // A long file name is cut at the column's edge rather than widening it.
    m_handles.current_file_label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    file_row->addWidget(m_handles.current_file_label, 1, Qt::AlignLeft);
    m_handles.run_speed_label = new QLabel;
    m_handles.run_speed_label->setObjectName(QStringLiteral("run_speed_label"));
    file_row->addWidget(m_handles.run_speed_label, 0, Qt::AlignRight);
    layout->addLayout(file_row);

    // Takes the handle pointers by reference and fills them in, so the file's row and the total
    // row are built alike and both end up in m_handles.
    auto bar_row = [&](QProgressBar*& bar, QLabel*& label, QLabel*& eta, const char* eta_name,
                       const QString& widest_eta) {
        auto* row = new QHBoxLayout;
        bar = new ProgressBar;
        // Whole percent. The apply overloads limit their values to the same 0 to 100.
        bar->setRange(0, 100);
        bar->setValue(0);
        bar->setTextVisible(false);
        label = new QLabel(QStringLiteral("0%"));
        // "100.0%" is the widest text expected here, so the bar keeps its width while the number
        // grows.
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
}

// The queue view is made first: the actions, the bound number boxes and the queue_list handle all
// come from it.
QTabWidget* MainWindow::build_bottom_tabs()
{
    auto* bottom = new QTabWidget;
    bottom->setObjectName(QStringLiteral("bottom_tabs"));
    m_handles.bottom_tabs = bottom;
    // The dialogs are handed over as a function, so the view uses whatever m_dialogs points to at
    // the time it asks.
    m_queue_view =
        new QueueView({m_parts->queue, m_parts->settings, m_parts->adds, m_parts->details,
                       [this]() -> Dialogs& { return *m_dialogs; }, m_parts->log, m_parts->debug,
                       m_parts->info.platform, [this] { start_queue(); }});
    // Asked for when needed rather than copied, so details opened after a theme change get the new
    // colours.
    m_queue_view->set_details_colors([this] { return std::pair{m_colors.bg, m_colors.fg}; });
    m_handles.queue_list = m_queue_view->queue_list();
    m_queue_actions = new QueueActions(
        *m_queue_view, m_parts->queue, this, [this] { toggle_pause(); }, [this] { start_queue(); },
        m_parts->log);
    bind_run_numbers();

    m_handles.status_tab = make_pane({});
    m_handles.debug_tab = make_pane({});
    m_handles.history_tab = make_pane(HISTORY_PLACEHOLDER + u'\n');
    m_handles.stats_tab = make_pane(PROGRESS_PLACEHOLDER + u'\n');
    // Every tab has its Alt key, unique in the window.
    bottom->addTab(m_queue_view, QStringLiteral("&Queue"));
    bottom->addTab(m_handles.status_tab, QStringLiteral("S&tatus Log"));
    bottom->addTab(m_handles.debug_tab, QStringLiteral("Debu&g Log"));
    bottom->addTab(m_handles.history_tab, QStringLiteral("H&istory"));
    bottom->addTab(m_handles.stats_tab, QStringLiteral("&Progress"));
    // The accessible names are given apart from the tab titles, which carry "&" marks that a
    // screen reader should not meet.
    const std::pair<QPlainTextEdit*, const char*> panes[] = {
        {m_handles.status_tab, "Status Log"},
        {m_handles.debug_tab, "Debug Log"},
        {m_handles.history_tab, "History"},
        {m_handles.stats_tab, "Progress"},
    };
    for (const auto& [pane, name] : panes)
        pane->setAccessibleName(QString::fromLatin1(name));
    return bottom;
}

void MainWindow::bind_run_numbers()
{
    EncodeSettings& settings = m_parts->settings;
    // Ties a number box to a setting in both directions. A change of the setting updates the box
    // with its signals blocked, so the value is not written straight back; a change by the user
    // goes to the setting.
    const auto bind_box = [this](QSpinBox* box, Setting<int>& setting) {
        m_bindings.custom(box, setting, [box, &setting] {
            const int value = setting.get();
            // An equal value is left alone, because setValue would rewrite the text under the
            // user's cursor.
            if (box->value() != value) {
                const QSignalBlocker blocker(box);
                box->setValue(value);
            }
        });
        connect(box, &QSpinBox::valueChanged, this, [&setting](int value) { setting.set(value); });
    };
    bind_box(m_queue_view->retries_box(), settings.max_retries);
    bind_box(m_queue_view->threads_box(), settings.threads);
    m_bindings.combo(m_queue_view->jobs_box(), settings.jobs);
}

// Does nothing before attach and nothing on a second call. The order matters: the theme store
// before the menu, both columns before the screen reader names, and the built flag before the
// calls at the end.
void MainWindow::create_widgets()
{
    if (m_widgets_built || !m_parts)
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
    grid->addWidget(build_left_column(), 0, 0);
    grid->addWidget(build_right_column(), 0, 1);
    // Where even that is too narrow or low (a small screen, a large scale
    // factor), the whole content scrolls; nothing is squeezed.
    auto* scroller = new ContentScroller;
    scroller->setObjectName(QStringLiteral("content_scroller"));
    scroller->setFrameShape(QFrame::NoFrame);
    scroller->setWidgetResizable(true);
    scroller->setFocusPolicy(Qt::NoFocus);
    scroller->setWidget(content);
    setCentralWidget(scroller);
    // Needs both columns in place, since it reaches into the progress bars, the queue list and the
    // quality slider without testing them.
    name_for_screen_readers(content);
    // Lets the file dialogs remember a folder for each kind of question, kept in the preferences
    // under a shared group and the dialog's key.
    m_qt_dialogs.set_folder_memory(
        [this](const QString& key) {
            return m_parts->prefs.value(PREF_FOLDERS_GROUP + u'/' + key).toString();
        },
        [this](const QString& key, const QString& folder) {
            m_parts->prefs.set_value(PREF_FOLDERS_GROUP + u'/' + key, folder);
        });

    // update_run_controls returns at once while this is false, so it must be set before the final
    // calls or the buttons would start in the wrong state.
    m_widgets_built = true;
    color_panes();
    // Stripes and the retry colours from the start, not only once a theme
    // is picked from the menu.
    color_queue_rows();
    check_encoders();
    update_quality_label();
    update_run_controls();
}

QWidget* MainWindow::build_left_column()
{
    // Gathers what the option pages need: settings, bindings, handles and callbacks. The callbacks
    // capture the window, so the pages must not outlive it.
    OptionTabsContext context{m_parts->settings,
                              m_parts->info.platform,
                              m_parts->capability.av1_encoder(),
                              m_bindings,
                              m_handles,
                              [this] { m_presets->on_encoder_change(); },
                              [this] { update_quality_label(); },
                              m_parts->commands.download_ai_engine,
                              m_parts->commands.run_manual_cleanup};

    auto* left = new QWidget;
    auto* left_layout = new QVBoxLayout(left);
    left_layout->setContentsMargins(0, 0, 0, 0);
    // Natural page heights in text lines: together the two panels fit a
    // 720-pixel-high screen; taller pages scroll.
    constexpr int CODEC_PAGE_LINES = 18;
    constexpr int OPTIONS_PAGE_LINES = 12;
    auto* codec = new QTabWidget;
    codec->setObjectName(QStringLiteral("codec_tabs"));
    // Each page is wrapped so that a tall one scrolls inside its tab instead of stretching the
    // window.
    auto add_codec_tab = [codec](QWidget* page, const QString& title) {
        codec->addTab(new ScrollingPage(page, CODEC_PAGE_LINES), title);
    };
    add_codec_tab(build_video_tab(context), QStringLiteral("&Video"));
    add_codec_tab(build_upscaling_tab(context), QStringLiteral("&Upscaling"));
    add_codec_tab(build_audio_tab(context), QStringLiteral("&Audio"));
    add_codec_tab(build_subtitles_tab(context), QStringLiteral("Su&btitles"));
    m_clip_tab = new ClipTab({m_parts->settings, m_parts->info.tools.ffprobe_path,
                              m_parts->info.ffplay_path(),
                              [this]() -> Dialogs& { return *m_dialogs; }, m_parts->debug},
                             m_bindings);
    add_codec_tab(m_clip_tab, QStringLiteral("C&lip / Trim"));
    auto* options = new QTabWidget;
    options->setObjectName(QStringLiteral("options_tabs"));
    auto add_options_tab = [options](QWidget* page, const QString& title) {
        options->addTab(new ScrollingPage(page, OPTIONS_PAGE_LINES), title);
    };
    add_options_tab(build_delay_tab(context), QStringLiteral("&Delay"));
    add_options_tab(build_append_tab(context), QStringLiteral("Appe&nd Options"));
    add_options_tab(build_skip_rules_tab(context), QStringLiteral("S&kip Rules"));
    add_options_tab(build_cleanup_tab(context), QStringLiteral("&Cleanup"));
    left_layout->addWidget(codec, 1);
    left_layout->addWidget(options, 1);
    // Runs after both panels are in the column, so the controls on every page can be found beneath
    // it.
    apply_option_tooltips(left);
    m_handles.codec_tabs = codec;
    m_handles.options_tabs = options;
    // The box pointer is copied at this moment, so the pages must be built by now; taken earlier
    // it would be null and speed lists would be dropped.
    m_presets->on_speed_list([box = m_handles.preset_cb](const QStringList& speeds) {
        if (box)
            box->set_entries(speeds);
    });
    return left;
}

void MainWindow::name_for_screen_readers(QWidget* content)
{
    // The general pass goes first, so the names set below have the last word for these controls.
    name_controls_for_screen_readers(content);
    m_handles.progress->setAccessibleName(QStringLiteral("File progress"));
    m_handles.total_progress->setAccessibleName(QStringLiteral("Total progress"));
    m_handles.queue_list->setAccessibleName(QStringLiteral("Queue"));
    m_handles.queue_list->setAccessibleDescription(
        QStringLiteral("Enter shows an item's details, Delete removes the selected items, "
                       "Ctrl+Up and Ctrl+Down move them"));
    m_handles.quality_slider->setAccessibleName(QStringLiteral("CRF Quality"));
}

void MainWindow::showEvent(QShowEvent* event)
{
    // Sized when first shown: only then do all sizes follow the style
    // sheet's fonts and spacing. A place and size the user left it in
    // come back, while they still fit a screen.
    if (!m_sized_to_screen && m_widgets_built) {
        m_sized_to_screen = true;
        // The geometry is binary, so it is kept in the preferences as base64 text;
        // save_window_state does the reverse.
        const QByteArray kept = QByteArray::fromBase64(
            m_parts->prefs.value(PREF_WINDOW_GEOMETRY).toString().toLatin1());
        // restoreGeometry fails on data it cannot read; the window is then sized as on a first
        // start.
        if (kept.isEmpty() || !restoreGeometry(kept))
            fit_to_screen();
    }
    QMainWindow::showEvent(event);
}

void MainWindow::save_window_state()
{
    // A window that was never shown has no size worth keeping, and saving it would overwrite the
    // one from the last session.
    if (m_parts && m_widgets_built && m_sized_to_screen)
        m_parts->prefs.set_value(PREF_WINDOW_GEOMETRY,
                                 QString::fromLatin1(saveGeometry().toBase64()));
}

void MainWindow::fit_to_screen()
{
    // The hint below may be out of date until the layout has taken in the latest style and
    // contents.
    if (layout())
        layout()->activate();
    QSize size = sizeHint();
    QSize screen_size = size;
    if (const QScreen* screen = this->screen())
        screen_size = screen->availableGeometry().size();
    // A hint of 1600 by 1000 on a screen with 1366 by 728 free becomes 1366 by 728. Without a
    // screen the hint is compared with itself and stays.
    size = size.boundedTo(screen_size);
    // Qt would otherwise open the window at two thirds of a small screen.
    resize(size.expandedTo(minimumSizeHint()));
}

void MainWindow::register_preset_listeners()
{
    if (!m_presets)
        return;
    m_presets->register_preset_listeners();
    // The speed list of the encoder in force, which start-up may have put back.
    if (m_handles.preset_cb && m_parts)
        m_handles.preset_cb->set_entries(encoder_presets(m_parts->settings.encoder.get()));
}

void MainWindow::update_quality_label()
{
    // Also called during start and reset, when the label may not exist yet. The number comes from
    // the setting, so slider and label cannot drift apart through this call.
    if (m_handles.quality_label && m_parts)
        m_handles.quality_label->setText(QString::number(m_parts->settings.quality.get()));
}

// ----------------------------------------------------------- widget updates

void MainWindow::post(Update update)
{
    // Picks the apply overload by the type the update holds, at compile time: a new kind of update
    // needs its own overload. The widgets are touched directly, so this must run in the GUI
    // thread.
    std::visit([this](const auto& value) { apply(value); }, update);
}

void MainWindow::apply(const LogLine& line)
{
    append_to_pane(m_handles.status_tab, line.text + u'\n', line.scroll);
    // A run that ends without a summary (nothing pending after all) has
    // said so in a line: the run controls follow.
    update_run_controls();
}

void MainWindow::apply(const DebugLine& line)
{
    // Scrolls to the end each time, unlike the status log, where each line says whether it should.
    append_to_pane(m_handles.debug_tab, line.text + u'\n', true);
}

void MainWindow::apply(const CurrentFileText& file)
{
    if (m_handles.current_file_label) {
        m_handles.current_file_label->setText(file.text);
        m_handles.current_file_label->setToolTip(file.text);
    }
}

void MainWindow::apply(const FilePercent& file)
{
    // NaN is dropped here because neither clamp nor the conversion to int could handle it. Other
    // values are limited and rounded, so 99.6 shows as 100.
    if (!m_handles.progress || !std::isfinite(file.percent))
        return;
    m_handles.progress->setValue(
        static_cast<int>(std::lround(std::clamp(file.percent, 0.0, 100.0))));
}

void MainWindow::apply(const FilePercentText& file)
{
    if (m_handles.progress_percent_label)
        m_handles.progress_percent_label->setText(file.text);
}

void MainWindow::apply(const TotalProgress& total)
{
    // Kept apart from the bar, because the window title needs it too and the bar may not be built.
    m_total_percent = std::clamp(total.percent, 0, 100);
    if (m_handles.total_progress)
        m_handles.total_progress->setValue(m_total_percent);
    if (m_handles.total_progress_percent_label)
        m_handles.total_progress_percent_label->setText(total.text);
    update_title();
}

void MainWindow::apply(const HistoryText& history)
{
    // No line break is added here, unlike in the logs; the text has to bring its own.
    append_to_pane(m_handles.history_tab, history.text, true);
}

void MainWindow::apply(const StatsText& stats)
{
    // Replaces the whole text: the statistics are a current picture, not a log.
    if (m_handles.stats_tab)
        m_handles.stats_tab->setPlainText(stats.text);
}

void MainWindow::apply(const ItemChanged& changed)
{
    if (!m_queue_view)
        return;
    const QueueItemPtr item = m_parts->queue.find(changed.id);
    // The item may have been removed between the sending of the update and its arrival; there is
    // then nothing to show.
    if (!item)
        return;
    // An encode reads the options in force as it starts: they are kept with
    // the item then, so that its details show what its encode used.
    QueueManager& queue = m_parts->queue;
    // Status and attempts are read in one call, so they belong to the same moment.
    const auto [running, attempts] = queue.with_item(item, [](const QueueItem& data) {
        return std::pair{data.status == ItemStatus::Running, data.attempts};
    });
    // One plan is kept per attempt. The first running update at attempt count 1 finds -1 and
    // stores the plan; further ones find 1 and skip it. A retry that raises the count to 2 takes
    // the options anew, while changes made during an encode do not alter its record.
    if (running && m_plans_taken.value(item->id, -1) != attempts) {
        m_plans_taken.insert(item->id, attempts);
        const EncodePlan plan = m_parts->settings.snapshot_plan();
        queue.with_item(item, [&plan](QueueItem& data) { data.plan_info = plan; });
    }
    m_queue_view->update_row(item);
}

void MainWindow::apply(const RunStatusChanged& changed)
{
    const RunStatus& status = changed.status;
    // Stored first, because show_run_status reads the member and not the argument.
    m_run_status = status;
    if (status.phase == RunPhase::Finished)
        end_of_run(status);
    else
        show_run_status();
    update_run_controls();
}

void MainWindow::show_run_status()
{
    // Paused counts only during a run, so a leftover paused state does not show after the end.
    const bool paused = m_run_active && m_parts && m_parts->run.paused();
    if (m_handles.run_speed_label)
        m_handles.run_speed_label->setText(run_speed_text(m_run_status, paused));
    if (m_handles.file_eta_label)
        m_handles.file_eta_label->setText(file_eta_text(m_run_status));
    if (m_handles.queue_eta_label)
        m_handles.queue_eta_label->setText(queue_eta_text(m_run_status));
}

void MainWindow::end_of_run(const RunStatus& status)
{
    // The file's bar goes back to nothing; the total bar and the label keep
    // what the run came to until the next one starts.
    set_current_file(run_end_state_text(status));
    set_file_progress(0);
    set_file_progress_text(QStringLiteral("0%"));
    show_run_status();
    log(run_summary_line(status));
    // A user who is looking at the window already sees the result, so the desktop message is sent
    // only when the window is not active and a notifier is set.
    if (m_notifier && m_is_active && !m_is_active())
        m_notifier(run_notification_title(status), run_notification_body(status));
}

ProgressBar::ProgressBar(QWidget* parent) : QProgressBar(parent)
{
    setMinimumWidth(120);
}

QSize ProgressBar::sizeHint() const
{
    // A fixed natural width keeps the style from deciding how wide the column wants to be; the
    // height stays the style's own.
    return {300, QProgressBar::sizeHint().height()};
}

// Sets buttons, menu actions and title from what the run says now, not from the update that led
// here. Calling it too often does no harm, so each command and each log line ends with it.
void MainWindow::update_run_controls()
{
    if (!m_parts || !m_widgets_built)
        return;
    const bool active = m_parts->run.running();
    if (active != m_run_active) {
        // Changed before show_run_status, which reads it to decide whether to show the run as
        // paused.
        m_run_active = active;
        // What a run left behind (its speed, "Paused") goes with it.
        show_run_status();
    }
    const bool paused = active && m_parts->run.paused();
    // Starting is the opposite of the other three: enabled only while no run is active. The start
    // button is looked up in the queue view, and missing buttons are skipped.
    const std::pair<QPushButton*, bool> buttons[] = {
        {m_handles.pause_button, active},
        {m_handles.soft_stop_button, active},
        {m_handles.force_stop_button, active},
        {m_queue_view ? m_queue_view->button(QStringLiteral("Start Queue")) : nullptr, !active},
    };
    for (const auto& [button, enabled] : buttons) {
        if (button)
            button->setEnabled(enabled);
    }
    if (m_handles.pause_button) {
        const QString name = paused ? QStringLiteral("Resume") : QStringLiteral("Pause");
        // This runs for each log line, so the text and the accessible name are touched only when
        // the state has really changed.
        if (m_handles.pause_button->text() != name) {
            m_handles.pause_button->setText(name);
            m_handles.pause_button->setAccessibleName(name);
        }
    }
    if (m_queue_actions) {
        // The shortcuts follow the buttons; otherwise a key could pause or start where the button
        // is greyed out.
        m_queue_actions->pause_resume()->setEnabled(active);
        m_queue_actions->pause_resume()->setText(paused ? QStringLiteral("Resume")
                                                        : QStringLiteral("Pause"));
        m_queue_actions->start()->setEnabled(!active);
    }
    update_title();
}

void MainWindow::update_title()
{
    // Without a run the plain title returns, so an old percentage does not stay in the task bar.
    if (!m_run_active) {
        setWindowTitle(WINDOW_TITLE);
        return;
    }
    const bool paused = m_parts && m_parts->run.paused();
    setWindowTitle(run_window_title(WINDOW_TITLE, m_total_percent, paused));
}

void MainWindow::toggle_pause()
{
    // The shortcut and the button share this method, and the run may have ended just before the
    // click arrived.
    if (!m_parts || !m_parts->run.running())
        return;
    m_parts->run.toggle_pause();
    show_run_status();
    update_run_controls();
}

void MainWindow::start_queue()
{
    if (!m_parts)
        return;
    m_parts->run.start();
    // The state is read back from the run, so a start that led to nothing leaves the buttons ready
    // for another try.
    update_run_controls();
}

void MainWindow::soft_stop()
{
    if (!m_parts || !m_parts->run.running())
        return;
    // The file in progress goes on, so the run can still be active afterwards; the stop buttons
    // then stay enabled and a force stop remains possible.
    m_parts->run.soft_stop();
    show_run_status();
    update_run_controls();
}

void MainWindow::force_stop()
{
    if (!m_parts || !m_parts->run.running())
        return;
    m_parts->run.force_stop();
    // Shown at once from the last known status; the final summary comes later with the finished
    // update, through end_of_run.
    show_run_status();
    update_run_controls();
}

void MainWindow::show_warning_and_wait(const QString& title, const QString& text)
{
    // Goes through m_dialogs like the window's other messages, so one replacement there covers
    // this as well.
    m_dialogs->warning(title, text);
}

} // namespace kestu::ui
