/*
 * Tests the queue window's keyboard shortcuts, the tooltips that name them and the context menu of
 * the queue's rows. Keys are sent as events to a focused widget, while menu commands are triggered
 * through their actions. The effects are read back from the order of names in the list, the
 * dialogs the fixture recorded, the last line of the status pane or the queue itself. Each test
 * builds its own window, but the steps within a test share it, so an expected row order depends on
 * the moves before it.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>
#include <QUrl>

#include "ui/queue_actions.h"
#include "ui/queue_helpers.h"
#include "ui/queue_view.h"
#include "ui/run_helpers.h"
#include "ui/ui_helpers.h"
#include "ui/window_fixture.h"

using namespace kestu;
using namespace kestu::test;

namespace {

// The row must exist, since its item is used unchecked. Clearing comes first because the list can
// hold several selected rows, and selecting one would otherwise add to them.
void select_only(QTreeWidget* tree, int row)
{
    tree->clearSelection();
    tree->topLevelItem(row)->setSelected(true);
}

// A key pressed as the user presses it: to the widget with the focus, where
// the window's shortcuts see it first.
void press(QWidget* focus, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    focus->setFocus();
    QKeyEvent down(QEvent::KeyPress, key, modifiers);
    QApplication::sendEvent(focus, &down);
    QKeyEvent up(QEvent::KeyRelease, key, modifiers);
    QApplication::sendEvent(focus, &up);
}

QString last_log(WindowFixture& f)
{
    // Without the trimming, a trailing newline would make the last section empty: "a\nb\n" has to
    // give "b".
    return f.handles().status_tab->toPlainText().trimmed().section('\n', -1);
}

// A shown, active window, as the user has it in front of them.
struct ShownWindow : WindowFixture {
    ShownWindow()
    {
        window->show();
        QApplication::setActiveWindow(window.get());
        // Showing and activating are finished by events, and a widget has the focus only in an
        // active window, so these are handled before a test sends keys.
        QApplication::processEvents();
    }
};
} // namespace

TEST(Shortcuts, EachShortcutRunsItsCommand)
{
    ShownWindow f;
    ui::QueueView* view = queue_with(f, {"/v/a.mp4", "/v/b.mp4", "/v/c.mp4"});
    QTreeWidget* tree = view->queue_list();
    QWidget* elsewhere = f.handles().codec_tabs;

    press(elsewhere, Qt::Key_O, Qt::ControlModifier);
    EXPECT_TRUE(f.dialogs.shown.last().startsWith("open_files|Select videos|"));
    press(elsewhere, Qt::Key_O, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(f.dialogs.shown.last(), "choose_folder|Select folder containing videos");

    select_only(tree, 1);
    press(tree, Qt::Key_Return);
    EXPECT_TRUE(f.dialogs.shown.last().startsWith("information|Details – b.mp4|Status:"));
    // The second dialog would carry the same text as the first, so it is the count that shows the
    // keypad's Enter opened one too.
    const qsizetype shown = f.dialogs.shown.size();
    press(tree, Qt::Key_Enter, Qt::KeypadModifier);
    EXPECT_EQ(f.dialogs.shown.size(), shown + 1);

    // From a, b, c: c moves up to give a, c, b; then a, at row 0, moves down to give c, a, b;
    // deleting row 1 removes a and leaves c, b.
    select_only(tree, 2);
    press(tree, Qt::Key_Up, Qt::ControlModifier);
    EXPECT_EQ(file_column(tree), QStringList({"a.mp4", "c.mp4", "b.mp4"}));
    select_only(tree, 0);
    press(tree, Qt::Key_Down, Qt::ControlModifier);
    EXPECT_EQ(file_column(tree), QStringList({"c.mp4", "a.mp4", "b.mp4"}));

    select_only(tree, 1);
    press(tree, Qt::Key_Delete);
    EXPECT_EQ(file_column(tree), QStringList({"c.mp4", "b.mp4"}));
    EXPECT_EQ(f.app->queue().items().size(), 2u);

    // The queue is emptied directly, so the view is refreshed by hand. With nothing queued, the
    // message is the visible effect of Ctrl+Return.
    f.app->queue().clear();
    view->refresh_all_rows();
    press(elsewhere, Qt::Key_Return, Qt::ControlModifier);
    EXPECT_EQ(last_log(f), "⚠️ Queue is empty.");

    // Ctrl+P acts on a run only.
    press(elsewhere, Qt::Key_P, Qt::ControlModifier);
    EXPECT_FALSE(f.app->runner().run_control().paused);
    start_lasting_run(f);
    press(elsewhere, Qt::Key_P, Qt::ControlModifier);
    EXPECT_TRUE(f.app->runner().run_control().paused);
    EXPECT_EQ(f.handles().run_speed_label->text(), "⏸️ Paused");
    EXPECT_EQ(last_log(f), "⏸️ Paused");
    press(elsewhere, Qt::Key_P, Qt::ControlModifier);
    EXPECT_FALSE(f.app->runner().run_control().paused);
    EXPECT_EQ(last_log(f), "▶️ Resumed");
}

TEST(Shortcuts, RowKeysLeaveTheQueueAloneWhileTypingElsewhere)
{
    ShownWindow f;
    ui::QueueView* view = queue_with(f, {"/v/a.mp4", "/v/b.mp4"});
    QTreeWidget* tree = view->queue_list();
    // Both rows are selected so that Delete, Return and Ctrl+Up would have something to act on;
    // with no selection an unchanged list would prove nothing.
    tree->selectAll();
    auto* entry = f.find<QLineEdit>("folder_suffix");
    ASSERT_NE(entry, nullptr);
    f.handles().options_tabs->setCurrentIndex(1); // "Append Options"
    QApplication::processEvents();
    // The focus goes to the list first, so that it really moves from there to the field. The
    // assertion stops the test if the field did not get it, for instance because its tab is not
    // the current one.
    tree->setFocus();
    entry->setFocus();
    ASSERT_TRUE(entry->hasFocus());
    const qsizetype shown = f.dialogs.shown.size();

    press(entry, Qt::Key_Delete);
    press(entry, Qt::Key_Return);
    press(entry, Qt::Key_Up, Qt::ControlModifier);
    EXPECT_EQ(file_column(tree), QStringList({"a.mp4", "b.mp4"}));
    EXPECT_EQ(f.dialogs.shown.size(), shown);
}

TEST(Shortcuts, TooltipsNameTheShortcuts)
{
    WindowFixture f;
    ui::QueueView* view = f.window->queue_view();
    // The expected keys are spelled in the platform's native form, so the table holds key
    // combinations and not fixed text.
    const auto native = [](QKeySequence keys) { return keys.toString(QKeySequence::NativeText); };
    const std::vector<std::pair<QString, QString>> cases = {
        {"Add Files…", native(QKeySequence(Qt::CTRL | Qt::Key_O))},
        {"Add Folder…", native(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_O))},
        {"Remove", native(QKeySequence(Qt::Key_Delete))},
        {"Move Up", native(QKeySequence(Qt::CTRL | Qt::Key_Up))},
        {"Move Down", native(QKeySequence(Qt::CTRL | Qt::Key_Down))},
        {"Start Queue", native(QKeySequence(Qt::CTRL | Qt::Key_Return))},
    };
    for (const auto& [text, keys] : cases) {
        const QPushButton* button = view->button(text);
        ASSERT_NE(button, nullptr) << text.toStdString();
        EXPECT_TRUE(button->toolTip().endsWith(" (" + keys + ")"))
            << button->toolTip().toStdString();
    }
    QPushButton* pause = nullptr;
    for (QPushButton* button : f.window->findChildren<QPushButton*>()) {
        if (button->objectName() == "pause_resume")
            pause = button;
    }
    ASSERT_NE(pause, nullptr);
    EXPECT_EQ(pause->toolTip(),
              "Pauses the run, or resumes it (" + native(QKeySequence(Qt::CTRL | Qt::Key_P)) + ")");
    // The other expectations take whatever the conversion gives, so one result is spelled out
    // here.
    EXPECT_EQ(native(QKeySequence(Qt::CTRL | Qt::Key_P)), "Ctrl+P");
}

TEST(ContextMenu, ListsTheRowCommandsWithTheirShortcuts)
{
    WindowFixture f;
    ui::QueueView* view = queue_with(f, {"/v/a.mp4"});
    select_only(view->queue_list(), 0);
    std::unique_ptr<QMenu> menu(f.window->queue_actions()->context_menu());
    QStringList entries;
    for (const QAction* action : menu->actions()) {
        if (action->isSeparator())
            continue;
        // An entry without a shortcut ends in the bar, as in "Retry|". The key names are in Qt's
        // portable form, which does not vary with the platform.
        entries << action->text() + u'|' + action->shortcut().toString();
    }
    EXPECT_EQ(entries, QStringList({"Show Details|Return", "Remove|Del", "Move Up|Ctrl+Up",
                                    "Move Down|Ctrl+Down", "Retry|", "Open Source Folder|",
                                    "Open Output Folder|"}));
}

TEST(ContextMenu, EachEntryActsOnTheSelectedRows)
{
    WindowFixture f;
    ui::QueueView* view = queue_with(f, {"/v/one/a.mp4", "/v/two/b.mp4", "/v/c.mp4"});
    QTreeWidget* tree = view->queue_list();
    ui::QueueActions* actions = f.window->queue_actions();
    QStringList opened;
    // This opener records the address it is given, so no file manager starts during the test.
    actions->set_folder_opener([&](const QUrl& url) { opened << url.toString(); });
    const auto items = f.app->queue().items();
    f.app->queue().with_item(items[0], [](QueueItem& item) {
        item.status = ItemStatus::Done;
        item.attempts = 1;
        item.output_path = "/out/converted/a.mp4";
    });
    f.app->queue().with_item(items[1], [](QueueItem& item) {
        item.status = ItemStatus::Failed;
        item.attempts = 3;
        item.last_error = "Encode failed";
    });
    for (const auto& item : items)
        view->update_row(item);

    // A done item: its folders open; nothing to retry.
    select_only(tree, 0);
    // The menu is destroyed at the end of this statement. The actions outlive it, and their
    // enabled state is read after it was built for the current selection.
    std::unique_ptr<QMenu>(actions->context_menu());
    EXPECT_FALSE(actions->retry()->isEnabled());
    EXPECT_TRUE(actions->open_output_folder()->isEnabled());
    actions->open_source_folder()->trigger();
    actions->open_output_folder()->trigger();
    EXPECT_EQ(opened, QStringList({"file:///v/one", "file:///out/converted"}));

    actions->show_details()->trigger();
    EXPECT_TRUE(f.dialogs.shown.last().startsWith("information|Details – a.mp4|"));

    // A failed item: Retry makes it pending with no attempts; no output to open.
    select_only(tree, 1);
    std::unique_ptr<QMenu>(actions->context_menu());
    EXPECT_TRUE(actions->retry()->isEnabled());
    EXPECT_FALSE(actions->open_output_folder()->isEnabled());
    actions->retry()->trigger();
    const QueueItem retried = f.app->queue().snapshot(items[1]);
    EXPECT_EQ(retried.status, ItemStatus::Pending);
    EXPECT_EQ(retried.attempts, 0);
    EXPECT_FALSE(retried.last_error);
    EXPECT_EQ(tree->topLevelItem(1)->text(2), "pending");
    EXPECT_EQ(last_log(f), "🔁 1 failed item(s) marked as pending.");

    // From a, b, c: moving c up gives a, c, b; moving a down gives c, a, b; removing row 2 takes
    // out b.
    select_only(tree, 2);
    actions->move_up()->trigger();
    EXPECT_EQ(file_column(tree), QStringList({"a.mp4", "c.mp4", "b.mp4"}));
    select_only(tree, 0);
    actions->move_down()->trigger();
    EXPECT_EQ(file_column(tree), QStringList({"c.mp4", "a.mp4", "b.mp4"}));
    select_only(tree, 2);
    actions->remove()->trigger();
    EXPECT_EQ(file_column(tree), QStringList({"c.mp4", "a.mp4"}));
}

TEST(ContextMenu, RightClickOnARowOpensTheMenuForThatRow)
{
    ShownWindow f;
    ui::QueueView* view = queue_with(f, {"/v/a.mp4", "/v/b.mp4"});
    QTreeWidget* tree = view->queue_list();
    f.handles().bottom_tabs->setCurrentWidget(view);
    QApplication::processEvents();
    select_only(tree, 0);

    QString seen;
    // The request below returns only once the menu has closed, so the timer is set beforehand: it
    // fires in the menu's own event loop, notes the menu's name and closes it.
    QTimer::singleShot(0, [&] {
        if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
            seen = menu->objectName();
            menu->close();
        }
    });
    const QRect second = tree->visualItemRect(tree->topLevelItem(1));
    emit tree->customContextMenuRequested(second.center());
    EXPECT_EQ(seen, "queue_context_menu");
    // The clicked row, not the earlier selection, is what the menu acts on.
    EXPECT_EQ(view->selected_keys().size(), 1);
    EXPECT_TRUE(tree->topLevelItem(1)->isSelected());

    // Below the last row there is nothing to act on: no menu.
    seen.clear();
    bool popped = false;
    // Any popup counts here, not just a menu, and it is closed so that the test does not hang on
    // it.
    QTimer::singleShot(0, [&] {
        if (QWidget* popup = QApplication::activePopupWidget()) {
            popped = true;
            popup->close();
        }
    });
    // Two pixels above the viewport's bottom edge, which is below both rows.
    emit tree->customContextMenuRequested(QPoint(5, tree->viewport()->height() - 2));
    // No menu loop runs the timer this time, so it is run here, while the variable it writes to
    // still exists.
    QApplication::processEvents();
    EXPECT_FALSE(popped);
}
