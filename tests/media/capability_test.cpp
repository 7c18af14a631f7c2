#include <gtest/gtest.h>

#include "media/capability.h"
#include "support/fake_tools.h"
#include "support/fixtures.h"
#include "support/recording_updates.h"
#include "support/temp_folder.h"

using namespace kestu;
using namespace kestu::test;

namespace {
// Gathers everything from one check. The debug callback holds `this`, so a Report must stay where
// it is during run(). Lists are only appended to, so a second run on the same Report would mix its
// lines with the first.
struct Report {
    RecordingUpdates status;
    QStringList debug;
    void run(const QString& ffmpeg, Platform platform)
    {
        check_encoder_support(ffmpeg, platform, status,
                              [this](const QString& line) { debug << line; });
    }
    QStringList status_lines() const
    {
        QStringList lines;
        // Joining kind and text lets one string comparison cover both, and the list keeps the
        // order of events: a missing family reads "log_noscroll: ⚠️ NVIDIA GPU…".
        for (const UpdateEvent& event : status.events())
            lines << event.kind + ": " + event.text;
        return lines;
    }
};

const QString NVIDIA = QStringLiteral(
    "⚠️ NVIDIA GPU encoders not detected. Either the NVIDIA driver/libnvidia-encode isn\u2019t "
    "installed or this ffmpeg was built without NVENC.");
const QString AMD =
    QStringLiteral("⚠️ AMD GPU encoders not detected. On Windows you need AMF; on "
                   "Linux you need VAAPI and an ffmpeg built with VAAPI.");
const QString INTEL = QStringLiteral(
    "⚠️ Intel QSV encoders not detected. Ensure proper drivers and ffmpeg built with QSV.");
} // namespace

TEST(EncoderReport, MissingFfmpegGivesOnlyTheFailureLine)
{
    TempFolder dir;
    Report report;
    // The folder is empty, so this path names no program. Without an encoder list there is nothing
    // to search, so no family warning may follow.
    report.run(dir.file("ffmpeg"), Platform::Linux);
    const QStringList lines = report.status_lines();
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines[0].startsWith("log: ⚠️ Could not verify encoder support: "));
    EXPECT_TRUE(report.debug.isEmpty());
}

TEST(EncoderReport, FamiliesAreLookedForAnywhereInAnyCase)
{
    TempFolder dir;
    struct Case {
        QString list;
        Platform platform;
        QStringList expected;
    };
    // The platform decides which name counts for AMD: VAAPI is enough on Linux but not on Windows,
    // AMF is enough on Windows but not on Mac.
    const std::vector<Case> cases = {
        {"V..... libx264\n",
         Platform::Linux,
         {"log_noscroll: " + NVIDIA, "log_noscroll: " + AMD, "log_noscroll: " + INTEL}},
        {"HEVC_NVENC h264_VAAPI hevc_qsv", Platform::Linux, {}},
        {"hevc_nvenc h264_vaapi h264_qsv", Platform::Windows, {"log_noscroll: " + AMD}},
        {"hevc_nvenc h264_amf h264_qsv", Platform::Windows, {}},
        {"hevc_nvenc h264_amf h264_qsv", Platform::Mac, {"log_noscroll: " + AMD}},
        {"mentions h264_nvenc, hevc_amf and hevc_vaapi and hevc_qsv", Platform::Linux, {}},
    };
    for (const Case& c : cases) {
        Report report;
        report.run(fake_tool::printing(dir.path(), "ffmpeg", c.list), c.platform);
        EXPECT_EQ(report.status_lines(), c.expected) << c.list.toStdString();
        ASSERT_EQ(report.debug.size(), 3);
        EXPECT_EQ(report.debug[0], "📋 FFmpeg -hwaccels:\n" + c.list);
        EXPECT_EQ(report.debug[1], "📋 FFmpeg encoder list:\n" + c.list.toLower());
        EXPECT_EQ(report.debug[2], "✅ Encoder detection complete.");
    }
}

TEST(EncoderReport, FailedAccelerationListCostsOnlyItsDebugEntry)
{
    TempFolder dir;
    // Only the call with -hwaccels as its second argument fails. The other one still lists all
    // three families, so no warning is due, and the failure takes the place of the first debug
    // entry.
    const QString ffmpeg = fake_tool::script(
        dir.path(), "ffmpeg",
        "if [ \"$2\" = -hwaccels ]; then exit 1; fi; echo h264_nvenc h264_vaapi h264_qsv");
    Report report;
    report.run(ffmpeg, Platform::Linux);
    EXPECT_TRUE(report.status_lines().isEmpty());
    ASSERT_EQ(report.debug.size(), 3);
    EXPECT_TRUE(report.debug[0].startsWith("⚠️ Could not query -hwaccels: "));
}

TEST(EncoderReport, RealFfmpegCompletes)
{
    Report report;
    report.run(system_ffmpeg(), CURRENT_PLATFORM);
    // Status lines depend on how this ffmpeg was built, so they are not compared.
    ASSERT_FALSE(report.debug.isEmpty());
    EXPECT_EQ(report.debug.last(), "✅ Encoder detection complete.");
    EXPECT_TRUE(report.debug[report.debug.size() - 2].contains("libx265"));
}
