#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>

#include <csignal>
#include <sys/types.h>

#include "support/file_tree.h"
#include "support/fixtures.h"
#include "support/run_program.h"
#include "support/temp_folder.h"
#include "support/wait.h"

using namespace std::chrono_literals;
using kestu::test::files_below;
using kestu::test::ProgramRun;
using kestu::test::RunOptions;
using kestu::test::start_program;
using kestu::test::TempFolder;
using kestu::test::wait_for_output;
using kestu::test::wait_until;
using kestu::test::window_program_env;

namespace {

// A folder that looks like an installed program: the driver (the real
// program with a test hook) beside links to the system's tools.
QString make_program_folder(const TempFolder& dir, const QString& name = "app")
{
    const QString folder = dir.make_dir(name);
    const QString exe = QDir(folder).filePath("kestu-video-encoder");
    QFile::copy(QStringLiteral(KESTU_LIFECYCLE_DRIVER), exe);
    QFile::setPermissions(exe, QFile::permissions(exe) | QFileDevice::ExeOwner);
    for (const QString tool : {"ffmpeg", "ffprobe"})
        QFile::link(QDir(QStringLiteral(KESTU_APP_BIN_DIR)).filePath(tool),
                    QDir(folder).filePath(tool));
    return exe;
}

struct ProcInfo {
    pid_t pid = 0;
    QString name;
    char state = '?';
    pid_t parent = 0;
};

std::optional<ProcInfo> proc_info(pid_t pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray line = stat.readAll();
    const qsizetype open = line.indexOf('(');
    const qsizetype close = line.lastIndexOf(')');
    if (open < 0 || close < 0)
        return std::nullopt;
    const QList<QByteArray> rest = line.mid(close + 2).split(' ');
    return ProcInfo{pid, QString::fromUtf8(line.mid(open + 1, close - open - 1)),
                    rest.value(0).isEmpty() ? '?' : rest[0][0],
                    static_cast<pid_t>(rest.value(1).toInt())};
}

// A process that no longer runs: gone, or dead and waiting to be reaped.
bool process_ended(pid_t pid)
{
    const std::optional<ProcInfo> info = proc_info(pid);
    return !info || info->state == 'Z' || info->state == 'X';
}

std::vector<pid_t> children_named(pid_t parent, const QString& name)
{
    std::vector<pid_t> found;
    for (const QString& entry : QDir("/proc").entryList(QDir::Dirs)) {
        bool number = false;
        const pid_t pid = static_cast<pid_t>(entry.toInt(&number));
        if (!number)
            continue;
        const std::optional<ProcInfo> info = proc_info(pid);
        if (info && info->parent == parent && info->name == name && !process_ended(pid))
            found.push_back(pid);
    }
    return found;
}

QStringList command_line(pid_t pid)
{
    QFile file(QStringLiteral("/proc/%1/cmdline").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QStringList args;
    for (const QByteArray& arg : file.readAll().split('\0'))
        args << QString::fromLocal8Bit(arg);
    if (!args.isEmpty() && args.last().isEmpty())
        args.removeLast();
    return args;
}

// A source that takes the encoder far longer to encode than any test waits.
QString make_long_source(const TempFolder& dir)
{
    const QString source = QDir(dir.make_dir("media")).filePath("long.mp4");
    const ProgramRun ffmpeg =
        kestu::test::run_program(kestu::test::system_ffmpeg(),
                                 {"-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                  "testsrc2=size=640x360:rate=25:duration=20", "-c:v", "libx264",
                                  "-preset", "ultrafast", "-pix_fmt", "yuv420p", source},
                                 RunOptions().within(120s));
    EXPECT_TRUE(ffmpeg.finished);
    EXPECT_EQ(ffmpeg.exit_code, 0) << ffmpeg.err.toStdString();
    return source;
}

// The encode running inside the program: its ffmpeg and its output path,
// once the output has appeared on disk.
struct RunningEncode {
    pid_t ffmpeg = 0;
    QString output;
};

std::optional<RunningEncode> wait_for_encode(QProcess& program, const QString& source)
{
    std::optional<RunningEncode> found;
    wait_until([&] {
        for (const pid_t pid : children_named(static_cast<pid_t>(program.processId()), "ffmpeg")) {
            const QStringList args = command_line(pid);
            if (args.contains(source) && QFileInfo(args.last()).size() > 0)
                found = RunningEncode{pid, args.last()};
        }
        return found || program.state() == QProcess::NotRunning;
    });
    return found;
}

// Starts the program of a fresh program folder in dir on encoding source.
void start_encoding(QProcess& program, const TempFolder& dir, const QString& source)
{
    const QString exe = make_program_folder(dir);
    start_program(program, exe, {},
                  RunOptions().with(window_program_env(dir)).with("KESTU_DRIVER_SOURCE", source));
}

} // namespace

TEST(Lifecycle, TerminatedMidEncodeLeavesNoToolAndNoOutput)
{
    TempFolder dir;
    const QString source = make_long_source(dir);
    QProcess program;
    start_encoding(program, dir, source);
    ASSERT_TRUE(program.waitForStarted(10000));
    const std::optional<RunningEncode> encode = wait_for_encode(program, source);
    ASSERT_TRUE(encode) << program.readAllStandardError().toStdString();

    ::kill(static_cast<pid_t>(program.processId()), SIGTERM);
    ASSERT_TRUE(program.waitForFinished(20000));
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 128 + SIGTERM);
    EXPECT_TRUE(process_ended(encode->ffmpeg));
    // The half-written output went with the tool; the source is untouched.
    EXPECT_FALSE(QFileInfo::exists(encode->output));
    const QDir output_folder = QFileInfo(encode->output).absoluteDir();
    QStringList left = files_below(output_folder.path());
    left.removeAll(output_folder.relativeFilePath(source));
    EXPECT_EQ(left, QStringList()) << output_folder.path().toStdString();
    EXPECT_TRUE(QFileInfo(source).size() > 0);
}

TEST(Lifecycle, KilledProgramTakesItsEncoderWithIt)
{
    TempFolder dir;
    const QString source = make_long_source(dir);
    QProcess program;
    start_encoding(program, dir, source);
    ASSERT_TRUE(program.waitForStarted(10000));
    const std::optional<RunningEncode> encode = wait_for_encode(program, source);
    ASSERT_TRUE(encode) << program.readAllStandardError().toStdString();

    ::kill(static_cast<pid_t>(program.processId()), SIGKILL);
    ASSERT_TRUE(program.waitForFinished(10000));
    QElapsedTimer clock;
    clock.start();
    EXPECT_TRUE(wait_until([&] { return process_ended(encode->ffmpeg); }, 1s))
        << "ffmpeg " << encode->ffmpeg << " still runs " << clock.elapsed() << " ms later";
    // Whatever the tool wrote is under its unfinished name: nothing stands at
    // the final path that a later run could take for a finished output.
    const QFileInfo written(encode->output);
    ASSERT_TRUE(written.fileName().startsWith('.')) << encode->output.toStdString();
    const QString final_name = written.fileName().mid(1).replace(
        QRegularExpression(QStringLiteral("\\.kestu-partial(-[A-Za-z0-9-]+)?\\.")),
        QStringLiteral("."));
    EXPECT_FALSE(QFileInfo::exists(written.dir().filePath(final_name))) << final_name.toStdString();
}

TEST(Lifecycle, StartFolderIsTheExecutablesWhateverTheWorkingFolder)
{
    TempFolder dir;
    const QString exe = make_program_folder(dir);
    // Started by its bare name through a link on the PATH, from a shared
    // folder where somebody planted an updater and an engine.
    const QString bin = dir.make_dir("bin");
    QFile::link(exe, QDir(bin).filePath("kestu-video-encoder"));
    const QString elsewhere = dir.make_dir("shared");
    dir.write("shared/Kestu_Encoder_Updater", "#!/bin/sh\ntouch planted-ran\n", true);
    dir.write("shared/ai_engines/RealESRGAN/linux/realesrgan-ncnn-vulkan", "#!/bin/sh\n", true);

    QProcess program;
    start_program(program, "/bin/sh", {"-c", "exec kestu-video-encoder"},
                  RunOptions()
                      .in(elsewhere)
                      .with(window_program_env(dir))
                      .with("PATH", bin + ":" + qEnvironmentVariable("PATH")));
    ASSERT_TRUE(program.waitForStarted(10000));
    QByteArray seen;
    ASSERT_TRUE(wait_for_output(program, seen, "ready")) << seen.toStdString();
    const QString app_folder = QFileInfo(exe).canonicalPath();
    EXPECT_TRUE(seen.contains(("start_dir=" + app_folder + "\n").toUtf8())) << seen.toStdString();
    EXPECT_TRUE(seen.contains(("ai_engine_root=" + app_folder + "/ai_engines\n").toUtf8()))
        << seen.toStdString();

    // A closed terminal or session ends it as orderly as SIGTERM.
    ::kill(static_cast<pid_t>(program.processId()), SIGHUP);
    ASSERT_TRUE(program.waitForFinished(20000));
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 128 + SIGHUP);
}

TEST(Lifecycle, ClosedStandardOutputDoesNotEndTheProgram)
{
    TempFolder dir;
    const QString exe = make_program_folder(dir);
    // The reader ("true") goes away at once, before the program has written
    // a line: every later write to standard output meets a broken pipe.
    QProcess pipeline;
    start_program(pipeline, "/bin/bash", {"-c", "set -o pipefail; \"$0\" | true", exe},
                  RunOptions().with(window_program_env(dir)).with("KESTU_DRIVER_CHATTER", "1"));
    ASSERT_TRUE(pipeline.waitForStarted(10000));
    QByteArray seen;
    ASSERT_TRUE(wait_for_output(pipeline, seen, "chattered")) << seen.toStdString();
    const QByteArray pid_text = seen.mid(seen.indexOf("pid=") + 4).split(';').value(0);
    const pid_t pid = static_cast<pid_t>(pid_text.toInt());
    ASSERT_GT(pid, 0) << seen.toStdString();
    EXPECT_FALSE(process_ended(pid));

    ::kill(pid, SIGINT);
    ASSERT_TRUE(pipeline.waitForFinished(20000));
    seen += pipeline.readAllStandardError();
    EXPECT_TRUE(process_ended(pid));
    // The shell reports the program's own status: an orderly end on SIGINT.
    EXPECT_EQ(pipeline.exitCode(), 128 + SIGINT) << seen.toStdString();
}
