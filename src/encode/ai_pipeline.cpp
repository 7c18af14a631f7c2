/*
 * Plans and runs the encode that enlarges a video frame by frame with an external engine. The
 * planning half only builds paths and command lines: frames out to PNG files, the audio copied
 * aside, the engine over the frame folder, then a final encode joining both into the partial file.
 * The running half carries those commands out in that order, because each one reads what the one
 * before left in the temporary folder. Its steps share one AiSteps; a step that fails throws, and
 * run_ai_pipeline turns that into a failed result after cleaning up.
 */
#include "encode/ai_pipeline.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>

#include <cmath>
#include <stdexcept>

#include "base/file_names.h"
#include "base/widget_updates.h"
#include "encode/compat.h"
#include "encode/output_check.h"
#include "encode/output_names.h"
#include "encode/stream_rules.h"
#include "report/history.h"

namespace kestu {

namespace {
// Fails the item after its Status Log line has been written.
struct StepFailed {};

// Deletes the temporary folder however the item ends.
class TempFolderGuard {
public:
    explicit TempFolderGuard(QString path) : m_path(std::move(path)) {}
    // A copy would delete the folder at its own end, while the steps still work in it.
    TempFolderGuard(const TempFolderGuard&) = delete;
    TempFolderGuard& operator=(const TempFolderGuard&) = delete;
    ~TempFolderGuard() { QDir(m_path).removeRecursively(); }

private:
    QString m_path;
};
} // namespace

// ---------------------------------------------------------------- the rules

AiTempPaths ai_temp_paths(const QString& dest_folder, const QString& src_file)
{
    AiTempPaths paths;
    paths.root = path_in(dest_folder, name_without_extension(QFileInfo(src_file).fileName())
                                          + QStringLiteral("_ai_tmp"));
    paths.frames = QDir(paths.root).filePath(QStringLiteral("frames"));
    paths.frames_up = QDir(paths.root).filePath(QStringLiteral("frames_up"));
    // Matroska holds nearly every audio codec and several tracks in one file, which the plain
    // stream copy relies on.
    paths.audio = QDir(paths.root).filePath(QStringLiteral("audio.mka"));
    return paths;
}

QString frame_pattern(const QString& frames_folder)
{
    // ffmpeg reads every "%" of an image sequence's path as part of the
    // pattern; "%%" stands for a plain one.
    QString folder = frames_folder;
    // The doubling comes before the frame name is added, so its own "%08d" stays a counter:
    // "/v/50%/frames" gives "/v/50%%/frames/frame_%08d.png".
    folder.replace(u'%', QStringLiteral("%%"));
    return QDir(folder).filePath(QStringLiteral("frame_%08d.png"));
}

qsizetype count_frames(const QString& folder)
{
    // A folder that does not exist counts as 0 frames. The files are only listed, not opened.
    return QDir(folder).entryList({QStringLiteral("*.png")}, QDir::Files).size();
}

QString ai_frame_rate(const std::optional<StreamDetails>& video)
{
    if (!video)
        return QStringLiteral("30");
    const QString rate =
        video->avg_frame_rate.isEmpty() ? video->r_frame_rate : video->avg_frame_rate;
    if (!rate.isEmpty() && rate != QLatin1String("0/0"))
        return rate;
    return QStringLiteral("30");
}

QStringList build_frame_extraction_command(const QString& ffmpeg, const QStringList& clip_args,
                                           const QString& src_file, const QString& prefilter,
                                           const QString& frames_folder)
{
    QStringList cmd{ffmpeg, QStringLiteral("-y")};
    // The clip arguments stand before "-i", so ffmpeg applies them to reading the source and not
    // to writing the frames.
    cmd << clip_args << QStringLiteral("-i") << src_file;
    if (!prefilter.isEmpty())
        cmd << QStringLiteral("-vf") << prefilter;
    cmd << frame_pattern(frames_folder);
    return cmd;
}

QStringList build_audio_extraction_command(const QString& ffmpeg, const QStringList& clip_args,
                                           const QString& src_file, const QString& audio_file)
{
    // "0:a" makes ffmpeg fail on a source without audio, so the command is to be built only when
    // there is a track to copy.
    QStringList cmd{ffmpeg, QStringLiteral("-y")};
    // Every audio track, not only the one ffmpeg would pick.
    cmd << clip_args << QStringLiteral("-i") << src_file << QStringLiteral("-map")
        << QStringLiteral("0:a") << QStringLiteral("-vn") << QStringLiteral("-c:a")
        << QStringLiteral("copy") << audio_file;
    return cmd;
}

QStringList build_ai_engine_command(const QString& engine, const QString& frames_folder,
                                    const QString& frames_up_folder, int scale,
                                    const QString& model)
{
    // The scale has to be the one plan_ai_pipeline multiplies the source's size by, or the final
    // filters would be worked out for frames of another size.
    return {engine,
            QStringLiteral("-i"),
            frames_folder,
            QStringLiteral("-o"),
            frames_up_folder,
            QStringLiteral("-s"),
            QString::number(scale),
            QStringLiteral("-n"),
            model};
}

// The order of the inputs fixes their numbers: frames are 0, the audio copy 1, and the extra
// inputs start at 2, or at 1 when the audio is removed. The maps in subtitle_args arrive ready
// made and must follow the same count.
QStringList build_ai_final_command(const AiFinalEncode& e)
{
    QStringList cmd{e.ffmpeg_path, QStringLiteral("-y")};
    cmd << e.device_args;
    // Images carry no timing, and ffmpeg would take them at 25 per second: 300 frames of a source
    // at 30 would last 12 seconds instead of 10 and drift from the audio. As an input option, the
    // rate must stand before its "-i".
    cmd << QStringLiteral("-framerate") << e.input_framerate << QStringLiteral("-i")
        << frame_pattern(e.frames_up_folder);
    if (!e.remove_audio)
        cmd << QStringLiteral("-i") << e.audio_file;
    for (const QStringList& input : e.extra_inputs)
        cmd << input;
    // Once one stream is mapped by hand ffmpeg picks none by itself, so the audio and the
    // subtitles need maps of their own.
    cmd << QStringLiteral("-map") << QStringLiteral("0:v:0");
    if (!e.remove_audio)
        cmd << QStringLiteral("-map") << QStringLiteral("1:a");
    cmd << e.subtitle_args;
    cmd << video_output_args(e.encoder, e.preset, e.crf, e.pix_fmt);
    if (!e.video_filters.isEmpty())
        cmd << QStringLiteral("-vf") << e.video_filters;
    if (!e.remove_audio) {
        cmd << audio_output_args(e.audio, e.audio_channels);
    } else {
        cmd << QStringLiteral("-an");
    }
    cmd << output_tail_args(e.framerate, e.subtitle_mode, e.output_file);
    return cmd;
}

// ------------------------------------------------------------ the AI plan

AiPlan plan_ai_pipeline(const EncodeSnapshot& snapshot, const AiPlanInput& in, QString* size_note)
{
    const EncodePlan& options = snapshot.plan;
    // The same range goes to the frames and to the audio, so both cover the same stretch; the
    // final encode reads them from their start.
    const QStringList clip_args = clip_args_for(clip_range_of(snapshot));
    AiPlan plan;
    plan.tmp = ai_temp_paths(in.dest_folder, in.src_file);
    plan.profile = normalized_ai_profile(options.upscale_ai_profile);
    const QString profile_filter = ai_prefilter_for_profile(options.upscale_ai_profile);
    // Deinterlacing goes first, while the two fields still lie on separate lines; a filter that
    // blends lines would mix them for good. When just one of the two filters is set it stands
    // alone, without a comma.
    plan.prefilter = in.deinterlace.isEmpty()   ? profile_filter
                     : profile_filter.isEmpty() ? in.deinterlace
                                                : in.deinterlace + u',' + profile_filter;
    plan.engine = in.engine;
    plan.model = ai_model_of(options.upscale_ai_model);
    plan.frames_cmd = build_frame_extraction_command(in.ffmpeg_path, clip_args, in.src_file,
                                                     plan.prefilter, plan.tmp.frames);
    // Without audio the command stays empty, which extract_audio takes as having nothing to do.
    if (in.audio)
        plan.audio_cmd =
            build_audio_extraction_command(in.ffmpeg_path, clip_args, in.src_file, plan.tmp.audio);
    plan.engine_cmd = build_ai_engine_command(in.engine, plan.tmp.frames, plan.tmp.frames_up,
                                              plan.model.scale, plan.model.model_name);

    AiFinalEncode encode;
    encode.ffmpeg_path = in.ffmpeg_path;
    // This rate says how fast the extracted frames follow each other; the framerate set further
    // down is the separate "-r" wish for the output.
    encode.input_framerate = ai_frame_rate(in.video);
    encode.frames_up_folder = plan.tmp.frames_up;
    encode.audio_file = plan.tmp.audio;
    encode.remove_audio = !in.audio;
    encode.extra_inputs = in.subtitle_inputs;
    encode.subtitle_args = in.subtitle_args;
    encode.audio_channels = in.audio_channels;
    encode.encoder = options.encoder;
    encode.preset = options.preset;
    encode.crf = crf_text(options);
    encode.resolution = options.resolution;
    if (in.audio)
        encode.audio = *in.audio;
    // The engine writes 8-bit RGB frames of square pixels: players want them
    // as 4:2:0, at an even size, in the source's shape (the picture of a
    // source with wide pixels is stretched back to its display width).
    encode.device_args = hardware_device_args(options.encoder);
    encode.pix_fmt = output_pixel_format(options.encoder, QString());
    // Stays empty when no resizing to a given size is wanted, or when the source's stream details
    // are missing; in the latter case width and height stay 0 too.
    std::optional<QSize> size;
    long long width = 0;
    long long height = 0;
    if (in.video) {
        StreamDetails enlarged = *in.video;
        enlarged.width *= plan.model.scale;
        enlarged.height *= plan.model.scale;
        // The frames are taken out turned upright.
        enlarged.rotation = 0;
        // A quarter turn swaps the sides, and the pixel shape with them: 1920x1080 enlarged twice
        // is 3840x2160, and turned by 90 degrees the frames on disk are 2160x3840.
        if (in.video->rotation == 90 || in.video->rotation == 270) {
            std::swap(enlarged.width, enlarged.height);
            std::swap(enlarged.sar_num, enlarged.sar_den);
        }
        width = enlarged.width;
        height = enlarged.height;
        const DisplaySize shown = display_size(enlarged);
        // At the original resolution, square pixels need no scaling. Otherwise each side is
        // halved, rounded and doubled to reach an even number: 1706.7 becomes 853.35, then 853,
        // then 1706.
        size =
            options.resolution == ORIGINAL
                ? (in.video->sar_num == in.video->sar_den
                       ? std::nullopt
                       : std::optional(QSize(2 * static_cast<int>(std::lround(shown.width / 2)),
                                             2 * static_cast<int>(std::lround(shown.height / 2)))))
                : fitted_size(shown, options.resolution, true);
    }
    UpscaleOptions scaling;
    scaling.mode = UpscaleMode::Ai;
    // The first slot, where the plain encode deinterlaces, is empty because that was done on
    // extraction. Burnt-in subtitles come after the sizing, so they are drawn on the final picture
    // and never pass through the engine.
    encode.video_filters = video_filter_chain({{}, build_upscale_filters(size, scaling), in.burn},
                                              options.encoder, width, height, size_note);
    encode.framerate = in.framerate;
    encode.subtitle_mode = options.subtitle_mode;
    // The command writes the partial file; encode_frames has it moved to the real name after the
    // checks.
    encode.output_file = in.partial_file;
    plan.final_cmd = build_ai_final_command(encode);
    return plan;
}

// ------------------------------------------------------------- the pipeline

namespace {
// One AI run on its way: what its steps share. A step that fails says why
// and throws StepFailed.
struct AiSteps {
    AiSteps(const EncodeEnv& on, const AiRun& of)
        : env(on), run(of), file(QFileInfo(of.src_file).fileName())
    {
    }

    // Both are references, so the environment and the run must outlive the steps.
    const EncodeEnv& env;
    const AiRun& run;
    QString file; // the source's name, for the messages
    // Output of the latest tool that ran, replaced by each step; a failed result hands it on.
    QStringList last_lines;
    // Set by extract_frames and compared in upscale_frames with the number of enlarged frames.
    qsizetype extracted = 0;
    // Tells the cleanup whether a partial output may exist.
    bool final_encode_started = false;
};

// Frames left by an interrupted run would be encoded with this one's.
void prepare_temp_folder(const AiSteps& s)
{
    const AiPlan& plan = s.run.plan;
    if (QFileInfo::exists(plan.tmp.root)) {
        s.env.debug(QStringLiteral("Emptying the temporary folder left by an earlier run: %1")
                        .arg(plan.tmp.root));
        // Frame numbers start again in each run: if 500 old frames were left and this run made
        // 300, numbers 301 to 500 would follow as if they belonged to it.
        QDir(plan.tmp.root).removeRecursively();
    }
    // No line has been logged at this point, so this throws a standard exception, which
    // run_ai_pipeline logs, and not StepFailed, which it passes over in silence.
    if (!QDir().mkpath(plan.tmp.frames) || !QDir().mkpath(plan.tmp.frames_up))
        throw std::runtime_error(
            QStringLiteral("cannot create the folder %1").arg(plan.tmp.root).toStdString());
    s.env.log(QStringLiteral("🎨 AI Upscaling first: %1").arg(s.file));
}

void extract_frames(AiSteps& s)
{
    const AiPlan& plan = s.run.plan;
    s.env.debug(
        QStringLiteral("AI step 1: extracting frames... (profile=%1, vf=%2)")
            .arg(plan.profile, plan.prefilter.isEmpty() ? QStringLiteral("none") : plan.prefilter));
    const ToolJobOutcome frames = run_tool_job(
        s.env, plan.frames_cmd,
        {QStringLiteral("💥 Force stop during AI frame extraction – killing ffmpeg."), false});
    s.last_lines = frames.last_lines;
    // A forced stop has its own message, handed to the job above, so it gets no failure line as
    // well.
    if (frames.killed)
        throw StepFailed{};
    s.extracted = count_frames(plan.tmp.frames);
    // An exit code of 0 without a single frame is a failure too: the engine would have nothing to
    // enlarge.
    if (frames.exit_code != 0 || s.extracted == 0) {
        s.env.log(QStringLiteral("❌ Failed to extract frames for AI upscaling."));
        throw StepFailed{};
    }
}

void extract_audio(AiSteps& s)
{
    const AiPlan& plan = s.run.plan;
    if (plan.audio_cmd.isEmpty())
        return;
    s.env.debug(QStringLiteral("AI step 1b: extracting audio..."));
    s.env.debug(plan.audio_cmd.join(u' '));
    const ToolJobOutcome audio = run_tool_job(s.env, plan.audio_cmd, {});
    s.last_lines = audio.last_lines;
    if (audio.exit_code != 0 || !QFileInfo::exists(plan.tmp.audio)) {
        s.env.log(QStringLiteral("❌ Failed to extract audio for AI pipeline."));
        throw StepFailed{};
    }
}

void upscale_frames(AiSteps& s)
{
    const AiPlan& plan = s.run.plan;
    // The plan was made earlier, so the executable is looked for again right before it is started.
    if (!QFileInfo::exists(plan.engine)) {
        s.env.log(QStringLiteral("❌ AI engine binary not found after ensure_ai_engine."));
        throw StepFailed{};
    }
    s.env.log(QStringLiteral("🚀 Running AI upscaler: %1 (model=%2, scale=%3x)")
                  .arg(plan.engine, plan.model.model_name)
                  .arg(plan.model.scale));
    const ToolJobOutcome upscale = run_tool_job(
        s.env, plan.engine_cmd,
        {QStringLiteral("💥 Force stop during AI upscaling – killing AI process."), false});
    s.last_lines = upscale.last_lines;
    if (upscale.killed)
        throw StepFailed{};
    if (upscale.exit_code != 0) {
        s.env.log(QStringLiteral("❌ AI upscaler exited with code %1").arg(upscale.exit_code));
        throw StepFailed{};
    }
    // An engine that skips frames would give a shorter, faster video.
    if (const qsizetype enlarged = count_frames(plan.tmp.frames_up); enlarged != s.extracted) {
        // At 30 frames per second, 290 frames out of 300 would last about 9.7 seconds beside 10
        // seconds of audio.
        s.env.log(QStringLiteral("❌ AI upscaler wrote %1 enlarged frames for %2 extracted "
                                 "frames.")
                      .arg(enlarged)
                      .arg(s.extracted));
        throw StepFailed{};
    }
}

// The enlarged frames encoded with the audio; the output in place once it
// has proved complete.
EncodeResult encode_frames(AiSteps& s)
{
    const AiRun& r = s.run;
    WidgetUpdates& updates = s.env.updates;
    updates.set_current_file(QStringLiteral("Now encoding (AI): %1").arg(s.file));
    updates.set_file_progress(0);
    s.env.log(QStringLiteral("🎬 Now encoding from AI-upscaled frames: %1").arg(s.file));
    s.env.debug(QStringLiteral("AI step 3: ffmpeg final encode from upscaled frames..."));
    // Set before the start, so that any failure from here on removes the partial file.
    s.final_encode_started = true;
    begin_file_progress(s.env, s.file, encoded_length(r.source_duration, r.clip));
    ToolJob final_job(
        s.env, {QStringLiteral("💥 Force stop during AI final encode – killing ffmpeg."), true});
    QString error;
    // A tool that cannot be started has logged nothing yet, so its error travels as an exception
    // to be logged by run_ai_pipeline.
    if (!final_job.start(r.plan.final_cmd, &error))
        throw std::runtime_error(error.toStdString());
    final_job.set_duration(r.source_duration);
    const ToolJobOutcome final_run = final_job.run();
    s.last_lines = final_run.last_lines;
    if (final_run.killed)
        throw StepFailed{};
    const QString failure_start = QStringLiteral("❌ Error during AI final encode.");
    // The file is checked as well as the exit code, since finish_output needs it to be there.
    if (final_run.exit_code != 0 || !QFileInfo::exists(r.partial_file)) {
        const QString said = ffmpeg_error_line(final_run.last_lines);
        s.env.log(said.isEmpty() ? failure_start
                                 : QStringLiteral("%1 – %2").arg(failure_start, said));
        throw StepFailed{};
    }
    EncodeResult result =
        finish_output(s.env, {r.partial_file, r.output_file, s.file, failure_start,
                              ffmpeg_error_line(final_run.last_lines), r.source_duration, r.clip,
                              r.subtitles_end});
    // Thrown instead of returned, so that this failure goes through the same cleanup as the
    // others.
    if (!result.success)
        throw StepFailed{};
    // The new size is read from the final path, so this has to come after finish_output.
    updates.append_history(
        QStringLiteral("%1: ✅ Encoded with AI Upscaling (%2 → %3)\n")
            .arg(s.file, format_size(r.orig_size), format_size(QFileInfo(r.output_file).size())));
    return result;
}
} // namespace

EncodeResult run_ai_pipeline(const EncodeEnv& env, const AiRun& r)
{
    AiSteps steps(env, r);
    // Made before the folder itself, so even a half-created one is removed. Its destructor runs on
    // every way out, after the final encode has finished reading the frames.
    const TempFolderGuard remove_tmp(r.plan.tmp.root);
    try {
        prepare_temp_folder(steps);
        extract_frames(steps);
        extract_audio(steps);
        upscale_frames(steps);
        return encode_frames(steps);
    } catch (const StepFailed&) {
    } catch (const std::exception& error) {
        // StepFailed is not a standard exception and is caught separately, its line being written
        // already; what lands here still needs one.
        env.log(QStringLiteral("❌ Fatal error in ai_upscale_and_encode_via_frames: %1")
                    .arg(QString::fromStdString(error.what())));
    }
    // A failure in an earlier step has written nothing outside the temporary folder, so there is
    // no partial output to remove.
    if (steps.final_encode_started)
        remove_partial_output(env, r.partial_file);
    EncodeResult failed = EncodeResult::failed();
    failed.tool_output = steps.last_lines;
    return failed;
}

} // namespace kestu
