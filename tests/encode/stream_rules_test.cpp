// The rules that decide how each kind of stream goes into an output, and
// how outputs of a batch are kept apart: tables, no processes.

#include <gtest/gtest.h>

#include <QJsonDocument>

#include "encode/attempt_planner.h"
#include "encode/stream_rules.h"
#include "media/source_details.h"
#include "support/choice_values.h"

using namespace kestu;

namespace {
// The index is left at its default, so the numbers expected in the subtitle plans below are
// positions in the list of tracks, not stream indexes of a file.
StreamDetails subtitle(const QString& codec, const QString& language = {})
{
    StreamDetails stream;
    stream.codec = codec;
    stream.language = language;
    return stream;
}

StreamDetails audio(int channels)
{
    StreamDetails stream;
    stream.codec = "aac";
    stream.channels = channels;
    return stream;
}
} // namespace

TEST(StreamRules, SubtitleFilesAreThoseNamedAfterTheVideo)
{
    // The part before the first dot must be the video's name, whatever its case: Clip.FR.SRT
    // belongs to it and clipper.srt does not. clip.notes.txt fails on its extension.
    const QStringList folder{"clip.mkv",       "clip.srt",    "clip.eng.forced.srt",
                             "clip.de.srt",    "clipper.srt", "Clip.FR.SRT",
                             "clip.notes.txt", "other.srt",   "clip.xx-yy.srt"};
    const std::vector<SubtitleFile> files = subtitle_files_for("clip.mkv", folder);
    // The expected order is alphabetical without regard to case, which puts Clip.FR.SRT between
    // eng and the plain name. Two-letter codes become three-letter ones (de to ger, FR to fre),
    // and a part that is no known language, such as xx-yy, leaves the language empty but keeps the
    // file.
    std::vector<SubtitleFile> expected{{"clip.de.srt", "ger", false},
                                       {"clip.eng.forced.srt", "eng", true},
                                       {"Clip.FR.SRT", "fre", false},
                                       {"clip.srt", "", false},
                                       {"clip.xx-yy.srt", "", false}};
    EXPECT_EQ(files, expected);
    // Burn takes the first named after the video, else the folder's first.
    EXPECT_EQ(subtitle_file_to_burn("clip.mkv", folder), "clip.de.srt");
    // No file is named after none.mkv, so the first .srt in sorted order is taken; in the list as
    // given, clip.srt comes earlier.
    EXPECT_EQ(subtitle_file_to_burn("none.mkv", folder), "clip.de.srt");
    EXPECT_EQ(subtitle_file_to_burn("none.mkv", {"a.txt"}), "");
    EXPECT_EQ(language_code("EN"), "eng");
    EXPECT_EQ(language_code("jpn"), "jpn");
    EXPECT_EQ(language_code("forced"), "");
    EXPECT_EQ(language_code("e1"), "");
}

TEST(StreamRules, SubtitlePlanPerModeAndContainer)
{
    // Positions 0 and 1 are text and 2 and 3 are pictures. Picture tracks cannot be turned into
    // mov_text or WebVTT, hence the notes that count two left out.
    const std::vector<StreamDetails> tracks{subtitle("subrip", "eng"), subtitle("ass"),
                                            subtitle("hdmv_pgs_subtitle", "eng"),
                                            subtitle("dvd_subtitle", "fre")};
    const struct {
        const char* name;
        QString mode;
        QString container;
        std::vector<std::pair<int, QString>> embedded;
        QStringList notes;
    } rows[] = {
        {"Matroska keeps everything",
         "none",
         "mkv",
         {{0, "copy"}, {1, "copy"}, {2, "copy"}, {3, "copy"}},
         {}},
        {"MP4 takes text as mov_text",
         "none",
         "mp4",
         {{0, "mov_text"}, {1, "mov_text"}},
         {"2 picture-based subtitle track(s) left out: MP4 cannot hold them"}},
        {"WebM takes text as WebVTT",
         "none",
         "webm",
         {{0, "webvtt"}, {1, "webvtt"}},
         {"2 picture-based subtitle track(s) left out: WEBM cannot hold them"}},
        {"FLV holds none",
         "none",
         "flv",
         {},
         {"4 subtitle track(s) left out: FLV cannot hold subtitles"}},
        {"remove drops them all", "remove", "mkv", {}, {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const SubtitlePlan plan =
            plan_subtitles(test::choice<SubtitleMode>(row.mode),
                           test::choice<OutputFormat>(row.container), tracks, "v.mkv", {});
        EXPECT_EQ(plan.embedded, row.embedded);
        EXPECT_EQ(plan.notes, row.notes);
        // An empty embedded list alone does not tell removal from a container without subtitles:
        // the FLV row has one too, but with a note and with remove unset.
        EXPECT_EQ(plan.remove, row.mode == "remove");
    }

    // A file in a language takes the place of the text tracks in it.
    const SubtitlePlan embed = plan_subtitles(SubtitleMode::Embed, OutputFormat::Mp4, tracks,
                                              "v.mkv", {"v.en.srt", "v.srt"});
    // v.en.srt reads as eng and replaces track 0, the English text. Track 1 has no language and
    // stays, even though v.srt has none either, and the two picture tracks are left out for MP4.
    EXPECT_EQ(embed.embedded, (std::vector<std::pair<int, QString>>{{1, "mov_text"}}));
    EXPECT_EQ(embed.files.size(), 2u);
    EXPECT_EQ(embed.file_codec, "mov_text");
    const SubtitlePlan burn =
        plan_subtitles(SubtitleMode::Burn, OutputFormat::Mp4, {}, "v.mkv", {"v.srt"});
    EXPECT_EQ(burn.burn, "v.srt");
    EXPECT_EQ(plan_subtitles(SubtitleMode::Burn, OutputFormat::Mp4, {}, "v.mkv", {}).notes,
              QStringList({"no .srt file in its folder to burn in"}));
}

// The name is unescaped twice, first by the filter graph and then by the filter's own options, so
// the quotes around it carry a backslash to survive the first pass.
TEST(StreamRules, BurnFilterEscapesTheNameForTheFilterAndTheGraph)
{
    EXPECT_EQ(burn_filter("/v/a.srt", 0), "subtitles=filename=\\'/v/a.srt\\'");
    // The apostrophe becomes \'\\\'\', which the graph turns into '\'' and the filter into a plain
    // apostrophe. Brackets, comma and semicolon mean something only to the graph and get one
    // backslash; the colon needs none, as it stands inside the filter's quotes.
    EXPECT_EQ(burn_filter("/v/it's [1], x; y:z.srt", 0),
              "subtitles=filename=\\'/v/it\\'\\\\\\'\\'s \\[1\\]\\, x\\; y:z.srt\\'");
    // After a clip's seek the picture starts at 0; the file's times are moved.
    EXPECT_EQ(burn_filter("/a.srt", 12.5),
              "setpts=PTS+12.500/TB,subtitles=filename=\\'/a.srt\\',setpts=PTS-STARTPTS");
}

TEST(StreamRules, ChannelsFrameRateAndSizeAreCeilings)
{
    // The setting only lowers a count: six channels become two, while the mono track stays mono.
    EXPECT_EQ(output_channels("2", AudioCodec::Aac, {audio(6), audio(1)}),
              (std::vector<int>{2, 1}));
    EXPECT_EQ(output_channels("6", AudioCodec::Aac, {audio(2)}), (std::vector<int>{2}));
    EXPECT_EQ(output_channels("Original", AudioCodec::Opus, {audio(6)}), (std::vector<int>{6}));
    // MP3 holds at most two channels, so even Original has to mix six down.
    EXPECT_EQ(output_channels("Original", AudioCodec::Mp3, {audio(6)}), (std::vector<int>{2}));
    EXPECT_EQ(output_channels("6", AudioCodec::Aac, {audio(0)}), (std::vector<int>{6})); // not told
    EXPECT_EQ(output_channels("Original", AudioCodec::Aac, {audio(0)}), (std::vector<int>{0}));

    EXPECT_EQ(output_frame_rate("30", 60), "30");
    // An empty string means that no rate is forced, so a source of 10 frames per second is not
    // filled up to 30.
    EXPECT_EQ(output_frame_rate("30", 10), "");
    EXPECT_EQ(output_frame_rate("29.97", 30), ""); // a hair apart
    EXPECT_EQ(output_frame_rate("24", 25), "24");
    EXPECT_EQ(output_frame_rate("Original", 60), "");
    EXPECT_EQ(output_frame_rate("30", 0), ""); // not told: nothing forced

    // The scale is the smaller of the two ratios to the box, and no size means no scaling. For
    // 1440x1080 the ratios are 0.89 and 0.67, which gives 960x720. For a portrait source the box
    // is turned first, to 720x1280. In the last row 853.3 becomes 854, since the sizes are rounded
    // to even numbers.
    const struct {
        DisplaySize source;
        QString resolution;
        bool enlarge;
        std::optional<QSize> size;
    } sizes[] = {
        {{1920, 1080}, "1280x720", false, QSize(1280, 720)},
        {{1080, 1920}, "1280x720", false, QSize(720, 1280)}, // portrait: 720 wide
        {{1440, 1080}, "1280x720", false, QSize(960, 720)},  // 4:3 in a 16:9 box
        {{640, 480}, "1280x720", false, std::nullopt},       // fits; no enlarging
        {{640, 480}, "1280x720", true, QSize(960, 720)},
        {{720, 480 * 9 / 8.0}, "Original", true, std::nullopt},
        {{0, 0}, "1280x720", true, std::nullopt},         // size unknown
        {{853.3, 480}, "854x480", true, QSize(854, 480)}, // even sizes
    };
    for (const auto& row : sizes)
        EXPECT_EQ(fitted_size(row.source, row.resolution, row.enlarge), row.size)
            << row.source.width << "x" << row.source.height << " " << row.resolution.toStdString();

    // send_frame gives one picture for each frame, so deinterlacing leaves the frame rate as it
    // was.
    EXPECT_EQ(deinterlace_filter("tt"), "bwdif=mode=send_frame");
    EXPECT_EQ(deinterlace_filter("progressive"), "");
    EXPECT_EQ(deinterlace_filter(""), "");
}

TEST(StreamRules, DetailsReadFromTheProbe)
{
    const QJsonObject document = QJsonDocument::fromJson(R"({
        "format": {"format_name": "mov,mp4,m4a", "duration": "2.5", "bit_rate": "900000"},
        "chapters": [{}, {}],
        "streams": [
          {"index": 0, "codec_type": "video", "codec_name": "mjpeg", "disposition": {"attached_pic": 1}},
          {"index": 1, "codec_type": "video", "codec_name": "h264", "width": 320, "height": 240,
           "pix_fmt": "yuv420p10le", "field_order": "tt", "avg_frame_rate": "30000/1001",
           "sample_aspect_ratio": "4:3", "side_data_list": [{"rotation": -90}]},
          {"index": 2, "codec_type": "audio", "codec_name": "ac3", "channels": 6,
           "tags": {"language": "eng"}},
          {"index": 3, "codec_type": "subtitle", "codec_name": "mov_text",
           "disposition": {"forced": 1}, "tags": {"language": "ger"}}]})")
                                     .object();
    const SourceDetails details = source_details_from(document);
    ASSERT_TRUE(details.video);
    EXPECT_EQ(details.video->index, 1); // the cover art is no video
    // The probe tells -90, which is kept as the same turn within 0 to 359 degrees.
    EXPECT_EQ(details.video->rotation, 270);
    EXPECT_NEAR(details.video->frame_rate, 29.97, 0.01);
    EXPECT_EQ(details.video->field_order, "tt");
    EXPECT_EQ(bit_depth_of(details.video->pix_fmt), 10);
    const DisplaySize shown = display_size(*details.video);
    // The 4:3 pixels stretch 320 to 426.67 wide, and the quarter turn then swaps width and height.
    EXPECT_DOUBLE_EQ(shown.width, 240);
    EXPECT_NEAR(shown.height, 426.67, 0.01);
    ASSERT_TRUE(details.summary);
    EXPECT_EQ(details.summary->codec, "h264");
    // The video stream has no bit rate of its own here, so this one comes from the format section.
    EXPECT_EQ(details.summary->bitrate, 900000);
    EXPECT_EQ(details.summary->duration, 2.5);
    EXPECT_EQ(details.audio.size(), 1u);
    EXPECT_EQ(details.audio[0].channels, 6);
    ASSERT_EQ(details.subtitles.size(), 1u);
    EXPECT_TRUE(details.subtitles[0].forced);
    EXPECT_EQ(details.chapters, 2);

    // Only cover art: no video stream at all.
    EXPECT_FALSE(source_details_from(QJsonDocument::fromJson(R"({"streams": [
        {"codec_type": "video", "disposition": {"attached_pic": 1}},
        {"codec_type": "audio", "channels": 2}]})")
                                         .object())
                     .summary);

    // One probed format name can stand for several containers, and the extension then chooses
    // among them in any case. An extension that does not fit the probed format is ignored, as for
    // the AVI file named .mp4.
    EXPECT_EQ(container_name("matroska,webm", "/v/a.webm"), "webm");
    EXPECT_EQ(container_name("matroska,webm", "/v/a.mkv"), "mkv");
    EXPECT_EQ(container_name("mov,mp4,m4a,3gp,3g2,mj2", "/v/a.MOV"), "mov");
    EXPECT_EQ(container_name("mpegts", "/v/a.m2ts"), "m2ts");
    EXPECT_EQ(container_name("avi", "/v/a.mp4"), "avi");
}

TEST(StreamRules, OutputsOfABatchAreKeptApart)
{
    EncodeSnapshot snapshot;
    snapshot.plan.output_format = OutputFormat::Mp4;
    snapshot.append_folder = true;
    snapshot.folder_suffix = "_converted";
    // Two folders flattened onto one destination.
    const std::vector<OutputPeer> flattened{
        {"/m/x/clip.mkv", "/out"}, {"/m/y/clip.mkv", "/out"}, {"/m/y/other.mkv", "/out"}};
    // The index is built from the whole batch before the first place is asked for, and it has to
    // outlive the calls that receive its bare pointer.
    const auto batch = index_batch_outputs(snapshot, flattened);
    EXPECT_EQ(
        output_place(snapshot, "/m/x/clip.mkv", "/out", {"clip.mkv"}, false, batch.get()).file,
        "/out/x_clip.mp4");
    // Both clips get their folder's name in front, not just the second one, so neither takes the
    // plain name clip.mp4.
    EXPECT_EQ(
        output_place(snapshot, "/m/y/clip.mkv", "/out", {"clip.mkv"}, false, batch.get()).file,
        "/out/y_clip.mp4");
    EXPECT_EQ(
        output_place(snapshot, "/m/y/other.mkv", "/out", {"other.mkv"}, false, batch.get()).file,
        "/out/other.mp4");
    // Alone, a source keeps the plain name.
    EXPECT_EQ(output_place(snapshot, "/m/x/clip.mkv", "/out", {"clip.mkv"}, false).file,
              "/out/clip.mp4");

    // Beside the sources, without suffixes: never over another source, never
    // over itself.
    snapshot.append_folder = false;
    // With Matroska as the output, b.mp4 would become b.mkv, which is the other source, and b.mkv
    // would become itself.
    snapshot.plan.output_format = OutputFormat::Mkv;
    const std::vector<OutputPeer> beside{{"/v/b.mp4", ""}, {"/v/b.mkv", ""}};
    // A new index is needed because the output names it compares depend on the snapshot, which has
    // changed.
    const auto here = index_batch_outputs(snapshot, beside);
    const OutputPlace mp4 =
        output_place(snapshot, "/v/b.mp4", "", {"b.mp4", "b.mkv"}, true, here.get());
    // The full source name is kept and the new extension added, which avoids b.mkv.
    EXPECT_EQ(mp4.file, "/v/b.mp4.mkv");
    EXPECT_FALSE(mp4.own_output);
    EXPECT_TRUE(
        output_place(snapshot, "/v/b.mkv", "", {"b.mp4", "b.mkv"}, true, here.get()).own_output);
}
