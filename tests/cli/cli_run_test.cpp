#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <chrono>
#include <csignal>

#include "base/file_names.h"
#include "media/probe.h"
#include "support/fake_tools.h"
#include "support/file_tree.h"
#include "support/fixtures.h"
#include "support/run_program.h"
#include "support/temp_folder.h"
#include "support/wait.h"

using namespace kestu;
using namespace std::chrono_literals;
using kestu::test::ProgramRun;
using kestu::test::TempFolder;
using kestu::test::wait_until;

namespace {

// kestu-encode copied into a folder of its own, where a test puts the tools
// it is to use.
bool copy_program(const TempFolder& app)
{
    const QString copy = app.file(QStringLiteral("kestu-encode"));
    return QFile::copy(test::cli_program(), copy)
           && QFile::setPermissions(copy, QFile::permissions(test::cli_program()));
}

// Starts the copied program (see copy_program) on media's in/ folder,
// writing into its out/ folder, with a configuration folder of its own.
void start_on_media(QProcess& process, const TempFolder& app, const TempFolder& media,
                    const TempFolder& config, const QStringList& options = {})
{
    test::start_program(process, app.file(QStringLiteral("kestu-encode")),
                        options
                            + QStringList{QStringLiteral("--dest"),
                                          media.file(QStringLiteral("out")),
                                          media.file(QStringLiteral("in"))},
                        test::RunOptions().with(QStringLiteral("XDG_CONFIG_HOME"), config.path()));
}

bool wait_for_file(const QString& path)
{
    return wait_until([&] { return QFileInfo::exists(path); });
}

} // namespace

// The window keeps its unfinished queue in the per-user folder; a command-line
// batch is not that queue and must neither offer it nor overwrite it.
TEST(CliRun, LeavesTheWindowsKeptQueueAlone)
{
    TempFolder config;
    TempFolder media;
    const QByteArray kept =
        R"({"version":1,"items":[{"src_path":"/elsewhere/unfinished.mkv","dest_folder":"",)"
        R"("status":"pending","attempts":0}]})";
    const QString saved = config.write(QStringLiteral("kestu_encoder/saved_queue.json"), kept);
    QDir().mkpath(media.file(QStringLiteral("in")));
    ASSERT_TRUE(QFile::copy(test::fixture(test::Fixture::H264Aac),
                            media.file(QStringLiteral("in/clip.mp4"))));

    const ProgramRun run = test::run_cli(
        {QStringLiteral("--dest"), media.file(QStringLiteral("out")),
         media.file(QStringLiteral("in"))},
        test::RunOptions().with(QStringLiteral("XDG_CONFIG_HOME"), config.path()).within(120s));

    EXPECT_EQ(run.exit_code, 0) << run.err.toStdString();
    EXPECT_FALSE(run.err.contains(QStringLiteral("Restore Last Queue"))) << run.err.toStdString();
    EXPECT_EQ(QString::fromUtf8(test::read_file(saved)), QString::fromUtf8(kept));

    // The batch itself did its work.
    const QString out = media.file(QStringLiteral("out/clip.mp4"));
    const std::optional<MediaSummary> summary =
        MediaProbe(test::system_ffprobe(), {}).ffprobe_info(out);
    ASSERT_TRUE(summary.has_value());
    EXPECT_EQ(summary->codec, QStringLiteral("hevc"));
    ASSERT_TRUE(summary->duration.has_value());
    EXPECT_GT(*summary->duration, 0.5);
    const ProgramRun decode =
        test::run_program(test::system_ffmpeg(),
                          {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"), out,
                           QStringLiteral("-f"), QStringLiteral("null"), QStringLiteral("-")},
                          test::RunOptions().merged().within(60s));
    ASSERT_TRUE(decode.finished);
    EXPECT_EQ(decode.out, QString());
}

// Standard output carries what was asked for and nothing else, whatever lies
// beside the program: here only the tools, no icon and no version file.
TEST(CliRun, StandardOutputHoldsOnlyWhatWasAskedFor)
{
    TempFolder app;
    ASSERT_TRUE(copy_program(app));
    QFile::link(test::system_ffmpeg(), app.file(QStringLiteral("ffmpeg")));
    QFile::link(test::system_ffprobe(), app.file(QStringLiteral("ffprobe")));
    TempFolder media;
    const QString video = media.put(QStringLiteral("in/a.mp4"));
    // Refused at once: the summary needs no encode.
    const QString junk = media.write(QStringLiteral("in/b.mp4"), QByteArray(4096, 'x'));
    TempFolder config;
    const auto run = [&](const QStringList& arguments) {
        return test::run_program(
            app.file(QStringLiteral("kestu-encode")), arguments,
            test::RunOptions().with(QStringLiteral("XDG_CONFIG_HOME"), config.path()).within(120s));
    };

    const ProgramRun summary = run({QStringLiteral("--json"), QStringLiteral("-"), junk});
    ASSERT_TRUE(summary.finished) << summary.err.toStdString();
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(summary.out.toUtf8(), &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << summary.out.toStdString();
    EXPECT_EQ(document.object().value(QStringLiteral("items")).toArray().size(), 1);

    const ProgramRun preview = run({QStringLiteral("--dry-run"), video});
    ASSERT_EQ(preview.exit_code, 0) << preview.err.toStdString();
    const QStringList commands = preview.out.split(u'\n', Qt::SkipEmptyParts);
    ASSERT_EQ(commands.size(), 1) << preview.out.toStdString();
    EXPECT_TRUE(commands[0].startsWith(app.file(QStringLiteral("ffmpeg")) + u' '))
        << commands[0].toStdString();

    const ProgramRun listing = run({QStringLiteral("--list-settings")});
    ASSERT_EQ(listing.exit_code, 0) << listing.err.toStdString();
    const QStringList settings = listing.out.split(u'\n', Qt::SkipEmptyParts);
    ASSERT_GT(settings.size(), 20);
    for (const QString& line : settings)
        EXPECT_TRUE(line.contains(QStringLiteral("\tdefault: "))) << line.toStdString();
}

// The items' lengths are probed beside the run, which takes long for a big
// batch: Ctrl+C then ends the batch after the current item, without waiting
// for the remaining probes.
TEST(CliRun, CtrlCWhileTheItemsAreProbedEndsTheBatchSoon)
{
    // A program folder of its own, holding the program with its probes
    // slowed down and noted.
    TempFolder app;
    TempFolder media;
    const QString copy = app.file(QStringLiteral("kestu-encode"));
    ASSERT_TRUE(QFile::copy(QStringLiteral(KESTU_CLI_PROBE_DRIVER), copy));
    ASSERT_TRUE(QFile::setPermissions(copy, QFile::permissions(KESTU_CLI_PROBE_DRIVER)));
    QFile::link(test::system_ffmpeg(), app.file(QStringLiteral("ffmpeg")));
    QFile::link(test::system_ffprobe(), app.file(QStringLiteral("ffprobe")));
    const QString probed = app.file(QStringLiteral("probed.txt"));
    constexpr int COUNT = 30;
    QDir().mkpath(media.file(QStringLiteral("in")));
    for (int i = 0; i < COUNT; ++i)
        ASSERT_TRUE(QFile::copy(test::fixture(test::Fixture::H264Aac),
                                media.file(QStringLiteral("in/v%1.mp4").arg(i))));

    TempFolder config;
    QProcess process;
    // One item at a time: at most one is running when Ctrl+C comes.
    test::start_program(process, copy,
                        {QStringLiteral("--jobs"), QStringLiteral("1"), QStringLiteral("--dest"),
                         media.file(QStringLiteral("out")), media.file(QStringLiteral("in"))},
                        test::RunOptions()
                            .with(QStringLiteral("XDG_CONFIG_HOME"), config.path())
                            .with(QStringLiteral("KESTU_DRIVER_PROBE_NOTE"), probed));
    ASSERT_TRUE(process.waitForStarted());
    // The first probe of an item, not of the folder walk, has begun.
    ASSERT_TRUE(wait_until([&] { return QFileInfo(probed).size() > 0; }));
    ::kill(static_cast<pid_t>(process.processId()), SIGINT);
    ASSERT_TRUE(process.waitForFinished(120000));

    EXPECT_EQ(process.exitCode(), 130);
    QFile log(probed);
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    // The sources' probes (the outputs' checks open files too).
    EXPECT_LT(QString::fromUtf8(log.readAll()).count(media.file(QStringLiteral("in/"))), COUNT);
    // At most the item that was running when Ctrl+C came, and only complete.
    const QStringList outputs =
        QDir(media.file(QStringLiteral("out"))).entryList(QDir::Files | QDir::Hidden);
    EXPECT_LE(outputs.size(), 1) << outputs.join(u' ').toStdString();
    for (const QString& name : outputs)
        EXPECT_FALSE(name.startsWith(u'.')) << name.toStdString();
}

// A closed terminal sends SIGHUP: the batch stops as on SIGTERM, with the
// running tool killed and its unfinished output removed, instead of dying
// with a hidden partial file left in the destination.
TEST(CliRun, HangUpStopsTheBatchAndLeavesNoPartialOutput)
{
    TempFolder app;
    TempFolder media;
    ASSERT_TRUE(copy_program(app));
    QFile::link(test::system_ffprobe(), app.file(QStringLiteral("ffprobe")));
    const QString pid_file = app.file(QStringLiteral("ffmpeg.pid"));
    // An encode that writes its output and then reports progress for ever.
    test::fake_tool::script(app.path(), QStringLiteral("ffmpeg"),
                            QStringLiteral("case \"$1\" in -y) ;; *) exec '%1' \"$@\" ;; esac\n"
                                           "echo $$ > '%2'\n"
                                           "for a; do out=$a; done\n"
                                           "printf 'partial' > \"$out\"\n"
                                           "while :; do printf 'frame=1 fps=1 size=1kB "
                                           "time=00:00:00.10 speed=1x\\r'; sleep 0.05; done\n")
                                .arg(test::system_ffmpeg(), pid_file));
    QDir().mkpath(media.file(QStringLiteral("in")));
    ASSERT_TRUE(
        QFile::copy(test::fixture(test::Fixture::H264Aac), media.file(QStringLiteral("in/h.mp4"))));

    TempFolder config;
    QProcess process;
    start_on_media(process, app, media, config);
    ASSERT_TRUE(process.waitForStarted());
    const QString partial = partial_output_path(media.file(QStringLiteral("out/h.mp4")),
                                                process_tag(process.processId()));
    ASSERT_TRUE(wait_for_file(partial));
    ASSERT_TRUE(wait_for_file(pid_file));
    ::kill(static_cast<pid_t>(process.processId()), SIGHUP);
    ASSERT_TRUE(process.waitForFinished(60000));

    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 130);
    EXPECT_FALSE(QFileInfo::exists(partial));
    EXPECT_FALSE(QFileInfo::exists(media.file(QStringLiteral("out/h.mp4"))));
    QFile pid(pid_file);
    ASSERT_TRUE(pid.open(QIODevice::ReadOnly));
    const QString stat =
        QStringLiteral("/proc/%1/stat").arg(QString::fromUtf8(pid.readAll().trimmed()));
    // Gone, or a zombie nobody has reaped yet: either way no longer encoding.
    const auto alive = [&stat] {
        QFile file(stat);
        if (!file.open(QIODevice::ReadOnly))
            return false;
        const QByteArray text = file.readAll();
        const qsizetype close = text.lastIndexOf(')');
        return close < 0 || close + 2 >= text.size() || text[close + 2] != 'Z';
    };
    EXPECT_TRUE(wait_until([&] { return !alive(); }, 10s));
}

// A second Ctrl+C or SIGTERM stops at once even when the tool prints nothing
// (stuck on its input), so never looks at the stop by itself.
TEST(CliRun, TerminationKillsAToolThatPrintsNothing)
{
    TempFolder app;
    TempFolder media;
    ASSERT_TRUE(copy_program(app));
    QFile::link(test::system_ffprobe(), app.file(QStringLiteral("ffprobe")));
    test::fake_tool::script(app.path(), QStringLiteral("ffmpeg"),
                            QStringLiteral("case \"$1\" in -y) ;; *) exec '%1' \"$@\" ;; esac\n"
                                           "for a; do out=$a; done\n"
                                           "printf 'partial' > \"$out\"\n"
                                           "exec sleep 600\n")
                                .arg(test::system_ffmpeg()));
    QDir().mkpath(media.file(QStringLiteral("in")));
    ASSERT_TRUE(
        QFile::copy(test::fixture(test::Fixture::H264Aac), media.file(QStringLiteral("in/s.mp4"))));

    TempFolder config;
    QProcess process;
    start_on_media(process, app, media, config);
    ASSERT_TRUE(process.waitForStarted());
    const QString partial = partial_output_path(media.file(QStringLiteral("out/s.mp4")),
                                                process_tag(process.processId()));
    ASSERT_TRUE(wait_for_file(partial));
    ::kill(static_cast<pid_t>(process.processId()), SIGTERM);
    ASSERT_TRUE(process.waitForFinished(60000));

    EXPECT_EQ(process.exitCode(), 130);
    EXPECT_FALSE(QFileInfo::exists(partial));
    EXPECT_FALSE(QFileInfo::exists(media.file(QStringLiteral("out/s.mp4"))));
}
