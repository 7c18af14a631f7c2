// Every pair of container, software encoder and audio codec, and the rate,
// channel, copy, odd-size, chroma and AI cases, run through encode_one_file
// with the real ffmpeg. Each row ends as a file that ffprobe confirms and
// ffmpeg decodes without a word, or as a refusal or adjustment with its
// exact Status Log line.

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <thread>

#include "encode/compat.h"
#include "encode/encoder.h"
#include "encode/engine_app.h"
#include "media/tool_runner.h"
#include "support/choice_values.h"
#include "support/fake_engine.h"

using namespace kestu;
using namespace kestu::test;

namespace {

// Works means encoded with no marked log line, Adjusted encoded with exactly the row's warnings,
// Refused one error line and no output file.
enum class Expect { Works, Adjusted, Refused };

// Half-second sources, each made once for the whole program.
class Sources {
public:
    Sources()
    {
        // 160x90 is also the default size in Row, so rows using these inputs at their own size
        // need not state it.
        const QStringList small{"-f", "lavfi", "-i", "testsrc=size=160x90:rate=25:duration=0.5"};
        const QStringList tone{"-f", "lavfi", "-i", "sine=duration=0.5:sample_rate=48000"};
        // The default source of a Row. The copy rows rely on its audio: AAC, 48000 Hz, stereo.
        make("plain.mp4", small + tone
                              + QStringList{"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt",
                                            "yuv420p", "-c:a", "aac", "-ac", "2"});
        // A camera clip's shape: odd height, MPEG-2 with MP2 audio.
        make("odd.mpg",
             QStringList{"-f", "lavfi", "-i", "testsrc=size=720x405:rate=25:duration=0.5"} + tone
                 + QStringList{"-c:v", "mpeg2video", "-pix_fmt", "yuv420p", "-c:a", "mp2", "-ac",
                               "2"});
        make("422.mp4", small + tone
                            + QStringList{"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt",
                                          "yuv422p", "-c:a", "aac"});
        // Screen-recording shape: 4:4:4 at an odd size.
        make("444.mkv", QStringList{"-f", "lavfi", "-i", "testsrc=size=161x91:rate=25:duration=0.5"}
                            + tone
                            + QStringList{"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt",
                                          "yuv444p", "-c:a", "aac"});
        // Camera intermediate: 10-bit 4:2:2 ProRes with PCM audio.
        make("prores10.mov", small + tone
                                 + QStringList{"-c:v", "prores_ks", "-pix_fmt", "yuv422p10le",
                                               "-c:a", "pcm_s16le"});
    }

    QString path(const QString& name) const { return m_dir.file(name); }

private:
    // Options come before the path because ffmpeg applies them to the output named next; -shortest
    // ends the file with the shorter of picture and tone.
    void make(const QString& name, const QStringList& args)
    {
        const ToolRun run = run_tool(system_ffmpeg(), QStringList{"-v", "error", "-y"} + args
                                                          + QStringList{"-shortest", path(name)});
        // Throwing ends the test here with ffmpeg's own words, instead of failing later in each
        // row that needs the missing source.
        if (!run.succeeded())
            throw std::runtime_error("cannot make " + name.toStdString() + ": "
                                     + run.out.toStdString() + run.err.toStdString());
    }

    TempFolder m_dir;
};

// One case: the settings to encode with and what must be found afterwards. The defaults describe
// plain.mp4 keeping its size in 8-bit 4:2:0, so a row states only what differs.
struct Row {
    QString name;
    QString source = QStringLiteral("plain.mp4");
    QString container;
    QString encoder;
    QString audio_codec;
    Expect expect = Expect::Works;
    // Exact ⚠️ lines for Adjusted; for Refused, what the ❌ line starts with.
    QStringList lines;
    // What the output holds; empty fields are not checked.
    QString video_codec;
    // check() compares this and video_codec for each row that encodes, so both must be filled;
    // grid_rows() and row() derive them from the settings.
    QString audio_out;
    QString pix_fmt = QStringLiteral("yuv420p");
    // The size after cropping or scaling, not the source's: 444.mkv is 161x91 and still ends at
    // 160x90.
    int width = 160;
    int height = 90;
    QString sample_rate;
    QString channels;
    QString debug_line; // must be in the Debug Log
    // May be left empty. Runner::run() calls it after its own defaults, so what it sets wins.
    std::function<void(EncodeSettings&)> set;
};

// What one run left behind, gathered on a worker thread and judged later by check(), which keeps
// the assertions on the test's own thread.
struct Observed {
    EncodeResult result;
    QStringList marked; // Status Log lines with ⚠️ or ❌
    QStringList debug;
    QJsonObject probe;
    // Empty also when nothing was encoded, so it proves a good decode only once success has been
    // checked.
    QString decode_errors;
    bool output_exists = false;
};

// Gives the name ffprobe reports for an encoder's output, so both AV1 encoders share one. An
// encoder missing from the map throws out_of_range, so a new one must be added here first.
QString codec_of(const QString& encoder)
{
    static const std::map<QString, QString> CODECS{{"libx264", "h264"},
                                                   {"libx265", "hevc"},
                                                   {"libvpx-vp9", "vp9"},
                                                   {"libsvtav1", "av1"},
                                                   {"libaom-av1", "av1"}};
    return CODECS.at(encoder);
}

// What ffmpeg 5.1 was seen to take, written out apart from the code's own table.
const std::map<QString, QStringList> VIDEO_TAKEN{
    {"mp4", {"h264", "hevc", "vp9", "av1"}},
    {"mkv", {"h264", "hevc", "vp9", "av1"}},
    {"webm", {"vp9", "av1"}},
    {"mov", {"h264", "hevc"}},
    {"avi", {"h264", "vp9", "av1"}},
    {"flv", {"h264"}},
};
// Containers, video codecs and audio codecs share this map. Opus and copy have no entry, as
// grid_rows() spells out their messages and never looks them up; at() would throw.
const std::map<QString, QString> DISPLAY{{"mp4", "MP4"},    {"mkv", "MKV"},   {"webm", "WebM"},
                                         {"mov", "MOV"},    {"avi", "AVI"},   {"flv", "FLV"},
                                         {"h264", "H.264"}, {"hevc", "HEVC"}, {"vp9", "VP9"},
                                         {"av1", "AV1"},    {"aac", "AAC"},   {"mp3", "MP3"}};

// Each container with each encoder (and AAC, or Opus for WebM) and with each
// audio codec (and H.264, or VP9 for WebM): every pair that a muxer judges
// is encoded for real. A refusal runs nothing, so every refused triple stays;
// the planner's table test judges every triple.
bool pair_of_the_grid(const Row& row)
{
    const bool webm = row.container == "webm";
    // Needs row.expect settled beforehand. For example, mp4 with libx265 and mp3 is left out,
    // having neither AAC nor libx264, while mp4 with libx265 and aac stays; webm with libvpx-vp9
    // and mp3 stays for its encoder.
    return row.expect == Expect::Refused
           || row.audio_codec == (webm ? QStringLiteral("opus") : QStringLiteral("aac"))
           || row.encoder == (webm ? VP9_ENCODER : QStringLiteral("libx264"));
}

// Judges 6 × 4 × 4 = 96 triples, of which 69 pass pair_of_the_grid(), then adds two rows for
// libaom-av1: 71 in all. The expected outcome is worked out here from VIDEO_TAKEN, so a mistake in
// the program's own table cannot hide itself.
std::vector<Row> grid_rows()
{
    std::vector<Row> rows;
    for (const QString container : {"mp4", "mkv", "webm", "mov", "avi", "flv"}) {
        for (const QString encoder : {"libx264", "libx265", "libvpx-vp9", "libsvtav1"}) {
            for (const QString audio : {"aac", "mp3", "opus", "copy"}) {
                Row row;
                row.name = container + " " + encoder + " " + audio;
                row.container = container;
                row.encoder = encoder;
                row.audio_codec = audio;
                row.video_codec = codec_of(encoder);
                // A copy keeps the codec of plain.mp4, which is AAC; the WebM branches below
                // replace this value.
                row.audio_out = audio == "copy" ? "aac" : audio;
                const bool webm = container == "webm";
                // Video is judged before audio, so a triple that is wrong twice expects the video
                // message: flv with libx265 and opus ends as "FLV cannot hold HEVC video from
                // libx265. ".
                if (!VIDEO_TAKEN.at(container).contains(row.video_codec)) {
                    row.expect = Expect::Refused;
                    // Only the start of the line is given; the advice that follows it is covered
                    // by the " Choose the " test in check().
                    row.lines << QStringLiteral("❌ plain.mp4: %1 cannot hold %2 video from %3. ")
                                     .arg(DISPLAY.at(container), DISPLAY.at(row.video_codec),
                                          encoder);
                } else if (audio == "opus" && !(container == "mp4" || container == "mkv" || webm)) {
                    // Opus chosen for mov, avi or flv is refused, not swapped for another codec,
                    // unlike AAC or MP3 chosen for WebM.
                    row.expect = Expect::Refused;
                    row.lines << QStringLiteral("❌ plain.mp4: %1 cannot hold Opus audio. ")
                                     .arg(DISPLAY.at(container));
                } else if (webm && audio == "copy") {
                    // Copying has a message of its own, since what does not fit is the source's
                    // audio and not a codec the user chose.
                    row.expect = Expect::Adjusted;
                    row.audio_out = "opus";
                    row.lines << "⚠️ plain.mp4: WebM cannot hold the source's AAC audio "
                                 "unchanged, so it is encoded as Opus.";
                } else if (webm && audio != "opus") {
                    row.expect = Expect::Adjusted;
                    row.audio_out = "opus";
                    row.lines << QStringLiteral(
                                     "⚠️ plain.mp4: WebM cannot hold %1 audio, so it "
                                     "is encoded as Opus.")
                                     .arg(DISPLAY.at(audio));
                }
                // Asked last because the filter keeps a refused row whatever its codecs are.
                if (pair_of_the_grid(row))
                    rows.push_back(row);
            }
        }
    }
    // The AV1 encoder offered where SVT-AV1 is missing.
    for (const QString container : {"mp4", "webm"}) {
        Row row;
        row.name = container + " libaom-av1 opus";
        row.container = container;
        row.encoder = "libaom-av1";
        row.audio_codec = "opus";
        row.video_codec = "av1";
        row.audio_out = "opus";
        rows.push_back(row);
    }
    return rows;
}

// Fills in what follows from the arguments. For copy it assumes AAC, so a row whose audio ends up
// as something else, such as PCM kept in mov or AAC turned into Opus for WebM, must set audio_out
// after the call.
Row row(const QString& name, const QString& container, const QString& encoder, const QString& audio,
        Expect expect)
{
    Row r;
    r.name = name;
    r.container = container;
    r.encoder = encoder;
    r.audio_codec = audio;
    r.expect = expect;
    r.video_codec = codec_of(encoder);
    r.audio_out = audio == "copy" ? "aac" : audio;
    return r;
}

// Cases the grid cannot reach, because they need other options or another source. Each names the
// container, encoder and audio that bring out one rule, and relies on Runner::run() for the
// settings it leaves alone.
std::vector<Row> special_rows()
{
    std::vector<Row> rows;
    // Rates and channels.
    {
        Row r = row("opus 44100", "mkv", "libx264", "opus", Expect::Adjusted);
        r.set = [](EncodeSettings& s) { s.sample_rate.set("44100"); };
        r.lines << "⚠️ plain.mp4: Opus cannot encode at 44100 Hz, so the audio is encoded at "
                   "48000 Hz.";
        r.sample_rate = "48000";
        rows.push_back(r);
    }
    {
        Row r = row("opus 96000 six channels", "mp4", "libx265", "opus", Expect::Adjusted);
        r.set = [](EncodeSettings& s) {
            s.sample_rate.set("96000");
            s.audio_channels.set("6");
        };
        // One line only: the rate is changed, but Opus accepts the choice of six channels, so
        // ending in stereo gives no warning.
        r.lines << "⚠️ plain.mp4: Opus cannot encode at 96000 Hz, so the audio is encoded at "
                   "48000 Hz.";
        r.sample_rate = "48000";
        r.channels = "2"; // six at most: the stereo source is never spread over six

        rows.push_back(r);
    }
    {
        Row r = row("mp3 96000 six channels", "mkv", "libx264", "mp3", Expect::Adjusted);
        r.set = [](EncodeSettings& s) {
            s.sample_rate.set("96000");
            s.audio_channels.set("6");
        };
        // check() compares the whole list, so the order counts: the rate's line comes before the
        // channels' line. The second one concerns the chosen six channels, though the source has
        // just two.
        r.lines << "⚠️ plain.mp4: MP3 cannot encode at 96000 Hz, so the audio is encoded at "
                   "48000 Hz."
                << "⚠️ plain.mp4: MP3 cannot encode 6 channels, so the audio is encoded in "
                   "stereo.";
        r.sample_rate = "48000";
        r.channels = "2";
        rows.push_back(r);
    }
    {
        // The choice of one channel does reduce the stereo source, whereas a choice of six never
        // widens it.
        Row r = row("mp3 44100 mono in flv", "flv", "libx264", "mp3", Expect::Works);
        r.set = [](EncodeSettings& s) {
            s.sample_rate.set("44100");
            s.audio_channels.set("1");
        };
        r.sample_rate = "44100";
        r.channels = "1";
        rows.push_back(r);
    }
    {
        // AAC takes both 96000 Hz and six channels, so the same choices that MP3 has to adjust
        // pass here without a warning.
        Row r = row("aac 96000 six channels", "mov", "libx264", "aac", Expect::Works);
        r.set = [](EncodeSettings& s) {
            s.sample_rate.set("96000");
            s.audio_channels.set("6");
        };
        r.sample_rate = "96000";
        r.channels = "2"; // six at most: the stereo source is never spread over six
        rows.push_back(r);
    }
    // Copy: the filters and the audio options cannot apply.
    {
        Row r = row("copy with volume and normalize", "mp4", "libx264", "copy", Expect::Adjusted);
        r.set = [](EncodeSettings& s) {
            s.audio_volume.set(1.5);
            s.normalize_audio.set(true);
            s.sample_rate.set("44100");
            s.audio_channels.set("1");
        };
        // Four options are set but the line names two: the chosen rate and channel count are
        // passed over in silence, and the probe must show the source's values instead.
        r.lines
            << "⚠️ plain.mp4: The audio is copied unchanged, so volume and normalize cannot "
               "be applied.";
        r.sample_rate = "48000"; // the source's, as copied
        r.channels = "2";
        rows.push_back(r);
    }
    {
        Row r = row("copy of PCM into mp4", "mp4", "libx265", "copy", Expect::Adjusted);
        r.source = "prores10.mov";
        r.lines
            << "⚠️ prores10.mov: MP4 cannot hold the source's pcm_s16le audio unchanged, so "
               "it is encoded as AAC.";
        // The source is 10-bit and libx265 keeps that depth, so the row's 8-bit default would not
        // match.
        r.pix_fmt = "yuv420p10le";
        rows.push_back(r);
    }
    {
        Row r = row("copy of PCM into mov", "mov", "libx264", "copy", Expect::Works);
        r.source = "prores10.mov";
        // MOV holds PCM, so the copy really is one; the picture still becomes 8-bit 4:2:0, the
        // default, as libx264 is the encoder.
        r.audio_out = "pcm_s16le";
        rows.push_back(r);
    }
    // Odd sizes are cropped by one pixel when no size is chosen.
    for (const QString encoder : {"libx264", "libx265"}) {
        Row r = row("odd MPEG-2 with " + encoder, "mp4", encoder, "aac", Expect::Works);
        r.source = "odd.mpg";
        r.width = 720;
        r.height = 404;
        // The crop is told in the Debug Log alone: a Works row fails on any marked line in the
        // Status Log.
        r.debug_line = "Odd frame size 720x405: cropped to 720x404 for 4:2:0 output.";
        rows.push_back(r);
    }
    {
        // A resolution without an upscale mode changes nothing, so the crop stays.
        Row r = row("odd MPEG-2, resolution without a mode", "mkv", "libvpx-vp9", "opus",
                    Expect::Works);
        r.source = "odd.mpg";
        r.set = [](EncodeSettings& s) { s.resolution.set("1280x720"); };
        r.width = 720;
        r.height = 404;
        rows.push_back(r);
    }
    {
        Row r = row("odd MPEG-2 scaled", "mp4", "libx264", "aac", Expect::Works);
        r.source = "odd.mpg";
        r.set = [](EncodeSettings& s) {
            s.upscale_mode.set(UpscaleMode::FfmpegBasic);
            s.resolution.set("854x480");
        };
        // The chosen size is reached exactly from 720x405. Both sides are even, so 4:2:0 needs no
        // crop.
        r.width = 854;
        r.height = 480;
        rows.push_back(r);
    }
    // Chroma: 4:2:0 out of 4:2:2 and 4:4:4; a 10-bit source keeps its depth
    // where the encoder and players allow it.
    const std::vector<std::tuple<QString, QString, QString, int, int>> chroma{
        {"422.mp4", "libx264", "yuv420p", 160, 90},
        {"422.mp4", "libx265", "yuv420p", 160, 90},
        {"444.mkv", "libx264", "yuv420p", 160, 90},
        {"444.mkv", "libvpx-vp9", "yuv420p", 160, 90},
        {"prores10.mov", "libx264", "yuv420p", 160, 90},
        {"prores10.mov", "libx265", "yuv420p10le", 160, 90},
        {"prores10.mov", "libsvtav1", "yuv420p10le", 160, 90},
    };
    // The three prores10.mov rows differ by encoder: libx264 comes down to 8 bits, while libx265
    // and libsvtav1 keep 10. The two 444.mkv rows lose one pixel each way, from 161x91 to 160x90.
    for (const auto& [source, encoder, pix_fmt, width, height] : chroma) {
        Row r = row(source + " with " + encoder, "mkv", encoder, "opus", Expect::Works);
        r.source = source;
        r.pix_fmt = pix_fmt;
        r.width = width;
        r.height = height;
        rows.push_back(r);
    }
    // AI outputs: 4:2:0 from the engine's RGB frames, even sizes, and the
    // same rules for the container.
    {
        Row r = row("AI 2x to H.264", "mp4", "libx264", "aac", Expect::Works);
        r.set = [](EncodeSettings& s) {
            s.upscale_mode.set(UpscaleMode::Ai);
            s.upscale_ai_model.set(AiModelPick{AiModelName::AnimeVideoV3x2, false});
        };
        // Twice 160x90, already even, so nothing is cropped.
        r.width = 320;
        r.height = 180;
        rows.push_back(r);
    }
    {
        Row r = row("AI 3x of an odd 4:4:4 source", "mkv", "libx265", "aac", Expect::Works);
        r.source = "444.mkv";
        r.set = [](EncodeSettings& s) {
            s.upscale_mode.set(UpscaleMode::Ai);
            s.upscale_ai_model.set(AiModelPick{AiModelName::AnimeVideoV3x3, false});
        };
        // The crop follows the upscale: 161x91 times three is 483x273, cut to 482x272. Cropping
        // first would give 160x90 and then 480x270.
        r.width = 482;
        r.height = 272;
        r.debug_line = "Odd frame size 483x273: cropped to 482x272 for 4:2:0 output.";
        rows.push_back(r);
    }
    {
        Row r = row("AI to WebM with AAC", "webm", "libvpx-vp9", "aac", Expect::Adjusted);
        r.set = [](EncodeSettings& s) {
            s.upscale_mode.set(UpscaleMode::Ai);
            s.upscale_ai_model.set(AiModelPick{AiModelName::AnimeVideoV3x2, false});
        };
        r.audio_out = "opus";
        // The same line as in the grid for WebM with AAC: the AI path must apply the container's
        // rules and words too.
        r.lines << "⚠️ plain.mp4: WebM cannot hold AAC audio, so it is encoded as Opus.";
        r.width = 320;
        r.height = 180;
        rows.push_back(r);
    }
    {
        Row r = row("AI refused before any work", "flv", "libx265", "aac", Expect::Refused);
        r.set = [](EncodeSettings& s) { s.upscale_mode.set(UpscaleMode::Ai); };
        // Unlike the grid's refusals, this one also fixes the advice, naming the encoder and the
        // formats to choose from.
        r.lines << "❌ plain.mp4: FLV cannot hold HEVC video from libx265. Choose the encoder "
                   "libx264, or the format mp4, mkv or mov.";
        rows.push_back(r);
    }
    return rows;
}

// One application per thread; rows set every option they depend on.
struct Runner {
    // Puts the fake engine where the application looks for RealESRGAN, so the AI rows run without
    // the real one. The engine member, though declared last, is built before this body runs.
    Runner() { install_fake_engine(*engine.app->ai_engine().binary_path("RealESRGAN")); }

    // Applies a row's settings, encodes, and collects the logs, the probe and the decoding result.
    // It runs on a worker thread and asserts nothing; whatever went wrong has to be readable from
    // the Observed it returns.
    Observed run(const Row& row, const Sources& sources, int index)
    {
        // The settings outlive a row, and which row this Runner takes next depends on thread
        // timing, so a value left behind could make results vary between runs. A row that changes
        // a further option needs its default added here.
        EncodeSettings& s = engine.app->settings();
        s.output_format.set(test::choice<OutputFormat>(row.container));
        s.encoder.set(row.encoder);
        s.preset.set("ultrafast");
        s.quality.set(30);
        s.audio_codec.set(test::choice<AudioCodec>(row.audio_codec));
        s.sample_rate.set("48000");
        s.audio_channels.set("2");
        s.audio_volume.set(1.0);
        s.normalize_audio.set(false);
        s.remove_audio.set(false);
        s.resolution.set("Original");
        s.upscale_mode.set(UpscaleMode::None);
        s.upscale_ai_profile.set(AiProfile::Fast);
        // What the table checks is the file itself; the quality receipt has
        // tests of its own.
        s.measure_quality.set(false);
        if (row.set)
            row.set(s);
        // Starts the record afresh, so lines logged for an earlier row are not counted for this
        // one.
        engine.rec().clear();

        // Many rows produce the same file name, such as plain.mp4, so each gets a folder named
        // after its index.
        const QString dest = engine.work.file(QStringLiteral("out%1").arg(index));
        Observed seen;
        seen.result = engine.app->runner().encode_one_file(sources.path(row.source), dest);
        for (const QString& line : engine.logs()) {
            // What the options became, not how big the output came out.
            if ((line.startsWith("⚠️") || line.startsWith("❌"))
                && !line.contains("the output is larger than the source"))
                seen.marked << line;
        }
        seen.debug = engine.rec().texts("debug");
        // Built from the names and not from the result, so that a refused row can be checked for a
        // file left behind. plain.mp4 encoded to webm is looked for as plain.webm.
        const QString output =
            QDir(dest).filePath(QFileInfo(row.source).completeBaseName() + "." + row.container);
        seen.output_exists = QFileInfo::exists(output);
        if (seen.result.success && seen.result.output_path) {
            seen.probe = system_probe().ffprobe_full_info(*seen.result.output_path);
            ToolOptions merged;
            // With -v error ffmpeg's complaints go to standard error; merged into the output, a
            // single word of them makes decode_errors non-empty.
            merged.merge_stderr = true;
            const ToolRun decode = run_tool(
                system_ffmpeg(), {"-v", "error", "-i", *seen.result.output_path, "-f", "null", "-"},
                merged);
            seen.decode_errors = QString::fromUtf8(decode.out).trimmed();
            // A failed exit without any message must count too, so the exit code is added to the
            // text.
            if (!decode.succeeded())
                seen.decode_errors += QStringLiteral(" (exit %1)").arg(decode.exit_code);
        }
        return seen;
    }

    EngineApp engine;
};

// Without a stream of that type the result is an empty object, whose fields read as "" or 0 and so
// fail the comparisons in check().
QJsonObject first_stream(const QJsonObject& probe, const QString& type)
{
    for (const QJsonValue& value : probe.value("streams").toArray()) {
        if (value.toObject().value("codec_type").toString() == type)
            return value.toObject();
    }
    return {};
}

// Judges one finished row. A failed ASSERT leaves only this function, so run_table() goes on to
// the remaining rows, and the trace names the row in each failure.
void check(const Row& row, const Observed& seen)
{
    SCOPED_TRACE(row.name.toStdString());
    if (row.expect == Expect::Refused) {
        EXPECT_EQ(seen.result, EncodeResult::refused());
        // An ASSERT, because the lines below read marked[0], which must exist.
        ASSERT_EQ(seen.marked.size(), 1) << seen.marked.join('\n').toStdString();
        // A Refused row has to supply its line: value(0) of an empty list is an empty string, and
        // any text starts with that.
        EXPECT_TRUE(seen.marked[0].startsWith(row.lines.value(0))) << seen.marked[0].toStdString();
        EXPECT_TRUE(seen.marked[0].contains(" Choose the ")) << seen.marked[0].toStdString();
        EXPECT_FALSE(seen.output_exists);
        return;
    }
    // The last five debug lines go into the message. With only three logged, 3 - 5 would be
    // negative, so max() starts at 0 instead.
    ASSERT_TRUE(seen.result.success && seen.result.output_path)
        << seen.marked.join('\n').toStdString() << "\n"
        << seen.debug.mid(std::max<qsizetype>(0, seen.debug.size() - 5)).join('\n').toStdString();
    // A Works row is compared with an empty list, so an unexpected warning fails it as surely as a
    // wrong one.
    EXPECT_EQ(seen.marked, row.expect == Expect::Adjusted ? row.lines : QStringList());
    EXPECT_EQ(seen.decode_errors, "");

    const QJsonObject video = first_stream(seen.probe, "video");
    EXPECT_EQ(video.value("codec_name").toString(), row.video_codec);
    EXPECT_EQ(video.value("pix_fmt").toString(), row.pix_fmt);
    EXPECT_EQ(video.value("width").toInt(), row.width);
    EXPECT_EQ(video.value("height").toInt(), row.height);
    const QJsonObject audio = first_stream(seen.probe, "audio");
    EXPECT_EQ(audio.value("codec_name").toString(), row.audio_out);
    if (!row.sample_rate.isEmpty()) {
        EXPECT_EQ(audio.value("sample_rate").toString(), row.sample_rate);
    }
    if (!row.channels.isEmpty()) {
        // ffprobe writes the channel count as a JSON number but the sample rate as a string, hence
        // the conversion here only.
        EXPECT_EQ(QString::number(audio.value("channels").toInt()), row.channels);
    }
    // The sources last half a second. The low bound leaves room for differences between
    // containers, yet catches a file that is nearly empty; a missing duration reads as 0.
    EXPECT_GT(seen.probe.value("format").toObject().value("duration").toString().toDouble(), 0.2);
    if (!row.debug_line.isEmpty()) {
        EXPECT_TRUE(seen.debug.contains(row.debug_line)) << row.debug_line.toStdString();
    }
}

// Encodes the rows on two threads, then checks them in table order on the calling thread, so
// failures are reported in the same order however the work was shared.
void run_table(const std::vector<Row>& rows, int first_index)
{
    // Made before the threads start and const from then on, so both can read the same files
    // without a lock.
    const Sources sources;
    // Sized in advance: each thread writes only the elements whose index it took, and the vector
    // never moves while they run.
    std::vector<Observed> seen(rows.size());
    std::vector<std::unique_ptr<Runner>> runners;
    for (int i = 0; i < 2; ++i)
        runners.push_back(std::make_unique<Runner>());
    // The next row to take, shared by the threads; being atomic, it hands out each index once.
    std::atomic<std::size_t> next{0};
    std::vector<std::thread> threads;
    for (auto& runner : runners) {
        threads.emplace_back([&, r = runner.get()] {
            // With three rows the threads take 0 and 1, the first to finish takes 2, and the
            // indexes 3 and 4 end both loops.
            for (std::size_t i = next++; i < rows.size(); i = next++)
                seen[i] = r->run(rows[i], sources, first_index + static_cast<int>(i));
        });
    }
    // Both threads must be done before seen is read below.
    for (std::thread& thread : threads)
        thread.join();
    for (std::size_t i = 0; i < rows.size(); ++i)
        check(rows[i], seen[i]);
}

} // namespace

TEST(CombinationTable, EveryContainerEncoderAndAudioCodec)
{
    run_table(grid_rows(), 0);
}

TEST(CombinationTable, RatesChannelsCopySizesChromaAndAi)
{
    // Starting at 1000 keeps the output folder names, out1000 and up, apart from those of the
    // grid, which start at out0.
    run_table(special_rows(), 1000);
}
