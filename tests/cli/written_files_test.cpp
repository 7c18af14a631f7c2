#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>

#include <unistd.h>

#include "support/file_tree.h"
#include "support/fixtures.h"
#include "support/run_program.h"
#include "support/small_disk.h"
#include "support/temp_folder.h"

using namespace kestu;
using namespace kestu::test;

namespace {
QString put(const TempFolder& folder, const QString& name)
{
    const QString path = folder.file(name);
    QDir().mkpath(QFileInfo(path).path());
    QFile::copy(fixture(Fixture::H264Aac), path);
    return path;
}

// The videos below a folder (outputs included), hidden files left out.
QStringList videos_below(const QString& root)
{
    QStringList videos;
    for (const QString& file : files_below(root)) {
        if (file.endsWith(".mp4") && !QFileInfo(file).fileName().startsWith('.'))
            videos << file;
    }
    return videos;
}
} // namespace

// The manifest and the summary are kept files too: on a full disk the old
// one stays byte for byte, the reason is said, and the status is not 0.
TEST(WrittenFiles, AFullDiskKeepsTheManifestAndTheSummaryWhole)
{
    TempFolder folder;
    put(folder, "src/a.mp4");
    const TmpfsMount disk(folder.file("full"), "size=64k");
    if (!disk.error().empty())
        GTEST_SKIP() << disk.error();
    const QString manifest = disk.folder() + "/old.jsonl";
    const QString summary = disk.folder() + "/old.json";
    ASSERT_EQ(run_cli({"--write-manifest", manifest, folder.file("src")}).exit_code, 0);
    {
        QFile file(summary);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("{\"items\": [], \"exit_status\": 0}\n");
    }
    const QByteArray old_manifest = content_of(manifest);
    const QByteArray old_summary = content_of(summary);
    ASSERT_TRUE(disk.fill());

    const ProgramRun listed = run_cli({"--write-manifest", manifest, folder.file("src")});
    EXPECT_EQ(listed.exit_code, 3);
    EXPECT_TRUE(listed.err.contains("cannot write the manifest")) << listed.err.toStdString();
    EXPECT_TRUE(listed.err.contains("No space left on device")) << listed.err.toStdString();
    EXPECT_FALSE(listed.err.contains("item(s) listed")) << listed.err.toStdString();
    EXPECT_EQ(content_of(manifest), old_manifest);

    const ProgramRun run = run_cli({"--json", summary, folder.file("src")});
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_TRUE(run.err.contains("No space left on device")) << run.err.toStdString();
    EXPECT_EQ(content_of(summary), old_summary);
    // Nothing ran.
    EXPECT_EQ(videos_below(folder.path()), QStringList({"src/a.mp4"}));
    EXPECT_EQ(QDir(disk.folder()).entryList(QDir::Files | QDir::Hidden).size(), 3);
}

// A file the run writes is compared with what the run reads and makes as
// the file system knows them: whatever path leads to a source, the manifest
// or an output, writing there is a usage error before anything runs, and
// every file stays as it was.
TEST(WrittenFiles, NothingWrittenLandsOnWhatTheRunReads)
{
    TempFolder folder;
    const QString source = put(folder, "src/a.mp4");
    put(folder, "src/b.mp4");
    QFile::link(folder.file("src"), folder.file("srclink"));
    folder.make_dir("other");
    ASSERT_EQ(::link(QFile::encodeName(source).constData(),
                     QFile::encodeName(folder.file("other/hard.json")).constData()),
              0);
    folder.make_dir("src_converted");
    const QString manifest = folder.file("m.jsonl");
    ASSERT_EQ(
        run_cli({"--write-manifest", manifest, "--dest", folder.file("out"), folder.file("src")})
            .exit_code,
        0);
    folder.make_dir("out");
    QFile::link(manifest, folder.file("mlink.jsonl"));

    const struct {
        const char* name;
        QStringList args;
        QString victim;
    } rows[] = {
        {"a source, manifest mode", {"--manifest", manifest, "--json", source}, source},
        {"a source through a linked folder",
         {"--json", folder.file("srclink/a.mp4"), folder.file("src")},
         source},
        {"another name of a source",
         {"--json", folder.file("other/hard.json"), folder.file("src")},
         source},
        {"the manifest itself", {"--manifest", manifest, "--json", manifest}, manifest},
        {"the manifest reached through a link",
         {"--manifest", folder.file("mlink.jsonl"), "--json", manifest},
         manifest},
        {"an output to come",
         {"--json", folder.file("src_converted/a.mp4"), folder.file("src")},
         {}},
        {"an output of the manifest",
         {"--manifest", manifest, "--json", folder.file("out/b.mp4")},
         {}},
        {"a manifest over a source",
         {"--write-manifest", folder.file("srclink/b.mp4"), folder.file("src")},
         folder.file("src/b.mp4")},
        {"a manifest over an output to come",
         {"--write-manifest", folder.file("src_converted/b.mp4"), folder.file("src")},
         {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const QByteArray before = row.victim.isEmpty() ? QByteArray() : content_of(row.victim);
        const ProgramRun run = run_cli(row.args);
        EXPECT_EQ(run.exit_code, 2) << run.err.toStdString();
        EXPECT_TRUE(run.err.contains("not a file to write")) << run.err.toStdString();
        if (!row.victim.isEmpty()) {
            EXPECT_EQ(content_of(row.victim), before);
        }
        // Nothing ran and nothing was written.
        EXPECT_EQ(videos_below(folder.path()), QStringList({"src/a.mp4", "src/b.mp4"}));
        EXPECT_FALSE(QFileInfo::exists(folder.file("src_converted/a.mp4")));
        EXPECT_FALSE(QFileInfo::exists(folder.file("out/b.mp4")));
    }
}

// Numbers in every line the program writes are written the C way under a
// locale whose decimal mark is a comma, and FFmpeg's libraries, which read
// numbers with the C library too, still measure.
TEST(WrittenFiles, NumbersKeepTheirPointUnderAnyLocale)
{
    TempFolder folder;
    put(folder, "src/a.mp4");
    // The locale is made for the test when the machine lacks it.
    RunOptions options;
    options.with("LC_ALL", "de_DE.UTF-8");
    QProcess list;
    list.start("locale", {"-a"});
    list.waitForFinished();
    if (!QString::fromUtf8(list.readAllStandardOutput()).contains("de_DE.utf8")) {
        const QString locales = folder.make_dir("locales");
        QProcess make;
        make.start("localedef", {"-i", "de_DE", "-f", "UTF-8", locales + "/de_DE.UTF-8"});
        make.waitForFinished(60000);
        if (!QFileInfo(locales + "/de_DE.UTF-8").isDir())
            GTEST_SKIP() << "the de_DE locale cannot be made here (Debian's locales package)";
        options.with("LOCPATH", locales);
    }
    const ProgramRun run = run_cli({"--set", "preset=ultrafast", "--set", "skip_if_larger=true",
                                    "--set", "skip_if_larger_percent=400", folder.file("src")},
                                   options);
    ASSERT_EQ(run.exit_code, 0) << run.err.toStdString();
    // Sizes, percentages and the quality read all keep their point.
    EXPECT_TRUE(run.err.contains(QRegularExpression("Total Original Size: \\d+\\.\\d\\d KB")))
        << run.err.toStdString();
    EXPECT_TRUE(run.err.contains(QRegularExpression("Quality: SSIM \\d\\.\\d+")))
        << run.err.toStdString();
    EXPECT_FALSE(run.err.contains(QRegularExpression("\\d,\\d"))) << run.err.toStdString();
}
