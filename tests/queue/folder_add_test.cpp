#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#if defined(Q_OS_UNIX)
#include <sys/stat.h>
#endif

#include "queue/folder_add.h"
#include "support/fake_tools.h"
#include "support/fixtures.h"
#include "support/probe_hook.h"
#include "support/temp_folder.h"
#include "support/wait.h"

using namespace kestu;
using kestu::test::TempFolder;
using kestu::test::wait_until;

namespace {

// What the front end is told, in order.
struct Listener : AddListener {
    QStringList names;                // file names of the rows, in row order
    std::vector<std::size_t> batches; // size of each items_added call
    QStringList progress;             // "n/N"
    int idle = 0;
    void items_added(const std::vector<QueueItemPtr>& items) override
    {
        batches.push_back(items.size());
        for (const QueueItemPtr& item : items)
            names << QFileInfo(item->src_path).fileName();
    }
    void add_progress(int added, int total) override
    {
        progress << QStringLiteral("%1/%2").arg(added).arg(total);
    }
    void adds_idle() override { ++idle; }
};

// An ffprobe stand-in for summary probes: "vN.mp4" is reported with width N
// after a random pause of up to 90 ms; the first three take longest, so that
// most probes finish before the first ones. Start and end of each probe go to
// a log, to see that probes overlap.
QString slow_summary_probe(const TempFolder& tools, const QString& log, const QString& slow_first)
{
    return test::fake_tool::script(
        tools.path(), "ffprobe",
        QStringLiteral("for a; do f=$a; done\n"
                       "n=$(basename \"$f\"); n=${n%.*}; n=${n#v}\n"
                       "echo \"start $n\" >> '%1'\n"
                       "d=$(od -An -N1 -tu1 /dev/urandom | tr -d ' ')\n"
                       "if [ \"$n\" -le 3 ]; then sleep %2; else sleep 0.0$((d % 10)); fi\n"
                       "echo \"end $n\" >> '%1'\n"
                       "printf '{\"streams\":[{\"codec_type\":\"video\",\"codec_name\":"
                       "\"h264\",\"width\":%s,"
                       "\"height\":1}],\"format\":{\"format_name\":\"mov,mp4\","
                       "\"bit_rate\":\"8000\"}}' \"$n\"\n")
            .arg(log, slow_first));
}

struct AdderFixture {
    TempFolder tools;
    TempFolder media;
    QueueManager queue;
    QStringList logs;
    Listener listener;
    std::unique_ptr<FolderAdder> adder;

    explicit AdderFixture(const QString& ffprobe)
    {
        adder = std::make_unique<FolderAdder>(
            queue, ffprobe, [this](const QString& line) { logs << line; }, [](const QString&) {});
        adder->set_listener(&listener);
    }

    AddRequest folder_request(const QString& folder) const
    {
        AddRequest request;
        request.paths = {folder};
        request.from_folder = true;
        request.plan.encoder = QStringLiteral("libx264");
        return request;
    }

    QStringList queued_names() const
    {
        QStringList names;
        for (const QueueItemPtr& item : queue.items())
            names << QFileInfo(item->src_path).fileName();
        return names;
    }

    bool wait_idle()
    {
        return wait_until([&] { return !adder->busy(); }, std::chrono::minutes(2));
    }
};

} // namespace

TEST(FolderAdd, KeepsWalkOrderWhileProbesFinishOutOfOrder)
{
    TempFolder scratch;
    const QString log = scratch.file("probes.log");
    AdderFixture f(slow_summary_probe(scratch, log, "0.3"));
    f.adder->set_probe_threads(4);
    // Written in an order unlike the natural one.
    for (int n : {12, 3, 7, 1, 10, 5, 2, 9, 11, 4, 8, 6})
        f.media.write(QStringLiteral("v%1.mp4").arg(n), "not a video");
    f.media.write("notes.txt");

    f.adder->add(f.folder_request(f.media.path()));
    EXPECT_TRUE(f.adder->busy());
    ASSERT_TRUE(f.wait_idle());

    const QStringList expected = {"v1.mp4", "v2.mp4", "v3.mp4", "v4.mp4",  "v5.mp4",  "v6.mp4",
                                  "v7.mp4", "v8.mp4", "v9.mp4", "v10.mp4", "v11.mp4", "v12.mp4"};
    EXPECT_EQ(f.listener.names, expected);
    EXPECT_EQ(f.queued_names(), expected);
    EXPECT_EQ(f.logs, QStringList({"➕ Added 12 file(s) from folder."}));
    EXPECT_EQ(f.listener.progress.first(), "0/-1");
    EXPECT_EQ(f.listener.progress.last(), "12/12");
    EXPECT_EQ(f.listener.idle, 1);
    // Each item carries its own probe's result and the plan of the request.
    int n = 1;
    for (const QueueItemPtr& item : f.queue.items()) {
        const QueueItem data = f.queue.snapshot(item);
        EXPECT_EQ(data.src_info->res, QStringLiteral("%1x1").arg(n++));
        EXPECT_EQ(data.status, ItemStatus::Pending);
        EXPECT_EQ(data.plan_info->encoder, "libx264");
    }

    // Probes overlapped: some probe started before the first one ended.
    QFile file(log);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
    EXPECT_LT(lines.indexOf("start 4"), lines.indexOf("end 1"));
}

TEST(FolderAdd, AddsAskedMeanwhileWaitTheirTurn)
{
    TempFolder scratch;
    AdderFixture f(slow_summary_probe(scratch, scratch.file("probes.log"), "0.05"));
    for (const char* name : {"one/v2.mp4", "one/v1.mp4", "two/v4.mp4", "two/v3.mp4"})
        f.media.write(name, "not a video");
    f.adder->add(f.folder_request(f.media.file("two")));
    AddRequest files;
    files.paths = {f.media.file("one/v2.mp4"), f.media.file("one/v1.mp4"),
                   f.media.file("one/notes.txt")};
    f.adder->add(files);
    ASSERT_TRUE(f.wait_idle());
    // Files picked one by one keep the order they were given in.
    EXPECT_EQ(f.queued_names(), QStringList({"v3.mp4", "v4.mp4", "v2.mp4", "v1.mp4"}));
    // Add Files has no closing line of its own.
    EXPECT_EQ(f.logs, QStringList({"➕ Added 2 file(s) from folder."}));
    EXPECT_EQ(f.listener.idle, 1);
}

TEST(FolderAdd, CancelStopsAndKeepsWhatWasAdded)
{
    TempFolder scratch;
    AdderFixture f(slow_summary_probe(scratch, scratch.file("probes.log"), "0.05"));
    f.adder->set_probe_threads(2);
    for (int n = 1; n <= 40; ++n)
        f.media.write(QStringLiteral("v%1.mp4").arg(n), "not a video");
    f.adder->add(f.folder_request(f.media.path()));
    f.adder->add(f.folder_request(f.media.path())); // waiting; dropped by the cancel
    ASSERT_TRUE(wait_until([&] { return !f.listener.names.isEmpty(); }, std::chrono::minutes(2)));
    f.adder->cancel();
    ASSERT_TRUE(f.wait_idle());

    const auto kept = f.queue.items().size();
    EXPECT_GE(kept, 1u);
    EXPECT_LT(kept, 40u);
    EXPECT_EQ(f.listener.names.size(), static_cast<qsizetype>(kept));
    ASSERT_EQ(f.logs.size(), 1);
    EXPECT_EQ(f.logs[0], QStringLiteral("➕ Added %1 file(s) from folder. Cancelled: %2 file(s) "
                                        "not added.")
                             .arg(kept)
                             .arg(40 - kept));
    // The kept items are the first ones, in order.
    for (std::size_t i = 0; i < kept; ++i)
        EXPECT_EQ(f.listener.names[static_cast<qsizetype>(i)],
                  QStringLiteral("v%1.mp4").arg(i + 1));

    // Nothing more arrives afterwards, and a new add runs normally.
    f.adder->add(f.folder_request(f.media.path()));
    ASSERT_TRUE(f.wait_idle());
    EXPECT_EQ(f.queue.items().size(), 40u);
    EXPECT_EQ(f.logs.last(), QStringLiteral("➕ Added %1 file(s) from folder.").arg(40 - kept));
}

TEST(FolderAdd, PathsAlreadyQueuedAndNotDoneAreSkipped)
{
    TempFolder scratch;
    AdderFixture f(slow_summary_probe(scratch, scratch.file("probes.log"), "0"));
    for (const char* name : {"v1.mp4", "v2.mp4", "v3.mp4", "v4.mp4", "v5.mp4"})
        f.media.write(name, "not a video");
    const std::vector<QueueItemPtr> existing =
        f.queue.add_files({f.media.file("v1.mp4"), f.media.file("v2.mp4"), f.media.file("./v3.mp4"),
                           f.media.file("v4.mp4")},
                          {});
    f.queue.with_item(existing[1], [](QueueItem& item) { item.status = ItemStatus::Done; });
    f.queue.with_item(existing[3], [](QueueItem& item) { item.status = ItemStatus::Failed; });

    // The folder, and one of its files again: each path at most once.
    AddRequest request = f.folder_request(f.media.path());
    request.paths << f.media.file("v5.mp4");
    f.adder->add(request);
    ASSERT_TRUE(f.wait_idle());
    EXPECT_EQ(f.listener.names, QStringList({"v2.mp4", "v5.mp4"}));
    EXPECT_EQ(f.logs, QStringList({"⏭ Skipped 4 file(s) already queued.",
                                   "➕ Added 2 file(s) from folder."}));
}

#if defined(Q_OS_UNIX)
TEST(FolderAdd, NamedPipeAmongVideosDoesNotHang)
{
    AdderFixture f(test::system_ffprobe());
    QFile::copy(test::fixture(test::Fixture::H264Aac), f.media.file("a.mp4"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(f.media.file("x.mp4")).constData(), 0600), 0);
    f.adder->add(f.folder_request(f.media.path()));
    ASSERT_TRUE(f.wait_idle());
    EXPECT_EQ(f.queued_names(), QStringList({"a.mp4"}));
    EXPECT_EQ(f.queue.snapshot(f.queue.items().front()).src_info->res, "160x120");
    EXPECT_EQ(f.logs, QStringList({"➕ Added 1 file(s) from folder."}));
}

// A folder of empty files starts no probe: each is judged by its size (and
// its name) alone, queued, and said to be empty when its encode comes.
TEST(FolderAdd, EmptyFilesStartNoProbe)
{
    TempFolder scratch;
    const QString log = scratch.file("ffprobe.log");
    AdderFixture f(test::fake_tool::script(
        scratch.path(), "ffprobe", QStringLiteral("echo \"$@\" >> '%1'\nexit 1\n").arg(log)));
    const test::ProbeHook hook;
    for (int n = 1; n <= 50; ++n)
        f.media.write(QStringLiteral("e%1.mp4").arg(n));
    f.adder->add(f.folder_request(f.media.path()));
    ASSERT_TRUE(f.wait_idle());
    EXPECT_EQ(f.queue.items().size(), 50u);
    EXPECT_FALSE(QFileInfo::exists(log));
    EXPECT_EQ(hook.opened(), QStringList());
}
#endif
