// Sources with the traits of real footage (subtitle tracks, interlacing, 5.1,
// chapters, 10 bits, odd frame rates, turned and stretched pictures) come out
// whole and as named: each output is probed and decoded to its end.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>

#include <tuple>

#include "encode/engine_app.h"
#include "report/details.h"
#include "report/history.h"
#include "support/choice_values.h"
#include "support/file_tree.h"
#include "support/media_checks.h"
#include "support/run_program.h"

using namespace kestu;
using namespace kestu::test;

namespace {

// Runs one source through the queue with the settings given; the output's
// path, or "" when there is none.
QString encode(EngineApp& e, const QString& source)
{
    // Settings have to be made before this call, since the run is started and finished inside it.
    // A skipped or failed item may have no output path, which then reads as an empty string, so
    // callers assert on isEmpty() and print the log.
    const QueueItemPtr item = e.app->queue().add_file(source, "");
    if (!e.run_queue())
        return {};
    const QueueItem data = e.app->queue().snapshot(item);
    return data.output_path.value_or(QString());
}

// One value for each stream, in stream order. A number becomes text, so 6 is compared as "6"; a
// key that a stream lacks gives an empty string, which keeps the list as long as the streams.
QStringList values_of(const QJsonArray& streams, const QString& key)
{
    QStringList values;
    for (const QJsonValue& stream : streams) {
        const QJsonValue value = stream.toObject().value(key);
        values << (value.isDouble() ? QString::number(value.toDouble()) : value.toString());
    }
    return values;
}

// A stream without tags, or with tags but no language, yields "": value() on a missing key gives
// an undefined value, and its toObject() an empty object. Untagged tracks therefore show up in the
// expected lists as empty strings.
QStringList languages_of(const QJsonArray& streams)
{
    QStringList languages;
    for (const QJsonValue& stream : streams)
        languages << stream.toObject().value("tags").toObject().value("language").toString();
    return languages;
}

// SSIM of two videos, frame by frame, as ffmpeg's filter sums it up.
double ssim(const QString& a, const QString& b)
{
    // ffmpeg prints the filter's summary on stderr, hence the merged output. The null muxer
    // discards the frames, as only the summary is wanted.
    const ProgramRun run = run_program(
        system_ffmpeg(), {"-nostdin", "-i", a, "-i", b, "-lavfi", "ssim", "-f", "null", "-"},
        RunOptions().merged());
    // The overall figure stands behind the last "All:". From "All:0.987654 (19.08)" the text after
    // the four characters, up to the first space, gives 0.987654. Without a summary the result is
    // 0.0.
    const qsizetype at = run.out.lastIndexOf("All:");
    return at < 0 ? 0.0 : run.out.mid(at + 4).section(' ', 0, 0).toDouble();
}

} // namespace

TEST(RealFootage, SubtitleTracksAreKeptInTheFormTheContainerHolds)
{
    struct Row {
        const char* name;
        Fixture source;
        QString mode;
        QString format;
        QString encoder;
        QStringList codecs;    // of the output's subtitle tracks
        QStringList languages; // of the same
        QString note;          // a ⚠️ line that must be there
    };
    // Each conversion a container needs, and one that holds none; what the
    // planner asks for in each case is its table test's.
    const std::vector<Row> rows = {
        {"srt into MP4",
         Fixture::SubtitleMkv,
         "none",
         "mp4",
         "libx264",
         {"mov_text", "mov_text"},
         {"eng", "und"},
         {}},
        {"mov_text into Matroska",
         Fixture::MovText,
         "none",
         "mkv",
         "libx264",
         {"subrip"},
         {"eng"},
         {}},
        {"srt into WebM",
         Fixture::SubtitleMkv,
         "none",
         "webm",
         "libvpx-vp9",
         {"webvtt", "webvtt"},
         {"eng", ""},
         {}},
        {"AVI holds none",
         Fixture::SubtitleMkv,
         "none",
         "avi",
         "libx264",
         {},
         {},
         "2 subtitle track(s) left out: AVI cannot hold subtitles"},
    };
    // A new EngineApp for each row, so that settings, logs and history of one conversion cannot
    // leak into the next.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EngineApp e;
        e.app->settings().subtitle_mode.set(test::choice<SubtitleMode>(row.mode));
        e.app->settings().output_format.set(test::choice<OutputFormat>(row.format));
        e.app->settings().encoder.set(row.encoder);
        e.app->settings().preset.set("ultrafast");
        // The source has the same name in each row, whatever the fixture holds, so the expected
        // warning can be built with a fixed "clip.mkv".
        const QString output = encode(e, e.source(row.source, "v/clip.mkv"));
        ASSERT_FALSE(output.isEmpty()) << e.logs().join('\n').toStdString();
        const QJsonObject probe = probe_document(output);
        const QJsonArray subtitles = streams_of_type(probe, "subtitle");
        EXPECT_EQ(values_of(subtitles, "codec_name"), row.codecs);
        // An untagged track reads back as "und" from MP4, whose track header always carries a
        // language code, and as an empty string from WebM. The table expects the difference.
        EXPECT_EQ(languages_of(subtitles), row.languages);
        EXPECT_EQ(streams_of_type(probe, "video").size(), 1);
        EXPECT_EQ(decode_errors(output), "");
        if (!row.note.isEmpty()) {
            EXPECT_TRUE(e.logs().contains("⚠️ clip.mkv: " + row.note))
                << e.logs().join('\n').toStdString();
        }
        // History lists the tracks the output really has.
        if (row.codecs.isEmpty()) {
            // For AVI the expected lists are empty, so History must say "None" even though the
            // source had two tracks: it describes the output, not the source.
            EXPECT_TRUE(e.rec().history().contains("Subtitles: None"));
        } else {
            EXPECT_TRUE(e.rec().history().contains(
                QStringLiteral("Subtitles: %1 stream(s)").arg(row.codecs.size())));
        }
    }
}

TEST(RealFootage, EmbedAddsTheSrtFilesNamedAfterTheVideo)
{
    EngineApp e;
    e.app->settings().subtitle_mode.set(SubtitleMode::Embed);
    e.app->settings().output_format.set(OutputFormat::Mkv);
    e.app->settings().encoder.set("libx264");
    e.app->settings().preset.set("ultrafast");
    // The source has an English track and an untagged one.
    const QString source = e.source(Fixture::SubtitleMkv, "v/clip.mkv");
    // The part between the video's name and ".srt" gives the language: "en" here comes out as
    // "eng", the same language as one of the source's own tracks, which is why that track is
    // replaced.
    e.work.write("v/clip.en.srt", "1\n00:00:00,000 --> 00:00:00,800\nHello again\n\n");
    // A cue that runs far past the picture is cut where the picture ends:
    // the output lasts as long as its video.
    e.work.write("v/clip.fr.forced.srt", "1\n00:00:00,000 --> 00:00:00,800\nBonjour\n\n"
                                         "2\n00:00:00,900 --> 00:00:30,000\nEncore\n\n");
    // Starts with the same letters as the video but not with "clip.", so it belongs to another
    // video and must not be added. A fourth track below would mean that it was.
    e.work.write("v/clipper.srt", "1\n00:00:00,000 --> 00:00:00,800\nNot ours\n\n");

    const QString output = encode(e, source);
    ASSERT_FALSE(output.isEmpty()) << e.logs().join('\n').toStdString();
    const QJsonArray subtitles = streams_of_type(probe_document(output), "subtitle");
    // The untagged track stays; the English one gives way to the file.
    EXPECT_EQ(languages_of(subtitles), QStringList({"", "eng", "fre"}));
    // Asserted before the indexing below, which needs all three tracks to be there.
    ASSERT_EQ(subtitles.size(), 3);
    // "forced" in the file name becomes the flag on the French track, the third one. The English
    // track before it comes from a file without that word and must not have the flag.
    EXPECT_EQ(subtitles[2].toObject().value("disposition").toObject().value("forced").toInt(), 1);
    EXPECT_EQ(subtitles[1].toObject().value("disposition").toObject().value("forced").toInt(), 0);
    EXPECT_EQ(decode_errors(output), "");
    // The French file's second cue runs to 30 s. Had it been copied as it is, the container's
    // duration would follow it; the limit of 1.2 s leaves a little room over the picture.
    EXPECT_LT(
        probe_document(output).value("format").toObject().value("duration").toString().toDouble(),
        1.2);
    // The cut copies went with the encode.
    EXPECT_EQ(files_below(e.work.file("v_converted")), QStringList({"clip.mkv"}));
}

TEST(RealFootage, BurnDrawsTheSrtIntoThePictureWhateverItsName)
{
    // Quotes, brackets, commas, semicolons and colons all mean something to
    // ffmpeg's filters; the file's name must reach the filter as it is.
    const QString name = "it's [a], test; x: y";
    // Two applications, one for each encode, so that the plain output is made with no subtitle
    // setting left over from the burnt one.
    EngineApp burnt;
    burnt.app->settings().subtitle_mode.set(SubtitleMode::Burn);
    burnt.app->settings().encoder.set("libx264");
    burnt.app->settings().preset.set("ultrafast");
    // The folder has a colon too, so the whole path has to survive the filter's parsing and not
    // just the file name.
    const QString source = burnt.source(Fixture::H264Aac, "we:ird/" + name + ".mp4");
    burnt.work.write("we:ird/" + name + ".srt",
                     "1\n00:00:00,000 --> 00:00:01,000\nHello there\n\n");
    const QString with_text = encode(burnt, source);
    ASSERT_FALSE(with_text.isEmpty()) << burnt.logs().join('\n').toStdString();
    EXPECT_EQ(decode_errors(with_text), "");

    // Same fixture, encoder and preset, without the text, so the subtitle is what sets the two
    // pictures apart. It covers only a small part of the frame, which is why the limit below is as
    // close to 1 as 0.995.
    EngineApp plain;
    plain.app->settings().encoder.set("libx264");
    plain.app->settings().preset.set("ultrafast");
    const QString without = encode(plain, plain.source(Fixture::H264Aac, "v/a.mp4"));
    ASSERT_FALSE(without.isEmpty());
    // The text changes the picture; two encodes alike do not.
    EXPECT_LT(ssim(with_text, without), 0.995);
}

TEST(RealFootage, FrameRateIsACeiling)
{
    const struct {
        const char* name;
        Fixture source;
        QString framerate;
        QString rate;    // the output's
        QString history; // its History line
        // Rows that leave out the last two members get MP4 and no check of the frame count.
        QString format = "mp4";
        int frames = 0; // the output's, when it matters
    } rows[] = {
        {"a slower source keeps its rate", Fixture::TenFps, "30", "10/1", "Frame rate: 10 → 10"},
        {"a faster source is lowered", Fixture::SixtyFps, "30", "30/1", "Frame rate: 60 → 30"},
        // A phone's variable rate used to be filled up to a constant 60 fps
        // with repeated frames.
        {"a variable rate is kept in MP4", Fixture::Vfr, "Original", "",
         "Frame rate: variable (avg 32.8, max 60) → variable", "mp4", 130},
        {"a variable rate is kept in MOV", Fixture::Vfr, "Original", "",
         "Frame rate: variable (avg 32.8, max 60) → variable", "mov", 130},
        {"a ceiling drops only the frames above it", Fixture::Vfr, "30", "",
         "Frame rate: variable (avg 32.8, max 60) → ", "mp4", 101},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EngineApp e;
        e.app->settings().framerate.set(row.framerate);
        e.app->settings().output_format.set(test::choice<OutputFormat>(row.format));
        e.app->settings().preset.set("ultrafast");
        const QString output = encode(e, e.source(row.source, "v/a.mp4"));
        ASSERT_FALSE(output.isEmpty()) << e.logs().join('\n').toStdString();
        const QJsonArray video = streams_of_type(probe_document(output), "video");
        // Empty for the variable sources: their average depends on the frame times, so the frame
        // count and the History line are checked instead.
        if (!row.rate.isEmpty()) {
            EXPECT_EQ(video[0].toObject().value("avg_frame_rate").toString(), row.rate);
        }
        // At an average of 32.8 fps, 130 frames last about 3.96 s. Filled up to a constant 60 fps
        // they would be about 238, and at a constant 30 about 119. The 101 expected under the
        // ceiling is lower still, because the stretches slower than 30 fps keep their own rate.
        if (row.frames > 0) {
            EXPECT_EQ(video[0].toObject().value("nb_frames").toString().toInt(), row.frames);
        }
        // A match on part of the text, since the row with the ceiling leaves open what follows the
        // arrow.
        EXPECT_TRUE(e.rec().history().contains(row.history)) << e.rec().history().toStdString();
        EXPECT_EQ(decode_errors(output), "");
    }
}

TEST(RealFootage, ResolutionIsABoxAndTheShapeIsKept)
{
    const struct {
        const char* name;
        Fixture source;
        QString mode;
        QString resolution;
        int width, height;
        QString sar;
    } rows[] = {
        // Shown as 240x427 (4:3 pixels, turned): the 720p box holds it
        // upright at 720x1280, with square pixels.
        {"portrait phone clip", Fixture::Portrait, "ffmpeg_basic", "1280x720", 720, 1280, "1:1"},
        // Every enhancement: ffmpeg takes the whole chain.
        {"enhanced scaling", Fixture::Portrait, "ffmpeg_enhanced", "854x480", 480, 854, "1:1"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EngineApp e;
        // A reference, not a copy: what is set through it has to reach the application's own
        // settings.
        EncodeSettings& s = e.app->settings();
        s.upscale_mode.set(test::choice<UpscaleMode>(row.mode));
        s.resolution.set(row.resolution);
        s.preset.set("ultrafast");
        if (row.mode == "ffmpeg_enhanced") {
            // All five boxes are ticked together so that ffmpeg has to accept the complete filter
            // chain, where a mistake in joining the filters would show.
            for (Setting<bool>* box :
                 {&s.upscale_enhanced_lanczos, &s.upscale_enhanced_denoise,
                  &s.upscale_enhanced_deblock, &s.upscale_enhanced_deband, &s.upscale_sharpen})
                box->set(true);
        }
        const QString output = encode(e, e.source(row.source, "v/a.mp4"));
        ASSERT_FALSE(output.isEmpty()) << e.logs().join('\n').toStdString();
        const QJsonObject video = streams_of_type(probe_document(output), "video")[0].toObject();
        // The box turns with the picture: for an upright source 1280x720 means at most 720 wide
        // and 1280 high. Shown at 240x427, three times the size is 720x1281, which the box brings
        // to 720x1280. In the second row 854x480 becomes 480x854 in the same way.
        EXPECT_EQ(video.value("width").toInt(), row.width);
        EXPECT_EQ(video.value("height").toInt(), row.height);
        // Square pixels show that the stretch was worked into the width and height; a 4:3 ratio
        // left in place would make players widen the picture once more.
        EXPECT_EQ(video.value("sample_aspect_ratio").toString(), row.sar);
        EXPECT_EQ(decode_errors(output), "");
    }
}

TEST(RealFootage, InterlacedSourcesAreDeinterlaced)
{
    EngineApp e;
    e.app->settings().preset.set("ultrafast");
    const QString output = encode(e, e.source(Fixture::Interlaced, "tv/show.mpg"));
    ASSERT_FALSE(output.isEmpty()) << e.logs().join('\n').toStdString();
    const QJsonObject video = streams_of_type(probe_document(output), "video")[0].toObject();
    // Marked progressive, and with the source's 25 frames a second: a deinterlacer that made one
    // frame of each field would give 50/1 in the next check.
    EXPECT_EQ(video.value("field_order").toString(), "progressive");
    // One frame per frame: the rate stays.
    EXPECT_EQ(video.value("avg_frame_rate").toString(), "25/1");
    EXPECT_TRUE(e.rec().history().contains("Deinterlaced: top field first → progressive"))
        << e.rec().history().toStdString();
    // Matches a whole debug line, so the field order named here has to agree with the one in
    // History.
    EXPECT_TRUE(e.rec().texts("debug").contains(
        "Deinterlacing show.mpg: its fields are interlaced (top field first)."));
    EXPECT_EQ(decode_errors(output), "");
}

TEST(RealFootage, ChannelsAreACeilingAndADownmixIsNamed)
{
    const struct {
        const char* name;
        QString codec;
        QString channels;
        int out;
        QString history;
    } rows[] = {
        {"5.1 to stereo", "aac", "2", 2, "aac @ "},
        {"5.1 kept as it is", "opus", "Original", 6, ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EngineApp e;
        e.app->settings().audio_codec.set(test::choice<AudioCodec>(row.codec));
        e.app->settings().audio_channels.set(row.channels);
        // Matroska takes both AAC and Opus, so one container serves both rows.
        e.app->settings().output_format.set(OutputFormat::Mkv);
        e.app->settings().preset.set("ultrafast");
        const QString output = encode(e, e.source(Fixture::Surround, "v/film.mkv"));
        ASSERT_FALSE(output.isEmpty()) << e.logs().join('\n').toStdString();
        const QJsonArray audio = streams_of_type(probe_document(output), "audio");
        ASSERT_EQ(audio.size(), 1);
        EXPECT_EQ(audio[0].toObject().value("channels").toInt(), row.out);
        // The source has six channels. Only a row that ends with fewer is a downmix, and only then
        // must History name both counts, as in "ch (6 ch → 2 ch)".
        if (row.out < 6) {
            EXPECT_TRUE(
                e.rec().history().contains(QStringLiteral("ch (6 ch → %1 ch)").arg(row.out)))
                << e.rec().history().toStdString();
        }
        EXPECT_EQ(decode_errors(output), "");
    }
}

TEST(RealFootage, AClipOfAFileWithChaptersLastsAsLongAsTheClip)
{
    EngineApp e;
    // From 0.5 s to 1.5 s makes a clip of 1.0 s, the length expected below. The margin of 0.15 s
    // allows for whole frames and audio packets.
    e.app->settings().clip_enabled.set(true);
    e.app->settings().clip_start.set(0.5);
    e.app->settings().clip_end.set(1.5);
    e.app->settings().preset.set("ultrafast");
    const QString output = encode(e, e.source(Fixture::Chapters, "v/talk.mp4"));
    ASSERT_FALSE(output.isEmpty()) << e.logs().join('\n').toStdString();
    const QJsonObject probe = probe_document(output);
    EXPECT_NEAR(probe.value("format").toObject().value("duration").toString().toDouble(), 1.0,
                0.15);
    // Chapter times belong to the whole source and could stretch the file beyond the clip, so none
    // may be carried over. The debug line checked next has to say that they were left out.
    EXPECT_TRUE(probe.value("chapters").toArray().isEmpty());
    EXPECT_FALSE(e.rec().texts("debug").filter("Chapters of talk.mp4 left out").isEmpty());
    EXPECT_EQ(decode_errors(output), "");
    // The clip's share of the source is what the output is compared with.
    EXPECT_TRUE(e.rec().history().contains("(the clip range's share of "))
        << e.rec().history().toStdString();
}

// A cue showing at the clip's end used to carry the output past it, and the
// length check then failed every attempt.
TEST(RealFootage, AClipOfAFileWithTextSubtitlesLastsAsLongAsTheClip)
{
    // One text format in MP4 and ASS in Matroska, because the two containers store a cue's length
    // in different ways and both must end with the clip.
    for (const auto& [which, name, format] :
         {std::tuple{Fixture::LongCue, "v/talk.mp4", "mp4"},
          std::tuple{Fixture::LongCueAss, "v/talk.mkv", "mkv"}}) {
        SCOPED_TRACE(name);
        EngineApp e;
        e.app->settings().clip_enabled.set(true);
        // From 1 s to 3 s, so the output must last 2.0 s. The video, the audio and the one
        // subtitle track all have to be present for the length to mean anything.
        e.app->settings().clip_start.set(1);
        e.app->settings().clip_end.set(3);
        e.app->settings().output_format.set(test::choice<OutputFormat>(format));
        e.app->settings().preset.set("ultrafast");
        const QString output = encode(e, e.source(which, name));
        ASSERT_FALSE(output.isEmpty()) << e.logs().join('\n').toStdString();
        const QJsonObject probe = probe_document(output);
        EXPECT_NEAR(probe.value("format").toObject().value("duration").toString().toDouble(), 2.0,
                    0.1);
        const QJsonArray subtitles = streams_of_type(probe, "subtitle");
        ASSERT_EQ(subtitles.size(), 1); // the cue is kept, cut at the clip's end
        EXPECT_EQ(languages_of(subtitles), QStringList{"eng"});
        EXPECT_EQ(streams_of_type(probe, "video").size(), 1);
        EXPECT_EQ(streams_of_type(probe, "audio").size(), 1);
        EXPECT_EQ(decode_errors(output), "");
        EXPECT_TRUE(e.logs().filter("❌").isEmpty()) << e.logs().join('\n').toStdString();
        // Lists the subtitle packets as bare "start,duration" lines; p=0 leaves out the section
        // name in front.
        const ProgramRun cues = run_program(
            system_ffprobe(), {"-v", "error", "-select_streams", "s", "-show_entries",
                               "packet=pts_time,duration_time", "-of", "csv=p=0", output});
        // Exactly two fields means exactly one packet. Two packets would add a second line, and
        // splitting both at the commas would give three pieces.
        const QStringList cue = cues.out.trimmed().split(',');
        ASSERT_EQ(cue.size(), 2) << cues.out.toStdString();
        // Start plus duration is where the cue ends: a cue shown from 0.5 s for 1.5 s ends at 2.0
        // s, the clip's end.
        EXPECT_NEAR(cue[0].toDouble() + cue[1].toDouble(), 2.0, 0.05) << cues.out.toStdString();
    }
}

// Its header once made the probe guess 0.01 s, and every output was failed
// as "much longer than the source".
TEST(RealFootage, AnMpeg1ElementaryStreamIsHeldToItsMeasuredLength)
{
    EngineApp e;
    e.app->settings().preset.set("ultrafast");
    // An elementary stream has no container around it that could state a length, so the duration
    // has to be found by reading the stream through.
    const QString source = e.source(Fixture::Mpeg1Es, "v/alea.mpg");
    const QString output = encode(e, source);
    ASSERT_FALSE(output.isEmpty()) << e.logs().join('\n').toStdString();
    const QJsonObject probe = probe_document(output);
    EXPECT_NEAR(probe.value("format").toObject().value("duration").toString().toDouble(), 3.0, 0.1);
    EXPECT_EQ(streams_of_type(probe, "video").size(), 1);
    EXPECT_EQ(decode_errors(output), "");
    // Looks for a part of a log line: the measured 3.00 s must be reported, and it has to agree
    // with the output's duration checked above.
    EXPECT_FALSE(e.logs().filter("read to its end, it lasts 3.00 s").isEmpty())
        << e.logs().join('\n').toStdString();
    EXPECT_TRUE(e.logs().filter("❌").isEmpty()) << e.logs().join('\n').toStdString();
}

TEST(RealFootage, HistoryNamesBitDepthMissingAudioAndTheRealContainer)
{
    EngineApp e;
    e.app->settings().encoder.set("libx264");
    e.app->settings().preset.set("ultrafast");
    const QString deep = e.source(Fixture::TenBit, "v/deep.mkv");
    const QString web = e.source(Fixture::Webm, "v/web.webm");
    // Both files go through one run, so the history below holds two records and the checks look
    // for lines anywhere in it.
    e.app->queue().add_files({deep, web}, "");
    ASSERT_TRUE(e.run_queue());
    const QString history = e.rec().history();
    EXPECT_TRUE(history.contains("deep.mkv:")) << history.toStdString();
    // Ten bits in the source and eight in the output: a loss of depth has to be visible in the
    // record.
    EXPECT_TRUE(history.contains("  Bit depth: 10 → 8\n")) << history.toStdString();
    EXPECT_TRUE(history.contains("  Audio: none in source\n")) << history.toStdString();
    // ffprobe gives Matroska and WebM the same format name, "matroska,webm", so that name alone
    // cannot settle it. The record still has to say webm for this source.
    EXPECT_TRUE(history.contains("  Format: webm → mp4\n")) << history.toStdString();
}

TEST(RealFootage, AnOutputNotSmallerThanItsSourceIsSaidAndMayGo)
{
    // A tiny HEVC source comes back bigger as HEVC with AAC in MP4.
    EngineApp kept;
    const QString source = kept.source(Fixture::HevcMkv, "v/small.mkv");
    const QString output = encode(kept, source);
    ASSERT_FALSE(output.isEmpty());
    EXPECT_FALSE(
        kept.logs().filter("⚠️ small.mkv: the output is larger than the source (+").isEmpty())
        << kept.logs().join('\n').toStdString();
    // An output larger than its source makes the savings negative, and the stats line then carries
    // a warning sign in place of the tick.
    EXPECT_TRUE(kept.rec().texts("stats").last().contains("⚠️ Total Savings: -"))
        << kept.rec().texts("stats").last().toStdString();

    // The same source once more, now with the setting that keeps the source. The encode has to be
    // made before the sizes can be compared, so the item ends as Skipped only after the work was
    // done, and the output is removed again.
    EngineApp gone;
    gone.app->settings().if_output_not_smaller.set(IfNotSmaller::KeepSource);
    const QString again = gone.source(Fixture::HevcMkv, "v/small.mkv");
    const QueueItemPtr item = gone.app->queue().add_file(again, "");
    ASSERT_TRUE(gone.run_queue());
    const QueueItem data = gone.app->queue().snapshot(item);
    EXPECT_EQ(data.status, ItemStatus::Skipped);
    EXPECT_EQ(data.skip_reason, "output not smaller");
    EXPECT_FALSE(QFileInfo::exists(gone.work.file("v_converted/small.mp4")));
    // The counterpart of the check above: exactly one of the two files may go, and it must be the
    // output.
    EXPECT_TRUE(QFileInfo::exists(again));
    EXPECT_TRUE(format_details_text(data, {}).contains("  reason     = output not smaller"));
}

TEST(RealFootage, SourcesGoToTheTrashOnlyAfterTheFullCheck)
{
    // A home of its own, beside the sources, so that its trash is theirs too.
    const TempFolder data_home;
    // Kept so that it can be put back after the run, since the environment is shared by all tests
    // in this process.
    const QByteArray home = qgetenv("HOME");
    qputenv("HOME", data_home.path().toUtf8());
    // On Linux desktops the trash lies in the Trash folder below XDG_DATA_HOME. Pointing it at a
    // temporary folder keeps the user's own trash out of the test and lets the contents be listed
    // below.
    qputenv("XDG_DATA_HOME", data_home.path().toUtf8());
    EngineApp e;
    e.app->settings().delete_input_file.set(true);
    e.app->settings().delete_original.set(true);
    e.app->settings().preset.set("ultrafast");
    const QString a = e.source(Fixture::H264Aac, "holiday/a.mp4");
    const QString b = e.source(Fixture::H264Aac, "holiday/b.mp4");
    e.app->queue().add_files({a, b}, "");
    // The result is stored and asserted only after the environment is restored. A failing
    // ASSERT_TRUE returns from the test at once, and later tests would then run with a HOME that
    // no longer exists.
    const bool ran = e.run_queue();
    qputenv("HOME", home);
    qunsetenv("XDG_DATA_HOME");
    ASSERT_TRUE(ran);

    for (const char* name : {"a.mp4", "b.mp4"}) {
        // The originals are gone by now, so a complete decode of each output shows that nothing
        // was lost with them.
        const QString output = e.work.file(QStringLiteral("holiday_converted/%1").arg(name));
        EXPECT_EQ(decode_errors(output), "") << name;
    }
    // Each source went to the trash, never away for good; then, every video
    // of it being done, its folder.
    const QStringList trashed = files_below(data_home.file("Trash/files"));
    EXPECT_TRUE(trashed.contains("a.mp4")) << trashed.join(' ').toStdString();
    EXPECT_TRUE(trashed.contains("b.mp4")) << trashed.join(' ').toStdString();
    EXPECT_TRUE(QFileInfo(data_home.file("Trash/files/holiday")).isDir())
        << e.logs().join('\n').toStdString();
    // The folder must be gone from its old place as well as present in the trash, which tells a
    // move from a copy.
    EXPECT_FALSE(QFileInfo::exists(e.work.file("holiday")));
    // The line names where it went.
    EXPECT_TRUE(
        e.logs().contains("🗑️ a.mp4 moved to the trash (" + data_home.file("Trash") + ")."))
        << e.logs().join('\n').toStdString();
    EXPECT_TRUE(e.logs().contains("🗑️ Folder " + e.work.file("holiday")
                                  + " moved to the trash (" + data_home.file("Trash") + ")."))
        << e.logs().join('\n').toStdString();
}

TEST(RealFootage, NoOutputIsEverAnotherSourceOrItsOwn)
{
    EngineApp e;
    e.app->settings().output_format.set(OutputFormat::Mkv);
    // Without the extra folder the outputs land beside their sources. With Matroska chosen, both
    // b.mp4 and b.mkv would then be written to v/b.mkv, which is itself one of the sources.
    e.app->settings().append_folder.set(false);
    e.app->settings().preset.set("ultrafast");
    const QString mp4 = e.source(Fixture::H264Aac, "v/b.mp4");
    const QString mkv = e.source(Fixture::HevcMkv, "v/b.mkv");
    // Holds the source's bytes from before the run; comparing them afterwards notices a rewrite
    // that left the size alike.
    const QByteArray before = [&] {
        QFile file(mkv);
        file.open(QIODevice::ReadOnly);
        return file.readAll();
    }();
    // b.mp4 comes first, so its output name is chosen while b.mkv is still waiting in the queue.
    // That is the moment at which the waiting source could be overwritten.
    const auto items = e.app->queue().add_files({mp4, mkv}, "");
    ASSERT_TRUE(e.run_queue());

    // b.mkv would be its own output: skipped, untouched. b.mp4 keeps its
    // whole name rather than write over b.mkv.
    const QueueItem own = e.app->queue().snapshot(items[1]);
    EXPECT_EQ(own.status, ItemStatus::Skipped);
    EXPECT_EQ(own.skip_reason, "its own output");
    QFile after(mkv);
    ASSERT_TRUE(after.open(QIODevice::ReadOnly));
    EXPECT_EQ(after.readAll(), before);
    const QueueItem other = e.app->queue().snapshot(items[0]);
    EXPECT_EQ(other.status, ItemStatus::Done);
    // The full source name is kept and the new suffix added to it, b.mp4 plus .mkv, which no
    // longer collides with v/b.mkv.
    EXPECT_EQ(other.output_path, e.work.file("v/b.mp4.mkv"));
    EXPECT_EQ(decode_errors(*other.output_path), "");
}
