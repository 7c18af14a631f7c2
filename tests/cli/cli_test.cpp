// Black-box tests of kestu-encode: the built program, run as a user would.

#include <gtest/gtest.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>

#include <csignal>
#include <set>

#include "encode/output_names.h"
#include "support/file_tree.h"
#include "support/fixtures.h"
#include "support/media_checks.h"
#include "support/run_program.h"
#include "support/temp_folder.h"
#include "support/wait.h"
#include "ui/queue_view.h"
#include "ui/window_fixture.h"

using namespace kestu;
using namespace kestu::test;
using namespace std::chrono_literals;

namespace {

const QString CLI = cli_program();

// Text that does not parse gives a null document, whose object and array are empty, so broken JSON
// shows up as no items instead of a crash; a check of the size or of a count is what catches it.
QJsonArray summary_items(const QString& json)
{
    return QJsonDocument::fromJson(json.toUtf8()).object().value("items").toArray();
}

// The output is a playable HEVC/AAC file of about the source's second.
void expect_clean_encode(const QString& path)
{
    SCOPED_TRACE(path.toStdString());
    const ProgramRun probe = run_program(
        system_ffprobe(),
        {"-v", "error", "-show_entries", "stream=codec_name:format=duration", "-of", "json", path},
        RunOptions().within(30s));
    ASSERT_TRUE(probe.finished);
    const QJsonObject info = QJsonDocument::fromJson(probe.out.toUtf8()).object();
    QStringList codecs;
    for (const QJsonValue& stream : info.value("streams").toArray())
        codecs << stream.toObject().value("codec_name").toString();
    EXPECT_EQ(codecs, QStringList({"hevc", "aac"}));
    EXPECT_NEAR(info.value("format").toObject().value("duration").toString().toDouble(), 1.0, 0.15);

    const ProgramRun decode = run_program(
        system_ffmpeg(), {"-v", "error", "-i", path, "-f", "null", "-"}, RunOptions().within(60s));
    ASSERT_TRUE(decode.finished);
    EXPECT_EQ(decode.exit_code, 0);
    // With -v error ffmpeg prints nothing but errors, and it can report a damaged frame and still
    // exit with 0, so both streams must be empty as well.
    EXPECT_EQ(decode.out + decode.err, QString());
}

// Sources named by a dry run, one per printed command ("-i" then the path).
QStringList dry_run_sources(const QString& out)
{
    QStringList sources;
    for (const QString& line : out.split(u'\n', Qt::SkipEmptyParts)) {
        // Splitting at blanks works only for paths without blanks. In "ffmpeg -y -i /t/a.mp4 ...",
        // counted from 0, "-i" is word 2 and word 3 is the source.
        const QStringList words = line.split(u' ');
        const qsizetype input = words.indexOf("-i");
        if (input >= 0 && input + 1 < words.size())
            sources << words[input + 1];
    }
    return sources;
}

// A tree where the default skip words and the hidden-folder rule leave out
// three of six videos.
void make_skip_tree(const TempFolder& folder)
{
    folder.put("v/a.mp4");
    folder.put("v/sub/b.mkv");
    // Left out are this file, Sample clip.mp4 and .thumbs/d.mp4. A video in a folder below .thumbs
    // still counts, so a.mp4, sub/b.mkv and deeper/e.mp4 are the three added.
    folder.put("v/old_converted/c.mp4");
    folder.put("v/Sample clip.mp4");
    folder.put("v/.thumbs/d.mp4");
    folder.put("v/.thumbs/deeper/e.mp4");
    folder.write("v/notes.txt", "not a video");
}

} // namespace

TEST(CommandLine, FolderTreeGivesTheWindowsOutputs)
{
    // Each side gets a tree of its own; in a shared one, the second run would find the first one's
    // outputs and skip them.
    TempFolder cli_side;
    make_skip_tree(cli_side);
    const ProgramRun run = run_cli({cli_side.file("v")});
    ASSERT_EQ(run.exit_code, 0) << run.err.toStdString();
    EXPECT_TRUE(run.err.contains("➕ Added 3 file(s) from folder.")) << run.err.toStdString();
    EXPECT_TRUE(run.err.contains("🎉 Queue finished."));
    EXPECT_TRUE(run.err.contains("🗂️ Total Files Encoded: 3/3"));
    EXPECT_TRUE(run.out.isEmpty());

    // The same tree through the window: Add Folder, then Start Queue.
    WindowFixture window;
    QFile::link(system_ffmpeg(), window.app->ffmpeg_path());
    TempFolder window_side;
    make_skip_tree(window_side);
    // Answers the folder dialog in advance, so queue_add_folder() gets this path without anybody
    // clicking.
    window.dialogs.folders.push_back(window_side.file("v"));
    window.window->queue_view()->queue_add_folder();
    window.app->start_queue_thread();
    // The queue runs beside the test, so its end has to be polled for; the outputs are compared
    // only after that.
    ASSERT_TRUE(wait_until([&] { return !window.app->queue_running(); }, 120s));

    const QStringList made_by_cli = files_below(cli_side.path());
    // files_below gives paths relative to its folder, so trees in two different temporary folders
    // can be compared directly.
    EXPECT_EQ(made_by_cli, files_below(window_side.path()));
    // The suffix goes on the source's own folder, not on the top one, and the extension becomes
    // that of the output format: v/sub/b.mkv gives v/sub_converted/b.mp4.
    for (const char* output :
         {"v_converted/a.mp4", "v/sub_converted/b.mp4", "v/.thumbs/deeper_converted/e.mp4"}) {
        EXPECT_TRUE(made_by_cli.contains(output)) << output;
        expect_clean_encode(cli_side.file(output));
    }
}

TEST(CommandLine, SettingErrorsNameTheSettingAndRunNothing)
{
    TempFolder folder;
    const QString source = folder.put("v/a.mp4");
    // Each case pairs arguments with pieces of text that must all appear on standard error, in
    // many cases the setting's name, its type and some accepted values.
    const struct {
        QStringList args;
        QStringList said;
    } cases[] = {
        {{"--set", "quality=abc"}, {"quality", "whole number", "16, 17", "32"}},
        {{"--crf", "40"}, {"quality", "whole number"}},
        {{"--set", "remove_audio=maybe"}, {"remove_audio", "boolean", "true, false"}},
        {{"--set", "audio_volume=3"}, {"audio_volume", "decimal number", "2.0"}},
        {{"--set", "nonsense=1"}, {"unknown setting \"nonsense\"", "--list-settings"}},
        {{"--speed", "speed"}, {"preset", "text", "ultrafast"}},
        {{"--format", "gif"}, {"output_format", "mp4, mkv, webm, mov, avi, flv"}},
        {{"--profile", "CPU 2K"}, {"video_preset", "CPU 480p"}},
        {{"--set", "quality"}, {"NAME=VALUE"}},
        {{"--shard", "3/2"}, {"K/N"}},
        {{"--bogus"}, {"bogus"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        const ProgramRun run = run_cli(c.args + QStringList{folder.file("v")});
        // Status 2 marks a command line that cannot be used, as distinct from 1 for a batch with
        // failed items.
        EXPECT_EQ(run.exit_code, 2);
        for (const QString& part : c.said)
            EXPECT_TRUE(run.err.contains(part)) << run.err.toStdString();
    }
    EXPECT_EQ(run_cli({folder.file("missing")}).exit_code, 2);
    EXPECT_EQ(run_cli({}).exit_code, 2);
    EXPECT_EQ(files_below(folder.path()), QStringList{"v/a.mp4"});

    // A speed of the chosen encoder is fine whatever their order.
    EXPECT_EQ(
        run_cli({"--speed", "speed", "--encoder", "h264_vaapi", "--dry-run", source}).exit_code, 0);
    const ProgramRun listing = run_cli({"--list-settings"});
    EXPECT_EQ(listing.exit_code, 0);
    // The columns are separated by tabs. The list of choices follows the default only where a
    // setting has one; the skip_folder_words line ends right after its default.
    EXPECT_TRUE(listing.out.contains("quality\twhole number\tdefault: 22\tone of: 16,"));
    EXPECT_TRUE(listing.out.contains("skip_folder_words\ttext\tdefault: converted\n"));
}

TEST(CommandLine, DryRunPrintsTheArgumentListsAndWritesNothing)
{
    TempFolder folder;
    const QString a = folder.put("v/a.mp4");
    const QString b = folder.put("v/sub/b.mp4");
    // The program takes the ffmpeg beside its own executable, so the expected commands start with
    // that path.
    const QString ffmpeg = QFileInfo(CLI).dir().filePath("ffmpeg");

    const ProgramRun plain = run_cli({"--dry-run", folder.file("v")});
    ASSERT_EQ(plain.exit_code, 0) << plain.err.toStdString();
    // The whole text is compared, which also fixes the order: the folder's own video before the
    // one in sub. The -map values are quoted because a shell would treat their question mark as a
    // pattern.
    EXPECT_EQ(
        plain.out,
        ffmpeg + " -y -i " + a
            + " -map '0:v:0?' -map '0:a?' -c:v libx265 -preset fast -crf 22 -pix_fmt yuv420p -c:a "
              "aac -b:a 96k -ar 48000 -ac 2 -fps_mode vfr "
            + folder.file("v_converted/a.mp4") + "\n" + ffmpeg + " -y -i " + b
            + " -map '0:v:0?' -map '0:a?' -c:v libx265 -preset fast -crf 22 -pix_fmt yuv420p -c:a "
              "aac -b:a 96k -ar 48000 -ac 2 -fps_mode vfr "
            + folder.file("v/sub_converted/b.mp4") + "\n");

    // The profile is applied first, so the explicit format wins over its mp4;
    // skip words and the destination come from settings as well.
    const ProgramRun profiled =
        run_cli({"--dry-run", "--format", "mkv", "--profile", "CPU 720p", "--crf", "30", "--set",
                 "upscale_mode=ffmpeg_basic", "--set", "skip_folder_words=sub", "--dest",
                 folder.file("out"), "--set", "remove_audio=yes", folder.file("v")});
    ASSERT_EQ(profiled.exit_code, 0) << profiled.err.toStdString();
    // One command only: the skip word sub drops b.mp4. For a.mp4, --crf 30 replaces the default
    // 22, remove_audio turns the audio options into -an, and --dest puts a.mkv straight into out,
    // without a _converted folder.
    EXPECT_EQ(profiled.out,
              ffmpeg + " -y -i " + a
                  + " -map '0:v:0?' -c:v libx265 -preset fast -crf 30 -pix_fmt yuv420p -an -vf "
                    "scale=960:720,setsar=1 -fps_mode vfr "
                  + folder.file("out/a.mkv") + "\n");

    // An existing output and a skip rule are reported, not encoded.
    folder.put("v_converted/a.mp4");
    // The output of a.mp4 exists by now, yet the skip rule is what gets reported, so the rules
    // come before the output check. Without the rule, the next run names the existing output.
    const ProgramRun again = run_cli({"--dry-run", "--set", "skip_if_same_resolution=true", a, b});
    EXPECT_EQ(again.out,
              "# skipped by the skip rules: " + a + "\n# skipped by the skip rules: " + b + "\n");
    const ProgramRun exists = run_cli({"--dry-run", a});
    EXPECT_EQ(exists.out,
              "# output exists: " + a + " -> " + folder.file("v_converted/a.mp4") + "\n");
    EXPECT_EQ(files_below(folder.path()),
              (QStringList{"v/a.mp4", "v/sub/b.mp4", "v_converted/a.mp4"}));
}

TEST(CommandLine, JsonSummaryAndFailureStatus)
{
    TempFolder folder;
    folder.put("v/a.mp4");
    folder.put("v/b.mkv", Fixture::HevcMkv);
    folder.write("v/c.mp4", QByteArray(4096, 'x')); // not a video at all

    // The dash sends the summary to standard output, where it can be parsed whole because the
    // messages go to standard error.
    const ProgramRun run = run_cli({"--max-retries", "1", "--json", "-", folder.file("v")});
    EXPECT_EQ(run.exit_code, 1) << run.err.toStdString();
    EXPECT_TRUE(run.err.contains(
        "❌ c.mp4: ffprobe cannot read it: Invalid data found when processing input"));
    const QJsonArray items = summary_items(run.out);
    ASSERT_EQ(items.size(), 3) << run.out.toStdString();
    std::map<QString, QJsonObject> by_name;
    for (const QJsonValue& value : items)
        by_name[QFileInfo(value.toObject().value("source").toString()).fileName()] =
            value.toObject();

    for (const char* name : {"a.mp4", "b.mkv"}) {
        const QJsonObject item = by_name[name];
        SCOPED_TRACE(name);
        EXPECT_EQ(item.value("status").toString(), "done");
        EXPECT_EQ(item.value("attempts").toInt(), 1);
        const QString output = item.value("output").toString();
        EXPECT_EQ(QFileInfo(output).path(), folder.file("v_converted"));
        EXPECT_EQ(item.value("source_bytes").toInteger(),
                  QFileInfo(item.value("source").toString()).size());
        EXPECT_EQ(item.value("output_bytes").toInteger(), QFileInfo(output).size());
        EXPECT_GT(item.value("seconds").toDouble(), 0.0);
        expect_clean_encode(output);
    }
    const QJsonObject bad = by_name["c.mp4"];
    EXPECT_EQ(bad.value("status").toString(), "refused"); // no retry can mend it
    EXPECT_TRUE(bad.value("error").toString().contains("ffprobe cannot read it"))
        << bad.value("error").toString().toStdString();
    EXPECT_EQ(bad.value("attempts").toInt(), 1);
    // A refused item has a null output, not a path that was never written, though its source size
    // is still given.
    EXPECT_TRUE(bad.value("output").isNull());
    EXPECT_EQ(bad.value("source_bytes").toInteger(), 4096);

    // A second run finds every output in place: skipped, and written to a file.
    const ProgramRun again =
        run_cli({"--json", folder.file("summary.json"), folder.file("v/a.mp4")});
    EXPECT_EQ(again.exit_code, 0);
    QFile summary(folder.file("summary.json"));
    ASSERT_TRUE(summary.open(QIODevice::ReadOnly));
    const QJsonArray one = summary_items(QString::fromUtf8(summary.readAll()));
    ASSERT_EQ(one.size(), 1);
    EXPECT_EQ(one[0].toObject().value("status").toString(), "skipped");
    EXPECT_EQ(one[0].toObject().value("reason").toString(), "output exists");
    EXPECT_TRUE(again.err.contains("⚠️ Skipping a.mp4 – output exists:"));
}

TEST(CommandLine, ShardsCoverTheListExactlyOnce)
{
    TempFolder folder;
    for (const char* name : {"v/a1.mp4", "v/a2.mp4", "v/a10.mp4", "v/x/b.mp4", "v/y/c.mkv"})
        folder.put(name);
    // Named as a file beside the folder: five videos from v and this one make the six items.
    const QString single = folder.put("w/d.mp4");
    const QStringList paths{folder.file("v"), single};

    const QStringList all = dry_run_sources(run_cli(QStringList{"--dry-run"} + paths).out);
    ASSERT_EQ(all.size(), 6);
    const QStringList first =
        dry_run_sources(run_cli(QStringList{"--dry-run", "--shard", "1/2"} + paths).out);
    const QStringList second =
        dry_run_sources(run_cli(QStringList{"--dry-run", "--shard", "2/2"} + paths).out);
    EXPECT_EQ(first.size(), 3);
    EXPECT_EQ(second.size(), 3);
    // Three items from each shard and a union equal to all six leave no room for an overlap: one
    // shared source would make the union five.
    const std::set<QString> together = [&] {
        std::set<QString> set(first.begin(), first.end());
        set.insert(second.begin(), second.end());
        return set;
    }();
    EXPECT_EQ(together, std::set<QString>(all.begin(), all.end()));
    EXPECT_EQ(dry_run_sources(run_cli(QStringList{"--dry-run", "--shard", "1/1"} + paths).out),
              all);
    // The same file named twice is one item.
    EXPECT_EQ(dry_run_sources(run_cli({"--dry-run", single, single}).out).size(), 1);
}

TEST(CommandLine, TwoShardsThroughGnuParallelEncodeEveryItemOnce)
{
    const QString parallel = QStandardPaths::findExecutable("parallel");
    if (parallel.isEmpty())
        GTEST_SKIP() << "GNU parallel is not installed (scripts/setup installs it)";
    TempFolder folder;
    for (const char* name : {"v/a.mp4", "v/b.mp4", "v/c/d.mp4", "v/c/e.mp4", "v/f.mp4"})
        folder.put(name);
    // GNU parallel starts the command twice, putting 1 and then 2 in place of each {}: the first
    // job runs with --shard 1/2 and writes shard1.json.
    const ProgramRun run =
        run_program(parallel, {"--will-cite", "--halt", "never", CLI, "--shard", "{}/2", "--json",
                               folder.file("shard{}.json"), folder.file("v"), ":::", "1", "2"});
    ASSERT_TRUE(run.finished);
    // parallel exits with 0 only if every job did, so this covers both shards.
    EXPECT_EQ(run.exit_code, 0) << run.err.toStdString();

    // A multiset keeps repeats: a source encoded by both shards would make six entries, while the
    // set below would still hold five.
    std::multiset<QString> sources;
    for (const char* shard : {"shard1.json", "shard2.json"}) {
        QFile file(folder.file(shard));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << shard;
        const QJsonArray items = summary_items(QString::fromUtf8(file.readAll()));
        // Five items over two shards split into three and two, so neither share may be smaller
        // than two.
        EXPECT_GE(items.size(), 2);
        for (const QJsonValue& value : items) {
            const QJsonObject item = value.toObject();
            sources.insert(item.value("source").toString());
            EXPECT_EQ(item.value("status").toString(), "done");
            EXPECT_EQ(item.value("attempts").toInt(), 1);
            expect_clean_encode(item.value("output").toString());
        }
    }
    EXPECT_EQ(sources.size(), 5u);
    EXPECT_EQ(std::set<QString>(sources.begin(), sources.end()).size(), 5u);
}

namespace {

// Whether any process on the machine has the text in its command line.
bool process_running_with(const QString& text)
{
    // Entries without a readable cmdline are passed over, and so is a process that ends while the
    // list is walked. The arguments in cmdline are separated by zero bytes, so the text has to lie
    // within a single argument.
    for (const QString& pid : QDir("/proc").entryList(QDir::Dirs)) {
        QFile cmdline("/proc/" + pid + "/cmdline");
        if (cmdline.open(QIODevice::ReadOnly) && cmdline.readAll().contains(text.toUtf8()))
            return true;
    }
    return false;
}

// A clip long enough that its encode is still running when the test acts.
QString long_clip(const TempFolder& folder, const QString& name)
{
    const QString path = folder.file(name);
    QDir().mkpath(QFileInfo(path).path());
    // Thirty seconds at 25 frames a second give 750 frames. The ultrafast preset keeps the making
    // of the clip short; the slowness the test needs comes from the veryslow encode later.
    const ProgramRun make = run_program(system_ffmpeg(),
                                        {"-v", "error", "-y", "-f", "lavfi", "-i",
                                         "testsrc2=size=640x360:rate=25:duration=30", "-f", "lavfi",
                                         "-i", "sine=duration=30", "-c:v", "libx264", "-preset",
                                         "ultrafast", "-c:a", "aac", "-shortest", path},
                                        RunOptions().within(120s));
    // An ASSERT would not compile here: it returns without a value, and this function returns a
    // string.
    EXPECT_EQ(make.exit_code, 0) << make.err.toStdString();
    return path;
}

} // namespace

// Ctrl+C once finishes the current file and stops; twice, or SIGTERM, stops
// at once: the tool killed, its partial output removed, the rest not begun.
TEST(CommandLine, InterruptionsStopTheBatchAsTheirSignalsSay)
{
    struct Signal {
        int number;
        const char* after; // sent once standard error holds this
    };
    const struct {
        const char* name;
        // The first item takes minutes to encode: only a forced stop ends it.
        // Encoded one at a time, so that "the rest" is every other item.
        bool long_first;
        QStringList options;
        std::vector<Signal> sequence;
        QStringList said;
        // Soft stop: the current item completes, the later ones stay pending.
        bool finishes_current;
    } cases[] = {
        {"Ctrl+C once",
         false,
         {},
         {{SIGINT, "🎬 Now encoding: a.mp4"}},
         {"🛑 Stopping after current file...", "🛑 Soft stop: will exit after this item."},
         true},
        {"Ctrl+C twice",
         true,
         {"--speed", "veryslow", "--jobs", "1"},
         {{SIGINT, "time="}, {SIGINT, "🛑 Stopping after current file..."}},
         {"💥 Force stopping immediately...", "💥 Force stop! Killing ffmpeg.",
          "💥 Queue stopped at once."},
         false},
        {"SIGTERM",
         true,
         {"--speed", "veryslow", "--jobs", "1"},
         {{SIGTERM, "time="}},
         {"💥 Force stopping immediately...", "💥 Force stop! Killing ffmpeg.",
          "💥 Queue stopped at once."},
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        if (c.long_first)
            long_clip(folder, "v/a.mp4");
        for (const char* name : {"v/a.mp4", "v/b.mp4", "v/c.mp4", "v/d.mp4"}) {
            if (!QFileInfo::exists(folder.file(name)))
                folder.put(name);
        }
        const QString output = folder.file("v_converted/a.mp4");
        QProcess process;
        // -v: the tool's progress lines ("time=") come on standard error.
        start_program(process, CLI,
                      QStringList{"-v", "--json", folder.file("summary.json")} + c.options
                          + QStringList{folder.file("v")});
        // The name of the partial file carries a tag made from the process id, so it can be worked
        // out only after the start.
        const QString partial = partial_output_path(output, process_tag(process.processId()));
        // Collects standard error across the waits; what arrives after the last one is added
        // below, so the messages are searched in the full text.
        QByteArray seen;
        // The second Ctrl+C waits for the message that answers the first. Two SIGINTs sent back to
        // back could merge into one while the first is still pending, and the run would end as a
        // soft stop.
        for (std::size_t i = 0; i < c.sequence.size(); ++i) {
            ASSERT_TRUE(wait_for_output(process, seen, c.sequence[i].after))
                << c.sequence[i].after << "\n"
                << seen.toStdString();
            // Encoding for real: the tool has written progress into its partial file.
            if (i == 0 && !c.finishes_current) {
                // Checked before the first signal only, and not for the soft stop, whose short
                // clip may already be finished.
                ASSERT_TRUE(QFileInfo::exists(partial));
            }
            ::kill(static_cast<pid_t>(process.processId()), c.sequence[i].number);
        }
        ASSERT_TRUE(process.waitForFinished(120000));
        const QString err = QString::fromUtf8(seen + process.readAllStandardError());
        // 130 is 128 plus 2, the number of SIGINT, as shells report it; a stop by SIGTERM gives
        // the same status.
        EXPECT_EQ(process.exitCode(), 130) << err.toStdString();
        for (const QString& line : c.said)
            EXPECT_TRUE(err.contains(line)) << line.toStdString();
        // The partial path is the output argument of the tool and holds this run's tag, so a
        // surviving ffmpeg would be found by it.
        EXPECT_FALSE(process_running_with(partial));

        if (c.finishes_current) {
            QFile file(folder.file("summary.json"));
            ASSERT_TRUE(file.open(QIODevice::ReadOnly));
            // The counts are not fixed: without --jobs, more items than the first may be under way
            // when the signal comes. At least one must be finished and at least one left pending.
            int done = 0;
            int pending = 0;
            for (const QJsonValue& value : summary_items(QString::fromUtf8(file.readAll()))) {
                const QJsonObject item = value.toObject();
                if (item.value("status").toString() == "done") {
                    ++done;
                    expect_clean_encode(item.value("output").toString());
                } else {
                    EXPECT_EQ(item.value("status").toString(), "pending");
                    ++pending;
                }
            }
            EXPECT_GE(done, 1);
            EXPECT_GE(pending, 1);
            // One file for each finished item: a leftover of an unfinished one would make the
            // numbers differ.
            EXPECT_EQ(files_below(folder.file("v_converted")).size(), done);
        } else {
            EXPECT_FALSE(err.contains("🎬 Now encoding: b.mp4"));
            EXPECT_FALSE(QFileInfo::exists(output));
            EXPECT_TRUE(files_below(folder.file("v_converted")).isEmpty());
        }
    }
}

TEST(CommandLine, RunsWithoutADisplayAndLinksNoWidgets)
{
    // The display variables are taken away so that a program needing a window system would fail to
    // start. QT_QPA_PLATFORM goes too, because an offscreen setting could hide such a need.
    const ProgramRun run = run_cli({"--list-encoders"}, RunOptions()
                                                            .without("DISPLAY")
                                                            .without("WAYLAND_DISPLAY")
                                                            .without("QT_QPA_PLATFORM")
                                                            .within(60s));
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exit_code, 0);
    const QString& report = run.out;
    EXPECT_TRUE(report.contains("📋 FFmpeg encoder list:")) << report.toStdString();
    EXPECT_TRUE(report.contains("libx265"));
    EXPECT_TRUE(report.contains("✅ Encoder detection complete."));

    const ProgramRun ldd = run_program("ldd", {CLI}, RunOptions().within(30s));
    if (ldd.exit_code != 0)
        GTEST_SKIP() << "ldd cannot list the program's libraries here";
    const QString& libraries = ldd.out;
    // Finding libQt6Core shows that the listing is a real one; in an empty listing the two checks
    // for absent libraries would pass for nothing.
    EXPECT_TRUE(libraries.contains("libQt6Core"));
    EXPECT_FALSE(libraries.contains("libQt6Gui"));
    EXPECT_FALSE(libraries.contains("libQt6Widgets"));
}

// Two folders' clip.mkv given as files, flattened onto one destination: each
// keeps an output of its own, named alike on every machine of a split batch.
// A folder given instead keeps its tree below the destination.
TEST(CommandLine, SourcesOfTwoFoldersNeverShareAnOutput)
{
    TempFolder folder;
    folder.put("in/x/clip.mkv");
    folder.put("in/y/clip.mkv", Fixture::HevcMkv);
    const QString dest = folder.file("out");
    // The two clips are named as files, so there is no folder tree to keep and both would become
    // out/clip.mp4.
    const QStringList args{"--dest",
                           dest,
                           "--speed",
                           "ultrafast",
                           folder.file("in/x/clip.mkv"),
                           folder.file("in/y/clip.mkv")};

    const ProgramRun tree = run_cli({"--dry-run", "--dest", dest, folder.file("in")});
    EXPECT_TRUE(tree.out.contains(dest + "/x/clip.mp4\n")) << tree.out.toStdString();
    EXPECT_TRUE(tree.out.contains(dest + "/y/clip.mp4\n")) << tree.out.toStdString();

    const ProgramRun whole = run_cli(QStringList{"--dry-run"} + args);
    const ProgramRun first = run_cli(QStringList{"--dry-run", "--shard", "1/2"} + args);
    const ProgramRun second = run_cli(QStringList{"--dry-run", "--shard", "2/2"} + args);
    // Each shard has only one of the clips as its share, yet must give it the name the whole run
    // does. So names are settled over the full list, not the share: shard 1/2 still writes
    // x_clip.mp4, with no clash among its own items.
    EXPECT_EQ(whole.out, first.out + second.out);
    EXPECT_TRUE(whole.out.contains(dest + "/x_clip.mp4")) << whole.out.toStdString();
    EXPECT_TRUE(whole.out.contains(dest + "/y_clip.mp4")) << whole.out.toStdString();

    const ProgramRun run = run_cli(QStringList{"--json", "-"} + args);
    ASSERT_EQ(run.exit_code, 0) << run.err.toStdString();
    for (const QJsonValue& value : summary_items(run.out))
        EXPECT_EQ(value.toObject().value("status").toString(), "done");
    EXPECT_EQ(files_below(dest), QStringList({"x_clip.mp4", "y_clip.mp4"}));
    EXPECT_EQ(decode_errors(dest + "/x_clip.mp4"), "");
    EXPECT_EQ(decode_errors(dest + "/y_clip.mp4"), "");
    // The renaming is told on standard error, so the JSON on standard output stays parsable.
    EXPECT_TRUE(run.err.contains("ℹ️ clip.mkv is written as x_clip.mp4: another source of the "
                                 "batch would get the same name."));
}
