// kestu-encode --dry-run decides each item exactly as the run does: for every
// row the dry run's verdict, its Status Log lines and its exit status match
// what the real run then does with the same settings and files.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "support/fixtures.h"
#include "support/run_program.h"
#include "support/temp_folder.h"

using namespace kestu;
using namespace kestu::test;

namespace {

// The Status Log lines that carry a decision: refusals, failures, changes to
// the options, skips and notes about names.
QStringList decision_lines(const QString& err)
{
    QStringList lines;
    for (const QString& line : err.split(u'\n')) {
        for (const char* mark : {"❌", "⚠️", "⏭", "ℹ️"}) {
            if (line.startsWith(QString::fromUtf8(mark))) {
                lines << line;
                break;
            }
        }
    }
    return lines;
}

} // namespace

TEST(DryRunAgreement, TheDryRunSaysWhatTheRunDoes)
{
    // One row for each way an item can end; every rule's verdict and lines
    // are the planner's table test's.
    const struct {
        const char* name;
        QStringList args;
        Fixture source;
        int exit_code;
        QString verdict; // the start of the dry run's line for the item
        QString status;  // the item's status after the real run
        bool output_there_before = false;
    } rows[] = {
        {"plain encode", {}, Fixture::H264Aac, 0, "/", "done"},
        {"skip rules",
         {"--set", "skip_if_hevc=true"},
         Fixture::HevcMkv,
         0,
         "# skipped by the skip rules: ",
         "skipped"},
        {"AI upscaling without the engine",
         {"--set", "upscale_mode=ai"},
         Fixture::H264Aac,
         1,
         "# refused: ❌ AI engine not available",
         "refused"},
        {"options that cannot work together",
         {"--format", "webm", "--encoder", "libx264"},
         Fixture::H264Aac,
         1,
         "# refused: ❌ a.mp4: ",
         "refused"},
        {"a copy the container cannot take is changed",
         {"--format", "webm", "--encoder", "libvpx-vp9", "--set", "audio_codec=copy"},
         Fixture::H264Aac,
         0,
         "/",
         "done"},
        {"no video stream",
         {},
         Fixture::AudioOnly,
         1,
         "# refused: ❌ a.mp4: no video stream (audio only)",
         "refused"},
        {"output exists", {}, Fixture::H264Aac, 0, "# output exists: ", "skipped", true},
        {"an elementary stream held to its measured length", {}, Fixture::Mpeg1Es, 0, "/", "done"},
        {"a clip of a file with a long subtitle cue",
         {"--set", "clip_enabled=true", "--set", "clip_start=1", "--set", "clip_end=3"},
         Fixture::LongCue,
         0,
         "/",
         "done"},
        {"the source would be its own output",
         {"--set", "append_folder=false"},
         Fixture::H264Aac,
         0,
         "# skipped, its own output: ",
         "skipped"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        TempFolder folder;
        const QString source = folder.file("v/a.mp4");
        QDir().mkpath(folder.file("v"));
        ASSERT_TRUE(QFile::copy(fixture(row.source), source));
        if (row.output_there_before) {
            QDir().mkpath(folder.file("v_converted"));
            ASSERT_TRUE(QFile::copy(fixture(row.source), folder.file("v_converted/a.mp4")));
        }
        const QStringList settings = row.args + QStringList{"--max-retries", "1"};

        const ProgramRun dry = run_cli(QStringList{"--dry-run"} + settings + QStringList{source});
        EXPECT_EQ(dry.exit_code, row.exit_code) << dry.err.toStdString();
        EXPECT_TRUE(dry.out.startsWith(row.verdict)) << dry.out.toStdString();
        // Nothing was written.
        EXPECT_EQ(QFileInfo::exists(folder.file("v_converted")), row.output_there_before);

        const ProgramRun real =
            run_cli(settings + QStringList{"--json", folder.file("summary.json"), source});
        EXPECT_EQ(real.exit_code, row.exit_code) << real.err.toStdString();
        QFile summary(folder.file("summary.json"));
        ASSERT_TRUE(summary.open(QIODevice::ReadOnly));
        const QJsonObject item = QJsonDocument::fromJson(summary.readAll())
                                     .object()
                                     .value("items")
                                     .toArray()
                                     .first()
                                     .toObject();
        EXPECT_EQ(item.value("status").toString(), row.status);

        // Every decision the dry run reported, the run reported as well.
        const QStringList said = decision_lines(dry.err);
        const QStringList done = decision_lines(real.err);
        for (const QString& line : said)
            EXPECT_TRUE(done.contains(line)) << line.toStdString() << "\n"
                                             << real.err.toStdString();
        // A refusal is not tried again.
        if (row.verdict.startsWith("# refused")) {
            EXPECT_EQ(item.value("attempts").toInt(), 1);
        }
        if (QString(row.name).contains("copy")) {
            EXPECT_FALSE(said.isEmpty()) << dry.err.toStdString();
        }
    }
}
