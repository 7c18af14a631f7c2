// The attempt planner as a table: facts of a source written by hand and the
// settings give the verdict, its reason, the Status Log lines and the pieces
// of the argument lists that matter. No process runs and no file is read.
// Each test is one stage of the planner; a new rule is a new row.

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "base/settings.h"
#include "encode/attempt_planner.h"
#include "encode/compat.h"
#include "report/history.h"
#include "support/choice_values.h"

using namespace kestu;

namespace {

// Both values come back in the results: the path is the first word of each command that runs, and
// "host-1" becomes part of the partial file's name. check_rows and PARTIAL depend on them.
const PlanTools TOOLS{QStringLiteral("/app/ffmpeg"), QStringLiteral("host-1")};

// A progressive 8-bit H.264 stream whose average and real frame rates are the same text, 25 giving
// "25/1", so the planner sees a constant rate. A row that needs a variable rate or interlaced
// fields overwrites r_frame_rate or field_order afterwards.
StreamDetails video_stream(long long width = 160, long long height = 120, double rate = 25)
{
    StreamDetails video;
    video.codec = "h264";
    video.width = width;
    video.height = height;
    video.pix_fmt = "yuv420p";
    video.field_order = "progressive";
    video.frame_rate = rate;
    video.avg_frame_rate = QString::number(rate) + "/1";
    video.r_frame_rate = video.avg_frame_rate;
    return video;
}

// The index is 1 because the video is stream 0 in the plain source. Codec and channel count are
// what the rows vary: the first decides whether a copy fits the container, the second is the
// ceiling for the output's channels.
StreamDetails audio_stream(const QString& codec = "aac", int channels = 2)
{
    StreamDetails audio;
    audio.index = 1;
    audio.codec = codec;
    audio.channels = channels;
    return audio;
}

// Without a language the track counts as untagged, which matters for embedding: an untagged track
// stays beside a file named for English, while a track tagged "eng" gives way to it.
StreamDetails subtitle_stream(const QString& codec, const QString& language = {})
{
    StreamDetails subtitle;
    subtitle.codec = codec;
    subtitle.language = language;
    return subtitle;
}

// A phone's recording: 27.37 frames a second on average, on a 1/60 s step.
StreamDetails phone_video()
{
    // 3900 / 142.5 and 7800 / 285 are the same 27.37. The fraction is written by hand because
    // video_stream would make a rounded "27.3684/1" of it. An average of 27.37 against a real rate
    // of 60 is what makes the planner treat the rate as variable.
    StreamDetails video = video_stream(160, 120, 3900.0 / 142.5);
    video.avg_frame_rate = "7800/285";
    video.r_frame_rate = "60/1";
    return video;
}

// The source every row starts from: /v/a.mp4, 1,000,000 bytes, ten seconds
// of H.264 at 160x120 and 25 fps with one stereo AAC track, alone in its
// folder.
SourceFacts plain_source()
{
    // Rows change this source in place, so its values belong together: 1,000,000 bytes over 10 s
    // are the 800,000 bit/s given below. A change here shifts the expected numbers of many rows,
    // such as the size limits in Samples.
    SourceFacts facts;
    facts.src_file = "/v/a.mp4";
    facts.exists = true;
    facts.size = 1'000'000;
    SourceDetails details;
    MediaSummary summary;
    summary.codec = "h264";
    summary.width = 160;
    summary.height = 120;
    summary.bitrate = 800'000;
    summary.format = "mov,mp4,m4a,3gp,3g2,mj2";
    summary.duration = 10.0;
    summary.pix_fmt = "yuv420p";
    details.summary = summary;
    details.video = video_stream();
    details.audio = {audio_stream()};
    details.format_name = summary.format;
    facts.details = details;
    // The length stands in the summary as well, but this is the one the planner goes by: rows
    // reset it alone to get a source of unknown length while the summary still says 10 s.
    facts.duration = 10.0;
    // The listing includes the source itself. A row that renames src_file therefore sets this list
    // too, or the folder would still hold a video called a.mp4.
    facts.folder_files = {"a.mp4"};
    return facts;
}

// The video of the facts, in its summary and its stream alike.
void set_video(SourceFacts& facts, const StreamDetails& video)
{
    // Details and summary are dereferenced unchecked, so both have to be set, as plain_source
    // leaves them. The frame rates and the field order exist in the stream only. Rows that change
    // just the summary's codec or pixel format write to it directly instead of calling this.
    facts.details->video = video;
    facts.details->summary->codec = video.codec;
    facts.details->summary->width = video.width;
    facts.details->summary->height = video.height;
    facts.details->summary->pix_fmt = video.pix_fmt;
}

// An aggregate filled by position: the order of the fields is the order of the values in each row,
// so a new field belongs at the end. Left-out fields do not all mean the same. Empty lines demand
// that the Status Log stays empty, while empty pieces, absent and debug check nothing.
struct Row {
    std::string name;
    // Changes the default settings and the plain source before planning. It may be empty, which
    // plans the plain source with the defaults.
    std::function<void(EncodeSettings&, SourceFacts&)> given;
    AttemptAction action;
    // The Status Log lines, all of them, in order.
    QStringList lines = {};
    // Runs of words in the command that runs (the plain encode's, or the AI
    // pipeline's final encode), each found after the one before.
    std::vector<QStringList> pieces = {};
    // Words that must not be in it.
    QStringList absent = {};
    // Lines the Debug Log gets, among others.
    QStringList debug = {};
    // Runs after the general checks of the row, for values of the plan that no other field covers,
    // such as a clip, a skip reason or the sample plan.
    std::function<void(const AttemptPlan&)> also = {};
    // The stage that ends it, when it is not the one the test is about.
    const char* ended_at = nullptr;
};

// The reference points into the plan, which has to outlive it. The static empty list gives the
// other actions something to refer to, so callers can search the result without asking first
// whether a command exists.
const QStringList& command_of(const AttemptPlan& plan)
{
    static const QStringList none;
    switch (plan.action) {
    case AttemptAction::Encode:
        return plan.cmd;
    case AttemptAction::AiPipeline:
        return plan.ai.final_cmd;
    default:
        return none;
    }
}

// Where `run` stands in `words` at or after `from`; -1 when it is not there.
qsizetype find_run(const QStringList& words, const QStringList& run, qsizetype from)
{
    // The bound keeps the whole run inside the words, so a run longer than what is left gives -1.
    // In {"-y", "-ss", "2.000"} the run {"-ss", "2.000"} is found at 1 from 0 or 1, and not at all
    // from 2.
    for (qsizetype at = from; at + run.size() <= words.size(); ++at) {
        if (words.mid(at, run.size()) == run)
            return at;
    }
    return -1;
}

// Turns the action into a word so that a failed check prints "Skip" instead of a bare number. The
// switch has no default, which lets a compiler warn when an action is added without a name here.
const char* action_name(AttemptAction action)
{
    switch (action) {
    case AttemptAction::Fail:
        return "Fail";
    case AttemptAction::Refuse:
        return "Refuse";
    case AttemptAction::Skip:
        return "Skip";
    case AttemptAction::Encode:
        return "Encode";
    case AttemptAction::AiPipeline:
        return "AiPipeline";
    }
    return "?";
}

// Builds new settings and a new plain source on every call, so no row sees what another has
// changed. The platform is passed in rather than taken from the machine, and the settings go to
// the planner as a snapshot made after the row's changes. The row's expected action plays no part
// here.
AttemptPlan plan_of(const Row& row)
{
    EncodeSettings settings(Platform::Linux);
    SourceFacts facts = plain_source();
    if (row.given)
        row.given(settings, facts);
    return plan_attempt(settings.snapshot_encode(), facts, TOOLS);
}

// Checks the rows of one stage: those that end the attempt end it there.
void check_rows(const char* stage, const std::vector<Row>& rows)
{
    // The trace puts the row's name into each failure, which is the only way to tell the rows of
    // one table apart.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const AttemptPlan plan = plan_of(row);
        EXPECT_STREQ(action_name(plan.action), action_name(row.action));
        const bool runs =
            row.action == AttemptAction::Encode || row.action == AttemptAction::AiPipeline;
        // An attempt that runs has ended at no stage, so the name is empty. Otherwise the row's
        // own stage wins over the test's: a clip range row that is skipped earlier names "skip
        // rules" while its table is about "clip range".
        EXPECT_EQ(plan.ended_at, runs ? "" : row.ended_at ? row.ended_at : stage);
        // Compares the full list, so an extra line, a missing one or another order fails. This is
        // what makes a row with no lines a check that nothing was said.
        EXPECT_EQ(plan.lines, row.lines);
        const QStringList& cmd = command_of(plan);
        if (row.action == AttemptAction::Encode || row.action == AttemptAction::AiPipeline) {
            // first() and last() need a list that is not empty. A failed ASSERT leaves check_rows,
            // so the rows after this one are not checked in that run.
            ASSERT_FALSE(cmd.isEmpty());
            EXPECT_EQ(cmd.first(), TOOLS.ffmpeg_path);
            EXPECT_EQ(cmd.last(), plan.partial_file); // the output is written last
        } else {
            // An attempt that ends early must not leave a command behind in either place, the
            // plain one or that of the AI pipeline.
            EXPECT_TRUE(plan.cmd.isEmpty() && plan.ai.final_cmd.isEmpty());
        }
        // Each search begins behind the piece found before, which makes the order of the pieces
        // part of the check. In the default command "-map 0:a?" is found at 6, so the next piece
        // is looked for from 8 on. A missing piece leaves the position where it was, and the later
        // pieces are still judged.
        qsizetype from = 0;
        for (const QStringList& piece : row.pieces) {
            const qsizetype at = find_run(cmd, piece, from);
            EXPECT_GE(at, 0) << "missing or out of order: " << piece.join(' ').toStdString()
                             << "\nin: " << cmd.join(' ').toStdString();
            if (at >= 0)
                from = at + piece.size();
        }
        // Whole words are compared, not parts of them: "-ac" in this list does not object to
        // "-ac:a:0", and "0:s:0" has to be an argument of its own to be found.
        for (const QString& word : row.absent)
            EXPECT_FALSE(cmd.contains(word))
                << word.toStdString() << " in " << cmd.join(' ').toStdString();
        // Looks for each line anywhere in the Debug Log and lets others stand beside it, unlike
        // the Status Log lines, which have to match as a whole.
        for (const QString& line : row.debug)
            EXPECT_TRUE(plan.debug_lines.contains(line))
                << line.toStdString() << "\nnot in: " << plan.debug_lines.join('\n').toStdString();
        if (row.also)
            row.also(plan);
    }
}

// Follows from /v/a.mp4, the default settings and TOOLS: the folder /v gets the suffix _converted,
// and the name is a dot, the stem, the partial mark with the host, and the output's ending. The
// default command has no -f, so ffmpeg tells the container by that ending.
const QString PARTIAL = QStringLiteral("/v_converted/.a.kestu-partial-host-1.mp4");

} // namespace

// ------------------------------------------------------------------ source

TEST(AttemptPlanner, Source)
{
    // The first stage: a source that is missing, cannot be probed or has no video ends here. A
    // failure that may pass is a Fail, one that another try would not change is a Refuse. Two rows
    // go on to encode, because a guessed length only changes what is known of the source.
    check_rows(
        "source",
        {
            {"missing file",
             [](EncodeSettings& s, SourceFacts& f) {
                 // Blank facts mean no file and no details. The path is set again because the
                 // message names it in full, where the other messages of this stage show only the
                 // file name.
                 f = SourceFacts{};
                 f.src_file = "/v/a.mp4";
                 s.upscale_mode.set(UpscaleMode::Ai); // reported before the engine is asked for
             },
             AttemptAction::Fail,
             {"❌ Missing file: /v/a.mp4"}},
            {"probe failed: worth another try",
             [](EncodeSettings&, SourceFacts& f) {
                 // Without the final mark the probe's failure is a Fail, and its reason, "timed
                 // out", is not in the Status Log line.
                 f.details.reset();
                 f.probe_failure = "timed out";
             },
             AttemptAction::Fail,
             {"⚠️ Could not retrieve ffprobe info for a.mp4"}},
            {"probe failed for good",
             [](EncodeSettings&, SourceFacts& f) {
                 f.details.reset();
                 f.probe_failure = "Invalid data found when processing input";
                 // This mark alone turns the failure into a Refuse, and the line now carries
                 // ffprobe's own words.
                 f.probe_failure_final = true;
             },
             AttemptAction::Refuse,
             {"❌ a.mp4: ffprobe cannot read it: Invalid data found when processing input"}},
            {"audio only",
             [](EncodeSettings& s, SourceFacts& f) {
                 // Summary and video go, the AAC track stays, and that track is why the line says
                 // "audio only". The last row blanks the details altogether and gets the line
                 // without those words.
                 f.details->summary.reset();
                 f.details->video.reset();
                 s.output_format.set(OutputFormat::Flv); // before the options are judged
             },
             AttemptAction::Refuse,
             {"❌ a.mp4: no video stream (audio only); nothing to encode."}},
            {"a length the container only guesses gives way to the measured one",
             [](EncodeSettings&, SourceFacts& f) {
                 // The container's guess is 0.0086 s, shown as 0.01 in the line, and reading the
                 // file to its end gave 5.4 s. The plan has to carry the measured 5.4, since clip
                 // ranges and samples are reckoned from the length.
                 f.details->format_name = "mpegvideo";
                 f.guessed_duration = 0.0086;
                 f.duration = 5.4;
             },
             AttemptAction::Encode,
             {"ℹ️ a.mp4: its container only guesses its length (0.01 s); read to its end, "
              "it lasts 5.40 s."},
             {},
             {},
             {},
             [](const AttemptPlan& plan) { EXPECT_EQ(plan.source_duration, 5.4); }},
            {"a guessed length that cannot be measured is no length",
             [](EncodeSettings&, SourceFacts& f) {
                 f.details->format_name = "mpegvideo";
                 f.guessed_duration = 0.0086;
                 // With no measured length the guess must not take its place: the plan's length
                 // stays empty, which later stages treat as unknown.
                 f.duration.reset();
             },
             AttemptAction::Encode,
             {"ℹ️ a.mp4: its container only guesses its length (0.01 s) and it could not "
              "be read to its end; the output is checked by decoding it."},
             {},
             {},
             {},
             [](const AttemptPlan& plan) { EXPECT_FALSE(plan.source_duration); }},
            {"no stream at all",
             [](EncodeSettings&, SourceFacts& f) { f.details = SourceDetails{}; },
             AttemptAction::Refuse,
             {"❌ a.mp4: no video stream; nothing to encode."}},
        });
    // What is known of the source goes with the plan, whatever it ends as.
    const AttemptPlan plan = plan_of({"", {}, AttemptAction::Encode});
    // The plain source goes through with no row changes, so these are the values set in
    // plain_source. The details are compared with a newly built copy, which would show any change
    // the planner made to them on the way.
    EXPECT_EQ(plan.file, "a.mp4");
    EXPECT_EQ(plan.source_size, 1'000'000);
    EXPECT_EQ(plan.source_duration, 10.0);
    ASSERT_TRUE(plan.summary);
    EXPECT_EQ(plan.summary->codec, "h264");
    EXPECT_EQ(plan.details, plain_source().details);
}

// ---------------------------------------------------------- what can work

TEST(AttemptPlanner, WhatCanWork)
{
    // The second stage judges container, encoder and audio codec together. Video the container
    // cannot hold is refused. Audio is refused or adjusted with a warning: Opus in MOV ends the
    // attempt, while AAC in WebM becomes Opus and the encode goes on. The default encoder is
    // libx265 and the default audio codec AAC, which explains rows that set neither.
    check_rows(
        "what can work",
        {
            {"a container that cannot hold the video",
             [](EncodeSettings& s, SourceFacts&) {
                 // The format alone is enough for a refusal, because the encoder is still libx265
                 // and FLV does not take its HEVC.
                 s.output_format.set(OutputFormat::Flv);
                 s.skip_if_hevc.set(true); // judged before the skip rules
             },
             AttemptAction::Refuse,
             {"❌ a.mp4: FLV cannot hold HEVC video from libx265. Choose the encoder libx264, or "
              "the format mp4, mkv or mov."}},
            {"a refusal offers the AV1 encoder this ffmpeg has",
             [](EncodeSettings& s, SourceFacts& f) {
                 s.output_format.set(OutputFormat::Webm);
                 s.audio_codec.set(AudioCodec::Opus);
                 // The advice depends on what this ffmpeg has: with this fact set, libaom-av1 is
                 // offered next to libvpx-vp9. Opus is chosen in advance so that the audio gives
                 // no reason of its own.
                 f.av1_encoder = "libaom-av1";
             },
             AttemptAction::Refuse,
             {"❌ a.mp4: WebM cannot hold HEVC video from libx265. Choose the encoder libvpx-vp9 or "
              "libaom-av1, or the format mp4 or mkv."}},
            {"a container that cannot hold the audio codec",
             [](EncodeSettings& s, SourceFacts&) {
                 // MOV does hold the default HEVC video, so the audio is the only thing left to
                 // object to.
                 s.output_format.set(OutputFormat::Mov);
                 s.audio_codec.set(AudioCodec::Opus);
             },
             AttemptAction::Refuse,
             {"❌ a.mp4: MOV cannot hold Opus audio. Choose the audio codec aac or mp3, or the "
              "format mp4 or mkv."}},
            {"refused before the AI engine is asked for",
             [](EncodeSettings& s, SourceFacts&) {
                 // The plain source has no AI engine, so this row has two reasons to be refused.
                 // The container's is the one reported, which fixes the order of the two stages.
                 s.output_format.set(OutputFormat::Flv);
                 s.upscale_mode.set(UpscaleMode::Ai);
             },
             AttemptAction::Refuse,
             {"❌ a.mp4: FLV cannot hold HEVC video from libx265. Choose the encoder libx264, or "
              "the format mp4, mkv or mov."}},
            {"MP3 rate and channels adjusted, the settings left alone",
             [](EncodeSettings& s, SourceFacts&) {
                 // Two limits of MP3 are met at once, each with its own line: 96000 Hz becomes
                 // 48000 and six channels become two. The lines come in that order, rate before
                 // channels.
                 s.audio_codec.set(AudioCodec::Mp3);
                 s.sample_rate.set("96000");
                 s.audio_channels.set("6");
             },
             AttemptAction::Encode,
             {"⚠️ a.mp4: MP3 cannot encode at 96000 Hz, so the audio is encoded at 48000 Hz.",
              "⚠️ a.mp4: MP3 cannot encode 6 channels, so the audio is encoded in stereo."},
             {{"-c:a", "mp3", "-b:a", "96k", "-ar", "48000", "-ac", "2"}}},
            {"Opus at 44100 Hz is encoded at 48000 Hz",
             [](EncodeSettings& s, SourceFacts&) {
                 // Matroska takes both HEVC and Opus, so only the rate is wrong. The Opus encoder
                 // takes 48000 Hz but not 44100, and the rate in the command has to be the one the
                 // line announces.
                 s.output_format.set(OutputFormat::Mkv);
                 s.audio_codec.set(AudioCodec::Opus);
                 s.sample_rate.set("44100");
             },
             AttemptAction::Encode,
             {"⚠️ a.mp4: Opus cannot encode at 44100 Hz, so the audio is encoded at 48000 Hz."},
             {{"-c:a", "libopus", "-b:a", "96k", "-ar", "48000", "-ac", "2"}}},
            {"WebM turns AAC into Opus",
             [](EncodeSettings& s, SourceFacts&) {
                 // VP9 is set because WebM would refuse the default HEVC before the audio is
                 // looked at.
                 s.output_format.set(OutputFormat::Webm);
                 s.encoder.set("libvpx-vp9");
             },
             AttemptAction::Encode,
             {"⚠️ a.mp4: WebM cannot hold AAC audio, so it is encoded as Opus."},
             {{"-c:a", "libopus"}}},
            {"a copy the container cannot hold is encoded",
             [](EncodeSettings& s, SourceFacts& f) {
                 // The copy is judged by the source's codec, here PCM, and not by the setting
                 // alone. Once it has become an encode, the ordinary audio options apply again,
                 // with the default 96k, 48000 Hz and stereo.
                 s.audio_codec.set(AudioCodec::Copy);
                 f.details->audio = {audio_stream("pcm_s16le")};
             },
             AttemptAction::Encode,
             {"⚠️ a.mp4: MP4 cannot hold the source's pcm_s16le audio unchanged, so it is "
              "encoded "
              "as AAC."},
             {{"-c:a", "aac", "-b:a", "96k", "-ar", "48000", "-ac", "2"}}},
            {"a copy takes no audio option",
             [](EncodeSettings& s, SourceFacts&) {
                 // The rate is set and then ignored without a line, as the empty list demands. The
                 // second piece runs from "-c:a copy" straight to the output, so nothing can stand
                 // between them.
                 s.audio_codec.set(AudioCodec::Copy);
                 s.sample_rate.set("44100");
             },
             AttemptAction::Encode,
             {},
             {{"-map", "0:a?"}, {"-c:a", "copy", "-fps_mode", "vfr", PARTIAL}},
             {"-b:a", "-ar", "-ac", "-af"}},
            {"a copy of PCM into MOV",
             [](EncodeSettings& s, SourceFacts& f) {
                 // MOV takes the PCM track unchanged, where MP4 in the row above had to encode it.
                 // The expected partial file is PARTIAL with its last three letters, "mp4",
                 // replaced by "mov".
                 s.output_format.set(OutputFormat::Mov);
                 s.audio_codec.set(AudioCodec::Copy);
                 s.sample_rate.set("44100");
                 f.details->audio = {audio_stream("pcm_s16le")};
             },
             AttemptAction::Encode,
             {},
             {{"-map", "0:a?"}, {"-c:a", "copy"}, {PARTIAL.chopped(3) + "mov"}},
             {"-b:a", "-ar", "-ac", "-af"}},
            {"a copy drops the volume and normalize",
             [](EncodeSettings& s, SourceFacts&) {
                 // Both filters would need decoded sound, which a copy never has. Unlike the
                 // ignored rate above, this is said in the log, since the result would sound
                 // different from what was asked for.
                 s.audio_codec.set(AudioCodec::Copy);
                 s.audio_volume.set(1.5);
                 s.normalize_audio.set(true);
             },
             AttemptAction::Encode,
             {"⚠️ a.mp4: The audio is copied unchanged, so volume and normalize cannot be "
              "applied."},
             {{"-c:a", "copy"}},
             {"-af"}},
        });
}

// Every container, software encoder and audio codec, judged against what
// ffmpeg 5.1 was seen to take, written out apart from the code's own table.
// The combination test encodes each pair of them for real.
TEST(AttemptPlanner, WhatCanWorkForEveryContainerEncoderAndAudioCodec)
{
    // The answers expected for the video, by container. A container added to the loop below needs
    // an entry here and in the display names, because at() throws for an unknown key.
    const std::map<QString, QStringList> video_taken{
        {"mp4", {"h264", "hevc", "vp9", "av1"}},
        {"mkv", {"h264", "hevc", "vp9", "av1"}},
        {"webm", {"vp9", "av1"}},
        {"mov", {"h264", "hevc"}},
        {"avi", {"h264", "vp9", "av1"}},
        {"flv", {"h264"}},
    };
    // The container is judged by the codec and not by the encoder, so the two AV1 encoders share
    // one answer.
    const std::map<QString, QString> codec{{"libx264", "h264"},
                                           {"libx265", "hevc"},
                                           {"libvpx-vp9", "vp9"},
                                           {"libsvtav1", "av1"},
                                           {"libaom-av1", "av1"}};
    // Names as the messages write them. Opus and copy have no entry because neither is looked up:
    // the Opus refusal has its name in the text, and a copy has a line of its own.
    const std::map<QString, QString> display{{"mp4", "MP4"},    {"mkv", "MKV"},   {"webm", "WebM"},
                                             {"mov", "MOV"},    {"avi", "AVI"},   {"flv", "FLV"},
                                             {"h264", "H.264"}, {"hevc", "HEVC"}, {"vp9", "VP9"},
                                             {"av1", "AV1"},    {"aac", "AAC"},   {"mp3", "MP3"}};
    // From the audio setting to the word after -c:a. Only Opus differs, as its encoder in ffmpeg
    // is called libopus.
    const std::map<QString, QString> audio_arg{
        {"aac", "aac"}, {"mp3", "mp3"}, {"opus", "libopus"}, {"copy", "copy"}};
    int judged = 0;
    for (const QString container : {"mp4", "mkv", "webm", "mov", "avi", "flv"}) {
        for (const QString encoder :
             {"libx264", "libx265", "libvpx-vp9", "libsvtav1", "libaom-av1"}) {
            for (const QString audio : {"aac", "mp3", "opus", "copy"}) {
                const std::string name = (container + " " + encoder + " " + audio).toStdString();
                SCOPED_TRACE(name);
                const auto given = [&](EncodeSettings& s, SourceFacts&) {
                    s.output_format.set(test::choice<OutputFormat>(container));
                    s.encoder.set(encoder);
                    s.audio_codec.set(test::choice<AudioCodec>(audio));
                };
                // The action in this row is just a filler, since plan_of does not read it. The
                // loop works out what to expect for itself.
                const AttemptPlan plan = plan_of({name, given, AttemptAction::Encode});
                // Counted before the branches below, so combinations that leave through a continue
                // are included in the total.
                ++judged;
                const QString video = codec.at(encoder);
                const bool webm = container == "webm";
                // The video comes first because the planner judges it first: FLV with libx265 and
                // Opus has two faults, and the one line it gets is about the HEVC video.
                if (!video_taken.at(container).contains(video)) {
                    EXPECT_EQ(plan.action, AttemptAction::Refuse);
                    EXPECT_EQ(plan.ended_at, "what can work");
                    ASSERT_EQ(plan.lines.size(), 1);
                    // Only the start of the line is compared. The advice after "Choose the "
                    // differs with the container and is checked word for word in the rows of
                    // WhatCanWork.
                    EXPECT_TRUE(plan.lines[0].startsWith(
                        QStringLiteral("❌ a.mp4: %1 cannot hold %2 video from %3. Choose the ")
                            .arg(display.at(container), display.at(video), encoder)))
                        << plan.lines[0].toStdString();
                    continue;
                }
                // Reached only when the container holds the video. Opus is then refused by MOV,
                // AVI and FLV; with libx264, for example, all three come this far.
                if (audio == "opus" && !(container == "mp4" || container == "mkv" || webm)) {
                    EXPECT_EQ(plan.action, AttemptAction::Refuse);
                    ASSERT_EQ(plan.lines.size(), 1);
                    EXPECT_TRUE(plan.lines[0].startsWith(
                        QStringLiteral("❌ a.mp4: %1 cannot hold Opus audio. Choose the audio "
                                       "codec aac or mp3, or the format ")
                            .arg(display.at(container))))
                        << plan.lines[0].toStdString();
                    continue;
                }
                EXPECT_EQ(plan.action, AttemptAction::Encode);
                QStringList lines;
                // The codec asked for, unless WebM changes it below. The source's track is AAC, so
                // in WebM a copy, AAC and MP3 all end as libopus, and only the wording of the line
                // differs between a copy and an encode.
                QString written = audio_arg.at(audio);
                if (webm && audio == "copy") {
                    lines
                        << "⚠️ a.mp4: WebM cannot hold the source's AAC audio unchanged, so it "
                           "is encoded as Opus.";
                    written = "libopus";
                } else if (webm && audio != "opus") {
                    lines << QStringLiteral("⚠️ a.mp4: WebM cannot hold %1 audio, so it is "
                                            "encoded as Opus.")
                                 .arg(display.at(audio));
                    written = "libopus";
                }
                // For containers other than WebM the list is still empty here, so a copy of the
                // AAC track into AVI or FLV has to pass without a word.
                EXPECT_EQ(plan.lines, lines);
                EXPECT_GE(find_run(plan.cmd, {"-c:v", encoder}, 0), 0);
                EXPECT_GE(find_run(plan.cmd, {"-c:a", written}, 0), 0);
            }
        }
    }
    // 6 containers by 5 encoders by 4 audio choices make 120. A list that lost an entry would
    // otherwise pass with fewer cases and no failure.
    EXPECT_EQ(judged, 6 * 5 * 4);
}

// -------------------------------------------------------------- AI engine

TEST(AttemptPlanner, AiEngine)
{
    check_rows(
        "AI engine",
        {
            {"AI upscaling without the engine, before the skip rules",
             [](EncodeSettings& s, SourceFacts&) {
                 // The plain source names no engine, so choosing the AI mode is enough to be
                 // refused. Two skip rules are ticked as well, and the stage that ends the attempt
                 // still has to be this one.
                 s.upscale_mode.set(UpscaleMode::Ai);
                 s.skip_if_low_bitrate.set(true);
                 s.skip_if_same_resolution.set(true);
             },
             AttemptAction::Refuse,
             {ai_engine_missing_line()},
             {},
             {},
             {},
             [](const AttemptPlan& plan) { EXPECT_TRUE(plan.ai_engine_missing); }},
            {"the engine is not asked for otherwise",
             [](EncodeSettings& s, SourceFacts&) { s.upscale_mode.set(UpscaleMode::FfmpegBasic); },
             AttemptAction::Encode,
             {},
             {},
             {},
             {},
             [](const AttemptPlan& plan) { EXPECT_FALSE(plan.ai_engine_missing); }},
        });
}

// ------------------------------------------------------------- skip rules

TEST(AttemptPlanner, SkipRules)
{
    // Shared by the rows below that are skipped; the line names the file but not which of the
    // ticked rules matched.
    const QString skipping = "⏭ Skipping a.mp4 – matches all selected skip conditions";
    // Checks the reason that goes with the plan and that no output name exists yet. Skips of later
    // stages, such as an output that is already there, do carry the output's path.
    const auto skipped = [](const AttemptPlan& plan) {
        EXPECT_EQ(plan.skip_reason, SKIPPED_BY_RULES);
        EXPECT_TRUE(plan.output_file.isEmpty()); // decided before any path
    };
    check_rows("skip rules",
               {
                   {"HEVC skipped",
                    [](EncodeSettings& s, SourceFacts& f) {
                        // Only the summary's codec is changed and the stream still says h264, so
                        // the rule is seen to go by the summary.
                        s.skip_if_hevc.set(true);
                        f.details->summary->codec = "hevc";
                    },
                    AttemptAction::Skip,
                    {skipping},
                    {},
                    {},
                    {},
                    skipped},
                   {"every ticked rule must match",
                    [](EncodeSettings& s, SourceFacts& f) {
                        // The ticked rules are joined by "and": the codec matches, but 2,000,000
                        // bit/s is not low, so the file is encoded.
                        s.skip_if_hevc.set(true);
                        s.skip_if_low_bitrate.set(true);
                        f.details->summary->codec = "hevc";
                        f.details->summary->bitrate = 2'000'000;
                    },
                    AttemptAction::Encode},
                   {"an unknown bit rate counts as low",
                    [](EncodeSettings& s, SourceFacts& f) {
                        s.skip_if_low_bitrate.set(true);
                        // Zero stands for a bit rate that is not known. It counts as low, so with
                        // this rule alone such a file is skipped.
                        f.details->summary->bitrate = 0;
                    },
                    AttemptAction::Skip,
                    {skipping},
                    {},
                    {},
                    {},
                    skipped},
                   {"same resolution with Original",
                    [](EncodeSettings& s, SourceFacts&) { s.skip_if_same_resolution.set(true); },
                    AttemptAction::Skip,
                    {skipping}},
                   {"a resolution that changes it",
                    [](EncodeSettings& s, SourceFacts&) {
                        // 1280x720 is not the source's 160x120, so the single ticked rule does not
                        // match. In the row before, the resolution is left at Original, which is
                        // the same size by definition.
                        s.skip_if_same_resolution.set(true);
                        s.resolution.set("1280x720");
                    },
                    AttemptAction::Encode},
                   {"no rule ticked never skips",
                    [](EncodeSettings&, SourceFacts& f) { f.details->summary->codec = "hevc"; },
                    AttemptAction::Encode},
               });
}

// ------------------------------------------------------------- clip range

TEST(AttemptPlanner, ClipRange)
{
    // Makes the function that sets a range. The two values are captured by copy, because the row
    // calls it long after this call has returned. An end of 0 means no end, so clip(2.5, 0) runs
    // to the source's end at 10 s and 7.5 s are measured. A negative start counts as 0, but a
    // negative end is still an end and is refused.
    const auto clip = [](double start, double end) {
        return [start, end](EncodeSettings& s, SourceFacts&) {
            s.clip_enabled.set(true);
            s.clip_start.set(start);
            s.clip_end.set(end);
        };
    };
    check_rows(
        "clip range",
        {
            {"a range is read from the source",
             clip(2, 5),
             AttemptAction::Encode,
             {},
             {{"-y", "-ss", "2.000", "-to", "5.000", "-i", "/v/a.mp4"}},
             {},
             {},
             [](const AttemptPlan& plan) {
                 // The range stands before -i in the command, so ffmpeg seeks in the source, and
                 // the times are written with three decimals. The plan keeps the same range as
                 // numbers.
                 EXPECT_EQ(plan.clip, (ClipRange{2.0, 5.0}));
             }},
            {"an end before the start",
             clip(5, 3),
             AttemptAction::Refuse,
             {"❌ a.mp4: the clip ends at 3.00 s, at or before its start at 5.00 s; nothing to "
              "encode."}},
            {"an end at the start",
             clip(2.5, 2.5),
             AttemptAction::Refuse,
             {"❌ a.mp4: the clip ends at 2.50 s, at or before its start at 2.50 s; nothing to "
              "encode."}},
            {"an end before a negative start, which is no start",
             clip(-3, -1),
             AttemptAction::Refuse,
             {"❌ a.mp4: the clip ends at -1.00 s, at or before its start at 0.00 s; nothing to "
              "encode."}},
            {"an end before the start of a source of unknown length",
             [&](EncodeSettings& s, SourceFacts& f) {
                 // An end before its start is wrong whatever the length, so this is refused even
                 // though nothing is known about where the source ends.
                 clip(5, 3)(s, f);
                 f.duration.reset();
             },
             AttemptAction::Refuse,
             {"❌ a.mp4: the clip ends at 3.00 s, at or before its start at 5.00 s; nothing to "
              "encode."}},
            {"an end before the start with the range off",
             [](EncodeSettings& s, SourceFacts&) {
                 // The same two values that are refused above do nothing while the range is off:
                 // no refusal, and neither -ss nor -to in the command.
                 s.clip_start.set(5);
                 s.clip_end.set(3);
             },
             AttemptAction::Encode,
             {},
             {{"-y", "-i"}},
             {"-ss", "-to"}},
            {"a start with no end runs to the source's end",
             clip(2.5, 0),
             AttemptAction::Encode,
             {},
             {{"-ss", "2.500", "-i"}},
             {"-to"},
             {"Quality of a.mp4 to be measured after its encode on 1 × 7.5 s."}},
            {"a negative start is no start",
             clip(-3, 4),
             AttemptAction::Encode,
             {},
             {{"-y", "-to", "4.000", "-i"}},
             {"-ss"}},
            {"no range at all",
             clip(0, 0),
             AttemptAction::Encode,
             {},
             {{"-y", "-i"}},
             {"-ss", "-to"}},
            {"a range off is no range",
             [](EncodeSettings& s, SourceFacts&) {
                 // A range that would be valid is left out just the same when it is off.
                 s.clip_start.set(2);
                 s.clip_end.set(5);
             },
             AttemptAction::Encode,
             {},
             {{"-y", "-i"}}},
            {"a start past the end",
             clip(12, 0),
             AttemptAction::Refuse,
             {"❌ Clip start 12.00 s is at or after the end of a.mp4 (10.00 s long); nothing to "
              "encode."}},
            {"a start at the end",
             clip(10, 20),
             AttemptAction::Refuse,
             {"❌ Clip start 10.00 s is at or after the end of a.mp4 (10.00 s long); nothing to "
              "encode."}},
            {"a start past the end after the skip rules",
             [&](EncodeSettings& s, SourceFacts& f) {
                 // Here two stages could end the attempt, as the start of 12 s is past the end at
                 // 10 s. The skip rules come first, so the file is skipped instead of refused, and
                 // the row names that stage itself.
                 clip(12, 0)(s, f);
                 s.skip_if_hevc.set(true);
                 f.details->summary->codec = "hevc";
             },
             AttemptAction::Skip,
             {"⏭ Skipping a.mp4 – matches all selected skip conditions"},
             {},
             {},
             {},
             {},
             "skip rules"},
            {"a start past an unknown end is left to ffmpeg",
             [&](EncodeSettings& s, SourceFacts& f) {
                 // With no length there is nothing to hold the 12 s against, so the start goes
                 // into the command as it is.
                 clip(12, 0)(s, f);
                 f.duration.reset();
             },
             AttemptAction::Encode,
             {},
             {{"-ss", "12.000", "-i"}}},
        });
}

// --------------------------------------------------------------- suffixes

TEST(AttemptPlanner, Suffixes)
{
    // A suffix is judged only when it will be part of the output's path. The rows come in pairs of
    // a kind: a bad suffix in use is refused, and a bad suffix that a setting or a fact makes
    // irrelevant is passed over.
    check_rows("suffixes",
               {
                   {"a file name suffix with a separator",
                    [](EncodeSettings& s, SourceFacts&) {
                        // The switch has to be on for the file name suffix to count. A later row
                        // sets a suffix with a separator, leaves the switch off and is encoded.
                        s.append_filename.set(true);
                        s.filename_suffix.set("/../../ESC");
                    },
                    AttemptAction::Refuse,
                    {"❌ a.mp4: the file name suffix \"/../../ESC\" cannot be used: it holds a path "
                     "separator."}},
                   {"a folder suffix of dots",
                    [](EncodeSettings& s, SourceFacts&) { s.folder_suffix.set(".."); },
                    AttemptAction::Refuse,
                    {"❌ a.mp4: the folder name suffix \"..\" cannot be used: it is only dots."}},
                   {"a folder suffix not used: a destination is set",
                    [](EncodeSettings& s, SourceFacts& f) {
                        // Two dots after the folder's name would be refused, but the output goes
                        // to /out and the folder suffix is never attached to anything.
                        s.folder_suffix.set("..");
                        f.dest_base = "/out";
                    },
                    AttemptAction::Encode,
                    {},
                    {{"/out/.a.kestu-partial-host-1.mp4"}}},
                   {"a file name suffix not used: it is off",
                    [](EncodeSettings& s, SourceFacts&) { s.filename_suffix.set("/x"); },
                    AttemptAction::Encode},
                   {"an output decided ahead has its name already",
                    [](EncodeSettings& s, SourceFacts& f) {
                        s.append_filename.set(true);
                        s.filename_suffix.set("/x");
                        // The path was fixed earlier, so the suffix is neither used nor judged,
                        // and the partial file is placed beside this output in /plan.
                        f.planned_output = "/plan/a.mp4";
                    },
                    AttemptAction::Encode,
                    {},
                    {{"/plan/.a.kestu-partial-host-1.mp4"}}},
               });
}

// ----------------------------------------------------------- output place

TEST(AttemptPlanner, OutputPlace)
{
    // Makes the check of the two paths for a row. The strings are captured by copy since they are
    // temporaries of the row being built.
    const auto place = [](const QString& folder, const QString& file) {
        return [folder, file](const AttemptPlan& plan) {
            EXPECT_EQ(plan.dest_folder, folder);
            EXPECT_EQ(plan.output_file, file);
        };
    };
    // Three sources of one batch, in two folders; a.mkv.mp4 is a source too.
    const auto batch = [](const std::vector<OutputPeer>& peers) {
        // The index comes from settings of its own and not from those of the row. The folder
        // suffix is off, so a peer whose destination is empty is placed in the folder of its
        // source.
        EncodeSettings settings(Platform::Linux);
        settings.append_folder.set(false);
        return index_batch_outputs(settings.snapshot_encode(), peers);
    };
    check_rows(
        "output place",
        {
            {"beside the source's folder, with its suffix",
             {},
             AttemptAction::Encode,
             {},
             {{PARTIAL}},
             {},
             {},
             [&](const AttemptPlan& plan) {
                 // The folder suffix goes onto the source's folder, not into it: /v becomes
                 // /v_converted. The partial file lies in the same folder as the output it belongs
                 // to.
                 place("/v_converted", "/v_converted/a.mp4")(plan);
                 EXPECT_EQ(plan.partial_file, PARTIAL);
             }},
            {"a blank suffix is the default one, on both names",
             [](EncodeSettings& s, SourceFacts& f) {
                 // Spaces and an empty text both fall back to _converted. The name a.b.mp4 loses
                 // only its last ending, which gives a.b_converted.mkv. The folder listing is
                 // renamed along with the source.
                 s.folder_suffix.set("  ");
                 s.append_filename.set(true);
                 s.filename_suffix.set("");
                 s.output_format.set(OutputFormat::Mkv);
                 f.src_file = "/x/videos/a.b.mp4";
                 f.folder_files = {"a.b.mp4"};
             },
             AttemptAction::Encode,
             {},
             {},
             {},
             {},
             place("/x/videos_converted", "/x/videos_converted/a.b_converted.mkv")},
            {"a destination of its own",
             [](EncodeSettings&, SourceFacts& f) { f.dest_base = "/out/deep"; },
             AttemptAction::Encode,
             {},
             {},
             {},
             {},
             place("/out/deep", "/out/deep/a.mp4")},
            {"no folder suffix: beside the source",
             [](EncodeSettings& s, SourceFacts& f) {
                 // Beside the source the new ending is all that sets the output apart: /v/a.mp4
                 // becomes /v/a.mkv, a different file, so the encode goes on.
                 s.append_folder.set(false);
                 s.output_format.set(OutputFormat::Mkv);
                 f.beside_sources = true;
             },
             AttemptAction::Encode,
             {},
             {},
             {},
             {},
             place("/v", "/v/a.mkv")},
            {"its own output",
             [](EncodeSettings& s, SourceFacts& f) {
                 // The same as above but with the default MP4, so the output path would be
                 // /v/a.mp4 itself. That is a skip with its own reason and not a refusal.
                 s.append_folder.set(false);
                 f.beside_sources = true;
             },
             AttemptAction::Skip,
             {"⏭ Skipping a.mp4 – it would be its own output; choose a suffix or another folder "
              "to encode it"},
             {},
             {},
             {},
             [](const AttemptPlan& plan) { EXPECT_EQ(plan.skip_reason, SKIPPED_OWN_OUTPUT); }},
            {"another video of the folder shares its stem",
             [](EncodeSettings&, SourceFacts& f) {
                 // a.mkv would also become a.mp4, so this source keeps its whole name and gets the
                 // ending added: a.mp4.mp4. c.avi has another stem and plays no part. The partial
                 // file follows the changed name.
                 f.folder_files = {"a.mp4", "a.mkv", "c.avi"};
             },
             AttemptAction::Encode,
             {"ℹ️ a.mp4 is written as a.mp4.mp4: another video in its folder has the same "
              "name."},
             {{"/v_converted/.a.mp4.kestu-partial-host-1.mp4"}},
             {},
             {},
             place("/v_converted", "/v_converted/a.mp4.mp4")},
            {"the same name from another folder of the batch",
             [&](EncodeSettings&, SourceFacts& f) {
                 // Both sources are called a.mp4 and both lie in a folder called v, so one folder
                 // name in front would give v_a.mp4 twice. A second one tells them apart:
                 // x_v_a.mp4.
                 f.src_file = "/x/v/a.mp4";
                 f.dest_base = "/out";
                 f.batch = batch({{"/x/v/a.mp4", "/out"}, {"/y/v/a.mp4", "/out"}});
             },
             AttemptAction::Encode,
             {"ℹ️ a.mp4 is written as x_v_a.mp4: another source of the batch would get the "
              "same "
              "name."},
             {},
             {},
             {},
             place("/out", "/out/x_v_a.mp4")},
            {"an output that would be another source keeps the whole name",
             [&](EncodeSettings& s, SourceFacts& f) {
                 // As Matroska beside its source, b.mp4 would be written to /v/b.mkv, which is a
                 // source of the same batch. The folder listing does not show that file, so it is
                 // the batch index that has to prevent the overwrite. Keeping the whole name gives
                 // b.mp4.mkv, which is free.
                 s.append_folder.set(false);
                 s.output_format.set(OutputFormat::Mkv);
                 f.src_file = "/v/b.mp4";
                 f.folder_files = {"b.mp4"}; // listed before b.mkv came
                 f.beside_sources = true;
                 f.batch = batch({{"/v/b.mp4", ""}, {"/v/b.mkv", ""}});
             },
             AttemptAction::Encode,
             {"ℹ️ b.mp4 is written as b.mp4.mkv: another source of the batch would get the "
              "same "
              "name."},
             {},
             {},
             {},
             place("/v", "/v/b.mp4.mkv")},
            {"an output that would replace another source either way",
             [&](EncodeSettings& s, SourceFacts& f) {
                 // Both names are taken by sources: a.mkv would become a.mp4, and the whole name
                 // would become a.mkv.mp4. With no third name to try, the attempt is refused, and
                 // the line gives the path of the source that would be lost.
                 s.append_folder.set(false);
                 f.src_file = "/v/a.mkv";
                 f.folder_files = {"a.mkv"};
                 f.beside_sources = true;
                 f.batch = batch({{"/v/a.mkv", ""}, {"/v/a.mp4", ""}, {"/v/a.mkv.mp4", ""}});
             },
             AttemptAction::Refuse,
             {"❌ a.mkv: its output would replace another source, /v/a.mkv.mp4; choose a suffix or "
              "another folder."}},
            {"a name longer than file systems take",
             [](EncodeSettings& s, SourceFacts& f) {
                 // 246 letters, the 10 of _converted and the 4 of .mp4 make 260 bytes, over the
                 // limit of 255.
                 s.append_filename.set(true);
                 f.src_file = "/v/" + QString(246, u'a') + ".mp4";
                 f.folder_files = {QString(246, u'a') + ".mp4"};
             },
             AttemptAction::Refuse,
             {"❌ " + QString(246, u'a')
              + ".mp4: its output name would be 260 bytes long, more than file systems take (255); "
                "choose a shorter suffix or rename the source."}},
            {"a name of 255 bytes",
             [](EncodeSettings& s, SourceFacts& f) {
                 // 241 + 10 + 4 is exactly 255, the longest name that passes.
                 s.append_filename.set(true);
                 f.src_file = "/v/" + QString(241, u'a') + ".mp4";
                 f.folder_files = {QString(241, u'a') + ".mp4"};
             },
             AttemptAction::Encode},
            {"an output decided ahead is used as it is",
             [](EncodeSettings&, SourceFacts& f) {
                 // The planned name wins although a.mkv is in the folder, which would otherwise
                 // lead to a.mp4.mp4. For the partial file only the last ending is taken off, so
                 // x.mkv.mp4 gives .x.mkv with the partial mark behind it.
                 f.planned_output = "/plan/here/x.mkv.mp4";
                 f.folder_files = {"a.mp4", "a.mkv"}; // no name is looked for
             },
             AttemptAction::Encode,
             {},
             {{"/plan/here/.x.mkv.kestu-partial-host-1.mp4"}},
             {},
             {},
             place("/plan/here", "/plan/here/x.mkv.mp4")},
            {"an output decided ahead that is the source",
             [](EncodeSettings&, SourceFacts& f) { f.planned_output = "/v/./a.mp4"; },
             AttemptAction::Skip,
             {"⏭ Skipping a.mp4 – it would be its own output; choose a suffix or another folder "
              "to encode it"}},
        });
}

TEST(AttemptPlanner, OutputExists)
{
    // Whether the output exists is a fact handed to the planner, which does not look at the disk
    // itself. The stage comes after the name is settled, so the path in each line is the final
    // one.
    check_rows(
        "output exists",
        {
            {"an output already there",
             [](EncodeSettings&, SourceFacts& f) { f.output_exists = true; },
             AttemptAction::Skip,
             {"⚠️ Skipping a.mp4 – output exists: /v_converted/a.mp4"},
             {},
             {},
             {},
             [](const AttemptPlan& plan) {
                 // The output's path is known at this point and stays in the plan, unlike after a
                 // skip by rules.
                 EXPECT_EQ(plan.skip_reason, SKIPPED_OUTPUT_EXISTS);
                 EXPECT_EQ(plan.output_file, "/v_converted/a.mp4");
             }},
            {"its changed name said first",
             [](EncodeSettings&, SourceFacts& f) {
                 // The changed name is explained before the skip line that uses it; the other way
                 // round the reader would meet a.mp4.mp4 without knowing why.
                 f.output_exists = true;
                 f.folder_files = {"a.mp4", "a.mkv"};
             },
             AttemptAction::Skip,
             {"ℹ️ a.mp4 is written as a.mp4.mp4: another video in its folder has the same "
              "name.",
              "⚠️ Skipping a.mp4 – output exists: /v_converted/a.mp4.mp4"}},
            {"an output decided ahead already there",
             [](EncodeSettings&, SourceFacts& f) {
                 // The planned path is the one reported, not the /v_converted name that the
                 // settings would give.
                 f.planned_output = "/plan/a.mp4";
                 f.output_exists = true;
             },
             AttemptAction::Skip,
             {"⚠️ Skipping a.mp4 – output exists: /plan/a.mp4"}},
        });
}

// ---------------------------------------------------------------- streams

TEST(AttemptPlanner, SubtitleStreams)
{
    // Sets the subtitle mode and the format, with a source that has two text tracks, the first
    // tagged English and the second untagged. It has to be called before a row makes changes of
    // its own, because it replaces the source's name, its folder listing and its subtitle tracks.
    const auto two_tracks = [](const QString& mode, const QString& format) {
        return [mode, format](EncodeSettings& s, SourceFacts& f) {
            s.subtitle_mode.set(test::choice<SubtitleMode>(mode));
            s.output_format.set(test::choice<OutputFormat>(format));
            // Each format gets an encoder it can hold, and WebM gets Opus as well. Otherwise a
            // refusal or a warning about the audio would mix with the subtitle lines.
            s.encoder.set(format == "webm" ? "libvpx-vp9" : "libx264");
            if (format == "webm")
                s.audio_codec.set(AudioCodec::Opus);
            f.src_file = "/v/clip.mkv";
            // Subtitle files are matched by the video's name, so rows that embed list names
            // beginning with "clip.".
            f.folder_files = {"clip.mkv"};
            f.details->subtitles = {subtitle_stream("subrip", "eng"), subtitle_stream("subrip")};
        };
    };
    check_rows(
        "subtitles",
        {
            {"text tracks into MP4",
             two_tracks("none", "mp4"),
             AttemptAction::Encode,
             {},
             {{"-map", "0:a?", "-map", "0:s:0", "-map", "0:s:1", "-c:s:0", "mov_text", "-c:s:1",
               "mov_text", "-c:v"}}},
            {"text tracks into Matroska",
             two_tracks("none", "mkv"),
             AttemptAction::Encode,
             {},
             {{"-map", "0:s:0", "-map", "0:s:1", "-c:s:0", "copy", "-c:s:1", "copy"}}},
            {"text tracks into WebM",
             two_tracks("none", "webm"),
             AttemptAction::Encode,
             {},
             {{"-map", "0:s:0", "-map", "0:s:1", "-c:s:0", "webvtt", "-c:s:1", "webvtt"}}},
            {"AVI holds none",
             two_tracks("none", "avi"),
             AttemptAction::Encode,
             {"⚠️ clip.mkv: 2 subtitle track(s) left out: AVI cannot hold subtitles"},
             {},
             {"0:s:0", "-c:s:0"}},
            {"removed on request",
             two_tracks("remove", "mkv"),
             AttemptAction::Encode,
             {},
             {{"-sn", "/v_converted/.clip.kestu-partial-host-1.mkv"}},
             {"0:s:0", "-c:s:0"}},
            {"embed adds the files named after the video; its own track of their language gives "
             "way",
             [&](EncodeSettings& s, SourceFacts& f) {
                 two_tracks("embed", "mkv")(s, f);
                 // clip.en.srt replaces the track tagged "eng", so 0:s:0 is gone and the untagged
                 // 0:s:1 becomes output track 0. The two files are inputs 1 and 2 and become
                 // tracks 1 and 2, tagged eng and fre, the second with the forced flag its name
                 // asks for. clipper.srt only shares the first letters and is not taken.
                 f.folder_files = {"clip.mkv", "clip.en.srt", "clip.fr.forced.srt", "clipper.srt"};
             },
             AttemptAction::Encode,
             {},
             // Each file is read from a copy cut where the picture ends.
             {{"-i", "/v/clip.mkv", "-f", "srt", "-i",
               "/v_converted/.clip.kestu-partial-host-1-subtitles-1.mkv", "-f", "srt", "-i",
               "/v_converted/.clip.kestu-partial-host-1-subtitles-2.mkv", "-map", "0:v:0?"},
              {"-map", "0:s:1", "-map", "1:0", "-map", "2:0", "-c:s:0", "copy", "-c:s:1", "copy",
               "-metadata:s:s:1", "language=eng", "-c:s:2", "copy", "-metadata:s:s:2",
               "language=fre", "-disposition:s:2", "forced"}},
             {"0:s:0", "/v/clipper.srt"}},
            {"embed without a file keeps the video's own tracks and says so",
             two_tracks("embed", "mkv"),
             AttemptAction::Encode,
             {"⚠️ clip.mkv: no .srt file named after it to embed"},
             {{"-map", "0:s:0", "-map", "0:s:1"}}},
            {"embedded files start where the clip starts",
             [&](EncodeSettings& s, SourceFacts& f) {
                 two_tracks("embed", "mkv")(s, f);
                 // The video's own tracks are removed so that only the file is left to place. The
                 // same -ss stands before both inputs: a seek counts only for the input that
                 // follows it, and without the second one the cues would come 1.5 s late.
                 f.details->subtitles.clear();
                 f.folder_files = {"clip.mkv", "clip.srt"};
                 s.clip_enabled.set(true);
                 s.clip_start.set(1.5);
             },
             AttemptAction::Encode,
             {},
             {{"-ss", "1.500", "-i", "/v/clip.mkv", "-ss", "1.500", "-f", "srt", "-i",
               "/v_converted/.clip.kestu-partial-host-1-subtitles-1.mkv"}}},
            {"a file embedded into a video of unknown length is read as it is",
             [&](EncodeSettings& s, SourceFacts& f) {
                 two_tracks("embed", "mkv")(s, f);
                 f.details->subtitles.clear();
                 f.folder_files = {"clip.mkv", "clip.srt"};
                 // No length means no known end of the picture to cut the cues at, so the .srt
                 // itself is the input and no cut copy is named.
                 f.duration.reset();
             },
             AttemptAction::Encode,
             {},
             {{"-i", "/v/clip.mkv", "-i", "/v/clip.srt"}}},
            {"burn draws the file into the picture, from the clip's start",
             [](EncodeSettings& s, SourceFacts& f) {
                 // The seek lets the picture's times start at 0, while the cues in the file keep
                 // counting from the source's start. The times are therefore raised by 2 s for the
                 // subtitles filter and set back to zero behind it.
                 s.subtitle_mode.set(SubtitleMode::Burn);
                 s.clip_enabled.set(true);
                 s.clip_start.set(2);
                 f.folder_files = {"a.mp4", "a.srt"};
             },
             AttemptAction::Encode,
             {},
             {{"-vf"}},
             {},
             {},
             [](const AttemptPlan& plan) {
                 // Takes the word after -vf. If the option were missing, indexOf would give -1 and
                 // this would read word 0, the path of ffmpeg, which fails the comparison.
                 const QString filters = plan.cmd.value(plan.cmd.indexOf("-vf") + 1);
                 // The file's times are moved to meet the picture's.
                 EXPECT_EQ(filters, "setpts=PTS+2.000/TB,subtitles=filename=\\'/v/a.srt\\',"
                                    "setpts=PTS-STARTPTS");
             }},
            {"burn without a file",
             [](EncodeSettings& s, SourceFacts&) { s.subtitle_mode.set(SubtitleMode::Burn); },
             AttemptAction::Encode,
             {"⚠️ a.mp4: no .srt file in its folder to burn in"},
             {},
             {"-vf"}},
            {"a clip ends the cues of the tracks it keeps at its end",
             [&](EncodeSettings& s, SourceFacts& f) {
                 // The end is counted in the output's time, which starts at 0: a clip from 1 to 3
                 // s ends its cues at 2.0 and not at 3.0.
                 two_tracks("none", "mp4")(s, f);
                 s.clip_enabled.set(true);
                 s.clip_start.set(1);
                 s.clip_end.set(3);
             },
             AttemptAction::Encode,
             {},
             {{"-ss", "1.000", "-to", "3.000", "-i"}, {"-map", "0:s:0"}},
             {},
             {"Subtitle cues of clip.mkv end with the clip, at 2.00 s."},
             [](const AttemptPlan& plan) { EXPECT_EQ(plan.subtitles_end, 2.0); }},
            {"a clip to the source's end ends them with the source",
             [&](EncodeSettings& s, SourceFacts& f) {
                 // Without an end the clip runs to the source's end, so 10 - 4 leaves 6 s.
                 two_tracks("none", "mkv")(s, f);
                 s.clip_enabled.set(true);
                 s.clip_start.set(4);
             },
             AttemptAction::Encode,
             {},
             {},
             {},
             {},
             [](const AttemptPlan& plan) { EXPECT_EQ(plan.subtitles_end, 6.0); }},
            {"a clip of a source of unknown length ends them at the clip's end",
             [&](EncodeSettings& s, SourceFacts& f) {
                 // The length is unknown, but both ends of the clip are given, and 2.5 - 1 is 1.5
                 // without it.
                 two_tracks("embed", "mkv")(s, f);
                 f.details->subtitles.clear();
                 f.folder_files = {"clip.mkv", "clip.srt"};
                 f.duration.reset();
                 s.clip_enabled.set(true);
                 s.clip_start.set(1);
                 s.clip_end.set(2.5);
             },
             AttemptAction::Encode,
             {},
             {},
             {},
             {},
             [](const AttemptPlan& plan) { EXPECT_EQ(plan.subtitles_end, 1.5); }},
            {"no track kept, or no clip: nothing to end",
             [&](EncodeSettings& s, SourceFacts& f) {
                 // There is a clip but no subtitle track left to end, so the value stays empty.
                 two_tracks("remove", "mkv")(s, f);
                 s.clip_enabled.set(true);
                 s.clip_end.set(3);
             },
             AttemptAction::Encode,
             {},
             {},
             {},
             {},
             [](const AttemptPlan& plan) {
                 EXPECT_FALSE(plan.subtitles_end);
                 // The other half of the row's name: a plan made here with a subtitle track but no
                 // clip has no end for its cues either.
                 EXPECT_FALSE(plan_of({"",
                                       [](EncodeSettings&, SourceFacts& f) {
                                           f.details->subtitles = {subtitle_stream("subrip")};
                                       },
                                       AttemptAction::Encode})
                                  .subtitles_end);
             }},
        });
}

TEST(AttemptPlanner, AudioStreams)
{
    // A source with six AC-3 channels. The setting is a ceiling and never adds channels: the
    // output gets the smallest of the setting, the source's count and what the codec takes. Six
    // into "2" gives 2, six into "Original" with MP3 gives 2, and the plain stereo source with "6"
    // stays at 2. Matroska is chosen because it holds each of the codecs used.
    const auto surround = [](const QString& codec, const QString& channels) {
        return [codec, channels](EncodeSettings& s, SourceFacts& f) {
            s.audio_codec.set(test::choice<AudioCodec>(codec));
            s.audio_channels.set(channels);
            s.output_format.set(OutputFormat::Mkv);
            f.details->audio = {audio_stream("ac3", 6)};
        };
    };
    // The first row gives the default command as one unbroken piece from the ffmpeg path to the
    // output, so an option that moves, appears or goes away shows up there. The "?" in "0:a?"
    // makes the map optional for ffmpeg, which is why a source without audio can keep the same map
    // and options.
    check_rows(
        "audio",
        {
            {"the default",
             {},
             AttemptAction::Encode,
             {},
             {{"/app/ffmpeg", "-y",      "-i",      "/v/a.mp4",  "-map", "0:v:0?", "-map",
               "0:a?",        "-c:v",    "libx265", "-preset",   "fast", "-crf",   "22",
               "-pix_fmt",    "yuv420p", "-c:a",    "aac",       "-b:a", "96k",    "-ar",
               "48000",       "-ac",     "2",       "-fps_mode", "vfr",  PARTIAL}}},
            {"5.1 to stereo", surround("aac", "2"), AttemptAction::Encode, {}, {{"-ac", "2"}}},
            {"5.1 kept with six", surround("aac", "6"), AttemptAction::Encode, {}, {{"-ac", "6"}}},
            {"5.1 kept as it is",
             surround("opus", "Original"),
             AttemptAction::Encode,
             {},
             {{"-c:a", "libopus", "-b:a", "96k", "-ar", "48000", "-ac", "6"}}},
            {"MP3 holds two at most",
             surround("mp3", "Original"),
             AttemptAction::Encode,
             {},
             {{"-ac", "2"}}},
            {"a stereo source is never spread over six",
             [](EncodeSettings& s, SourceFacts&) { s.audio_channels.set("6"); },
             AttemptAction::Encode,
             {},
             {{"-ac", "2"}}},
            {"each track its own ceiling",
             [](EncodeSettings& s, SourceFacts& f) {
                 // The tracks have one and six channels, and a single -ac would force one count on
                 // both. Each output track gets an option with its own number instead.
                 s.audio_channels.set("Original");
                 f.details->audio = {audio_stream("aac", 1), audio_stream("ac3", 6)};
             },
             AttemptAction::Encode,
             {},
             {{"-ac:a:0", "1", "-ac:a:1", "6"}}},
            {"codec, rate, channels and filters",
             [](EncodeSettings& s, SourceFacts&) {
                 // Everything is changed at once to fix the order of the options. loudnorm comes
                 // before the volume because it brings the sound to a set loudness, and a gain
                 // applied before it would be evened out again.
                 s.audio_codec.set(AudioCodec::Opus);
                 s.audio_bitrate.set("128k");
                 s.audio_channels.set("1");
                 s.normalize_audio.set(true);
                 s.audio_volume.set(1.5);
             },
             AttemptAction::Encode,
             {},
             {{"-c:a", "libopus", "-b:a", "128k", "-ar", "48000", "-ac", "1", "-af",
               "loudnorm,volume=1.5", "-fps_mode", "vfr", PARTIAL}}},
            {"normalize and volume",
             [](EncodeSettings& s, SourceFacts&) {
                 s.normalize_audio.set(true);
                 s.audio_volume.set(1.5);
             },
             AttemptAction::Encode,
             {},
             {{"-ac", "2", "-af", "loudnorm,volume=1.5"}}},
            {"volume alone",
             [](EncodeSettings& s, SourceFacts&) { s.audio_volume.set(2.0); },
             AttemptAction::Encode,
             {},
             {{"-af", "volume=2.0"}}},
            {"audio removed, normalize with it",
             [](EncodeSettings& s, SourceFacts&) {
                 // Removing the audio overrides the other audio settings: no map, no codec and no
                 // filter are left, and -an says so to ffmpeg. That also takes away the reason to
                 // refuse Opus in MOV.
                 s.remove_audio.set(true);
                 s.normalize_audio.set(true);
                 s.audio_codec.set(AudioCodec::Opus);
                 s.output_format.set(OutputFormat::Mov); // no audio, no audio refusal
             },
             AttemptAction::Encode,
             {},
             {{"-map", "0:v:0?", "-c:v"}, {"-an"}},
             {"0:a?", "-c:a", "-af", "-ac"}},
            {"a source without audio: the map and the options stay",
             [](EncodeSettings&, SourceFacts& f) { f.details->audio.clear(); },
             AttemptAction::Encode,
             {},
             {{"-map", "0:a?"}, {"-c:a", "aac", "-b:a", "96k", "-ar", "48000", "-ac", "2"}}},
        });
}

TEST(AttemptPlanner, VideoStream)
{
    // Gives the source a constant rate and sets the choice. The choice is a ceiling: 60 with "30"
    // is lowered and gets -r 30, while 10 with "30" keeps its rate and must have no -r, as that
    // would only repeat frames.
    const auto rate = [](double source, const QString& choice) {
        return [source, choice](EncodeSettings& s, SourceFacts& f) {
            s.framerate.set(choice);
            set_video(f, video_stream(160, 120, source));
        };
    };
    // The resolution is a box the picture has to fit into with its shape kept. For 160x120 in
    // 854x480 the height is the tighter side, 480 / 120 = 4, which gives 640x480. Without an
    // upscaling mode the box can only shrink, so 120x90 has an effect and 854x480 has none.
    const auto box = [](const QString& mode, const QString& resolution) {
        return [mode, resolution](EncodeSettings& s, SourceFacts&) {
            s.upscale_mode.set(test::choice<UpscaleMode>(mode));
            s.resolution.set(resolution);
        };
    };
    check_rows(
        "video",
        {
            {"a faster source is lowered",
             rate(60, "30"),
             AttemptAction::Encode,
             {},
             {{"-r", "30", PARTIAL}}},
            {"25 fps lowered to 24",
             rate(25, "24"),
             AttemptAction::Encode,
             {},
             {{"-r", "24", PARTIAL}}},
            {"a slower source keeps its rate",
             rate(10, "30"),
             AttemptAction::Encode,
             {},
             {},
             {"-r"}},
            {"Original keeps it",
             rate(60, "Original"),
             AttemptAction::Encode,
             {},
             {{"-fps_mode", "vfr", PARTIAL}},
             {"-r"}},
            {"a variable rate keeps its frames' times",
             [](EncodeSettings&, SourceFacts& f) { set_video(f, phone_video()); },
             AttemptAction::Encode,
             {},
             {{"-fps_mode", "vfr", PARTIAL}},
             {"-r"},
             {"a.mp4's frame rate is variable (avg 27.4, max 60): its timing is kept."}},
            {"a ceiling below a variable rate's peak drops only the frames above it",
             [](EncodeSettings& s, SourceFacts& f) {
                 // The average of 27.37 is already below 30, but the peak of 60 is not, so the
                 // ceiling still applies. -fps_mode vfr stays beside -r 30, which keeps the rate
                 // variable instead of filling it up to a steady 30.
                 s.framerate.set("30");
                 set_video(f, phone_video());
             },
             AttemptAction::Encode,
             {},
             {{"-fps_mode", "vfr", "-r", "30", PARTIAL}},
             {},
             {"a.mp4's frame rate is variable (avg 27.4, max 60): frames closer than 1/30 s "
              "apart are dropped, the others keep their times."}},
            {"a ceiling above a variable rate's peak changes nothing",
             [](EncodeSettings& s, SourceFacts& f) {
                 // The ceiling equals the peak of 60, so no frame lies above it and -r is left
                 // out.
                 s.framerate.set("60");
                 set_video(f, phone_video());
             },
             AttemptAction::Encode,
             {},
             {},
             {"-r"}},
            {"interlaced fields are no variable rate",
             [](EncodeSettings& s, SourceFacts& f) {
                 // Interlaced video can report its 50 fields as the real rate beside 25 frames on
                 // average. Taken for a variable rate, the peak of 50 would be over the ceiling of
                 // 30 and -r would appear. As 25 fps it is below the ceiling and stays as it is.
                 s.framerate.set("30");
                 StreamDetails fields = video_stream(160, 120, 25);
                 fields.field_order = "tt";
                 fields.r_frame_rate = "50/1";
                 set_video(f, fields);
             },
             AttemptAction::Encode,
             {},
             {},
             {"-r"}},
            {"the box enlarges with an upscaling mode",
             box("ffmpeg_basic", "854x480"),
             AttemptAction::Encode,
             {},
             {{"-vf", "scale=640:480,setsar=1"}}},
            {"no upscaling mode never enlarges",
             box("none", "854x480"),
             AttemptAction::Encode,
             {},
             {},
             {"-vf"}},
            {"no upscaling mode still shrinks",
             box("none", "120x90"),
             AttemptAction::Encode,
             {},
             {{"-vf", "scale=120:90,setsar=1"}}},
            {"Original keeps the size",
             box("ffmpeg_basic", "Original"),
             AttemptAction::Encode,
             {},
             {},
             {"-vf"}},
            {"a turned picture with wide pixels fits upright",
             [&](EncodeSettings& s, SourceFacts& f) {
                 // 320 pixels that are 4:3 wide show as 426.67, so the picture is 426.67x240, and
                 // turned by 90 degrees it stands 240x426.67. The box is turned with it to
                 // 720x1280, and a factor of 3 fills it exactly.
                 box("ffmpeg_basic", "1280x720")(s, f);
                 StreamDetails turned = video_stream(320, 240);
                 turned.sar_num = 4;
                 turned.sar_den = 3;
                 turned.rotation = 90;
                 set_video(f, turned);
             },
             AttemptAction::Encode,
             {},
             {{"-vf", "scale=720:1280,setsar=1"}}},
            {"enhanced scaling with every box and sharpen",
             [&](EncodeSettings& s, SourceFacts& f) {
                 // The box gives 1080 / 120 = 9, so 160x120 becomes 1440x1080. The filters follow
                 // in a fixed order: scaling, denoise, deblock, deband, and sharpening last, so
                 // that it works on the cleaned picture.
                 box("ffmpeg_enhanced", "1920x1080")(s, f);
                 s.upscale_enhanced_lanczos.set(true);
                 s.upscale_enhanced_denoise.set(true);
                 s.upscale_enhanced_deblock.set(true);
                 s.upscale_enhanced_deband.set(true);
                 s.upscale_sharpen.set(true);
             },
             AttemptAction::Encode,
             {},
             {{"-vf", "scale=1440:1080:flags=lanczos,setsar=1,hqdn3d=1.5:1.5:6:6,deblock=alpha=1.0:"
                      "beta=1.0:block=20,deband,unsharp=5:5:1.0:5:5:0.0"}}},
            {"an unknown size is fitted by ffmpeg itself",
             [&](EncodeSettings& s, SourceFacts& f) {
                 box("ffmpeg_basic", "1280x720")(s, f);
                 // Zero by zero stands for a size that is not known, so no numbers can be worked
                 // out here.
                 set_video(f, video_stream(0, 0));
             },
             AttemptAction::Encode,
             {},
             {{"-vf"}},
             {},
             {},
             [](const AttemptPlan& plan) {
                 const QString filters = plan.cmd.value(plan.cmd.indexOf("-vf") + 1);
                 // Only the two ends are checked: it begins with a scale and ends by making the
                 // pixels square. The expression in between is left open.
                 EXPECT_TRUE(filters.endsWith(",setsar=1")) << filters.toStdString();
                 EXPECT_TRUE(filters.startsWith("scale=")) << filters.toStdString();
             }},
            {"an odd size is cropped even, and said last",
             [](EncodeSettings&, SourceFacts& f) { set_video(f, video_stream(720, 405)); },
             AttemptAction::Encode,
             {},
             {{"-vf", "crop=720:404"}},
             {},
             {"Odd frame size 720x405: cropped to 720x404 for 4:2:0 output."},
             [](const AttemptPlan& plan) {
                 // The crop takes one line off because 4:2:0 stores colour for pairs of lines and
                 // needs an even height: 405 becomes 404. The debug field would accept the line at
                 // any place, so its position is checked here.
                 EXPECT_EQ(plan.debug_lines.last(),
                           "Odd frame size 720x405: cropped to 720x404 for 4:2:0 output.");
             }},
            {"an odd size scaled needs no crop",
             [&](EncodeSettings& s, SourceFacts& f) {
                 // 480 / 405 is 1.185, which makes the width 853.3 and, as an even number, 854.
                 // The scaled size is even on both sides, so the odd height of the source no
                 // longer matters.
                 box("ffmpeg_basic", "854x480")(s, f);
                 set_video(f, video_stream(720, 405));
             },
             AttemptAction::Encode,
             {},
             {{"-vf", "scale=854:480,setsar=1"}}},
            {"interlaced fields are made progressive before the scaling",
             [&](EncodeSettings& s, SourceFacts& f) {
                 // The two fields of a frame show different moments on alternate lines. Scaling
                 // first would blend those lines, and they could not be separated afterwards, so
                 // bwdif has to be the first filter.
                 box("ffmpeg_basic", "854x480")(s, f);
                 StreamDetails fields = video_stream();
                 fields.field_order = "tt";
                 set_video(f, fields);
             },
             AttemptAction::Encode,
             {},
             {{"-vf", "bwdif=mode=send_frame,scale=640:480,setsar=1"}},
             {},
             {"Deinterlacing a.mp4: its fields are interlaced (top field first)."}},
            {"10 bits kept by HEVC",
             [](EncodeSettings&, SourceFacts& f) { f.details->summary->pix_fmt = "yuv420p10le"; },
             AttemptAction::Encode,
             {},
             {{"-pix_fmt", "yuv420p10le"}}},
            {"10 bits made 8 by H.264",
             [](EncodeSettings& s, SourceFacts& f) {
                 // The row before keeps 10 bits with the default HEVC encoder. With libx264 the
                 // same kind of source goes to 8 bits, and its 4:2:2 colour becomes 4:2:0.
                 s.encoder.set("libx264");
                 f.details->summary->pix_fmt = "yuv422p10le";
             },
             AttemptAction::Encode,
             {},
             {{"-pix_fmt", "yuv420p"}}},
        });
}

TEST(AttemptPlanner, Chapters)
{
    check_rows("chapters", {
                               {"chapters with a clip range are left out",
                                [](EncodeSettings& s, SourceFacts& f) {
                                    // Chapter times count from the start of the whole file, so
                                    // after a cut to one second they would no longer fit.
                                    // "-map_chapters -1" tells ffmpeg to take none.
                                    s.clip_enabled.set(true);
                                    s.clip_start.set(0.5);
                                    s.clip_end.set(1.5);
                                    f.details->chapters = 3;
                                },
                                AttemptAction::Encode,
                                {},
                                {{"-map", "0:a?", "-map_chapters", "-1", "-c:v"}},
                                {},
                                {"Chapters of a.mp4 left out: the clip range would leave them "
                                 "pointing past its end."}},
                               {"chapters of the whole file stay",
                                [](EncodeSettings&, SourceFacts& f) { f.details->chapters = 3; },
                                AttemptAction::Encode,
                                {},
                                {},
                                {"-map_chapters"}},
                           });
}

// ---------------------------------------------------------------- command

TEST(AttemptPlanner, Command)
{
    // This table fixes where options stand, which matters to ffmpeg: what is written before -i
    // belongs to the input, and what follows belongs to the output. The last row joins the parts
    // into one whole command.
    check_rows(
        "command",
        {
            {"encoder, speed and CRF",
             [](EncodeSettings& s, SourceFacts&) {
                 // The index points at the CRF's value and not at the word -crf, so replacing that
                 // single word changes the quality. The check reads the value back through the
                 // index.
                 s.encoder.set("libx264");
                 s.preset.set("ultrafast");
                 s.quality.set(30);
             },
             AttemptAction::Encode,
             {},
             {{"-c:v", "libx264", "-preset", "ultrafast", "-crf", "30", "-pix_fmt", "yuv420p",
               "-c:a"}},
             {},
             {},
             [](const AttemptPlan& plan) { EXPECT_EQ(plan.cmd.value(plan.crf_index), "30"); }},
            {"VP9 in WebM on its own CRF scale",
             [](EncodeSettings& s, SourceFacts&) {
                 // VP9 has no -preset: the speed "ultrafast" turns into a deadline and a cpu-used
                 // value. The untouched quality setting arrives as 33, because this encoder counts
                 // from 0 to 63. "-b:v 0" is needed as well, since libvpx would otherwise treat
                 // the CRF as a limit beside a target bit rate.
                 s.output_format.set(OutputFormat::Webm);
                 s.encoder.set("libvpx-vp9");
                 s.preset.set("ultrafast");
                 s.audio_codec.set(AudioCodec::Opus);
             },
             AttemptAction::Encode,
             {},
             {{"-c:v", "libvpx-vp9", "-deadline", "realtime", "-cpu-used", "8", "-row-mt", "1",
               "-crf", "33", "-b:v", "0", "-pix_fmt", "yuv420p", "-c:a", "libopus"}}},
            {"VAAPI: the device before the input, the upload last, no pixel format",
             [](EncodeSettings& s, SourceFacts&) {
                 // The encoder works on frames in the graphics device's memory. The upload
                 // therefore ends the filter chain, after a change to nv12, and -pix_fmt is left
                 // out because it would ask for frames in ordinary memory.
                 s.encoder.set("h264_vaapi");
                 s.preset.set("speed");
             },
             AttemptAction::Encode,
             {},
             {{"/app/ffmpeg", "-y", "-vaapi_device", "/dev/dri/renderD128", "-i"},
              {"-c:v", "h264_vaapi", "-preset", "speed", "-crf", "22", "-c:a"},
              {"-vf", "format=nv12,hwupload", "-fps_mode", "vfr", PARTIAL}},
             {"-pix_fmt"}},
            {"threads chosen",
             [](EncodeSettings& s, SourceFacts&) { s.threads.set(3); },
             AttemptAction::Encode,
             {},
             {{"-y", "-filter_threads", "3", "-threads", "3", "-i"},
              {"-pix_fmt", "yuv420p", "-threads", "3", "-x265-params", "pools=3", "-c:a"}}},
            {"the processors a scheduler allows",
             [](EncodeSettings&, SourceFacts& f) { f.cpu_limit = 2; },
             AttemptAction::Encode,
             {},
             {{"-filter_threads", "2", "-threads", "2", "-i"}, {"-x265-params", "pools=2"}}},
            {"a chosen number beats the scheduler's",
             [](EncodeSettings& s, SourceFacts& f) {
                 // The limit of 2 gives way to the user's 1. The number is needed in several
                 // places: for the filters and the decoder before -i, for the encoder after it,
                 // and for libx265 also as "pools", because x265 runs a thread pool of its own.
                 s.threads.set(1);
                 f.cpu_limit = 2;
             },
             AttemptAction::Encode,
             {},
             {{"-filter_threads", "1", "-threads", "1", "-i"}}},
            {"every option in its place",
             [](EncodeSettings& s, SourceFacts&) {
                 // Each setting here adds or changes an option, and the command is expected as one
                 // unbroken piece, so nothing may stand between the listed words. 160x120 in
                 // 320x240 is exactly doubled, and 24 is below the source's 25, so -r appears.
                 s.upscale_mode.set(UpscaleMode::FfmpegBasic);
                 s.resolution.set("320x240");
                 s.upscale_sharpen.set(true);
                 s.framerate.set("24");
                 s.subtitle_mode.set(SubtitleMode::Remove);
                 s.encoder.set("libx264");
                 s.preset.set("ultrafast");
                 s.quality.set(30);
                 // The times 0.2 and 0.6 are written as 0.200 and 0.600 and stand before the
                 // input.
                 s.clip_enabled.set(true);
                 s.clip_start.set(0.2);
                 s.clip_end.set(0.6);
             },
             AttemptAction::Encode,
             {},
             {{"/app/ffmpeg", "-y",       "-ss",
               "0.200",       "-to",      "0.600",
               "-i",          "/v/a.mp4", "-map",
               "0:v:0?",      "-map",     "0:a?",
               "-c:v",        "libx264",  "-preset",
               "ultrafast",   "-crf",     "30",
               "-pix_fmt",    "yuv420p",  "-c:a",
               "aac",         "-b:a",     "96k",
               "-ar",         "48000",    "-ac",
               "2",           "-vf",      "scale=320:240,setsar=1,unsharp=5:5:1.0:5:5:0.0",
               "-fps_mode",   "vfr",      "-r",
               "24",          "-sn",      PARTIAL}}},
        });
}

// --------------------------------------------------------- samples, receipt

TEST(AttemptPlanner, Samples)
{
    // Switches to the quality target. The target SSIM is left at its default, which the expected
    // lines show as 0.980.
    const auto target = [](EncodeSettings& s, SourceFacts&) {
        s.rate_control.set(RateControl::TargetQuality);
    };
    // Ticks the size check with a limit of 70 percent of the source. It shares the samples with
    // the quality target, so a row may call both.
    const auto larger = [](EncodeSettings& s, SourceFacts&) {
        s.skip_if_larger.set(true);
        s.skip_if_larger_percent.set(70);
    };
    // The sample lies beside the partial file and differs from it by "-sample", so the samples and
    // the encode itself never write to the same file.
    const QString sample_file = "/v_converted/.a.kestu-partial-host-1-sample.mp4";
    check_rows(
        "samples",
        {
            {"no samples by default",
             {},
             AttemptAction::Encode,
             {},
             {},
             {},
             {},
             [](const AttemptPlan& plan) { EXPECT_FALSE(plan.samples); }},
            {"a quality target searches the CRF on the encoder's own scale",
             target,
             AttemptAction::Encode,
             {"🎯 a.mp4: the CRF is searched for SSIM 0.980 on 2 × 1 s samples (at most 5 "
              "rounds, libx265 CRF 0–51), then the whole file is encoded with it"},
             {{"-crf", "22"}},
             {},
             {},
             [&](const AttemptPlan& plan) {
                 // Stops the check before an empty optional is dereferenced; being inside a
                 // lambda, it leaves the lambda only.
                 ASSERT_TRUE(plan.samples);
                 const SamplePlan& samples = *plan.samples;
                 EXPECT_EQ(samples.target_ssim, 0.98);
                 EXPECT_EQ(samples.sample_file, sample_file);
                 EXPECT_EQ(samples.encode_cmd.last(), sample_file);
                 // The sample command has an index of its own for the CRF. It starts at 22, the
                 // CRF setting, and this is the word that changes from round to round.
                 EXPECT_EQ(samples.encode_cmd.value(samples.crf_index), "22");
                 EXPECT_EQ(samples.start_crf, "22");
                 EXPECT_EQ(samples.windows.size(), 2u);
                 // Two windows of 1 s are sampled out of an output of 10 s. A size found on the
                 // samples has to be carried over from 2 to 10 s, so both numbers are kept.
                 EXPECT_DOUBLE_EQ(samples.sampled_seconds, 2.0);
                 EXPECT_DOUBLE_EQ(samples.output_seconds, 10.0);
                 // The encoded sample is the picture under test, and the untouched source is what
                 // it is held against.
                 EXPECT_EQ(samples.measure.distorted.file, sample_file);
                 EXPECT_EQ(samples.measure.reference.file, "/v/a.mp4");
                 EXPECT_FALSE(samples.larger_than_percent);
                 EXPECT_FALSE(plan.cmd.contains("-sn"));
             }},
            {"a quality target for VP9 starts from its own scale",
             [&](EncodeSettings& s, SourceFacts& f) {
                 target(s, f);
                 // Matroska and Opus are a pair that needs no adjustment, so the search line is
                 // the only one. The search begins at 33, the value the CRF setting has on VP9's
                 // scale, and may move from 0 to 63.
                 s.output_format.set(OutputFormat::Mkv);
                 s.encoder.set("libvpx-vp9");
                 s.audio_codec.set(AudioCodec::Opus);
             },
             AttemptAction::Encode,
             {"🎯 a.mp4: the CRF is searched for SSIM 0.980 on 2 × 1 s samples (at most 5 "
              "rounds, libvpx-vp9 CRF 0–63), then the whole file is encoded with it"},
             {{"-crf", "33"}},
             {},
             {},
             [](const AttemptPlan& plan) {
                 ASSERT_TRUE(plan.samples);
                 EXPECT_EQ(plan.samples->start_crf, "33");
             }},
            {"a hardware encoder has no CRF to search",
             [&](EncodeSettings& s, SourceFacts& f) {
                 target(s, f);
                 // The search needs a CRF to turn, which this encoder does not have. The target is
                 // given up with a warning, the file is encoded at the setting, and no samples are
                 // planned.
                 s.encoder.set("h264_nvenc");
                 s.preset.set("fast");
             },
             AttemptAction::Encode,
             {"⚠️ a.mp4: A quality target needs a software encoder's CRF; h264_nvenc "
              "encodes at "
              "the CRF setting (22)."},
             {},
             {},
             {},
             [](const AttemptPlan& plan) { EXPECT_FALSE(plan.samples); }},
            {"an unknown length takes no samples",
             [&](EncodeSettings& s, SourceFacts& f) {
                 target(s, f);
                 // Samples are placed by the length, so without one the quality target falls back
                 // to the CRF setting.
                 f.duration.reset();
             },
             AttemptAction::Encode,
             {"⚠️ a.mp4: Its length is unknown, so no samples can be taken: it is encoded "
              "at the "
              "CRF setting (22)."},
             {{"-crf", "22"}},
             {},
             {},
             [](const AttemptPlan& plan) { EXPECT_FALSE(plan.samples); }},
            {"the size check foresees the output",
             larger,
             AttemptAction::Encode,
             {"📏 a.mp4: skipped if 2 × 1 s samples foresee an output larger than 70% of the "
              "source (683.59 KB)"},
             {},
             {},
             {},
             [&](const AttemptPlan& plan) {
                 ASSERT_TRUE(plan.samples);
                 const SamplePlan& samples = *plan.samples;
                 // 70 percent of 1,000,000 bytes is 700,000, which the line shows as 683.59 KB
                 // because it divides by 1024. The audio is reckoned from its bit rate: 96,000
                 // bits for 10 s are 120,000 bytes. There is no target, so the samples are made at
                 // the setting of 22 only.
                 EXPECT_EQ(samples.larger_than_percent, 70);
                 EXPECT_EQ(samples.source_share, 1'000'000);
                 EXPECT_EQ(samples.size_limit, 700'000);
                 EXPECT_EQ(samples.audio_bytes, 96'000 * 10 / 8);
                 EXPECT_FALSE(samples.target_ssim);
                 EXPECT_EQ(samples.start_crf, "22");
             }},
            {"the size check of a clip weighs the clip's share",
             [&](EncodeSettings& s, SourceFacts& f) {
                 // The clip keeps 5 of 10 s, so it is weighed against half the source, 500,000
                 // bytes. 70 percent of that is 350,000, or 341.80 KB. The copied audio is
                 // reckoned at 128,000 bits for 5 s, which is 80,000 bytes. A clip this short is
                 // sampled as one stretch of its full 5 s.
                 larger(s, f);
                 s.clip_enabled.set(true);
                 s.clip_start.set(2);
                 s.clip_end.set(7);
                 s.audio_codec.set(AudioCodec::Copy);
             },
             AttemptAction::Encode,
             {"📏 a.mp4: skipped if 1 × 5 s samples foresee an output larger than 70% of the "
              "source (341.80 KB)"},
             {},
             {},
             {},
             [](const AttemptPlan& plan) {
                 ASSERT_TRUE(plan.samples);
                 const SamplePlan& samples = *plan.samples;
                 EXPECT_EQ(samples.source_share, 500'000);
                 EXPECT_EQ(samples.audio_bytes, 128'000 * 5 / 8); // a copy's rate is guessed
                 EXPECT_DOUBLE_EQ(samples.output_seconds, 5.0);
                 // The windows are positions in the source and not in the clip, so none may begin
                 // before the clip's start at 2 s.
                 for (const SampleWindow& window : samples.windows) // in the source's time
                     EXPECT_GE(window.start, 2.0);
             }},
            {"the size check of an unknown length",
             [&](EncodeSettings& s, SourceFacts& f) {
                 larger(s, f);
                 // The warning has an extra half here: besides the CRF that is used, it says that
                 // the size is not checked.
                 f.duration.reset();
             },
             AttemptAction::Encode,
             {"⚠️ a.mp4: Its length is unknown, so no samples can be taken: it is encoded "
              "at the "
              "CRF setting (22) and not checked for its size."}},
            {"both: the search first",
             [&](EncodeSettings& s, SourceFacts& f) {
                 // Both features share one set of samples and keep their own lines. The search
                 // comes first because the size is only worth judging at the CRF it ends with.
                 target(s, f);
                 larger(s, f);
             },
             AttemptAction::Encode,
             {"🎯 a.mp4: the CRF is searched for SSIM 0.980 on 2 × 1 s samples (at most 5 "
              "rounds, libx265 CRF 0–51), then the whole file is encoded with it",
              "📏 a.mp4: skipped if 2 × 1 s samples foresee an output larger than 70% of the "
              "source (683.59 KB)"}},
            {"samples sit on the key frames the source has",
             [&](EncodeSettings& s, SourceFacts& f) {
                 larger(s, f);
                 // Each key frame is given twice, and still just two windows come out. They begin
                 // at 1.69 and 6.19, which is 0.19 s or nearly five pictures at 25 fps after the
                 // key frames at 1.5 and 6.0.
                 f.sample_key_frames = {1.5, 1.5, 6.0, 6.0};
             },
             AttemptAction::Encode,
             {"📏 a.mp4: skipped if 2 × 1 s samples foresee an output larger than 70% of the "
              "source (683.59 KB)"},
             {},
             {},
             {},
             [](const AttemptPlan& plan) {
                 ASSERT_TRUE(plan.samples);
                 // Collects the starts so that the number of windows and their places are compared
                 // in one go. The doubles have to be equal and not merely close.
                 std::vector<double> starts;
                 for (const SampleWindow& window : plan.samples->windows)
                     starts.push_back(window.start);
                 // A few pictures after each key frame, where ffmpeg's seek lands.
                 EXPECT_EQ(starts, (std::vector<double>{1.69, 6.19}));
             }},
            {"AI upscaling takes no samples and says so",
             [&](EncodeSettings& s, SourceFacts& f) {
                 // The engine has to be set, or the attempt would be refused at the AI stage and
                 // never reach this one. The quality target is dropped with a warning, and the CRF
                 // setting is used.
                 target(s, f);
                 s.upscale_mode.set(UpscaleMode::Ai);
                 f.ai_engine = "/engines/realesrgan";
             },
             AttemptAction::AiPipeline,
             {"⚠️ a.mp4: AI upscaling encodes at the CRF setting (22); the quality target "
              "and the "
              "size check apply to plain encodes only."},
             {},
             {},
             {},
             [](const AttemptPlan& plan) { EXPECT_FALSE(plan.samples); }},
        });
}

TEST(AttemptPlanner, Receipt)
{
    // The plain 10 s source is measured on two stretches of 1 s, the same pattern as the samples;
    // a short clip is measured whole, as ClipRange shows with 7.5 s.
    const QString measured = "Quality of a.mp4 to be measured after its encode on 2 × 1 s.";
    check_rows(
        "receipt",
        {
            {"measured on the output's stretches",
             {},
             AttemptAction::Encode,
             {},
             {},
             {},
             {measured},
             [](const AttemptPlan& plan) {
                 ASSERT_TRUE(plan.receipt);
                 // The recipe holds what the source has to go through before it can be compared
                 // with the output: the deinterlacing filter, the frame rate, whether 10 bits are
                 // used, and the threads. For the plain source that is no filter, its own 25/1, 8
                 // bits and no chosen number.
                 EXPECT_EQ(*plan.receipt, (QualityRecipe{"", "25/1", false, 0}));
             }},
            {"the encode's fields, rate, depth and threads",
             [](EncodeSettings& s, SourceFacts& f) {
                 // Each change reaches one part of the recipe: "bb" fields bring in bwdif, the
                 // ceiling of 24 replaces 25/1, the 10-bit format sets the flag and the threads
                 // become 2. If the reference missed one of them, it would differ from the output
                 // for reasons that are not the encoder's.
                 s.framerate.set("24");
                 s.threads.set(2);
                 StreamDetails fields = video_stream();
                 fields.field_order = "bb";
                 fields.pix_fmt = "yuv420p10le";
                 set_video(f, fields);
             },
             AttemptAction::Encode,
             {},
             {},
             {},
             {},
             [](const AttemptPlan& plan) {
                 ASSERT_TRUE(plan.receipt);
                 EXPECT_EQ(*plan.receipt, (QualityRecipe{"bwdif=mode=send_frame", "24", true, 2}));
             }},
            {"not asked for",
             [](EncodeSettings& s, SourceFacts&) { s.measure_quality.set(false); },
             AttemptAction::Encode,
             {},
             {},
             {},
             {},
             [](const AttemptPlan& plan) {
                 // Switched off, the recipe is missing and the Debug Log is silent about it;
                 // filter looks for the words inside each line.
                 EXPECT_FALSE(plan.receipt);
                 EXPECT_TRUE(plan.debug_lines.filter("Quality of").isEmpty());
             }},
            {"an unknown length is measured all the same, unsaid",
             [](EncodeSettings&, SourceFacts& f) { f.duration.reset(); },
             AttemptAction::Encode,
             {},
             {},
             {},
             {},
             [](const AttemptPlan& plan) {
                 // The recipe does not depend on the length, so it is there all the same. Only the
                 // line is left out, since it would have to name stretches that cannot be worked
                 // out yet.
                 EXPECT_TRUE(plan.receipt);
                 EXPECT_TRUE(plan.debug_lines.isEmpty());
             }},
            {"nothing measured for a skip",
             [](EncodeSettings&, SourceFacts& f) { f.output_exists = true; },
             AttemptAction::Skip,
             {"⚠️ Skipping a.mp4 – output exists: /v_converted/a.mp4"},
             {},
             {},
             {},
             [](const AttemptPlan& plan) {
                 // The attempt ends before anything is encoded, so there is no output to measure.
                 // The row names the stage that ends it, as its table is about another one.
                 EXPECT_FALSE(plan.receipt);
                 EXPECT_TRUE(plan.debug_lines.isEmpty());
             },
             "output exists"},
        });
}

// ------------------------------------------------------------ AI pipeline

TEST(AttemptPlanner, AiPipeline)
{
    // Sets all that the pipeline needs: the mode, the engine's path, without which the attempt
    // would be refused, and a model that enlarges by 2. Rows call it first and then make their own
    // changes.
    const auto ai = [](EncodeSettings& s, SourceFacts& f) {
        s.upscale_mode.set(UpscaleMode::Ai);
        s.upscale_ai_model.set(AiModelPick{AiModelName::AnimeVideoV3x2, false});
        f.ai_engine = "/engines/realesrgan";
    };
    check_rows("AI pipeline",
               {
                   {"frames out, enlarged, encoded back with the audio",
                    ai,
                    AttemptAction::AiPipeline,
                    {},
                    {{"-i", "/v_converted/a_ai_tmp/audio.mka"}, {"-c:v", "libx265"}},
                    {},
                    {},
                    [](const AttemptPlan& plan) {
                        // The working folder lies beside the output and is named after the
                        // source's stem. The extracted sound goes into it as audio.mka, written by
                        // one command and read by the final one.
                        EXPECT_EQ(plan.ai.tmp.root, "/v_converted/a_ai_tmp");
                        EXPECT_EQ(plan.ai.engine, "/engines/realesrgan");
                        EXPECT_EQ(plan.ai.model.scale, 2);
                        EXPECT_EQ(plan.ai.frames_cmd.first(), "/app/ffmpeg");
                        EXPECT_TRUE(plan.ai.frames_cmd.contains("/v/a.mp4"));
                        EXPECT_TRUE(plan.ai.audio_cmd.contains("/v_converted/a_ai_tmp/audio.mka"));
                        EXPECT_EQ(plan.ai.engine_cmd.first(), "/engines/realesrgan");
                        // A pipeline leaves the plain command empty, and its steps are found under
                        // plan.ai. The partial file is the same as for a plain encode.
                        EXPECT_TRUE(plan.cmd.isEmpty());
                        EXPECT_EQ(plan.partial_file, PARTIAL);
                    }},
                   {"the clip range reaches both extractions",
                    [&](EncodeSettings& s, SourceFacts& f) {
                        // The cut is made when frames and sound are taken out of the source. The
                        // final encode then works on material that is already cut, so -ss must not
                        // be in it, or the start would be cut off twice.
                        ai(s, f);
                        s.clip_enabled.set(true);
                        s.clip_start.set(1);
                        s.clip_end.set(3);
                    },
                    AttemptAction::AiPipeline,
                    {},
                    {},
                    {"-ss"},
                    {},
                    [](const AttemptPlan& plan) {
                        // Both extractions need the very same range before their input; with
                        // different ones the sound would no longer fit the picture.
                        const QStringList range{"-ss", "1.000", "-to", "3.000", "-i", "/v/a.mp4"};
                        EXPECT_GE(find_run(plan.ai.frames_cmd, range, 0), 0);
                        EXPECT_GE(find_run(plan.ai.audio_cmd, range, 0), 0);
                    }},
                   {"audio removed: no audio step",
                    [&](EncodeSettings& s, SourceFacts& f) {
                        ai(s, f);
                        // An empty command means that the step does not take place. The final
                        // encode gets -an, as nothing is there to be added.
                        s.remove_audio.set(true);
                    },
                    AttemptAction::AiPipeline,
                    {},
                    {{"-an"}},
                    {},
                    {},
                    [](const AttemptPlan& plan) { EXPECT_TRUE(plan.ai.audio_cmd.isEmpty()); }},
                   {"subtitle tracks come from the source as input 2",
                    [&](EncodeSettings& s, SourceFacts& f) {
                        // The enlarged frames and audio.mka are the first two inputs, so the
                        // source is opened a third time for its subtitles and is input 2. Matroska
                        // lets the text track be copied.
                        ai(s, f);
                        s.output_format.set(OutputFormat::Mkv);
                        f.details->subtitles = {subtitle_stream("subrip", "eng")};
                    },
                    AttemptAction::AiPipeline,
                    {},
                    {{"-i", "/v/a.mp4"}, {"-map", "2:s:0"}, {"-c:s:0", "copy"}}},
                   {"without audio the source is input 2 all the same",
                    [&](EncodeSettings& s, SourceFacts& f) {
                        ai(s, f);
                        s.output_format.set(OutputFormat::Mkv);
                        // With no sound to extract there is no audio.mka among the inputs, so the
                        // source moves up by one and its subtitle track is mapped as 1:s:0.
                        f.details->audio.clear();
                        f.details->subtitles = {subtitle_stream("subrip", "eng")};
                    },
                    AttemptAction::AiPipeline,
                    {},
                    {{"-map", "1:s:0"}}},
                   {"the frames are deinterlaced as they are taken out",
                    [&](EncodeSettings& s, SourceFacts& f) {
                        // The fields have to be joined into whole pictures before the engine sees
                        // them, as it would enlarge the comb pattern along with the picture.
                        ai(s, f);
                        StreamDetails fields = video_stream();
                        fields.field_order = "tt";
                        set_video(f, fields);
                    },
                    AttemptAction::AiPipeline,
                    {},
                    {},
                    {},
                    {"Deinterlacing a.mp4: its fields are interlaced (top field first)."},
                    [](const AttemptPlan& plan) {
                        // Only the beginning is compared, so other filters may follow bwdif, but
                        // none may come before it.
                        EXPECT_TRUE(plan.ai.prefilter.startsWith("bwdif"))
                            << plan.ai.prefilter.toStdString();
                    }},
               });
}
