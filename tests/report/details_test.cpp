/*
 * These tests compare the plain text that format_details_text builds for a queue item, down to its
 * spacing and blank lines. Most start from one sample item with source facts and a stored plan,
 * change a few fields, and then read lines by position or by label. Some also pass skip rules, or
 * a context with the current plan, the source size and a preview, to show which of these win over
 * what the item stores. The last test covers the quoted one-line preview and the character count.
 */
#include <gtest/gtest.h>

#include "report/details.h"
#include "support/choice_values.h"

using namespace kestu;

namespace {
// The common starting point: a pending item with a probed source and a plan. Each call builds a
// new one, so a test may change it freely.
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
    // The plan is a snapshot of fresh settings, so the encoder, CRF and audio values expected in
    // the tests below are the defaults of EncodeSettings for Linux.
    item.plan_info = settings.snapshot_plan();
    return item;
}

// Splitting at newlines keeps empty strings for the blank lines between sections, and several
// tests use those to check where a section ends.
QStringList lines_of(const QueueItem& item, const SkipRules& skips = {})
{
    return format_details_text(item, skips).split('\n');
}

// The line that starts with the given text, or "" when there is none.
QString line_starting(const QStringList& lines, const QString& start)
{
    // The first match wins. Labels such as "bitrate" occur under both Source and Audio, so a
    // search for one finds the Source line unless the start text is more specific.
    for (const QString& line : lines) {
        if (line.startsWith(start))
            return line;
    }
    return {};
}
} // namespace

TEST(ItemDetails, DescribesAFreshItemLineByLine)
{
    // The whole text is compared at once, so any change in wording, padding, section order or the
    // missing newline at the end fails here first.
    const QString text = format_details_text(queued_item(), {});
    EXPECT_EQ(text, "Status:\n"
                    "  status     = pending\n"
                    "  attempts   = 0\n"
                    "  last error = (none)\n"
                    "\n"
                    "Source:\n"
                    "  path       = /videos/a.mkv\n"
                    "  codec      = h264\n"
                    "  resolution = 1920x1080\n"
                    "  bitrate    = 8000 kbps\n"
                    "  container  = matroska\n"
                    "\n"
                    "Encode (the options when it was queued):\n"
                    "  format     = mp4\n"
                    "  encoder    = libx265\n"
                    "  speed      = fast\n"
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
                    "  mode       = keep the source's subtitles\n"
                    "\n"
                    "Upscaling:\n"
                    "  mode       = Disabled\n"
                    "\n"
                    "Skip rules (as ticked now; an item is skipped when every ticked rule "
                    "matches):\n"
                    "  codec is HEVC           = off\n"
                    "  bitrate below 1.5 Mbps  = off  [source ≈ 8000 kbps]\n"
                    "  resolution won't change = off\n"
                    "  result                  = no rule is ticked");
    // No internal names of fields or values.
    for (const QString internal : {"_", "True", "False", "[none]"})
        EXPECT_FALSE(text.contains(internal)) << internal.toStdString();
}

TEST(ItemDetails, ShowsWhatTheEncodeWillUseWhenTheWindowKnowsIt)
{
    QueueItem item = queued_item();
    // 3723.4 seconds are 1 hour, 2 minutes and 3 seconds. The fraction is dropped, giving 1:02:03.
    item.src_info->duration = 3723.4;
    item.dest_folder = "/out";
    // A copy, so the item's stored plan keeps libx265 and CRF 22. Seeing libx264 and 26 in the
    // text then proves that the plan in the context was used.
    EncodePlan now = *item.plan_info;
    now.encoder = "libx264";
    now.crf = 26;
    DetailsContext context;
    context.plan_now = now;
    // 3 * 1024 * 1024 bytes print as 3.00 MB, so a megabyte here is 1024 * 1024 bytes.
    context.source_size = 3 * 1024 * 1024;
    context.preview = ItemPreview{"encode to /out/a.mp4", {"⚠️ the frame rate is kept"}};
    const QStringList lines = format_details_text(item, {}, context).split('\n');
    const qsizetype source = lines.indexOf("Source:");
    // Size and length come straight after the path. The sample item shows neither, as it has no
    // duration and no context with a size.
    EXPECT_EQ(lines.mid(source + 1, 3),
              QStringList({"  path       = /videos/a.mkv", "  size       = 3.00 MB",
                           "  length     = 1:02:03"}));
    const qsizetype encode =
        lines.indexOf("Encode (the options as set now, which the encode reads when it starts):");
    // indexOf gives -1 when the heading differs, and the slice below would then start at the wrong
    // line.
    ASSERT_GT(encode, 0);
    // The preview and its note come first, then the destination, then the plan's own lines.
    EXPECT_EQ(lines.mid(encode + 1, 6),
              QStringList({"  will       = encode to /out/a.mp4",
                           "  note       = ⚠️ the frame rate is kept", "  dest       = /out",
                           "  format     = mp4", "  encoder    = libx264", "  speed      = fast"}));
    EXPECT_EQ(line_starting(lines, "  CRF"), "  CRF        = 26");

    // Once done, the item tells its output, and what an attempt would do
    // now is no longer its concern.
    item.status = ItemStatus::Done;
    item.attempts = 1;
    item.output_path = "/out/a.mp4";
    // Without a current plan the text falls back to the stored one and its heading changes to the
    // last encode. The preview stays set in the context, so the missing "will" line below shows
    // that a finished item ignores it.
    context.plan_now.reset();
    const QStringList done = format_details_text(item, {}, context).split('\n');
    EXPECT_EQ(line_starting(done, "  output"), "  output     = /out/a.mp4");
    EXPECT_EQ(line_starting(done, "  will"), "");
    EXPECT_TRUE(done.contains("Encode (the options of its last encode):"));
}

TEST(ItemDetails, StatusSectionShowsErrorsAndOutput)
{
    QueueItem failed = queued_item();
    failed.status = ItemStatus::Failed;
    failed.attempts = 3;
    failed.last_error = "Encode failed";
    failed.last_output = {"Error opening output file", "Permission denied"};
    QStringList lines = lines_of(failed);
    EXPECT_EQ(lines[1], "  status     = failed");
    EXPECT_EQ(lines[2], "  attempts   = 3");
    EXPECT_EQ(lines[3], "  last error = Encode failed");
    // A blank line right after the error means that an item without an output path gets no output
    // line at all, not an empty one.
    EXPECT_EQ(lines[4], "");
    // The slice runs to the end of the text, so the tool output must be the last section. If the
    // heading were missing, indexOf + 1 would be 0 and the whole text would be compared, which
    // fails.
    EXPECT_EQ(lines.mid(lines.indexOf("Last tool output:") + 1),
              QStringList({"  Error opening output file", "  Permission denied"}));

    QueueItem done = queued_item();
    done.status = ItemStatus::Done;
    done.output_path = "/videos_converted/a.mp4";
    lines = lines_of(done);
    EXPECT_EQ(lines[3], "  last error = (none)");
    // The output line takes index 4 and pushes the blank line that closes the section to 5.
    EXPECT_EQ(lines[4], "  output     = /videos_converted/a.mp4");
    EXPECT_EQ(lines[5], "");
    EXPECT_FALSE(lines.contains("Last tool output:"));
}

TEST(ItemDetails, AudioSectionFollowsThePlan)
{
    QueueItem item = queued_item();
    item.plan_info->normalize_audio = true;
    item.plan_info->volume = 1.5;
    QStringList lines = lines_of(item);
    const qsizetype audio = lines.indexOf("Audio:");
    // Codec, bitrate, sample rate and channels fill the four lines after the heading, so the
    // optional lines begin at offset 5.
    EXPECT_EQ(lines[audio + 5], "  normalize  = loudnorm");
    EXPECT_EQ(lines[audio + 6], "  volume     = 1.5");
    EXPECT_EQ(lines[audio + 7], "");

    item.plan_info->volume = 2.0;
    // A whole number keeps one decimal: 2.0, not 2.
    EXPECT_EQ(line_starting(lines_of(item), "  volume"), "  volume     = 2.0");

    // Normalizing and volume are still set here, yet removal replaces every audio line with one.
    // The index found earlier still fits, because nothing above the Audio heading has changed.
    item.plan_info->remove_audio = true;
    lines = lines_of(item);
    EXPECT_EQ(lines[audio + 1], "  (removed)");
    EXPECT_EQ(lines[audio + 2], "");
}

TEST(ItemDetails, UpscalingSectionPerMode)
{
    // Each row gives the texts of the three choices and the exact lines expected below the
    // Upscaling heading. The scale follows the model: x4plus gives 4x, the AnimeVideo 2× entry
    // gives 2x and the x3 file name gives 3x. The prefilter line follows the profile.
    const struct {
        QString mode;
        QString model;
        QString profile;
        QStringList lines;
    } cases[] = {
        {"none", "realesrgan-x4plus", "balanced (B)", {"  mode       = Disabled"}},
        {"ffmpeg_basic",
         "realesrgan-x4plus",
         "balanced (B)",
         {"  mode       = FFmpeg scaling only", "  sharpen    = yes"}},
        {"ffmpeg_enhanced",
         "realesrgan-x4plus",
         "balanced (B)",
         {"  mode       = FFmpeg with enhanced filters", "  sharpen    = yes", "  lanczos    = yes",
          "  denoise    = no", "  deblock    = yes", "  deband     = no"}},
        // The AI Model box's start value: an engine model name, not a display name.
        {"ai",
         "realesrgan-x4plus",
         "balanced (B)",
         {"  mode       = AI upscaling", "  engine     = RealESRGAN", "  scale      = 4x",
          "  profile    = balanced (B)", "  model      = realesrgan-x4plus (realesrgan-x4plus)",
          "  prefilter  = unsharp + deband"}},
        {"ai",
         "AnimeVideo v3 (2×)",
         "fast (A)",
         {"  mode       = AI upscaling", "  engine     = RealESRGAN", "  scale      = 2x",
          "  profile    = fast (A)", "  model      = AnimeVideo v3 (2×) (realesr-animevideov3-x2)",
          "  prefilter  = none"}},
        // A model named by its file name shows that name twice.
        {"ai",
         "realesr-animevideov3-x3",
         "max quality (C)",
         {"  mode       = AI upscaling", "  engine     = RealESRGAN", "  scale      = 3x",
          "  profile    = max quality (C)",
          "  model      = realesr-animevideov3-x3 (realesr-animevideov3-x3)",
          "  prefilter  = hqdn3d + deblock"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE((c.mode + " " + c.model).toStdString());
        QueueItem item = queued_item();
        // The table holds readable text, which is converted to the typed choice that the plan
        // stores.
        item.plan_info->upscale_mode = test::choice<UpscaleMode>(c.mode);
        // These options are switched on for every row, including "none" and "ai", where the
        // expected lines leave them out. Denoise and deband are not touched, so they print "no" in
        // the enhanced row.
        item.plan_info->upscale_sharpen = true;
        item.plan_info->upscale_enhanced_lanczos = true;
        item.plan_info->upscale_enhanced_deblock = true;
        item.plan_info->upscale_ai_model = test::choice<AiModelPick>(c.model);
        item.plan_info->upscale_ai_profile = test::choice<AiProfile>(c.profile);
        const QStringList lines = lines_of(item);
        const qsizetype start = lines.indexOf("Upscaling:") + 1;
        EXPECT_EQ(lines.mid(start, c.lines.size()), c.lines);
        // The blank line right after the expected ones proves that the section has no further
        // lines.
        EXPECT_EQ(lines[start + c.lines.size()], "");
    }
}

TEST(ItemDetails, RulesJudgeTheStoredSourceWithTheCurrentSettings)
{
    // The order is HEVC codec, low bit rate, unchanged resolution, the same order as the lines in
    // the text.
    const SkipRules all{true, true, true};
    // Each row sets what the probe stored, the plan's resolution and the ticked rules, and lists
    // the four lines that follow. A skip needs every ticked rule to match: at 1500 kbit/s the
    // codec and resolution match but the rate does not, so the item is encoded, while at 1499 all
    // three match and it is skipped. With nothing ticked the result says so instead of counting as
    // a match.
    const struct {
        QString name;
        QString codec;
        QString res;
        // Empty means that no rate is known. The rows show that this alone does not decide the
        // rule: it matches with a known codec and size, but not when those are "?" and "?x?".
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
         {"  codec is HEVC           = off", "  bitrate below 1.5 Mbps  = off  [source ≈ 100 kbps]",
          "  resolution won't change = off", "  result                  = no rule is ticked"}},
        {"exactly 1500 kbit/s is not low",
         "hevc",
         "640x480",
         1500,
         "Original",
         all,
         {"  codec is HEVC           = on, matches",
          "  bitrate below 1.5 Mbps  = on, does not match  [source ≈ 1500 kbps]",
          "  resolution won't change = on, matches",
          "  result                  = would be encoded"}},
        {"1499 kbit/s is low",
         "hevc",
         "640x480",
         1499,
         "640x480",
         all,
         {"  codec is HEVC           = on, matches",
          "  bitrate below 1.5 Mbps  = on, matches  [source ≈ 1499 kbps]",
          "  resolution won't change = on, matches",
          "  result                  = would be skipped"}},
        {"probe failed at queueing: nothing is known, nothing matches",
         "?",
         "?x?",
         std::nullopt,
         "Original",
         {false, true, true},
         {"  codec is HEVC           = off", "  bitrate below 1.5 Mbps  = on, does not match",
          "  resolution won't change = on, does not match",
          "  result                  = would be encoded"}},
        // As the encode judges: a container that reports no bit rate counts
        // as low, and a size of 0x0 is no size to compare.
        {"bit rate not reported counts as low",
         "h264",
         "640x480",
         std::nullopt,
         "Original",
         {false, true, false},
         {"  codec is HEVC           = off", "  bitrate below 1.5 Mbps  = on, matches",
          "  resolution won't change = off", "  result                  = would be skipped"}},
        {"0x0 is never the same size",
         "h264",
         "0x0",
         5000,
         "Original",
         {false, false, true},
         {"  codec is HEVC           = off",
          "  bitrate below 1.5 Mbps  = off  [source ≈ 5000 kbps]",
          "  resolution won't change = on, does not match",
          "  result                  = would be encoded"}},
        {"other resolution",
         "h264",
         "1920x1080",
         900,
         "1280x720",
         {false, false, true},
         {"  codec is HEVC           = off", "  bitrate below 1.5 Mbps  = off  [source ≈ 900 kbps]",
          "  resolution won't change = on, does not match",
          "  result                  = would be encoded"}},
        {"empty resolution never same",
         "hevc",
         "",
         900,
         "Original",
         {true, false, true},
         {"  codec is HEVC           = on, matches",
          "  bitrate below 1.5 Mbps  = off  [source ≈ 900 kbps]",
          "  resolution won't change = on, does not match",
          "  result                  = would be encoded"}},
        {"one active rule matching",
         "hevc",
         "1920x1080",
         900,
         "1280x720",
         {true, false, false},
         {"  codec is HEVC           = on, matches",
          "  bitrate below 1.5 Mbps  = off  [source ≈ 900 kbps]", "  resolution won't change = off",
          "  result                  = would be skipped"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        QueueItem item = queued_item();
        // Only the fields the rules look at are replaced; the rest of the sample item stays the
        // same in each row.
        item.src_info->codec = c.codec;
        item.src_info->res = c.res;
        item.src_info->bitrate_k = c.bitrate_k;
        item.plan_info->resolution = c.plan_resolution;
        const QStringList lines = lines_of(item, c.skips);
        // The added 1 steps from the heading to its first rule line. The heading must match to the
        // letter, or the slice starts at the top of the text and the comparison fails.
        const qsizetype start =
            lines.indexOf(QStringLiteral("Skip rules (as ticked now; an item is skipped when every "
                                         "ticked rule matches):"))
            + 1;
        EXPECT_EQ(lines.mid(start, 4), c.rules);
    }
}

TEST(ItemDetails, UnknownBitRateShowsAQuestionMark)
{
    QueueItem item = queued_item();
    // Clears the rate alone and leaves the codec and size known.
    item.src_info->bitrate_k.reset();
    const QStringList lines = lines_of(item);
    // The search text includes the question mark, so the audio bitrate line, which has the same
    // label, cannot be found by mistake.
    EXPECT_EQ(line_starting(lines, "  bitrate    = ?"), "  bitrate    = ? kbps");
    // The whole line is compared, so the bracket with the source's rate must be gone when there is
    // no rate to show.
    EXPECT_EQ(line_starting(lines, "  bitrate below"), "  bitrate below 1.5 Mbps  = off");
}

TEST(ItemDetails, PreviewIsAOneLineQuotedLiteral)
{
    // Newline and tab become backslash escapes, and backslashes and single quotes get a backslash
    // in front, so the preview stays on one line.
    EXPECT_EQ(quoted_preview("Status:\n  a\\b 'c'\td"), "'Status:\\n  a\\\\b \\'c\\'\\td'");
    // 250 characters are cut to 200 with no mark for the cut. The two quotes are added outside
    // that limit.
    EXPECT_EQ(quoted_preview(QString(250, 'x')), "'" + QString(200, 'x') + "'");
    // Counted in characters, so a character beyond the BMP is not split.
    const QString clapper = QString::fromUcs4(U"\U0001F3AC");
    // This has 201 characters but 202 UTF-16 units, since the clapper takes two. The cut after 200
    // characters keeps the clapper whole and drops only the "y"; a cut after 200 units would leave
    // half of it.
    const QString wide = QString(199, 'x') + clapper + "y";
    EXPECT_EQ(quoted_preview(wide), "'" + QString(199, 'x') + clapper + "'");
    EXPECT_EQ(character_count(wide), 201);
}
