/*
 * Runs the command line program on a copied H.264/AAC clip and checks what target-quality encoding
 * tells the user on standard error and other programs through the JSON summary. Each test makes
 * its own media and configuration folders, and XDG_CONFIG_HOME points at the latter, so settings
 * saved on the machine stay out of the run. Each then runs the program twice on the same input:
 * once with a target SSIM, and once with a contrasting choice, a bad value or measuring turned
 * off.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <chrono>

#include "support/fixtures.h"
#include "support/media_checks.h"
#include "support/run_program.h"
#include "support/temp_folder.h"

using namespace kestu;
using namespace std::chrono_literals;
using kestu::test::ProgramRun;
using kestu::test::TempFolder;

// The dry run says what the samples will be, before anything runs; nothing
// is written, not even a sample.
TEST(CliQuality, DryRunShowsTheSamplePlan)
{
    TempFolder config;
    TempFolder media;
    QDir().mkpath(media.file("in"));
    ASSERT_TRUE(QFile::copy(test::fixture(test::Fixture::H264Aac), media.file("in/clip.mp4")));

    const ProgramRun run =
        test::run_cli({"--dry-run", "--set", "rate_control=Target quality", "--set",
                       "target_ssim=0.975", "--set", "skip_if_larger=true", media.file("in")},
                      test::RunOptions().with("XDG_CONFIG_HOME", config.path()).within(60s));
    EXPECT_EQ(run.exit_code, 0) << run.err.toStdString();
    EXPECT_TRUE(run.err.contains("🎯 clip.mp4: the CRF is searched for SSIM 0.975 on 1 × 1 s "
                                 "samples (at most 5 rounds, libx265 CRF 0–51), then the whole "
                                 "file is encoded with it"))
        << run.err.toStdString();
    EXPECT_TRUE(run.err.contains("📏 clip.mp4: skipped if 1 × 1 s samples foresee an output "
                                 "larger than 80% of the source ("));
    // No sample is encoded in a dry run, so the printed command can carry only a starting CRF, not
    // a found one.
    EXPECT_TRUE(run.out.contains(" -crf 22 ")) << run.out.toStdString(); // the search's start
    // Without --dest the output folder is the input's name plus _converted; its absence shows that
    // not even the folder was made.
    EXPECT_FALSE(QFileInfo::exists(media.file("in_converted")));

    // Out of range: refused with what the setting takes.
    const ProgramRun bad =
        test::run_cli({"--dry-run", "--set", "target_ssim=1.2", media.file("in")},
                      test::RunOptions().with("XDG_CONFIG_HOME", config.path()));
    EXPECT_EQ(bad.exit_code, 2);
    EXPECT_TRUE(bad.err.contains("target_ssim")) << bad.err.toStdString();
}

// Each done item's figures go into the JSON summary; measuring can be
// turned off from the command line.
TEST(CliQuality, JsonSummaryCarriesTheFigures)
{
    TempFolder config;
    TempFolder media;
    QDir().mkpath(media.file("in"));
    ASSERT_TRUE(QFile::copy(test::fixture(test::Fixture::H264Aac), media.file("in/clip.mp4")));

    const ProgramRun run =
        test::run_cli({"--json", media.file("summary.json"), "--set", "rate_control=Target quality",
                       "--set", "target_ssim=0.95", "--dest", media.file("out"), media.file("in")},
                      test::RunOptions().with("XDG_CONFIG_HOME", config.path()).within(120s));
    ASSERT_EQ(run.exit_code, 0) << run.err.toStdString();
    // The prefix admits 0.90 up to 0.99, as the exact figure depends on the encoder; the JSON
    // checks below are tighter.
    EXPECT_TRUE(run.err.contains("  Quality: SSIM 0.9")) << run.err.toStdString();
    EXPECT_EQ(test::decode_errors(media.file("out/clip.mp4")), "");
    QFile file(media.file("summary.json"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QJsonObject entry =
        QJsonDocument::fromJson(file.readAll()).object().value("items").toArray()[0].toObject();
    const QJsonObject quality = entry.value("quality").toObject();
    EXPECT_GE(quality.value("ssim").toDouble(), 0.94);
    EXPECT_EQ(quality.value("samples").toInt(), 1);
    EXPECT_EQ(quality.value("target_ssim").toDouble(), 0.95);
    EXPECT_TRUE(quality.value("target_met").toBool());
    EXPECT_TRUE(quality.value("crf").isDouble());

    // The dash sends the summary to standard output, which is parsed whole below, so no other text
    // may appear there.
    const ProgramRun plain =
        test::run_cli({"--json", "-", "--set", "measure_quality=false", "--dest",
                       media.file("out2"), media.file("in")},
                      test::RunOptions().with("XDG_CONFIG_HOME", config.path()).within(120s));
    ASSERT_EQ(plain.exit_code, 0) << plain.err.toStdString();
    EXPECT_FALSE(plain.err.contains("Quality:"));
    // The key has to be present and null: a missing key reads as undefined, for which isNull() is
    // false.
    EXPECT_TRUE(QJsonDocument::fromJson(plain.out.toUtf8())
                    .object()
                    .value("items")
                    .toArray()[0]
                    .toObject()
                    .value("quality")
                    .isNull())
        << plain.out.toStdString();
}
