/*
 * Lists a batch into a manifest with one run of the program, then lets further runs work from that
 * file, and checks exit statuses, JSON summaries and the files left on disk. Competing processes
 * settle who encodes an item through claim files beside the outputs, whose age tells a live holder
 * from a silent one; shards divide the list without such a contest. The listing has to come first,
 * since it fixes both the items and the settings that the later runs use.
 */
#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <map>
#include <memory>

#include "base/file_names.h"
#include "encode/claims.h"
#include "support/file_tree.h"
#include "support/fixtures.h"
#include "support/media_checks.h"
#include "support/run_program.h"
#include "support/temp_folder.h"

using namespace kestu;
using namespace std::chrono_literals;
using kestu::test::Fixture;
using kestu::test::ProgramRun;
using kestu::test::read_json;
using kestu::test::TempFolder;

namespace {

// A claim file as a live process elsewhere would leave it.
void claim_as_other(const QString& output, const QDateTime& refreshed)
{
    // The claim lies in the output's folder, which does not exist before the first run.
    QDir().mkpath(QFileInfo(output).path());
    QFile claim(claim_path(output));
    // ASSERT_TRUE needs a function returning void, and a failure here leaves this helper only.
    ASSERT_TRUE(claim.open(QIODevice::WriteOnly));
    claim.write(R"({"host":"node9","pid":99999,"job":"5","task":"1","tag":"node9-99999"})");
    claim.close();
    // Writing sets the modification time to now, so the wanted time goes on after the content is
    // closed and flushed. setFileTime() needs an open file, hence the second open.
    ASSERT_TRUE(claim.open(QIODevice::ReadWrite));
    ASSERT_TRUE(claim.setFileTime(refreshed, QFileDevice::FileModificationTime));
}

} // namespace

// Several processes on one manifest, started together: every item is encoded
// by exactly one of them, complete; an item a live process holds is passed
// over, one whose holder went silent is taken over; a file that came after
// the listing is not part of the batch; nothing temporary is left.
TEST(ManifestRun, ProcessesTakeEveryItemExactlyOnce)
{
    TempFolder folder;
    // Two sources are called a.mp4 in different folders, so they collide unless the tree is kept,
    // and the .mkv shows the output taking a new extension.
    const QStringList names{"in/x/a.mp4",   "in/x/b.mkv", "in/y/a.mp4",
                            "in/y/z/c.mp4", "in/d.mp4",   "in/e.mp4"};
    for (const QString& name : names)
        folder.put(name, name.endsWith(".mkv") ? Fixture::HevcMkv : Fixture::H264Aac);
    const QString manifest = folder.file("batch.jsonl");
    const QString out = folder.file("out");
    // Destination and speed are given only here; the later runs name just the manifest, so they
    // have to find both in it.
    const ProgramRun listed = test::run_cli(
        {"--write-manifest", manifest, "--dest", out, "--speed", "ultrafast", folder.file("in")});
    ASSERT_EQ(listed.exit_code, 0) << listed.err.toStdString();
    EXPECT_TRUE(listed.err.contains("📋 6 item(s) listed in " + manifest));
    folder.put("in/late.mp4");

    // d.mp4 is being encoded by a live process elsewhere; e.mp4's holder has
    // been silent for an hour.
    claim_as_other(out + "/d.mp4", QDateTime::currentDateTime());
    // Both claims hold the same content and differ in age alone. With the lease of 600 seconds
    // used below, 3600 is past it and e.mp4 may be taken, while d.mp4 at 0 is held. Nobody
    // refreshes that claim, so the batch has to finish before it is 600 seconds old.
    claim_as_other(out + "/e.mp4", QDateTime::currentDateTime().addSecs(-3600));

    constexpr int PROCESSES = 3;
    std::vector<std::unique_ptr<QProcess>> processes;
    std::vector<qint64> pids;
    for (int i = 0; i < PROCESSES; ++i) {
        processes.push_back(std::make_unique<QProcess>());
        // All the processes are started before any is waited for, so that they compete for the
        // items. Each writes its own summary file, task0.json to task2.json.
        test::start_program(*processes.back(), test::cli_program(),
                            {"--manifest", manifest, "--lease", "600", "--threads", "1", "--json",
                             folder.file(QString("task%1.json").arg(i))});
        ASSERT_TRUE(processes.back()->waitForStarted());
        // The process id is 0 until the process has started, so it is read after waitForStarted().
        pids.push_back(processes.back()->processId());
    }
    std::map<QString, int> encoded;
    for (int i = 0; i < PROCESSES; ++i) {
        QProcess& process = *processes[i];
        ASSERT_TRUE(process.waitForFinished(240000));
        const QString err = QString::fromUtf8(process.readAll());
        EXPECT_EQ(process.exitCode(), 0) << err.toStdString();
        const QJsonObject summary = read_json(folder.file(QString("task%1.json").arg(i)));
        // The default of -1 keeps a missing field from passing as status 0.
        EXPECT_EQ(summary.value("exit_status").toInt(-1), 0);
        for (const QJsonValue& value : summary.value("items").toArray()) {
            const QJsonObject item = value.toObject();
            EXPECT_EQ(item.value("status").toString(), "done") << err.toStdString();
            // Ties the item to the process whose summary lists it.
            EXPECT_EQ(item.value("pid").toInteger(), pids[i]);
            EXPECT_FALSE(item.value("started").toString().isEmpty());
            EXPECT_FALSE(item.value("ended").toString().isEmpty());
            // Counted over all summaries by source, so an item encoded by two processes would show
            // as 2.
            encoded[item.value("source").toString()] += 1;
        }
    }
    // Five of the six listed items: d.mp4 appears in no summary, as a passed-over item is not
    // reported, and late.mp4 was never listed.
    const std::map<QString, int> expected{{folder.file("in/x/a.mp4"), 1},
                                          {folder.file("in/x/b.mkv"), 1},
                                          {folder.file("in/y/a.mp4"), 1},
                                          {folder.file("in/y/z/c.mp4"), 1},
                                          {folder.file("in/e.mp4"), 1}};
    EXPECT_EQ(encoded, expected);

    // Each folder's tree is kept below the destination; the live claim stays
    // its holder's.
    EXPECT_EQ(test::files_below(out), QStringList({".d.mp4.kestu-claim", "e.mp4", "x/a.mp4",
                                                   "x/b.mp4", "y/a.mp4", "y/z/c.mp4"}));
    for (const char* name : {"e.mp4", "x/a.mp4", "x/b.mp4", "y/a.mp4", "y/z/c.mp4"}) {
        SCOPED_TRACE(name);
        const QString output = out + "/" + name;
        EXPECT_EQ(test::decode_errors(output), "");
        const QJsonArray video = test::streams_of_type(test::probe_document(output), "video");
        ASSERT_EQ(video.size(), 1);
        EXPECT_EQ(video[0].toObject().value("codec_name").toString(), "hevc");
    }

    // A rerun finds nothing left to take.
    const ProgramRun again = test::run_cli({"--manifest", manifest, "--json", "-"});
    EXPECT_EQ(again.exit_code, 0) << again.err.toStdString();
    EXPECT_TRUE(again.err.contains("✅ Nothing left to take")) << again.err.toStdString();
    EXPECT_EQ(QJsonDocument::fromJson(again.out.toUtf8()).object().value("items").toArray().size(),
              0);
}

// A static split of a manifest covers it exactly once; what a manifest run
// cannot use is said with its own exit status, and the summary is written
// even then.
TEST(ManifestRun, ShardsUsageAndUnusableManifests)
{
    TempFolder folder;
    for (const char* name : {"in/a.mp4", "in/b.mp4", "in/c.mp4"})
        folder.put(name);
    const QString manifest = folder.file("m.jsonl");
    ASSERT_EQ(test::run_cli({"--write-manifest", manifest, folder.file("in")}).exit_code, 0);

    QStringList all;
    // Three items over two shards make an uneven split, where a rounding slip would lose or repeat
    // one.
    for (const char* shard : {"1/2", "2/2"}) {
        const ProgramRun run =
            test::run_cli({"--dry-run", "--manifest", manifest, "--shard", shard});
        EXPECT_EQ(run.exit_code, 0) << run.err.toStdString();
        for (const QString& line : run.out.split('\n', Qt::SkipEmptyParts))
            all << line.section(' ', -1);
    }
    // Sorting removes the dependence on which shard got which item, yet keeps duplicates, so a
    // doubled item still fails the comparison.
    all.sort();
    EXPECT_EQ(all,
              QStringList({folder.file("in_converted/a.mp4"), folder.file("in_converted/b.mp4"),
                           folder.file("in_converted/c.mp4")}));

    struct Usage {
        QStringList args;
        const char* says;
    };
    // The rows cover options that exclude each other, values out of range, and paths of the wrong
    // kind: a file where a folder is needed, and a folder where the summary should go.
    const std::vector<Usage> usages{
        {{"--manifest", manifest, folder.file("in")}, "--manifest takes no PATH"},
        {{"--manifest", manifest, "--crf", "30"}, "only threads, jobs and max_retries may be set"},
        {{"--write-manifest", manifest, "--json", "-", folder.file("in")}, "only lists the batch"},
        {{"--write-manifest", folder.file("in/a.mp4"), folder.file("in")},
         "is one of the videos to encode"},
        {{"--lease", "0", "--manifest", manifest}, "--lease takes a whole number"},
        {{"--dest", "", folder.file("in")}, "--dest needs a folder"},
        {{"--dest", folder.file("in/a.mp4"), folder.file("in")}, "is not a folder"},
        {{"--json", folder.path(), folder.file("in")}, "cannot write"},
    };
    for (const Usage& usage : usages) {
        const ProgramRun run = test::run_cli(usage.args);
        EXPECT_EQ(run.exit_code, 2) << usage.says;
        EXPECT_TRUE(run.err.contains(usage.says)) << run.err.toStdString();
    }
    // No manifest, summary or output was added among the videos.
    EXPECT_TRUE(test::files_below(folder.file("in")).size() == 3);

    // A manifest cut short, and a program without its ffprobe: exit 3, with
    // the reason in the summary.
    QFile cut(manifest);
    ASSERT_TRUE(cut.open(QIODevice::ReadWrite));
    const QByteArray text = cut.readAll();
    // Drops the last line. The search starts one before the final newline and so finds the newline
    // ahead of it: for "h\na\nb\n", 6 bytes long, it starts at 4, finds 3 and keeps 4 bytes,
    // "h\na\n". The announced count of 3 stays while two items remain.
    cut.resize(text.lastIndexOf('\n', text.size() - 2) + 1);
    cut.close();
    const ProgramRun unusable =
        test::run_cli({"--manifest", manifest, "--json", folder.file("cut.json")});
    EXPECT_EQ(unusable.exit_code, 3);
    const QJsonObject cut_summary = read_json(folder.file("cut.json"));
    EXPECT_EQ(cut_summary.value("exit_status").toInt(), 3);
    EXPECT_TRUE(cut_summary.value("error").toString().contains("3 items announced, 2 listed"));

    TempFolder app;
    const QString copy = app.file("kestu-encode");
    ASSERT_TRUE(QFile::copy(test::cli_program(), copy));
    QFile::setPermissions(copy, QFile::permissions(test::cli_program()));
    // Only ffmpeg is put beside the copied program, so ffprobe is the tool the error has to name.
    QFile::link(test::system_ffmpeg(), app.file("ffmpeg"));
    const ProgramRun no_probe =
        test::run_program(copy, {"--json", folder.file("none.json"), folder.file("in")});
    EXPECT_EQ(no_probe.exit_code, 3);
    EXPECT_TRUE(read_json(folder.file("none.json"))
                    .value("error")
                    .toString()
                    .contains("ffprobe not found"));
}
