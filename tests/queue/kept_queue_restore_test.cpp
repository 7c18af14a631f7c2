/*
 * Checks that a queue kept from an earlier run comes back whole, first as JSON alone and then
 * through the application on a headless shell. The application tests write saved_queue.json before
 * MyApp is built, start it, ask for the restore and wait until adding has ended. They then compare
 * the queue, the number of items still kept and the last log line.
 */
#include <gtest/gtest.h>

#include <QFile>

#include "app/my_app.h"
#include "queue/folder_add.h"
#include "queue/queue_store.h"
#include "support/app_environment.h"
#include "support/fixtures.h"
#include "support/headless_shell.h"
#include "support/temp_folder.h"
#include "support/wait.h"

using namespace kestu;
using kestu::test::TempFolder;

namespace {

// The result of status_from_text is dereferenced unchecked, so the text must be a known status.
SavedItem saved(const QString& path, const QString& status, int attempts = 0)
{
    SavedItem item;
    item.src_path = path;
    item.status = *status_from_text(status);
    item.attempts = attempts;
    return item;
}

// A program folder with the system's tools and the kept queue at `store`.
AppEnvironment environment_for(const TempFolder& base, const QString& store)
{
    // The tools are links in the program folder; the kept queue is pointed to a path of the
    // caller's choice, so it can live apart from them.
    QFile::link(test::system_ffprobe(), base.file(QStringLiteral("ffprobe")));
    QFile::link(test::system_ffmpeg(), base.file(QStringLiteral("ffmpeg")));
    AppEnvironment env = test::environment_in(base.path());
    env.contact_vendor = false;
    env.report_encoders_at_startup = false;
    env.saved_queue_path = store;
    return env;
}

} // namespace

TEST(KeptQueue, SourceLengthAndEveryFieldComeBack)
{
    SavedItem full = saved(QStringLiteral("/v/a b.mkv"), QStringLiteral("failed"), 3);
    full.dest_folder = QStringLiteral("/out");
    full.last_error = QStringLiteral("Encode failed");
    SourceInfo info;
    info.codec = QStringLiteral("h264");
    info.res = QStringLiteral("320x240");
    info.bitrate_k = 812;
    info.format = QStringLiteral("mov,mp4");
    // Without it a restored run cannot tell how long it has left.
    info.duration = 12.5;
    full.src_info = info;
    EncodePlan plan;
    plan.encoder = QStringLiteral("libx265");
    plan.crf = 22;
    full.plan_info = plan;
    const SavedItem bare = saved(QStringLiteral("/v/c.mp4"), QStringLiteral("done"));

    // One item has a plan and source details and the other has neither, so the comparison also
    // covers absent values.
    const std::vector<SavedItem> items{full, bare};
    const std::vector<SavedItem> parsed = parse_saved_queue(saved_queue_json(items));
    ASSERT_EQ(parsed.size(), 2u);
    ASSERT_TRUE(parsed[0].src_info.has_value());
    EXPECT_EQ(parsed[0].src_info->duration, std::optional<double>(12.5));
    EXPECT_TRUE(parsed == items);
}

// The user adds the folder again and then restores the last queue: each
// source is queued once, and what was left out is said.
TEST(KeptQueue, RestoreLeavesOutSourcesAlreadyQueued)
{
    TempFolder base;
    TempFolder config;
    const QString store = config.file(QStringLiteral("saved_queue.json"));
    // The kept sources are there: a restore takes only readable videos.
    const QString a = base.write(QStringLiteral("v/a.mp4"), "video");
    const QString b_path = base.write(QStringLiteral("v/b.mp4"), "video");
    const QString c = base.write(QStringLiteral("v/c.mp4"), "video");
    {
        // The block closes the file, which writes out its buffer, before the application reads it.
        QFile file(store);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(saved_queue_json({saved(a, QStringLiteral("pending"), 1),
                                     saved(b_path, QStringLiteral("failed"), 3),
                                     saved(c, QStringLiteral("done"), 1)}));
    }

    test::HeadlessShell shell;
    MyApp app(shell, environment_for(base, store));
    app.startup();
    // Three items were written, but the done one isn't offered again: 3 - 1 = 2.
    EXPECT_EQ(app.adds().last_queue_count(), 2u);

    // Queued before the restore, so the kept entry for the same path meets a duplicate.
    app.queue().add_file(a, QString());
    app.adds().restore_last_queue();
    // The restore goes on after the call returns; looking at the queue at once could find it half
    // filled.
    ASSERT_TRUE(test::wait_until([&] { return !app.adds().adding(); }));

    ASSERT_EQ(app.queue().items().size(), 2u);
    const QueueItem b = app.queue().snapshot(app.queue().items().back());
    EXPECT_EQ(b.src_path, b_path);
    // A restored item keeps its state and its attempts and doesn't start afresh as pending.
    EXPECT_EQ(b.status, ItemStatus::Failed);
    EXPECT_EQ(b.attempts, 3);
    EXPECT_EQ(app.queue().items().size(), 2u);
    // Of the two items on offer one was a duplicate, hence 1 restored and 1 left out. The done
    // item appears in neither number.
    EXPECT_EQ(shell.recorder.texts(QStringLiteral("log")).last(),
              QStringLiteral("♻️ Restored 1 item(s) of the last queue; 1 already in the queue "
                             "were left out."));
}

// A restore cancelled before its items arrive keeps them kept: nothing of
// the last queue is lost to a Cancel.
TEST(KeptQueue, ACancelledRestoreKeepsWhatItDidNotAdd)
{
    TempFolder base;
    TempFolder config;
    const QString store = config.file(QStringLiteral("saved_queue.json"));
    // The sources exist on disk, so the cancel is the one thing that can keep them out of the
    // queue.
    std::vector<SavedItem> kept;
    for (const char* name : {"v/a.mp4", "v/b.mp4", "v/c.mp4"})
        kept.push_back(
            saved(base.write(QString::fromLatin1(name), "video"), QStringLiteral("pending"), 0));
    {
        QFile file(store);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(saved_queue_json(kept));
    }
    test::HeadlessShell shell;
    MyApp app(shell, environment_for(base, store));
    app.startup();
    ASSERT_EQ(app.adds().last_queue_count(), 3u);

    app.adds().restore_last_queue();
    // Cancelling right after the request, before the wait begins, is what makes exactly 0 the
    // expected count. A later cancel could find some items already added.
    app.adds().adder().cancel();
    ASSERT_TRUE(test::wait_until([&] { return !app.adds().adding(); }));
    EXPECT_TRUE(app.queue().items().empty());
    // The three items count as the last queue again, so they can still be restored later.
    EXPECT_EQ(app.adds().last_queue_count(), 3u);
    EXPECT_EQ(
        shell.recorder.texts(QStringLiteral("log")).last(),
        QStringLiteral("♻️ Restored 0 item(s) of the last queue. Cancelled: 3 item(s) not "
                       "restored."));
}
