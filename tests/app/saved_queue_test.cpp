/*
 * Plays a run that is cut off and the start that follows it, with both MyApp objects alive in one
 * process and sharing one saved queue file. The first app writes its queue to that file while it
 * runs; the second counts the unfinished items at startup, but keeps its queue empty until
 * restore_last_queue() is called. The test is one strict sequence: fill and mark the queue, wait
 * for the file, start the second app, restore, and restore again.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <QFile>

#include "app/my_app.h"
#include "queue/queue_store.h"
#include "support/app_environment.h"
#include "support/headless_shell.h"
#include "support/temp_folder.h"
#include "support/wait.h"

using namespace kestu;
using kestu::test::HeadlessShell;
using kestu::test::TempFolder;

namespace {

// Both runs get their environment from here, so the second reads the very file the first wrote.
// The zero delay keeps the test from waiting for a postponed save.
AppEnvironment keeping_in(const TempFolder& dir)
{
    AppEnvironment env = kestu::test::environment_in(dir.path());
    env.saved_queue_path = dir.file("config/saved_queue.json");
    env.queue_save_delay = std::chrono::milliseconds(0);
    return env;
}

// Reads and parses the file again and again until it holds the wanted number of unfinished items,
// or 20 seconds have passed. After a timeout it returns whatever the last read gave, so the caller
// has to check the result. A file that cannot be opened counts as zero items, which means that
// waiting for 0 would succeed at once.
std::vector<SavedItem> saved_when(const QString& path, std::size_t unfinished)
{
    std::vector<SavedItem> items;
    kestu::test::wait_until(
        [&] {
            QFile file(path);
            // Cleared in each round, so items of an earlier read are not counted when the file
            // cannot be opened this time.
            items.clear();
            if (file.open(QIODevice::ReadOnly))
                items = parse_saved_queue(file.readAll());
            const auto count = std::count_if(items.begin(), items.end(), is_unfinished);
            return static_cast<std::size_t>(count) == unfinished;
        },
        std::chrono::seconds(20));
    return items;
}

} // namespace

TEST(SavedQueue, QueueOfACrashedRunIsOfferedAndRestored)
{
    TempFolder dir;
    dir.write("ffprobe", "#!/bin/sh\n", true);
    dir.make_dir("config");

    // The first run builds a queue and never ends in order: what reaches
    // the disk is whatever was written while it ran.
    HeadlessShell first_shell;
    // This app stays alive to the end of the test, so nothing written by an orderly shutdown can
    // reach the second run.
    MyApp first(first_shell, keeping_in(dir));
    first.startup();
    EXPECT_EQ(first.adds().last_queue_count(), 0u);
    QueueManager& queue = first.queue();
    for (const char* name : {"v/a.mp4", "v/b.mkv", "v/c.mov", "v/d.webm"})
        dir.write(name, "video");
    // Kept items that are no longer videos to read: left out at the restore.
    ::mkfifo(QFile::encodeName(dir.file("v/pipe.mp4")).constData(), 0600);
    dir.make_dir("v/folder.mp4");
    const std::vector<QueueItemPtr> items =
        queue.add_files({dir.file("v/a.mp4"), dir.file("v/b.mkv"), dir.file("v/c.mov"),
                         dir.file("v/d.webm"), dir.file("v/pipe.mp4"), dir.file("v/folder.mp4")},
                        QString());
    // Kept in a variable because the restored item is compared with it further down.
    const EncodePlan plan = first.snapshot_plan();
    // The only finished item: it is saved with the others but neither counted nor restored.
    queue.with_item(items[0], [](QueueItem& item) {
        item.status = ItemStatus::Done;
        item.attempts = 1;
    });
    // An item caught in the middle of encoding. Every field set here must survive the restore
    // except the status, which goes back to Pending so that the item can run again.
    queue.with_item(items[1], [&plan](QueueItem& item) {
        item.status = ItemStatus::Running;
        item.attempts = 2;
        item.last_error = QStringLiteral("Encode failed");
        item.dest_folder = QStringLiteral("/out");
        item.plan_info = plan;
        item.src_info = SourceInfo{"hevc", "1280x720", 900, "matroska", std::nullopt};
    });
    queue.with_item(items[2], [](QueueItem& item) {
        item.status = ItemStatus::Failed;
        item.attempts = 3;
        item.last_error = QStringLiteral("Encode failed");
    });
    // All six items count as unfinished until the Done mark is on disk, so a count of five shows
    // that this change was written. The file still lists all six.
    ASSERT_EQ(saved_when(dir.file("config/saved_queue.json"), 5).size(), 6u);

    HeadlessShell second_shell;
    MyApp second(second_shell, keeping_in(dir));
    second.startup();
    // The queue starts empty as always; the Status Log says what was kept.
    EXPECT_TRUE(second.queue().items().empty());
    // Five is the count before the paths are checked. The restore then drops the pipe and the
    // folder, which leaves b.mkv, c.mov and d.webm.
    EXPECT_EQ(second.adds().last_queue_count(), 5u);
    EXPECT_TRUE(second_shell.recorder.texts("log").contains(
        "♻️ 5 unfinished item(s) of the last queue were kept. Menu → \"Restore Last Queue\" "
        "puts them back."));

    // The restore goes on after the call returns, so the queue and the log are read only once
    // adding() is false.
    second.adds().restore_last_queue();
    ASSERT_TRUE(kestu::test::wait_until([&] { return !second.adds().adding(); }));
    EXPECT_EQ(second_shell.recorder.texts("log").last(),
              "♻️ Restored 3 item(s) of the last queue.");
    EXPECT_TRUE(second_shell.recorder.texts("log").contains(
        "⚠️ 2 kept item(s) were left out: no longer a readable video file ("
        + dir.file("v/pipe.mp4") + ", " + dir.file("v/folder.mp4") + ")."));
    const std::vector<QueueItem> now = second.queue().snapshot_all();
    ASSERT_EQ(now.size(), 3u);
    EXPECT_EQ(now[0].src_path, dir.file("v/b.mkv"));
    EXPECT_EQ(now[0].status, ItemStatus::Pending);
    EXPECT_EQ(now[0].attempts, 2);
    EXPECT_EQ(now[0].dest_folder, "/out");
    EXPECT_EQ(now[0].last_error, "Encode failed");
    EXPECT_EQ(now[0].plan_info, plan);
    EXPECT_EQ(now[0].src_info, (SourceInfo{"hevc", "1280x720", 900, "matroska", std::nullopt}));
    // Unlike the running item, a failed one keeps its status.
    EXPECT_EQ(now[1].status, ItemStatus::Failed);
    EXPECT_EQ(now[2].src_path, dir.file("v/d.webm"));
    EXPECT_EQ(now[2].status, ItemStatus::Pending);
    // Ids go on from the program-wide counter.
    EXPECT_GT(now[0].id, items.back()->id);

    // Restored once: a second call has nothing left.
    second.adds().restore_last_queue();
    EXPECT_EQ(second.queue().items().size(), 3u);
    EXPECT_EQ(second_shell.recorder.texts("log").last(),
              "⚠️ No unfinished items of the last queue to restore.");
}
