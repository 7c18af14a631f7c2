/*
 * Drives a real main window with synthetic key events and reads back focus, menus, accessible
 * names and theme colours, to check that the program can be used without a mouse or by a screen
 * reader. The window tests build their own WindowFixture, and the keyboard ones also show and
 * activate the window first, because Qt gives the keyboard focus only inside an active window. For
 * the Tab order two lists are compared: tab_stops works out from widget properties what Tab should
 * reach, and tab_walk records what it does reach. The theme tests need no visible window: they
 * work on colour values, the style sheet text and an editor that is never shown.
 */
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSet>
#include <QSpinBox>
#include <QTabWidget>
#include <QTreeWidget>

#include "support/wait.h"
#include "ui/accessibility.h"
#include "ui/queue_view.h"
#include "ui/theme.h"
#include "ui/theme_editor.h"
#include "window_fixture.h"

using namespace kestu;
using kestu::test::WindowFixture;

namespace {
void press(QWidget* target, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    // Both events are delivered before the call returns, so a caller can read the new focus
    // straight away. The release goes to the same widget even if the press moved the focus
    // elsewhere.
    QKeyEvent down(QEvent::KeyPress, key, modifiers);
    QApplication::sendEvent(target, &down);
    QKeyEvent up(QEvent::KeyRelease, key, modifiers);
    QApplication::sendEvent(target, &up);
}

// Every widget Tab visits, in order, from the one with the focus until the
// walk comes back to it (or gives up after many steps).
QList<QWidget*> tab_walk(QWidget* window)
{
    QList<QWidget*> visited;
    QWidget* first = QApplication::focusWidget();
    // Without a starting focus there is nothing to send Tab to, so the walk is empty.
    if (!first)
        return visited;
    visited << first;
    // The limit ends a walk that never comes back to its start, such as A, B, C, B, C. A widget
    // other than the first that swallows Tab is added again at each step, up to 401 entries in
    // all.
    for (int step = 0; step < 400; ++step) {
        press(QApplication::focusWidget(), Qt::Key_Tab);
        QWidget* now = QApplication::focusWidget();
        // Losing the focus, or moving it into another window, ends the walk too. The widget found
        // there is not added.
        if (!now || now == first || now->window() != window)
            break;
        visited << now;
    }
    return visited;
}

// Text for failure messages: class, object name if there is one, and the caption of a button. A
// QPushButton named "go" with the text "Start" gives: QPushButton go "Start".
QString describe(const QWidget* widget)
{
    QString text = QString::fromLatin1(widget->metaObject()->className());
    if (!widget->objectName().isEmpty())
        text += u' ' + widget->objectName();
    if (const auto* button = qobject_cast<const QAbstractButton*>(widget))
        text += QStringLiteral(" \"%1\"").arg(button->text());
    return text;
}

// Visible, enabled widgets that take the focus from Tab.
QList<QWidget*> tab_stops(QWidget* window)
{
    QList<QWidget*> stops;
    for (QWidget* widget : window->findChildren<QWidget*>()) {
        // TabFocus is a single bit, so the mask also accepts StrongFocus, which includes it.
        // Widgets on tab pages not in front are not visible and drop out. A widget with a focus
        // proxy hands the focus on, so the walk could only ever meet the proxy.
        if ((widget->focusPolicy() & Qt::TabFocus) && widget->isVisible() && widget->isEnabled()
            && !widget->focusProxy())
            stops << widget;
    }
    return stops;
}
} // namespace

TEST(Keyboard, TabReachesEveryControlOfEachPageInLayoutOrderAndLeavesThePanes)
{
    WindowFixture f;
    ui::MainWindow& window = *f.window;
    window.show();
    // Without an active window QApplication::focusWidget() would stay null and each walk would be
    // empty.
    QApplication::setActiveWindow(&window);
    QApplication::processEvents();
    ASSERT_TRUE(test::wait_until([&] { return window.isVisible(); }));
    const ui::WindowHandles& h = f.handles();
    // The widget around the codec tabs serves as the settings column: whatever lies inside it
    // counts as left, the rest as right.
    QWidget* left = h.codec_tabs->parentWidget();

    // Each page of the codec panel with a page of the options panel and of
    // the bottom panel, so that every page is walked once.
    for (int page = 0; page < h.codec_tabs->count(); ++page) {
        SCOPED_TRACE(h.codec_tabs->tabText(page).toStdString());
        h.codec_tabs->setCurrentIndex(page);
        // There are fewer option pages than codec pages, so the last option page is used again for
        // the remaining ones.
        h.options_tabs->setCurrentIndex(std::min(page, h.options_tabs->count() - 1));
        h.bottom_tabs->setCurrentIndex(page);
        QApplication::processEvents();
        // A fixed starting point makes the order comparable between pages. The tab bar lies in the
        // settings column, so the walk begins on the left.
        h.codec_tabs->tabBar()->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(test::wait_until([&] { return QApplication::focusWidget() != nullptr; }));

        const QList<QWidget*> walk = tab_walk(&window);
        QStringList missed;
        for (QWidget* stop : tab_stops(&window)) {
            if (!walk.contains(stop))
                missed << describe(stop);
        }
        // Comparing with an empty list instead of testing a flag prints the missed controls when
        // the check fails.
        EXPECT_EQ(missed, QStringList());
        // The settings column first, then the run controls and the panel
        // below them, as they are laid out.
        qsizetype last_left = -1;
        // Starts one past the end, so a walk that never leaves the settings column gives a null
        // widget in the last check and fails there.
        qsizetype first_right = walk.size();
        for (qsizetype i = 0; i < walk.size(); ++i) {
            if (left->isAncestorOf(walk[i]))
                last_left = i;
            else
                first_right = std::min(first_right, i);
        }
        // For left, left, right, right the values are 1 and 2. One left control after a right one,
        // as in left, right, left, gives 2 and 1 and fails.
        EXPECT_LT(last_left, first_right);
        // A disabled button cannot take the focus, so the first stop on the right depends on the
        // state of the pause button. The cast gives both branches one pointer type.
        EXPECT_EQ(walk.value(first_right), h.pause_button->isEnabled()
                                               ? static_cast<QWidget*>(h.pause_button)
                                               : h.bottom_tabs->tabBar());
    }

    // The log panes are read-only, and Tab leaves them.
    for (QPlainTextEdit* pane : {h.status_tab, h.debug_tab, h.history_tab, h.stats_tab}) {
        EXPECT_TRUE(pane->isReadOnly());
        h.bottom_tabs->setCurrentWidget(pane);
        pane->setFocus(Qt::TabFocusReason);
        const QString before = pane->toPlainText();
        press(pane, Qt::Key_Tab);
        EXPECT_NE(QApplication::focusWidget(), pane) << pane->accessibleName().toStdString();
        // The Tab press above moved the focus away, so it has to be put back before the editing
        // keys are tried.
        pane->setFocus(Qt::TabFocusReason);
        // Select all, then Delete: in an editable pane this would empty the text.
        press(pane, Qt::Key_A, Qt::ControlModifier);
        press(pane, Qt::Key_Delete);
        EXPECT_EQ(pane->toPlainText(), before);
    }
}

TEST(Keyboard, F10AndAltAloneOpenTheMenuWhoseEntriesHaveMnemonics)
{
    WindowFixture f;
    ui::MainWindow& window = *f.window;
    window.show();
    QApplication::setActiveWindow(&window);
    QApplication::processEvents();
    QMenuBar* bar = window.menuBar();
    QWidget* focus = f.handles().queue_list;
    focus->setFocus();

    // Alt with a tab's letter goes to that tab and leaves the menu shut.
    f.handles().bottom_tabs->setCurrentIndex(1);
    // The focus is set again so that the keys below start from the queue list, whatever the tab
    // change did to it.
    focus->setFocus();
    // press() would let go of Alt before the letter. The events are sent by hand so that Alt stays
    // down around the letter and comes up last, as on a keyboard.
    QKeyEvent alt_first(QEvent::KeyPress, Qt::Key_Alt, Qt::AltModifier);
    QApplication::sendEvent(focus, &alt_first);
    press(focus, Qt::Key_Q, Qt::AltModifier);
    QKeyEvent alt_last(QEvent::KeyRelease, Qt::Key_Alt, Qt::NoModifier);
    QApplication::sendEvent(focus, &alt_last);
    EXPECT_EQ(f.handles().bottom_tabs->currentIndex(), 0);
    // Releasing Alt opens the menu only if no other key came in between.
    EXPECT_EQ(bar->activeAction(), nullptr);

    press(focus, Qt::Key_F10);
    EXPECT_EQ(bar->activeAction(), f.handles().menu->menuAction());
    // Shuts the menu again, so that the Alt check below cannot pass on what F10 opened.
    bar->setActiveAction(nullptr);
    QApplication::processEvents();

    focus->setFocus();
    QKeyEvent alt_down(QEvent::KeyPress, Qt::Key_Alt, Qt::AltModifier);
    QApplication::sendEvent(focus, &alt_down);
    QKeyEvent alt_up(QEvent::KeyRelease, Qt::Key_Alt, Qt::NoModifier);
    QApplication::sendEvent(focus, &alt_up);
    EXPECT_EQ(bar->activeAction(), f.handles().menu->menuAction());
    bar->setActiveAction(nullptr);
    QApplication::processEvents();

    // Every entry that can be chosen has its letter, unique in its menu.
    std::vector<QMenu*> menus{f.handles().menu};
    // Submenus found on the way are pushed onto the same list, so menus at any depth are checked
    // without recursion. Letters are collected afresh for each menu, since only entries of one
    // open menu compete.
    while (!menus.empty()) {
        QMenu* menu = menus.back();
        menus.pop_back();
        QSet<QChar> letters;
        for (QAction* action : menu->actions()) {
            if (action->isSeparator() || !action->isEnabled())
                continue;
            const QString text = action->text();
            const qsizetype mark = text.indexOf(u'&');
            // Must stop the test: the next line reads the character after the mark, and a position
            // of -1 would give the first character of the text instead.
            ASSERT_GE(mark, 0) << text.toStdString();
            // "E&xit" has its mark at 1 and gives x. Lower case makes &S and &s count as the same
            // key.
            const QChar letter = text.at(mark + 1).toLower();
            EXPECT_FALSE(letters.contains(letter)) << text.toStdString();
            letters.insert(letter);
            if (action->menu())
                menus.push_back(action->menu());
        }
    }
    // And so has every tab, unique in the window.
    QSet<QChar> tab_letters;
    // One set serves all three tab widgets, because they are on screen together and share the Alt
    // keys.
    for (QTabWidget* tabs :
         {f.handles().codec_tabs, f.handles().options_tabs, f.handles().bottom_tabs}) {
        for (int i = 0; i < tabs->count(); ++i) {
            const QString text = tabs->tabText(i);
            const qsizetype mark = text.indexOf(u'&');
            ASSERT_GE(mark, 0) << text.toStdString();
            const QChar letter = text.at(mark + 1).toLower();
            EXPECT_FALSE(tab_letters.contains(letter)) << text.toStdString();
            tab_letters.insert(letter);
        }
    }
}

TEST(ScreenReader, EveryFocusableControlHasANameFromItsLabel)
{
    WindowFixture f;
    f.window->show();
    const ui::WindowHandles& h = f.handles();
    for (int page = 0; page < h.codec_tabs->count(); ++page) {
        h.codec_tabs->setCurrentIndex(page);
        h.options_tabs->setCurrentIndex(std::min(page, h.options_tabs->count() - 1));
        QApplication::processEvents();
        EXPECT_EQ(ui::unnamed_focusable_controls(f.window.get()), QStringList())
            << h.codec_tabs->tabText(page).toStdString();
    }
    // Names come from the visible captions, not from the values shown.
    const std::pair<const char*, const char*> named[] = {
        {"encoder", "Encoder"},           {"output_format", "Format"},
        {"upscale_ai_model", "AI Model"}, {"delay", "Delay before each file (sec)"},
        {"max_retries", "Max retries"},   {"threads", "Threads (0 = all)"},
    };
    // Looked up by object name, so renaming a control in the window means changing the table too.
    for (const auto& [object, name] : named)
        EXPECT_EQ(f.window->findChild<QWidget*>(object)->accessibleName(), name) << object;
    EXPECT_EQ(h.progress->accessibleName(), "File progress");
    EXPECT_EQ(h.total_progress->accessibleName(), "Total progress");

    // The check itself catches a control without a name.
    auto* stray = new QSpinBox(h.codec_tabs->currentWidget());
    stray->setObjectName("stray");
    // A child created after its parent was shown stays hidden until it is shown itself.
    stray->show();
    EXPECT_EQ(ui::unnamed_focusable_controls(f.window.get()), QStringList("QSpinBox stray"));
    delete stray;

    // Queue cells say where the item stands.
    const QueueItemPtr item = f.app->adds().add_item("/videos/clip.mp4", {}, false);
    f.window->queue_view()->insert_row(item);
    QTreeWidgetItem* row = h.queue_list->topLevelItem(0);
    // Column 0 sums up the whole row, while a single column such as 2 names its own heading and
    // value.
    EXPECT_EQ(row->data(0, Qt::AccessibleTextRole).toString(), "clip.mp4, pending, 0 attempt(s)");
    EXPECT_EQ(row->data(2, Qt::AccessibleTextRole).toString(), "Status: pending");

    // The editor's ten colour buttons are told apart.
    std::unique_ptr<ui::ThemeEditor> editor = f.window->make_theme_editor();
    // A set drops duplicates, so two buttons sharing a name would leave it smaller than the list
    // of roles.
    QSet<QString> names;
    for (const QString& role : ui::theme_roles())
        names.insert(editor->choose_button(role)->accessibleName());
    EXPECT_EQ(names.size(), ui::theme_roles().size());
    EXPECT_TRUE(names.contains("Choose Button Background colour"));
}

TEST(Themes, FocusRingStandsOutInEveryTheme)
{
    for (const QString& name : ui::theme_names()) {
        SCOPED_TRACE(name.toStdString());
        const ui::ThemeColors c = ui::theme_colors(ui::builtin_theme(name));
        // Drawn around controls on the window, and on buttons, fields and
        // the selected tab.
        for (const QString& behind : {c.bg, c.btn, c.entry_bg, c.tab_active_bg})
            EXPECT_GE(ui::contrast_ratio(QColor(c.focus), QColor(behind)), ui::FOCUS_CONTRAST)
                << behind.toStdString();
        const QString sheet = ui::theme_style_sheet(c, QStringLiteral("Sans"));
        // A plain text search: it shows that the selector is in the sheet, spelled exactly like
        // this, and says nothing about the rule that follows it.
        for (const char* kind : {"QPushButton:focus", "QComboBox:focus", "QSpinBox:focus",
                                 "QLineEdit:focus", "QCheckBox:focus", "QRadioButton:focus",
                                 "QSlider:focus", "QTreeView:focus", "QTabBar::tab:selected:focus"})
            EXPECT_TRUE(sheet.contains(QString::fromLatin1(kind))) << kind;
    }
}

TEST(Themes, EditorWarnsOfHardToReadTextAndOffersCancelAndReset)
{
    WindowFixture f;
    std::unique_ptr<ui::ThemeEditor> editor = f.window->make_theme_editor();
    const ui::Theme before = f.window->theme_store().custom();
    // The editor is never shown, so isVisible() would be false in any case. isVisibleTo() tells
    // whether the label would appear along with the editor.
    EXPECT_FALSE(editor->contrast_warning()->isVisibleTo(editor.get()));

    // Colours that look readable on the window, with buttons nearly as
    // light as the text.
    f.dialogs.colors = {QStringLiteral("#1b2b44"), QStringLiteral("#f3e6b0"),
                        QStringLiteral("#f0e0a0")};
    // Each call takes the next colour from the list above, so the order of the three calls
    // matters. By the WCAG formula the text has about 11:1 on the window but only about 1.06:1 on
    // the buttons, and that second pair brings up the warning.
    editor->choose("bg");
    editor->choose("fg");
    editor->choose("btn");
    EXPECT_TRUE(editor->contrast_warning()->isVisibleTo(editor.get()));
    EXPECT_TRUE(
        editor->contrast_warning()->text().startsWith("⚠️ Hard to read, below 4.5:1: "));
    EXPECT_TRUE(editor->contrast_warning()->text().contains("Text Color on Button Background"))
        << editor->contrast_warning()->text().toStdString();

    // Reset puts the built-in colours back in the editor only.
    editor->findChild<QPushButton*>("reset_theme")->click();
    EXPECT_EQ(editor->value("bg"), ui::builtin_theme(ui::CUSTOM_THEME).get("bg"));
    EXPECT_FALSE(editor->contrast_warning()->isVisibleTo(editor.get()));

    // Cancel keeps nothing: no file, the entry and the theme as they were.
    f.dialogs.colors = {QStringLiteral("#1b2b44")};
    // Makes a change first, so that Cancel has something to throw away.
    editor->choose("bg");
    editor->findChild<QPushButton*>("cancel_theme")->click();
    EXPECT_EQ(editor->result(), QDialog::Rejected);
    // Theme values are compared whole, so a change to any role that reached the store would show
    // here.
    EXPECT_EQ(f.window->theme_store().custom(), before);
    EXPECT_FALSE(QFileInfo::exists(f.dir.file(ui::CUSTOM_THEME_FILE)));
    EXPECT_EQ(f.window->current_theme(), ui::DARK_THEME);
}
