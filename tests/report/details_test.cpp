#include <gtest/gtest.h>

#include "report/details.h"

using namespace kestu;

namespace {
QueueItem queued_item()
{
    QueueItem item;
    item.id = 7;
    item.src_path = "/videos/a.mkv";
    SourceInfo src;
    src.codec = "h264";
    src.res = "1920x1080";
    src.bitrate_k = 8000;
    src.format = "matroska";
    item.src_info = src;
    EncodeSettings settings(Platform::Linux);
    item.plan_info = settings.snapshot_plan();
    return item;
}

QStringList lines_of(const QueueItem& item, const SkipRules& skips = {})
{
    return format_details_text(item, skips).split('\n');
}

// The line that starts with the given text, or "" when there is none.
QString line_starting(const QStringList& lines, const QString& start)
{
    for (const QString& line : lines) {
        if (line.startsWith(start))
            return line;
    }
    return {};
}
} // namespace

TEST(ItemDetails, DescribesAFreshItemLineByLine)
{
    const QString text = format_details_text(queued_item(), {});
    EXPECT_EQ(text, "Status:\n"
                    "  status     = pending\n"
                    "  attempts   = 0\n"
                    "  last_error = (none)\n"
                    "\n"
                    "Input:\n"
                    "  codec      = h264\n"
                    "  resolution = 1920x1080\n"
                    "  bitrate    = 8000 kbps\n"
                    "  container  = matroska\n"
                    "\n"
                    "Output:\n"
                    "  format     = mp4\n"
                    "  encoder    = libx265\n"
                    "  preset     = fast\n"
                    "  CRF        = 22\n"
                    "  resolution = Original\n"
                    "  framerate  = Original\n"
                    "\n"
                    "Audio:\n"
                    "  codec      = aac\n"
                    "  bitrate    = 96k\n"
                    "  sample rate= 48000 Hz\n"
                    "  channels   = 2\n"
                    "\n"
                    "Subtitles:\n"
                    "  mode       = none\n"
                    "\n"
                    "Upscaling:\n"
                    "  mode       = Disabled [none]\n"
                    "  (disabled)\n"
                    "\n"
                    "Rules:\n"
                    "  skip_if_hevc            = OFF\n"
                    "  skip_if_low_bitrate     = OFF  [src ≈ 8000 kbps]\n"
                    "  skip_if_same_resolution = OFF\n"
                    "  uses_upscaling          = False  (mode=none)\n"
                    "  combined_would_skip     = False\n"
                    "  actually_skipped        = False");
}

TEST(ItemDetails, StatusSectionShowsErrorsAndOutput)
{
    QueueItem failed = queued_item();
    failed.status = ItemStatus::Failed;
    failed.attempts = 3;
    failed.last_error = "Encode failed";
    QStringList lines = lines_of(failed);
    EXPECT_EQ(lines[1], "  status     = failed");
    EXPECT_EQ(lines[2], "  attempts   = 3");
    EXPECT_EQ(lines[3], "  last_error = Encode failed");
    EXPECT_EQ(lines[4], "");

    QueueItem done = queued_item();
    done.status = ItemStatus::Done;
    done.output_path = "/videos_converted/a.mp4";
    lines = lines_of(done);
    EXPECT_EQ(lines[3], "  last_error = (none)");
    EXPECT_EQ(lines[4], "  output     = /videos_converted/a.mp4");
    EXPECT_EQ(lines[5], "");

    QueueItem skipped = queued_item();
    skipped.status = ItemStatus::Skipped;
    EXPECT_EQ(lines_of(skipped).last(), "  actually_skipped        = True");
}

TEST(ItemDetails, AudioSectionFollowsThePlan)
{
    QueueItem item = queued_item();
    item.plan_info->normalize_audio = true;
    item.plan_info->volume = 1.5;
    QStringList lines = lines_of(item);
    const qsizetype audio = lines.indexOf("Audio:");
    EXPECT_EQ(lines[audio + 5], "  normalize  = loudnorm");
    EXPECT_EQ(lines[audio + 6], "  volume     = 1.5");
    EXPECT_EQ(lines[audio + 7], "");

    item.plan_info->volume = 2.0;
    EXPECT_EQ(line_starting(lines_of(item), "  volume"), "  volume     = 2.0");

    item.plan_info->remove_audio = true;
    lines = lines_of(item);
    EXPECT_EQ(lines[audio + 1], "  (removed)");
    EXPECT_EQ(lines[audio + 2], "");
}

TEST(ItemDetails, UpscalingSectionPerMode)
{
    const struct {
        QString mode;
        QString model;
        QString profile;
        QStringList lines;
    } cases[] = {
        {"ffmpeg_basic",
         "",
         "",
         {"  mode       = FFmpeg (basic) [ffmpeg_basic]", "  sharpen    = True"}},
        {"ffmpeg_enhanced",
         "",
         "",
         {"  mode       = FFmpeg (enhanced) [ffmpeg_enhanced]", "  sharpen    = True",
          "  lanczos    = True", "  denoise    = False", "  deblock    = True",
          "  deband     = False"}},
        // The AI Model box's start value: an engine model name, not a display name.
        {"ai",
         "realesrgan-x4plus",
         "balanced (B)",
         {"  mode       = AI upscaling [ai]", "  engine     = RealESRGAN", "  scale      = 4x",
          "  profile    = balanced (B)", "  model      = realesrgan-x4plus (realesrgan-x4plus)",
          "  prefilter  = unsharp + deband"}},
        {"ai",
         "AnimeVideo v3 (2×)",
         "fast (A)",
         {"  mode       = AI upscaling [ai]", "  engine     = RealESRGAN", "  scale      = 2x",
          "  profile    = fast (A)", "  model      = AnimeVideo v3 (2×) (realesr-animevideov3-x2)",
          "  prefilter  = none"}},
        {"ai",
         "something else",
         "Max Quality (C)",
         {"  mode       = AI upscaling [ai]", "  engine     = RealESRGAN", "  scale      = 4x",
          "  profile    = Max Quality (C)",
          "  model      = RealESRGAN x4plus (4×) (realesrgan-x4plus)",
          "  prefilter  = hqdn3d + deblock"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE((c.mode + " " + c.model).toStdString());
        QueueItem item = queued_item();
        item.plan_info->upscale_mode = c.mode;
        item.plan_info->upscale_sharpen = true;
        item.plan_info->upscale_enhanced_lanczos = true;
        item.plan_info->upscale_enhanced_deblock = true;
        item.plan_info->upscale_ai_model = c.model;
        item.plan_info->upscale_ai_profile = c.profile;
        const QStringList lines = lines_of(item);
        const qsizetype start = lines.indexOf("Upscaling:") + 1;
        EXPECT_EQ(lines.mid(start, c.lines.size()), c.lines);
        EXPECT_EQ(lines[start + c.lines.size()], "");
        EXPECT_EQ(line_starting(lines, "  uses_upscaling"),
                  "  uses_upscaling          = True  (mode=" + c.mode + ")");
    }
}

TEST(ItemDetails, RulesJudgeTheStoredSourceWithTheCurrentSettings)
{
    const SkipRules all{true, true, true};
    const struct {
        QString name;
        QString codec;
        QString res;
        std::optional<long long> bitrate_k;
        QString plan_resolution;
        SkipRules skips;
        QStringList rules;
    } cases[] = {
        {"all off, any source",
         "hevc",
         "640x480",
         100,
         "Original",
         {},
         {"  skip_if_hevc            = OFF", "  skip_if_low_bitrate     = OFF  [src ≈ 100 kbps]",
          "  skip_if_same_resolution = OFF", "  combined_would_skip     = False"}},
        {"exactly 1500 kbit/s is not low",
         "hevc",
         "640x480",
         1500,
         "Original",
         all,
         {"  skip_if_hevc            = ON (matched)",
          "  skip_if_low_bitrate     = ON (not matched)  [src ≈ 1500 kbps]",
          "  skip_if_same_resolution = ON (matched)", "  combined_would_skip     = False"}},
        {"1499 kbit/s is low",
         "hevc",
         "640x480",
         1499,
         "640x480",
         all,
         {"  skip_if_hevc            = ON (matched)",
          "  skip_if_low_bitrate     = ON (matched)  [src ≈ 1499 kbps]",
          "  skip_if_same_resolution = ON (matched)", "  combined_would_skip     = True"}},
        {"probe failed at queueing: nothing is known, nothing matches",
         "?",
         "?x?",
         std::nullopt,
         "Original",
         {false, true, true},
         {"  skip_if_hevc            = OFF", "  skip_if_low_bitrate     = ON (not matched)",
          "  skip_if_same_resolution = ON (not matched)", "  combined_would_skip     = False"}},
        // As the encode judges: a container that reports no bit rate counts
        // as low, and a size of 0x0 is no size to compare.
        {"bit rate not reported counts as low",
         "h264",
         "640x480",
         std::nullopt,
         "Original",
         {false, true, false},
         {"  skip_if_hevc            = OFF", "  skip_if_low_bitrate     = ON (matched)",
          "  skip_if_same_resolution = OFF", "  combined_would_skip     = True"}},
        {"0x0 is never the same size",
         "h264",
         "0x0",
         5000,
         "Original",
         {false, false, true},
         {"  skip_if_hevc            = OFF", "  skip_if_low_bitrate     = OFF  [src ≈ 5000 kbps]",
          "  skip_if_same_resolution = ON (not matched)", "  combined_would_skip     = False"}},
        {"other resolution",
         "h264",
         "1920x1080",
         900,
         "1280x720",
         {false, false, true},
         {"  skip_if_hevc            = OFF", "  skip_if_low_bitrate     = OFF  [src ≈ 900 kbps]",
          "  skip_if_same_resolution = ON (not matched)", "  combined_would_skip     = False"}},
        {"empty resolution never same",
         "hevc",
         "",
         900,
         "Original",
         {true, false, true},
         {"  skip_if_hevc            = ON (matched)",
          "  skip_if_low_bitrate     = OFF  [src ≈ 900 kbps]",
          "  skip_if_same_resolution = ON (not matched)", "  combined_would_skip     = False"}},
        {"one active rule matching",
         "hevc",
         "1920x1080",
         900,
         "1280x720",
         {true, false, false},
         {"  skip_if_hevc            = ON (matched)",
          "  skip_if_low_bitrate     = OFF  [src ≈ 900 kbps]", "  skip_if_same_resolution = OFF",
          "  combined_would_skip     = True"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        QueueItem item = queued_item();
        item.src_info->codec = c.codec;
        item.src_info->res = c.res;
        item.src_info->bitrate_k = c.bitrate_k;
        item.plan_info->resolution = c.plan_resolution;
        QStringList lines = lines_of(item, c.skips);
        const qsizetype start = lines.indexOf("Rules:") + 1;
        lines.removeAt(start + 3); // uses_upscaling, checked elsewhere
        EXPECT_EQ(lines.mid(start, 4), c.rules);
    }
}

TEST(ItemDetails, UnknownBitRateShowsAQuestionMark)
{
    QueueItem item = queued_item();
    item.src_info->bitrate_k.reset();
    const QStringList lines = lines_of(item);
    EXPECT_EQ(line_starting(lines, "  bitrate    = ?"), "  bitrate    = ? kbps");
    EXPECT_EQ(line_starting(lines, "  skip_if_low_bitrate"), "  skip_if_low_bitrate     = OFF");
}

TEST(ItemDetails, PreviewIsAOneLineQuotedLiteral)
{
    EXPECT_EQ(quoted_preview("Status:\n  a\\b 'c'\td"), "'Status:\\n  a\\\\b \\'c\\'\\td'");
    EXPECT_EQ(quoted_preview(QString(250, 'x')), "'" + QString(200, 'x') + "'");
    // Counted in characters, so a character beyond the BMP is not split.
    const QString clapper = QString::fromUcs4(U"\U0001F3AC");
    const QString wide = QString(199, 'x') + clapper + "y";
    EXPECT_EQ(quoted_preview(wide), "'" + QString(199, 'x') + clapper + "'");
    EXPECT_EQ(character_count(wide), 201);
}
