#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>

#include <chrono>
#include <csignal>
#include <thread>

#include "media/probe.h"
#include "support/fake_tools.h"
#include "support/fixtures.h"
#include "support/temp_folder.h"

using namespace kestu;
using kestu::test::TempFolder;

namespace {

struct CliRun {
    int exit_code = -1;
    QString err;
};

CliRun run_cli(const QStringList& arguments, const QString& config_home)
{
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), config_home);
    process.setProcessEnvironment(env);
    process.start(QStringLiteral(KESTU_CLI_EXE), arguments);
    if (!process.waitForFinished(120000)) {
        process.kill();
        process.waitForFinished();
    }
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromUtf8(process.readAllStandardError())};
}

QByteArray read_all(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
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

    const CliRun run = run_cli({QStringLiteral("--dest"), media.file(QStringLiteral("out")),
                                media.file(QStringLiteral("in"))},
                               config.path());

    EXPECT_EQ(run.exit_code, 0) << run.err.toStdString();
    EXPECT_FALSE(run.err.contains(QStringLiteral("Restore Last Queue"))) << run.err.toStdString();
    EXPECT_EQ(QString::fromUtf8(read_all(saved)), QString::fromUtf8(kept));

    // The batch itself did its work.
    const QString out = media.file(QStringLiteral("out/clip.mp4"));
    const std::optional<MediaSummary> summary =
        MediaProbe(test::system_ffprobe(), {}).ffprobe_info(out);
    ASSERT_TRUE(summary.has_value());
    EXPECT_EQ(summary->codec, QStringLiteral("hevc"));
    ASSERT_TRUE(summary->duration.has_value());
    EXPECT_GT(*summary->duration, 0.5);
    QProcess decode;
    decode.setProcessChannelMode(QProcess::MergedChannels);
    decode.start(test::system_ffmpeg(),
                 {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"), out,
                  QStringLiteral("-f"), QStringLiteral("null"), QStringLiteral("-")});
    ASSERT_TRUE(decode.waitForFinished(60000));
    EXPECT_EQ(decode.readAll(), QByteArray());
}

// Every item is probed before the run starts, which takes long for a big
// batch: Ctrl+C then must end the program without waiting for all probes and
// without starting to encode.
TEST(CliRun, CtrlCWhileTheItemsAreProbedEndsBeforeAnyEncode)
{
    // A program folder of its own, whose ffprobe is slow and notes each file.
    TempFolder app;
    TempFolder media;
    ASSERT_TRUE(
        QFile::copy(QStringLiteral(KESTU_CLI_EXE), app.file(QStringLiteral("kestu-encode"))));
    QFile::setPermissions(app.file(QStringLiteral("kestu-encode")),
                          QFile::permissions(QStringLiteral(KESTU_CLI_EXE)));
    QFile::link(test::system_ffmpeg(), app.file(QStringLiteral("ffmpeg")));
    const QString probed = app.file(QStringLiteral("probed.txt"));
    test::fake_tool::script(app.path(), QStringLiteral("ffprobe"),
                            QStringLiteral("for a; do f=$a; done\n"
                                           "echo \"$f\" >> '%1'\n"
                                           "sleep 0.2\n"
                                           "exec '%2' \"$@\"\n")
                                .arg(probed, test::system_ffprobe()));
    constexpr int COUNT = 30;
    QDir().mkpath(media.file(QStringLiteral("in")));
    for (int i = 0; i < COUNT; ++i)
        ASSERT_TRUE(QFile::copy(test::fixture(test::Fixture::H264Aac),
                                media.file(QStringLiteral("in/v%1.mp4").arg(i))));

    TempFolder config;
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), config.path());
    process.setProcessEnvironment(env);
    process.start(app.file(QStringLiteral("kestu-encode")),
                  {QStringLiteral("--dest"), media.file(QStringLiteral("out")),
                   media.file(QStringLiteral("in"))});
    ASSERT_TRUE(process.waitForStarted());
    // The first probe of an item, not of the folder walk, has begun.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (QFileInfo(probed).size() == 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_GT(QFileInfo(probed).size(), 0);
    ::kill(static_cast<pid_t>(process.processId()), SIGINT);
    ASSERT_TRUE(process.waitForFinished(120000));

    EXPECT_EQ(process.exitCode(), 130);
    QFile log(probed);
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    EXPECT_LT(log.readAll().count('\n'), COUNT);
    EXPECT_FALSE(QFileInfo::exists(media.file(QStringLiteral("out"))));
    EXPECT_TRUE(QString::fromUtf8(process.readAllStandardError())
                    .contains(QStringLiteral("nothing was encoded")));
}
