/*
 * Pins down the rules for naming an encode's files and for judging what came out of it. The naming
 * tests hand paths and folder listings over as plain strings and compare the names that come back,
 * from the hidden partial file to the final output. The checking tests do the same with literal
 * ffprobe JSON, durations and ffmpeg lines. No tool runs and no file is written here, so a failure
 * points at a rule and not at an encode.
 */
#include <gtest/gtest.h>

#include <QFileInfo>
#include <QJsonDocument>
#include <QMap>
#include <QSet>

#include <algorithm>
#include <random>

#include "encode/output_check.h"
#include "encode/output_names.h"

using namespace kestu;

TEST(OutputNames, PartialNameSitsBesideTheOutputWithItsProcessAndExtension)
{
    // Only the last extension is split off. It goes back on behind the marker and the process tag,
    // so b.mkv.mp4 keeps b.mkv as its stem and the partial file still ends in .mp4.
    EXPECT_EQ(partial_output_path("/d/out/b.mp4", "node7-42"),
              "/d/out/.b.kestu-partial-node7-42.mp4");
    EXPECT_EQ(partial_output_path("/d/out/b.mkv.mp4", "h-1"),
              "/d/out/.b.mkv.kestu-partial-h-1.mp4");
    // The dot that hides the file is added even when the name has one, and a percent sign in the
    // folder comes through unchanged.
    EXPECT_EQ(partial_output_path("/d/100%/.hidden.mkv", "h-1"),
              "/d/100%/..hidden.kestu-partial-h-1.mkv");
    // Two processes never share one; each knows the other's as a partial
    // output of the same output.
    const QString mine = partial_output_path("/d/b.mp4");
    EXPECT_TRUE(mine.contains(process_tag()));
    EXPECT_NE(mine, partial_output_path("/d/b.mp4", "elsewhere-1"));
    EXPECT_TRUE(is_partial_output_of(QFileInfo(mine).fileName(), "/d/b.mp4"));
    EXPECT_TRUE(is_partial_output_of(".b.kestu-partial-elsewhere-1.mp4", "/d/b.mp4"));
    EXPECT_FALSE(is_partial_output_of(".b.kestu-partial-elsewhere-1.mkv", "/d/b.mp4"));
    EXPECT_FALSE(is_partial_output_of(".bb.kestu-partial-elsewhere-1.mp4", "/d/b.mp4"));

    // Names of 255 bytes at most, however long the output's: the stem is cut
    // and a short hash of it keeps two long names apart.
    const QString long_a = "/d/" + QString(244, u'a') + ".mp4";
    // Each name is 248 bytes and would fit by itself. The leading dot and .kestu-partial-node7-42
    // add 24, which makes 272, so at least 17 bytes of the stem must go. The two stems differ in
    // their last letter alone, so after a cut at the end only the hash can tell them apart.
    const QString long_b = "/d/" + QString(243, u'a') + "b.mp4";
    const QString partial = QFileInfo(partial_output_path(long_a, "node7-42")).fileName();
    EXPECT_LE(partial.toUtf8().size(), 255);
    EXPECT_TRUE(is_partial_output_name(partial)) << partial.toStdString();
    EXPECT_TRUE(partial.endsWith(".kestu-partial-node7-42.mp4"));
    EXPECT_NE(partial, QFileInfo(partial_output_path(long_b, "node7-42")).fileName());
    // The limit counts UTF-8 bytes, not characters: é takes two, so this name has 124 characters
    // but 244 bytes before the claim's own additions.
    const QString claim =
        QFileInfo(claim_path("/d/" + QString(120, QChar(0x00e9)) + ".mp4")).fileName();
    EXPECT_LE(claim.toUtf8().size(), 255);
    EXPECT_TRUE(is_claim_name(claim));

    // A partial name needs the leading dot, a stem that is not empty, and the marker followed by
    // the end, a dot, or a hyphen and a tag. The form without a tag counts too; an underscore in
    // the tag does not.
    const std::vector<std::pair<QString, bool>> names = {
        {".b.kestu-partial.mp4", true},
        {".b.mkv.kestu-partial.webm", true},
        {"..hidden.kestu-partial.mkv", true},
        {"b.kestu-partial.mp4", false}, // not hidden
        {".kestu-partial.mp4", false},
        {".b.kestu-partial", true},
        {"b.mp4", false},
        {".b.mp4", false},
        {".b.kestu-partialx.mp4", false},
        {".b.kestu-partial-node7-42.mp4", true},
        {".b.kestu-partial-node7_42.mp4", false},
    };
    for (const auto& [name, partial] : names)
        EXPECT_EQ(is_partial_output_name(name), partial) << name.toStdString();
    // Whatever the output is called, its partial name is recognised.
    for (const QString output : {"a.mp4", "a.b.mkv", ".x.mp4", "a b%.webm", "a.mp4.mp4"})
        EXPECT_TRUE(
            is_partial_output_name(QFileInfo(partial_output_path("/d/" + output)).fileName()))
            << output.toStdString();
}

TEST(OutputNames, SourcesSharingAStemKeepTheirWholeName)
{
    OutputNameOptions mp4;
    mp4.output_format = OutputFormat::Mp4;
    OutputNameOptions suffixed = mp4;
    suffixed.append_filename = true;
    suffixed.filename_suffix = " _x ";
    // With this option outputs land in the very folder that is listed, so b.mp4 next to b.mkv may
    // be its earlier output and must not force a longer name.
    OutputNameOptions beside = mp4;
    beside.beside_sources = true;

    struct Case {
        const char* what;
        QStringList folder;
        OutputNameOptions options;
        QString source;
        QString expected;
        bool changed;
    };
    // Without a clash the source's extension is replaced; with one it is kept, the new one is
    // added and changed is true. No other file has the stem of b.mkv.avi, but its plain name would
    // be b.mkv.mp4, which b.mkv already gets because of b.mp4, so it has to become b.mkv.avi.mp4.
    const std::vector<Case> cases = {
        {"alone", {"a.mkv", "b.mkv", "notes.txt"}, mp4, "a.mkv", "a.mp4", false},
        {"shared stem", {"b.mkv", "b.mp4", "c.avi"}, mp4, "b.mkv", "b.mkv.mp4", true},
        {"shared stem, other one", {"b.mkv", "b.mp4"}, mp4, "b.mp4", "b.mp4.mp4", true},
        {"stems differing in case only", {"B.mkv", "b.avi"}, mp4, "B.mkv", "B.mkv.mp4", true},
        {"with the name suffix", {"b.mkv", "b.mp4"}, suffixed, "b.mkv", "b.mkv_x.mp4", true},
        {"plain name taken by a whole name",
         {"b.mkv", "b.mp4", "b.mkv.avi"},
         mp4,
         "b.mkv.avi",
         "b.mkv.avi.mp4",
         true},
        {"non-videos and partial files do not count",
         {"b.mkv", "b.txt", ".b.kestu-partial.mp4", "b.srt"},
         mp4,
         "b.mkv",
         "b.mp4",
         false},
        // An earlier output written beside its source is not another source.
        {"own output beside the source", {"b.mkv", "b.mp4"}, beside, "b.mkv", "b.mp4", false},
        {"the own output itself", {"b.mkv", "b.mp4"}, beside, "b.mp4", "b.mp4", false},
        {"not listed (gone meanwhile)", {"b.mp4"}, mp4, "b.mkv", "b.mkv.mp4", true},
    };
    for (const Case& c : cases) {
        const OutputName name = distinct_output_name(c.source, c.folder, c.options);
        EXPECT_EQ(name.name, c.expected) << c.what;
        EXPECT_EQ(name.changed, c.changed) << c.what;
    }
}

TEST(OutputNames, EveryVideoOfAFolderGetsADistinctNameWhateverTheListingOrder)
{
    // Built so that names also clash at second hand: b.mkv turns into b.mkv.mp4 because of b.mp4,
    // and the file b.mkv.mp4 would want that same name as its plain one. B.webm clashes through
    // its case alone.
    QStringList folder{"b.mkv", "b.mp4",     "b.mkv.mp4", "b.mkv.mp4.mkv", "B.webm",
                       "c.mov", "c.mov.avi", "d.flv",     "notes.txt"};
    OutputNameOptions options;
    options.output_format = OutputFormat::Mp4;
    const auto names = [&](const QStringList& listing) {
        QMap<QString, QString> out;
        for (const QString& name : listing)
            if (!name.endsWith(".txt"))
                out[name] = distinct_output_name(name, listing, options).name;
        return out;
    };
    const QMap<QString, QString> first = names(folder);
    // Outputs that differ only in case would overwrite each other on a file system that ignores
    // case, so they are folded first; a clash makes the set smaller than the map.
    QSet<QString> distinct;
    for (const QString& output : first)
        distinct.insert(output.toCaseFolded());
    EXPECT_EQ(distinct.size(), first.size()) << QStringList(first.values()).join(' ').toStdString();
    std::mt19937 shuffle(7);
    for (int round = 0; round < 5; ++round) {
        std::shuffle(folder.begin(), folder.end(), shuffle);
        EXPECT_EQ(names(folder), first);
    }
}

TEST(OutputCheck, ProblemsOfAProbedOutput)
{
    // No value means no problem. The second case shows that the video need not be the first stream
    // and that its own duration stands in when the format has none. An empty object counts as
    // unreadable, and both a zero and an N/A duration as no playing time.
    const std::vector<std::pair<const char*, std::optional<QString>>> cases = {
        {R"({"streams": [{"codec_type": "video"}], "format": {"duration": "1.000000"}})",
         std::nullopt},
        {R"({"streams": [{"codec_type": "audio"}, {"codec_type": "video", "duration": "0.5"}],
             "format": {}})",
         std::nullopt},
        {"{}", QStringLiteral("ffprobe cannot read the output")},
        {R"({"streams": [{"codec_type": "audio"}], "format": {"duration": "1.0"}})",
         QStringLiteral("the output holds no video stream")},
        {R"({"streams": [{"codec_type": "video"}], "format": {"duration": "0.000000"}})",
         QStringLiteral("the output has no playing time")},
        {R"({"streams": [{"codec_type": "video", "duration": "N/A"}], "format": {}})",
         QStringLiteral("the output has no playing time")},
    };
    for (const auto& [json, problem] : cases)
        EXPECT_EQ(output_problem(QJsonDocument::fromJson(json).object()), problem) << json;
}

TEST(OutputCheck, ExpectedDurationsAndWhatCountsAsMuchShorter)
{
    EXPECT_DOUBLE_EQ(expected_output_duration(10.0, std::nullopt), 10.0);
    // An end of 0 means that none is set, which gives 10 - 2 = 8. An end beyond the source is held
    // to its length, so 50 gives 8 as well, and a start beyond it gives 0, not -2.
    EXPECT_DOUBLE_EQ(expected_output_duration(10.0, ClipRange{2.0, 0.0}), 8.0);
    EXPECT_DOUBLE_EQ(expected_output_duration(10.0, ClipRange{2.0, 5.0}), 3.0);
    EXPECT_DOUBLE_EQ(expected_output_duration(10.0, ClipRange{2.0, 50.0}), 8.0);
    EXPECT_DOUBLE_EQ(expected_output_duration(10.0, ClipRange{12.0, 0.0}), 0.0);
    // An end pulled up to the start sets no end: no "-to" is passed.
    EXPECT_DOUBLE_EQ(expected_output_duration(10.0, ClipRange{2.5, 2.5}), 7.5);

    EXPECT_TRUE(clip_starts_past_end({1.0, 0.0}, 1.0));
    EXPECT_TRUE(clip_starts_past_end({5.0, 9.0}, 1.0));
    EXPECT_FALSE(clip_starts_past_end({0.9, 0.0}, 1.0));
    EXPECT_FALSE(clip_starts_past_end({0.0, 0.0}, 1.0));
    EXPECT_FALSE(clip_starts_past_end({5.0, 0.0}, 0.0)); // duration unknown

    // The gap alone does not decide: 2 s missing of 4 are reported, 10 s missing of 600 are not.
    EXPECT_TRUE(much_shorter(4.0, 2.0));      // a truncated source
    EXPECT_FALSE(much_shorter(4.0, 3.9));     // rounding at the end
    EXPECT_FALSE(much_shorter(1.0, 0.6));     // 0.4 s: within what frame rounding can give
    EXPECT_FALSE(much_shorter(600.0, 590.0)); // a sixtieth
    EXPECT_TRUE(much_shorter(600.0, 300.0));
}

TEST(OutputCheck, TheLineThatSaysWhyFfmpegFailed)
{
    struct Case {
        const char* what;
        QStringList lines;
        QString expected;
    };
    // The wanted line is not simply the last one. In the first case the libopus line and
    // "Conversion failed!" come later, yet the webm line wins, and its address is dropped, leaving
    // "[webm]". A generic line is used only when nothing better is there, and ordinary or progress
    // lines alone give an empty text.
    const std::vector<Case> cases = {
        {"reason before the generic lines",
         {"Press [q] to stop, [?] for help",
          "[webm @ 0x555818cc3cc0] Only VP8 or VP9 or AV1 video and Vorbis or Opus audio and "
          "WebVTT subtitles are supported for WebM.",
          "Could not write header for output file #0 (incorrect codec parameters ?): Invalid "
          "argument",
          "Error initializing output stream 0:0 -- ",
          "[libopus @ 0x555818cc5ec0] 1 frames left in the queue on closing", "Conversion failed!"},
         "[webm] Only VP8 or VP9 or AV1 video and Vorbis or Opus audio and WebVTT subtitles are "
         "supported for WebM."},
        {"encoder refusal",
         {"  Stream #0:1 -> #0:1 (aac (native) -> opus (libopus))",
          "[libopus @ 0x55b78e163f00] Specified sample rate 96000 is not supported",
          "Error initializing output stream 0:1 -- Error while opening encoder for output stream "
          "#0:1 - maybe incorrect parameters such as bit_rate, rate, width or height",
          "Conversion failed!"},
         "[libopus] Specified sample rate 96000 is not supported"},
        {"output cannot be opened",
         {"    Metadata:", "      handler_name    : SoundHandler",
          "/x/.a.kestu-partial.mp4: No space left on device"},
         "/x/.a.kestu-partial.mp4: No space left on device"},
        {"progress lines pass",
         {"Input #0, mov",
          "frame=   12 fps=0.0 q=-1.0 size=  1kB time=00:00:00.40 bitrate=  1kbits/s speed=1x"},
         ""},
        {"only the generic line", {"Stream mapping:", "Conversion failed!"}, "Conversion failed!"},
        {"nothing", {}, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ffmpeg_error_line(c.lines), c.expected) << c.what;

    // Progress lines and blanks are not kept, and only the last lines are.
    RecentLines recent;
    recent.add("frame=1 fps=1 size=1kB time=00:00:00.04 speed=1x");
    recent.add("");
    for (int i = 0; i < 100; ++i)
        recent.add(QString::number(i));
    // Of 0 to 99 the numbers from 60 on are left, so 40 lines are kept and the oldest go first.
    EXPECT_EQ(recent.lines().first(), "60");
    EXPECT_EQ(recent.lines().last(), "99");
}
