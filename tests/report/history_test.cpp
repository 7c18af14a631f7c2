/*
 * These tests cover the text of the encode history: sizes, container names, the block comparing
 * source with output, and the run totals. The comparison tests build their input from a fixed
 * source summary and a piece of probe JSON, then check the returned lines by position, as Format,
 * Codec, Resolution, Bitrate, Audio and Subtitles come in that order. The expected numbers also
 * fix the rounding: rates are cut to whole kbps, while sizes and percentages are rounded to two
 * decimals.
 */
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>

#include "report/history.h"

using namespace kestu;

namespace {
// Text that does not parse gives an empty object and no error, so a typo in a test's JSON looks
// like an output about which nothing is known.
QJsonObject json(const char* text)
{
    return QJsonDocument::fromJson(QByteArray(text)).object();
}

// An empty source stands for one that could not be probed. The output format is "mp4" in each
// case, which is why the Format lines end in mp4 whatever the JSON says.
HistoryComparison comparison(std::optional<MediaSummary> source, const char* output,
                             bool remove_audio = false)
{
    HistoryComparison c;
    c.source = std::move(source);
    c.output = json(output);
    c.output_format = "mp4";
    c.remove_audio = remove_audio;
    return c;
}

// The rate of 5'000'999 shows that kbps are cut, not rounded: the lines say 5000, not 5001. The
// format is a list of names, and the lines expect mkv, the alias of its first one.
const MediaSummary SOURCE{"h264", 1920, 1080, 5'000'999, "matroska,webm", std::nullopt, ""};
} // namespace

TEST(HistoryFormatSize, Table)
{
    // Being long long, it keeps the products below in 64 bits; the largest, 1024 to the sixth
    // power, is 2^60.
    const long long KiB = 1024;
    // The unit is chosen before rounding, so one byte less than a megabyte prints as 1024.00 KB.
    // PB is the largest unit, so bigger values just grow in front of it. Negative sizes pick their
    // unit by magnitude.
    const std::vector<std::pair<long long, QString>> cases = {
        {0, "0.00 B"},
        {1023, "1023.00 B"},
        {1024, "1.00 KB"},
        {1536, "1.50 KB"},
        // Rounded as printf("%.2f") does: 1.125 is exact, and ties go to even.
        {1152, "1.12 KB"},
        {-1152, "-1.12 KB"},
        {1160, "1.13 KB"},
        {KiB * 1152, "1.12 MB"},
        {-1536, "-1.50 KB"},
        {KiB * KiB - 1, "1024.00 KB"},
        {KiB * KiB * 100, "100.00 MB"},
        {KiB * KiB * KiB * 3 / 2, "1.50 GB"},
        {KiB * KiB * KiB * KiB * KiB, "1.00 PB"},
        {KiB * KiB * KiB * KiB * KiB * KiB, "1024.00 PB"},
    };
    for (const auto& [bytes, text] : cases)
        EXPECT_EQ(format_size(bytes), text) << bytes;
}

TEST(HistoryContainerAlias, KnownNamesAndOthers)
{
    const std::vector<std::pair<QString, QString>> cases = {
        {"mov", "mp4"},   {"matroska", "mkv"}, {"mpegts", "ts"}, {"mpegvideo", "mpg"},
        {"webm", "webm"}, {"avi", "avi"},      {"flv", "flv"},   {"3gp", "3gp"},
        {"wmv", "wmv"},   {"ogg", "ogg"},      {"", ""},
    };
    for (const auto& [name, alias] : cases)
        EXPECT_EQ(container_alias(name), alias) << name.toStdString();
}

TEST(HistoryComparisonLines, FullOutput)
{
    // The video stream's own rate wins over the container's 2000000, and 1234567 is cut to 1234
    // kbps. Of the two audio streams the first is described. Both subtitle streams count, and the
    // one without a language tag is listed as "und".
    const auto lines = history_comparison_lines(comparison(SOURCE, R"({
        "streams": [
          {"codec_type": "video", "codec_name": "hevc", "width": 1280, "height": 720,
           "bit_rate": "1234567"},
          {"codec_type": "audio", "codec_name": "aac", "bit_rate": "96000", "channels": 2},
          {"codec_type": "audio", "codec_name": "mp3", "bit_rate": "1000", "channels": 1},
          {"codec_type": "subtitle", "codec_name": "subrip", "tags": {"language": "eng"}},
          {"codec_type": "subtitle", "codec_name": "subrip"}
        ],
        "format": {"bit_rate": "2000000"}})"));
    EXPECT_EQ(lines,
              QStringList({"  Format: mkv → mp4", "  Codec: h264 → hevc",
                           "  Resolution: 1920x1080 → 1280x720", "  Bitrate: 5000 kbps → 1234 kbps",
                           "  Audio: aac @ 96 kbps 2ch", "  Subtitles: 2 stream(s) [eng, und]"}));
}

TEST(HistoryComparisonLines, MissingValuesFallBack)
{
    // No video bit rate: the container's; no audio: removed.
    auto lines = history_comparison_lines(comparison(SOURCE, R"({
        "streams": [{"codec_type": "video", "codec_name": "hevc", "width": 8, "height": 6}],
        "format": {"bit_rate": "64999"}})"));
    // 64999 bit/s is cut to 64 kbps, not rounded to 65.
    EXPECT_EQ(lines[3], "  Bitrate: 5000 kbps → 64 kbps");
    EXPECT_EQ(lines[4], "  Audio: Removed");
    EXPECT_EQ(lines[5], "  Subtitles: None");

    // Nothing probed on either side.
    lines = history_comparison_lines(comparison(std::nullopt, "{}"));
    // The two sides differ when the rate is missing: the source shows 0 and the output Unknown.
    EXPECT_EQ(lines, QStringList({"  Format: Unknown → mp4", "  Codec: Unknown → Unknown",
                                  "  Resolution: ?x? → ?x?", "  Bitrate: 0 kbps → Unknown kbps",
                                  "  Audio: Removed", "  Subtitles: None"}));

    // Audio stream without rate and channels; an empty video rate counts as missing.
    lines = history_comparison_lines(comparison(SOURCE, R"({
        "streams": [{"codec_type": "video", "bit_rate": ""},
                    {"codec_type": "audio", "codec_name": "opus"}]})"));
    EXPECT_EQ(lines[1], "  Codec: h264 → Unknown");
    EXPECT_EQ(lines[2], "  Resolution: 1920x1080 → ?x?");
    // There is no format object here either, so the fallback to the container's rate finds
    // nothing.
    EXPECT_EQ(lines[3], "  Bitrate: 5000 kbps → Unknown kbps");
    EXPECT_EQ(lines[4], "  Audio: opus @ Unknown kbps Unknownch");
}

TEST(HistoryComparisonLines, RemovedAudioSettingWins)
{
    const auto lines = history_comparison_lines(comparison(SOURCE, R"({
        "streams": [{"codec_type": "audio", "codec_name": "aac", "bit_rate": "96000",
                     "channels": 2}]})",
                                                           true));
    // The output does hold an AAC stream, but the setting decides and the stream is not described.
    EXPECT_EQ(lines[4], "  Audio: Removed");
}

TEST(HistoryComparisonLines, UnusableBitRateEndsTheBlock)
{
    // "12.5k" is present but not a whole number, which is treated differently from a missing or
    // empty rate: no fallback, but an error line.
    const auto lines = history_comparison_lines(comparison(SOURCE, R"({
        "streams": [{"codec_type": "video", "codec_name": "hevc", "width": 2, "height": 2,
                     "bit_rate": "12.5k"}]})"));
    // The three lines made before the rate was read are kept, the error takes the place of the
    // Bitrate line, and no Audio or Subtitles lines follow.
    ASSERT_EQ(lines.size(), 4);
    EXPECT_EQ(lines[2], "  Resolution: 1920x1080 → 2x2");
    EXPECT_TRUE(lines[3].startsWith("⚠️ Failed to probe output file: "))
        << lines[3].toStdString();
    EXPECT_TRUE(lines[3].contains("12.5k"));
}

TEST(HistoryStats, ProgressPaneText)
{
    const long long MiB = 1024 * 1024;
    RunTotals totals;
    totals.total_videos = 1;
    totals.completed_videos = 1;
    totals.original_size_total = 100 * MiB;
    totals.final_size_total = 40 * MiB;
    // Savings are the original size minus the final size, as a share of the original: 100 - 40 =
    // 60 MB, or 60%.
    EXPECT_EQ(stats_text(totals), "🗂️ Total Files Encoded: 1/1\n"
                                  "⏭️ Total Skipped Files: 0\n"
                                  "💾 Total Original Size: 100.00 MB\n"
                                  "📦 Total Final Size: 40.00 MB\n"
                                  "✅ Total Savings: 60.00 MB (60.00%)");

    totals.final_size_total = 150 * MiB; // bigger than the source
    totals.total_videos = 4;
    totals.skipped_files = 1;
    // Skipped files are taken off the total, so 4 videos with 1 skipped give 1/3. The savings turn
    // negative, 100 - 150 = -50 MB, which changes the icon and adds the closing remark.
    EXPECT_EQ(stats_text(totals), "🗂️ Total Files Encoded: 1/3\n"
                                  "⏭️ Total Skipped Files: 1\n"
                                  "💾 Total Original Size: 100.00 MB\n"
                                  "📦 Total Final Size: 150.00 MB\n"
                                  "⚠️ Total Savings: -50.00 MB (-50.00%): the outputs are "
                                  "larger than the sources");

    // With no original size there is nothing to divide by, and the share must still print as
    // 0.00%.
    EXPECT_TRUE(stats_text(RunTotals{}).endsWith("✅ Total Savings: 0.00 B (0.00%)"));

    // 1 byte of 800 is 0.125%, written as printf("%.2f") writes it.
    RunTotals tie;
    tie.original_size_total = 800;
    tie.final_size_total = 799;
    EXPECT_TRUE(stats_text(tie).endsWith("✅ Total Savings: 1.00 B (0.12%)"))
        << stats_text(tie).toStdString();
}
