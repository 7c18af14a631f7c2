/*
 * Exercises the queue tab of a complete window: adding, moving, removing, retrying and clearing
 * items, their details, and the layout of the buttons. Commands act on the application's queue,
 * and the list shows one row per item, tied to it by the item's id kept in the row's user data.
 * The two can be changed apart, so a test that edits an item directly has to refresh its row
 * before looking at it. Dialogs are answered from lists filled beforehand, and what was asked is
 * read back from dialogs.shown. Adds run on after the command returns, so results are checked
 * after wait_for_adds.
 */
#include <gtest/gtest.h>

#include <QDialog>
#include <QFile>
#include <QLayout>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTreeWidget>

#include <set>

#include "media/probe.h"
#include "queue_helpers.h"
#include "support/fixtures.h"
#include "support/temp_folder.h"
#include "support/wait.h"
#include "ui/queue_view.h"
#include "ui_helpers.h"
#include "window_fixture.h"

using namespace kestu;
using kestu::test::file_column;
using kestu::test::queue_with;
using kestu::test::TempFolder;
using kestu::test::wait_for_adds;
using kestu::test::WindowFixture;

namespace {
// The columns from left to right are file name, source folder, status, attempts, destination
// folder and output path, so a whole row can be compared with one list.
QStringList row_texts(QTreeWidgetItem* row)
{
    QStringList texts;
    for (int column = 0; column < row->columnCount(); ++column)
        texts << row->text(column);
    return texts;
}

// Drops every line containing "encoder", not just those of the report. A command whose message had
// that word would vanish here too, so such a message cannot be tested through this helper.
QStringList logged(WindowFixture& f)
{
    QStringList lines = f.handles().status_tab->toPlainText().split('\n');
    lines.removeAll(QString());
    // Lines of the start-up capability report come first; keep the rest.
    QStringList commands;
    for (const QString& line : lines) {
        if (!line.contains(QLatin1String("encoder")))
            commands << line;
    }
    return commands;
}

// Replaces the selection instead of adding to it. Positions count from 0 and must exist, since
// topLevelItem gives null for others. The rows are selected in the order given, which lets a test
// select against the list's order.
void select_rows(QTreeWidget* tree, const std::vector<int>& positions)
{
    tree->clearSelection();
    for (int position : positions)
        tree->topLevelItem(position)->setSelected(true);
}

} // namespace

TEST(QueueView, AddFilesTakesVideoNamesOnly)
{
    WindowFixture f;
    // The suffix in capitals shows that case does not matter, and the content shows that the name
    // alone decides: a file that is no video still gets its row.
    const QString clip = f.dir.write("in/CLIP.MKV", "not really a video");
    const QStringList before = logged(f);
    f.dialogs.file_lists.push_back({clip, f.dir.write("in/notes.txt")});
    ui::QueueView* view = f.window->queue_view();
    view->queue_add_files();
    wait_for_adds(f);

    // A recorded dialog is one string of kind, title and further details, parted by bars. The file
    // filter contains ";;" between its two choices.
    EXPECT_EQ(f.dialogs.shown.last(),
              "open_files|Select videos|Video files (*.mp4 *.mkv *.webm *.mov *.avi *.flv "
              "*.mts *.m2ts *.ts *.mpg *.mpeg *.m4v *.wmv *.3gp *.ogv *.vob);;All files (*.*)");
    QTreeWidget* tree = view->queue_list();
    ASSERT_EQ(tree->topLevelItemCount(), 1);
    EXPECT_EQ(row_texts(tree->topLevelItem(0)),
              QStringList({"CLIP.MKV", f.dir.file("in"), "pending", "0", "", ""}));
    EXPECT_EQ(tree->topLevelItem(0)->textAlignment(2), int(Qt::AlignCenter));
    // A plain Add Files reports nothing in the status tab, unlike Add Folder, which logs a count.
    EXPECT_EQ(logged(f), before);

    const std::vector<QueueItemPtr> items = f.app->queue().items();
    ASSERT_EQ(items.size(), 1u);
    const QueueItem item = f.app->queue().snapshot(items[0]);
    EXPECT_EQ(item.dest_folder, "");
    // Probes the same file a second time for the expected value, so the test need not spell out
    // what a probe returns for a file that is no video.
    const SourceInfo probed = MediaProbe(f.app->ffprobe_path(), {}).probe_quick(clip);
    EXPECT_EQ(item.src_info, probed);
    EXPECT_EQ(item.plan_info, f.app->snapshot_plan());
    // This decimal id is the key by which the view finds rows; selected_keys, row and row_tags
    // work with it.
    EXPECT_EQ(tree->topLevelItem(0)->data(0, Qt::UserRole).toString(), QString::number(item.id));

    // Cancelling the chooser adds nothing and starts no add.
    view->queue_add_files();
    // Can be checked without waiting, because an add counts as running as soon as the command that
    // started it returns.
    EXPECT_FALSE(f.app->adds().adding());
    EXPECT_EQ(tree->topLevelItemCount(), 1);
}

// The tree holds one file or folder per skip rule, and the four names expected further down are
// what remains when the rules have been applied.
TEST(QueueView, AddFolderAppliesSkipWordsSystemFoldersAndDotFolders)
{
    WindowFixture f;
    // A real video is copied to each place, so that codec and size can be checked after the probe.
    // An empty file would do for the names but not for those.
    const QString video = test::fixture(test::Fixture::H264Aac);
    TempFolder media;
    auto put = [&](const QString& name) {
        // QFile::copy does not create missing folders and reports failure just through its result,
        // so the folder has to be made first.
        QDir().mkpath(QFileInfo(media.file(name)).absolutePath());
        QFile::copy(video, media.file(name));
    };
    put("a.mp4");
    media.write("notes.txt");
    put("My Sample Video.mp4");
    put("old_converted/b.mp4");
    put(".thumbs/c.mp4");
    // Unlike c.mp4 directly in .thumbs, this file is taken: a dot folder's own files are left out,
    // but the walk still goes down into its subfolders.
    put(".thumbs/old/d.mp4");
    put("Windows Clips/e.mp4");
    put("sub/f.MKV");
    put("sub/deeper/g.webm");
    put("sub/.f.kestu-partial.mp4"); // an encode's unfinished output
    // The link leads to a folder that is walked anyway. Its files must not turn up a second time
    // as further rows for f.MKV and g.webm.
    QFile::link(media.file("sub"), media.file("link_to_sub"));

    f.dialogs.folders.push_back(media.path());
    f.window->queue_view()->queue_add_folder();
    EXPECT_EQ(f.dialogs.shown.last(), "choose_folder|Select folder containing videos");
    wait_for_adds(f);

    QTreeWidget* tree = f.handles().queue_list;
    const QStringList names = file_column(tree);
    // The chosen folder comes first, a folder before its subfolders, names in
    // natural order.
    EXPECT_EQ(names, QStringList({"a.mp4", "d.mp4", "f.MKV", "g.webm"}));
    EXPECT_EQ(logged(f).last(), "➕ Added 4 file(s) from folder.");

    const QueueItem first = f.app->queue().snapshot(f.app->queue().items().front());
    // ASSERT and not EXPECT, because the next lines dereference the optional, which is undefined
    // when it is empty.
    ASSERT_TRUE(first.src_info.has_value());
    EXPECT_EQ(first.src_info->codec, "h264");
    EXPECT_EQ(first.src_info->res, "160x120");

    // Without file words the sample is taken too; a converted path gives nothing.
    f.app->queue().clear();
    // The queue was emptied behind the view's back, so the rows have to be rebuilt from it.
    // Emptying it also matters for the add that follows, as files still queued would be skipped as
    // duplicates.
    f.window->queue_view()->refresh_all_rows();
    // Nothing but commas and blanks has to count as no words at all. A blank piece taken for a
    // word would be found in every name and skip all files.
    f.settings().skip_file_words.set(" , ,, ");
    f.dialogs.folders.push_back(media.path());
    f.window->queue_view()->queue_add_folder();
    wait_for_adds(f);
    EXPECT_TRUE(file_column(tree).contains("My Sample Video.mp4"));

    // The words look only below the folder chosen, never at its own path.
    f.dialogs.folders.push_back(media.file("old_converted"));
    f.window->queue_view()->queue_add_folder();
    wait_for_adds(f);
    // The one file is b.mp4, which the first add had passed over because old_converted then lay
    // below the chosen folder.
    EXPECT_EQ(logged(f).last(), "➕ Added 1 file(s) from folder.");

    // A cancelled chooser logs nothing.
    const QStringList before = logged(f);
    f.window->queue_view()->queue_add_folder();
    EXPECT_FALSE(f.app->adds().adding());
    EXPECT_EQ(logged(f), before);
}

// Clear Queue pressed while Add Folder is still probing: the list stays
// empty instead of filling again with the rest of the folder.
TEST(QueueView, ClearDuringAnAddStopsTheAdd)
{
    WindowFixture f;
    TempFolder media;
    // Twenty real videos give the add enough probing to do that the clear comes while it is still
    // at work.
    for (int i = 0; i < 20; ++i)
        QFile::copy(test::fixture(test::Fixture::H264Aac),
                    media.file(QStringLiteral("v%1.mp4").arg(i)));
    f.dialogs.folders.push_back(media.path());
    ui::QueueView* view = f.window->queue_view();
    view->queue_add_folder();
    // Without a running add the clear below would prove nothing, so the test stops here if there
    // is none.
    ASSERT_TRUE(f.app->adds().adding());

    f.dialogs.yes_no = {true}; // items may have arrived: the question is answered
    view->queue_clear();
    // Probes already under way can still finish after the clear. Waiting lets their results come
    // in, so that a row added late would be seen by the checks.
    wait_for_adds(f);

    EXPECT_TRUE(f.app->queue().items().empty());
    EXPECT_EQ(view->queue_list()->topLevelItemCount(), 0);
}

TEST(QueueView, CommandsWithoutASelection)
{
    WindowFixture f;
    ui::QueueView* view = queue_with(f, {"/v/a.mp4", "/v/b.mp4"});
    const QStringList before = logged(f);
    const qsizetype dialogs_before = f.dialogs.shown.size();

    // These four must accept an empty selection in silence: no row changes, no line is logged and
    // no details open.
    view->queue_remove_selected();
    view->queue_move_up();
    view->queue_move_down();
    view->on_queue_select();
    EXPECT_EQ(view->queue_list()->topLevelItemCount(), 2);
    EXPECT_EQ(logged(f), before);

    // Set Dest warns before it opens its chooser, whereas Sync Plan carries on and reports a count
    // of 0.
    view->queue_set_dest_selected();
    EXPECT_EQ(logged(f).last(), "⚠️ Select item(s) first.");
    view->queue_sync_plan_selected();
    EXPECT_EQ(logged(f).last(), "🔄 Plan synced to 0 item(s).");
    // No chooser and no box was opened.
    EXPECT_EQ(f.dialogs.shown.size(), dialogs_before);
}

// The moved items stay selected, the first of them current, so that a
// repeated Ctrl+Down goes on with them and Delete after a move removes them.
TEST(QueueView, MovesRebuildTheListAndKeepTheSelection)
{
    WindowFixture f;
    ui::QueueView* view = queue_with(f, {"/v/a.mp4", "/v/b.mp4", "/v/c.mp4", "/v/d.mp4"});
    QTreeWidget* tree = view->queue_list();
    // Reads the names through the keys and not through row pointers kept from before, because a
    // move rebuilds the list while an item's key stays the same.
    const auto selected_files = [&] {
        QStringList names;
        for (const QString& key : view->selected_keys())
            names << view->row(key)->text(0);
        return names;
    };

    // The top row has nowhere to go: it stays in place and selected and does not wrap round to the
    // bottom.
    select_rows(tree, {0});
    view->queue_move_up();
    EXPECT_EQ(file_column(tree), QStringList({"a.mp4", "b.mp4", "c.mp4", "d.mp4"}));
    EXPECT_EQ(selected_files(), QStringList({"a.mp4"}));

    // Neighbours move as a block: b and c go from places 1 and 2 to 2 and 3, and d slips above
    // them. Moving b first would swap it with c, then moving c would swap them back, and nothing
    // would have changed.
    select_rows(tree, {1, 2});
    view->queue_move_down();
    EXPECT_EQ(file_column(tree), QStringList({"a.mp4", "d.mp4", "b.mp4", "c.mp4"}));
    EXPECT_EQ(selected_files(), QStringList({"b.mp4", "c.mp4"}));
    EXPECT_EQ(tree->currentItem()->text(0), "b.mp4");

    // Three moves in a row take the same item three places.
    select_rows(tree, {0});
    // Nothing is selected again between the moves, so a selection lost in a rebuild would stop
    // a.mp4 after the first step.
    for (int i = 0; i < 3; ++i)
        view->queue_move_down();
    EXPECT_EQ(file_column(tree), QStringList({"d.mp4", "b.mp4", "c.mp4", "a.mp4"}));
    EXPECT_EQ(selected_files(), QStringList({"a.mp4"}));
    // Rebuilt: the stripes follow the new places.
    EXPECT_EQ(view->row_tags(tree->topLevelItem(1)->data(0, Qt::UserRole).toString()),
              QStringList({"oddrow"}));

    // Acts on a.mp4, which is still selected at the bottom after its three moves.
    view->queue_remove_selected();
    EXPECT_EQ(file_column(tree), QStringList({"d.mp4", "b.mp4", "c.mp4"}));
}

TEST(QueueView, RemoveDeletesOnlyTheSelectedRowsAndKeepsOtherTags)
{
    WindowFixture f;
    ui::QueueView* view = queue_with(f, {"/v/a.mp4", "/v/b.mp4", "/v/c.mp4"});
    QTreeWidget* tree = view->queue_list();
    // Taken before the removal, since b.mp4 will then be at place 0 and no longer at place 1.
    const QString key_b = tree->topLevelItem(1)->data(0, Qt::UserRole).toString();
    select_rows(tree, {0});
    view->queue_remove_selected();
    EXPECT_EQ(file_column(tree), QStringList({"b.mp4", "c.mp4"}));
    EXPECT_EQ(f.app->queue().items().size(), 2u);
    // Not re-striped until the next rebuild.
    EXPECT_EQ(view->row_tags(key_b), QStringList({"oddrow"}));
    // The rebuild gives out stripes by place, counted from 0: b.mp4 is now at place 0 and turns
    // from odd to even.
    view->refresh_all_rows();
    EXPECT_EQ(view->row_tags(key_b), QStringList({"evenrow"}));
}

// Long selections take the bulk paths (one model change for many rows); the
// rules are those of the short ones: selection in list order, only the
// selected rows removed, the rest keeping their tags until a rebuild.
TEST(QueueView, LongSelectionsRemoveAndMoveLikeShortOnes)
{
    WindowFixture f;
    QStringList paths;
    for (int i = 0; i < 300; ++i)
        paths << QStringLiteral("/v/%1.mp4").arg(i);
    ui::QueueView* view = queue_with(f, paths);
    QTreeWidget* tree = view->queue_list();
    std::vector<int> doomed;
    // Keeps the places 1, 4, 7 and so on up to 298, which is 100 rows, and marks the other 200 for
    // removal. The first and the last row are both among those removed.
    for (int i = 0; i < 300; ++i) {
        if (i % 3 != 1)
            doomed.push_back(i);
    }
    // Selected in an order unlike the list's.
    std::vector<int> shuffled(doomed.rbegin(), doomed.rend());
    select_rows(tree, shuffled);
    const QStringList keys = view->selected_keys();
    ASSERT_EQ(keys.size(), 200);
    // The rows were selected from 299 down to 0, yet the keys come back from the top of the list
    // to the bottom.
    EXPECT_EQ(keys.first(), tree->topLevelItem(0)->data(0, Qt::UserRole).toString());
    EXPECT_EQ(keys.last(), tree->topLevelItem(299)->data(0, Qt::UserRole).toString());

    // One key from an odd and one from an even place, read before the removal shifts the rows.
    const QString key_1 = tree->topLevelItem(1)->data(0, Qt::UserRole).toString();
    const QString key_4 = tree->topLevelItem(4)->data(0, Qt::UserRole).toString();
    view->queue_remove_selected();
    ASSERT_EQ(tree->topLevelItemCount(), 100);
    EXPECT_EQ(f.app->queue().items().size(), 100u);
    QStringList expected;
    for (int i = 1; i < 300; i += 3)
        expected << QStringLiteral("%1.mp4").arg(i);
    EXPECT_EQ(file_column(tree), expected);
    // The rows now at places 0 and 1 carry the stripes of their old places 1 and 4, so odd comes
    // before even until the next rebuild.
    EXPECT_EQ(view->row_tags(key_1), QStringList({"oddrow"}));
    EXPECT_EQ(view->row_tags(key_4), QStringList({"evenrow"}));
    // Looking up a row by its key must still give the right one after 200 rows have gone at once.
    EXPECT_EQ(view->row(key_4), tree->topLevelItem(1));

    // Every other row moved up: each pair swaps.
    std::vector<int> odd;
    // Selects the places 1, 3, 5 up to 99. Each of these rows changes places with the unselected
    // one above it, so 4.mp4 comes before 1.mp4.
    for (int i = 1; i < 100; i += 2)
        odd.push_back(i);
    select_rows(tree, odd);
    view->queue_move_up();
    EXPECT_EQ(tree->topLevelItem(0)->text(0), "4.mp4");
    EXPECT_EQ(tree->topLevelItem(1)->text(0), "1.mp4");
    EXPECT_EQ(view->row_tags(key_4), QStringList({"evenrow"}));
    EXPECT_EQ(view->selected_keys().size(), 50);
    // The selection follows the items to their new places, and 4.mp4, now at the top, is the first
    // key.
    EXPECT_EQ(view->selected_keys().first(), key_4);
}

TEST(QueueView, RetryTagFollowsAttemptsAndFailures)
{
    WindowFixture f;
    ui::QueueView* view = queue_with(f, {"/v/a.mp4", "/v/b.mp4", "/v/c.mp4"});
    const std::vector<QueueItemPtr> items = f.app->queue().items();
    // Changes the item in the queue but not its row; the row follows when refresh_item is called
    // for the id further down.
    f.app->queue().with_item(items[0], [](QueueItem& item) {
        item.status = ItemStatus::Done;
        item.attempts = 2;
        item.output_path = "/out/a.mp4";
    });
    f.app->queue().with_item(items[1], [](QueueItem& item) {
        item.status = ItemStatus::Failed;
        item.attempts = 1;
        item.last_error = "Encode failed";
    });
    for (const QueueItemPtr& item : items)
        f.window->updates().refresh_item(item->id);

    const QString a = QString::number(items[0]->id);
    const QString b = QString::number(items[1]->id);
    const QString c = QString::number(items[2]->id);
    // The tag goes to a, which is done but took two attempts, and to b, which failed at its first.
    // Item c has neither and carries just its stripe.
    EXPECT_EQ(view->row_tags(a), QStringList({"evenrow", "retry"}));
    EXPECT_EQ(view->row_tags(b), QStringList({"oddrow", "retry"}));
    EXPECT_EQ(view->row_tags(c), QStringList({"evenrow"}));
    EXPECT_EQ(row_texts(view->row(a)), QStringList({"a.mp4", "/v", "done", "2", "", "/out/a.mp4"}));

    view->queue_retry_failed();
    EXPECT_EQ(logged(f).last(), "🔁 Failed items marked as pending.");
    // Retrying concerns failed items. The done item keeps its tag for its two attempts, while b is
    // pending again and loses it.
    EXPECT_EQ(view->row_tags(a), QStringList({"evenrow", "retry"}));
    EXPECT_EQ(view->row_tags(b), QStringList({"oddrow"}));
    EXPECT_EQ(view->row(b)->text(2), "pending");

    // With nothing failed the line is logged all the same.
    view->queue_retry_failed();
    EXPECT_EQ(logged(f).last(), "🔁 Failed items marked as pending.");
}

TEST(QueueView, SetDestAndSyncPlanActOnTheSelection)
{
    WindowFixture f;
    ui::QueueView* view = queue_with(f, {"/v/a.mp4", "/v/b.mp4", "/v/c.mp4", "/v/d.mp4"});
    QTreeWidget* tree = view->queue_list();
    const std::vector<QueueItemPtr> items = f.app->queue().items();

    // Leaves row 1 out between two selected rows, so that a command working on the whole span from
    // first to last would be noticed.
    select_rows(tree, {0, 2});
    f.dialogs.folders.push_back("/dest");
    view->queue_set_dest_selected();
    EXPECT_EQ(f.dialogs.shown.last(), "choose_folder|Choose destination folder for selected");
    EXPECT_EQ(logged(f).last(), "📁 Updated destination for 2 item(s).");
    EXPECT_EQ(f.app->queue().snapshot(items[0]).dest_folder, "/dest");
    EXPECT_EQ(f.app->queue().snapshot(items[1]).dest_folder, "");
    // The row shows the new folder at once, with no refresh asked for by the test.
    EXPECT_EQ(tree->topLevelItem(2)->text(4), "/dest");

    // A cancelled chooser changes nothing and logs nothing.
    const QStringList before = logged(f);
    // The one scripted folder has been used up, so the chooser now comes back empty, which counts
    // as cancelled.
    select_rows(tree, {1});
    view->queue_set_dest_selected();
    EXPECT_EQ(logged(f), before);
    EXPECT_EQ(f.app->queue().snapshot(items[1]).dest_folder, "");

    // Items keep the plan they were queued with, so the changed encoder reaches them just through
    // the sync. The new value has to differ from the libx265 stored at queueing for that to show.
    f.settings().encoder.set("libx264");
    select_rows(tree, {0, 1, 3});
    view->queue_sync_plan_selected();
    EXPECT_EQ(logged(f).last(), "🔄 Plan synced to 3 item(s).");
    const EncodePlan synced = *f.app->queue().snapshot(items[0]).plan_info;
    EXPECT_EQ(synced.encoder, "libx264");
    EXPECT_EQ(*f.app->queue().snapshot(items[1]).plan_info, synced);
    EXPECT_EQ(*f.app->queue().snapshot(items[3]).plan_info, synced);
    // Item 2 was not selected and still has the plan from the time it was queued.
    EXPECT_EQ(f.app->queue().snapshot(items[2]).plan_info->encoder, "libx265");

    f.settings().encoder.set("hevc_qsv");
    select_rows(tree, {1});
    view->queue_sync_plan_selected();
    EXPECT_EQ(f.app->queue().snapshot(items[1]).plan_info->encoder, "hevc_qsv");
    // Items 0 and 1 got equal plans in the first sync, but each holds its own: the second sync
    // changes item 1 and leaves item 0 as it was.
    EXPECT_EQ(*f.app->queue().snapshot(items[0]).plan_info, synced);
}

TEST(QueueView, ClearEmptiesTheListAndIdsGoOn)
{
    WindowFixture f;
    ui::QueueView* view = queue_with(f, {"/v/a.mp4", "/v/b.mp4"});
    // Ids are not used again after a clear. Rows are found by id, so a late update for a removed
    // item could otherwise land on a new row.
    const int last_id = f.app->queue().items().back()->id;
    // Both items are still pending, so the clear asks and needs this Yes; without an answer
    // prepared the question counts as No.
    f.dialogs.yes_no = {true};
    view->queue_clear();
    EXPECT_EQ(view->queue_list()->topLevelItemCount(), 0);
    EXPECT_EQ(logged(f).last(), "🧼 Queue cleared.");
    queue_with(f, {"/v/c.mp4"});
    EXPECT_EQ(view->queue_list()->topLevelItem(0)->data(0, Qt::UserRole).toString(),
              QString::number(last_id + 1));
}

// Pending work is not thrown away without a question, and the file being
// encoded stays in sight; a queue with nothing left to do clears at once.
TEST(QueueView, ClearAsksWhileItemsWaitAndKeepsTheRunningOne)
{
    WindowFixture f;
    ui::QueueView* view = queue_with(f, {"/v/a.mp4", "/v/b.mp4", "/v/c.mp4"});
    const std::vector<QueueItemPtr> items = f.app->queue().items();
    f.app->queue().with_item(items[0], [](QueueItem& item) { item.status = ItemStatus::Done; });
    f.app->queue().with_item(items[1], [](QueueItem& item) { item.status = ItemStatus::Running; });

    view->queue_clear(); // answered No
    // The total of 3 counts every item, but the second number counts just the waiting ones: a is
    // done and b is running, which leaves c.
    EXPECT_EQ(f.dialogs.shown.last(),
              "yes_no|Clear Queue|Remove all 3 item(s) from the queue? 1 of them have not "
              "been encoded yet.");
    EXPECT_EQ(file_column(view->queue_list()), QStringList({"a.mp4", "b.mp4", "c.mp4"}));

    f.dialogs.yes_no = {true};
    view->queue_clear();
    // Yes removes the done and the waiting item. The running one stays in the queue as well as in
    // the list.
    EXPECT_EQ(file_column(view->queue_list()), QStringList({"b.mp4"}));
    EXPECT_EQ(f.app->queue().items().size(), 1u);
    EXPECT_EQ(logged(f).last(), "🧼 Queue cleared.");

    // Only the running item left: nothing waits, nothing to ask.
    const qsizetype asked = f.dialogs.shown.size();
    view->queue_clear();
    EXPECT_EQ(f.dialogs.shown.size(), asked);
    EXPECT_EQ(file_column(view->queue_list()), QStringList({"b.mp4"}));
}

TEST(QueueView, UpdatesForRemovedItemsDoNothing)
{
    WindowFixture f;
    ui::QueueView* view = queue_with(f, {"/v/a.mp4"});
    // Taken before the clear, so that the item can still be changed after it has left the queue.
    const QueueItemPtr item = f.app->queue().items().front();
    f.dialogs.yes_no = {true};
    view->queue_clear();
    f.app->queue().with_item(item, [](QueueItem& data) { data.status = ItemStatus::Done; });
    // The id no longer has a row. The update must neither fail nor bring the row back.
    f.window->updates().refresh_item(item->id);
    EXPECT_EQ(view->queue_list()->topLevelItemCount(), 0);
}

TEST(QueueView, MaxRetriesBoxTakesTypedNumbers)
{
    WindowFixture f;
    QSpinBox* box = f.window->queue_view()->retries_box();
    EXPECT_EQ(box->value(), 2);
    // Typing is freer than the arrows: 15 is stored although the arrows stop at 10. A fraction is
    // cut and not rounded, so 2.9 gives 2, and text that is no number gives 0.
    const struct {
        QString typed;
        int stored;
    } cases[] = {{"7", 7}, {"15", 15}, {"2.9", 2}, {"0", 0}, {"abc", 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed.toStdString());
        // Selecting the old text first makes the typed text replace it; otherwise 7 would be added
        // to the digits already there.
        box->selectAll();
        test::type_text(box, c.typed);
        // Makes the box read its text now, without waiting for Enter or a loss of focus.
        box->interpretText();
        EXPECT_EQ(f.settings().max_retries.get(), c.stored);
    }
    // The arrows stay within 0 to 10.
    f.settings().max_retries.set(9);
    EXPECT_EQ(box->value(), 9);
    // From 9 a step of 5 would reach 14 and ends at 10; from there a step of -20 ends at 0.
    box->stepBy(5);
    EXPECT_EQ(f.settings().max_retries.get(), 10);
    box->stepBy(-20);
    EXPECT_EQ(f.settings().max_retries.get(), 0);
}

TEST(QueueView, DoubleClickShowsTheFirstSelectedItemsDetails)
{
    WindowFixture f(Platform::Linux);
    ui::QueueView* view = queue_with(f, {"/v/a.mp4", "/v/b.mp4"});
    QTreeWidget* tree = view->queue_list();
    const QString key_b = tree->topLevelItem(1)->data(0, Qt::UserRole).toString();
    // Selects the second row, so that showing the first row of the list instead of the first
    // selected one would be caught.
    select_rows(tree, {1});
    tree->topLevelItem(0)->setSelected(false);
    view->on_queue_select();

    ASSERT_TRUE(f.dialogs.shown.last().startsWith("information|Details – b.mp4|Status:\n"));
    EXPECT_TRUE(f.dialogs.shown.last().endsWith("  result                  = no rule is ticked"));
    // The popup also leaves a line in the debug tab with the platform, the item's id and the start
    // of the text. Line breaks in that preview appear as a backslash and n, so the entry stays on
    // one line.
    const QString pane = f.handles().debug_tab->toPlainText();
    EXPECT_TRUE(pane.contains(QStringLiteral("[QueuePopup] OS=Linux base_id=%1 len=").arg(key_b)));
    EXPECT_TRUE(pane.contains("preview='Status:\\n  status     = pending\\n"));

    // The rules are judged with the skip settings as they are now.
    f.settings().skip_if_hevc.set(true);
    // Names the item by its key, whatever is selected. The item was queued with a default
    // SourceInfo, so the rule shows as on but does not match.
    view->show_queue_details_popup(key_b);
    EXPECT_TRUE(f.dialogs.shown.last().contains("  codec is HEVC           = on, does not match"));

    // An id no item has shows nothing.
    const qsizetype shown = f.dialogs.shown.size();
    view->show_queue_details_popup("999999");
    EXPECT_EQ(f.dialogs.shown.size(), shown);
}

TEST(QueueView, DetailsWindowHoldsTheTextReadOnly)
{
    QWidget parent;
    // Declared after the parent and therefore destroyed first. The dialog then takes itself off
    // the parent's list of children, so it is not deleted twice.
    std::unique_ptr<QDialog> window(ui::create_details_window(
        &parent, "Details – a.mp4", "Status:\n  x", "#1e1e1e", "#ffffff"));
    EXPECT_EQ(window->windowTitle(), "Details – a.mp4");
    EXPECT_EQ(window->size(), QSize(900, 600));
    EXPECT_TRUE(window->isModal());
    EXPECT_EQ(window->layout()->contentsMargins(), QMargins(10, 10, 10, 10));
    auto* text = window->findChild<QPlainTextEdit*>("details_text");
    // The lines below use the pointer, so the test has to stop here when the name is not found.
    ASSERT_NE(text, nullptr);
    EXPECT_TRUE(text->isReadOnly());
    EXPECT_EQ(text->toPlainText(), "Status:\n  x");
    // Word boundaries first; a path longer than a line breaks anywhere.
    EXPECT_EQ(text->wordWrapMode(), QTextOption::WrapAtWordBoundaryOrAnywhere);
}

TEST(QueueView, CommandsSitInRowsThatWrapWhereTheTabIsNarrow)
{
    WindowFixture f;
    ui::QueueView* view = f.window->queue_view();
    for (const char* text :
         {"Add Files…", "Add Folder…", "Remove", "Move Up", "Move Down", "Set Dest…",
          "Retry Failed", "Start Queue", "Clear Queue", "Sync Plan from UI"})
        EXPECT_NE(view->button(text), nullptr) << text;
    f.window->show();
    ASSERT_TRUE(test::wait_until([&] { return view->isVisible(); }));
    // Opened at its natural size within the (small) test screen; made wide.
    f.window->resize(1900, 900);
    // Converts to the view's own coordinates, so that widgets with different parents can be
    // compared by height.
    auto top = [&](QWidget* widget) { return widget->mapTo(view, QPoint(0, 0)).y(); };
    // Wide enough: laid out as three rows once the layouts have settled.
    test::wait_until([&] {
        // Compares the two ends of a row, so a row that is still wrapped keeps the wait going. The
        // result of the wait is not checked; if it runs out, the expectations below tell which row
        // is wrong.
        return top(view->button("Set Dest…")) == top(view->button("Add Files…"))
               && top(view->button("Clear Queue")) == top(view->button("Start Queue"));
    });
    const int first_row = top(view->button("Add Files…"));
    const int second_row = top(view->button("Start Queue"));
    const int third_row = top(view->retries_box());
    EXPECT_EQ(top(view->button("Set Dest…")), first_row);
    EXPECT_GT(second_row, first_row);
    EXPECT_GT(third_row, second_row);
    EXPECT_EQ(top(view->threads_box()), third_row);
    // No button of the second row covers another; Clear Queue stands apart
    // from Start Queue, at the far end.
    QRect previous;
    for (const char* text : {"Start Queue", "Retry Failed", "Sync Plan from UI", "Clear Queue"}) {
        // geometry() is relative to the button's parent, while second_row is measured in the view.
        // The comparison therefore needs a parent whose top is that of the view. The first pass
        // compares with an empty rectangle, which intersects nothing.
        const QRect rect = view->button(text)->geometry();
        EXPECT_EQ(rect.top(), second_row);
        EXPECT_FALSE(rect.intersects(previous)) << text;
        previous = rect;
    }
    // The gap has to be wider than the Start Queue button itself, so ordinary spacing between
    // neighbours would not be enough.
    EXPECT_GT(view->button("Clear Queue")->geometry().left()
                  - view->button("Start Queue")->geometry().right(),
              view->button("Start Queue")->width());

    // Narrow: the rows wrap and the queue tab grows to hold them, nothing
    // overlapping and every command inside the tab.
    f.window->resize(700, 900);
    QPushButton* set_dest = view->button("Set Dest…");
    // first_row was measured while the window was wide. Set Dest dropping below it shows that the
    // first row has wrapped.
    ASSERT_TRUE(test::wait_until([&] { return top(set_dest) > first_row; }));
    ASSERT_TRUE(test::wait_until([&] {
        // Looks at the whole box and not just its top edge: it sits in the last row, so it is the
        // first to be cut off if the tab does not grow.
        return view->rect().contains(
            QRect(view->threads_box()->mapTo(view, QPoint(0, 0)), view->threads_box()->size()));
    }));
    QList<QRect> taken;
    for (QPushButton* button : view->findChildren<QPushButton*>()) {
        // Hidden buttons are not laid out, and their old rectangles could overlap others without
        // anything being wrong on screen.
        if (!button->isVisible())
            continue;
        const QRect rect(button->mapTo(view, QPoint(0, 0)), button->size());
        // Each button is compared with all those before it, so every pair is checked once, also
        // across different rows.
        for (const QRect& other : taken)
            EXPECT_FALSE(rect.intersects(other)) << button->text().toStdString();
        taken << rect;
    }
}
