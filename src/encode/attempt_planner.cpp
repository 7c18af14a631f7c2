#include "encode/attempt_planner.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <cmath>
#include <tuple>

#include "base/file_names.h"
#include "encode/compat.h"
#include "encode/crf_search.h"
#include "encode/output_check.h"
#include "encode/output_names.h"
#include "encode/stream_rules.h"
#include "report/history.h"

namespace kestu {

namespace {
bool is_ai_mode(const EncodePlan& plan)
{
    return plan.upscale_mode == UpscaleMode::Ai;
}

bool copies_audio(const EncodePlan& plan)
{
    return !plan.remove_audio && plan.audio_codec == AudioCodec::Copy;
}

AttemptPlan ending(AttemptPlan plan, AttemptAction action, const QString& line)
{
    plan.action = action;
    plan.lines << line;
    return plan;
}

QString key(const QString& path)
{
    return QDir::cleanPath(path).toCaseFolded();
}

// The output path a source would get by the names alone, no folder looked at.
QString plain_output(const EncodeSnapshot& snapshot, const QString& src_file,
                     const QString& dest_base)
{
    const QFileInfo source(src_file);
    const QString folder = destination_folder(source.path(), dest_base, snapshot.append_folder,
                                              snapshot.folder_suffix);
    return QDir(folder).filePath(output_file_name(source.fileName(), snapshot.append_filename,
                                                  snapshot.filename_suffix,
                                                  snapshot.plan.output_format));
}

// What sets the folders of sources that would meet in one output apart: each
// folder below the folders' common ancestor, its parts joined by "_".
QString folder_prefix(const QString& folder, const QStringList& folders)
{
    QStringList common = QDir::cleanPath(folders.first()).split(u'/');
    for (const QString& other : folders) {
        const QStringList parts = QDir::cleanPath(other).split(u'/');
        qsizetype same = 0;
        while (same < common.size() && same < parts.size() && common[same] == parts[same])
            ++same;
        common = common.mid(0, same);
    }
    const QStringList own = QDir::cleanPath(folder).split(u'/');
    return own.mid(common.size()).join(u'_') + u'_';
}

// The source's whole name as an output name: "b.mkv" gives "b.mkv.mp4".
QString whole_name(const EncodeSnapshot& snapshot, const QString& source_name)
{
    QString name = source_name;
    if (snapshot.append_filename)
        name += effective_suffix(snapshot.filename_suffix);
    return name + u'.' + extension_of(snapshot.plan.output_format);
}

// Subtitle maps, codecs and tags for the tracks the subtitle plan keeps;
// `source_input` is the index of the input the source's tracks come from and
// `first_file_input` that of the first subtitle file.
QStringList subtitle_args(const SubtitlePlan& subs, int source_input, int first_file_input)
{
    QStringList args;
    QStringList codecs;
    int track = 0;
    for (const auto& [position, codec] : subs.embedded) {
        args << QStringLiteral("-map") << QStringLiteral("%1:s:%2").arg(source_input).arg(position);
        codecs << QStringLiteral("-c:s:%1").arg(track++) << codec;
    }
    for (std::size_t i = 0; i < subs.files.size(); ++i) {
        const SubtitleFile& file = subs.files[i];
        args << QStringLiteral("-map")
             << QStringLiteral("%1:0").arg(first_file_input + static_cast<int>(i));
        codecs << QStringLiteral("-c:s:%1").arg(track) << subs.file_codec;
        if (!file.language.isEmpty())
            codecs << QStringLiteral("-metadata:s:s:%1").arg(track)
                   << QStringLiteral("language=%1").arg(file.language);
        if (file.forced)
            codecs << QStringLiteral("-disposition:s:%1").arg(track) << QStringLiteral("forced");
        ++track;
    }
    return args + codecs;
}
} // namespace

namespace {
// Bits per second of an audio bit rate setting ("96k"); 0 when unreadable.
long long audio_bits_per_second(const QString& text)
{
    QString number = text.trimmed().toLower();
    long long factor = 1;
    if (number.endsWith(u'k')) {
        number.chop(1);
        factor = 1000;
    }
    bool ok = false;
    const double value = number.toDouble(&ok);
    return ok && value > 0 ? static_cast<long long>(value * static_cast<double>(factor)) : 0;
}

// A copied track's rate is not known ahead; a common one stands for it.
constexpr long long COPIED_AUDIO_BITS_PER_SECOND = 128000;

// Reading where the samples' seeks land may take this long.
constexpr std::chrono::seconds SAMPLE_KEY_TIME_OUT{10};

// What the encode does to the source's fields and timing, done to the
// source before it is compared with the output; both are put on the
// output's frame rate.
QualityRecipe quality_recipe(const QString& deinterlace, const QString& framerate,
                             const StreamDetails& video, const QString& pix_fmt, int threads)
{
    QString rate = framerate;
    if (rate.isEmpty() || rate == ORIGINAL) {
        const auto usable = [](const QString& text) {
            const QStringList parts = text.split(u'/');
            return parts.size() <= 2 && parts[0].toDouble() > 0
                   && (parts.size() == 1 || parts[1].toDouble() > 0);
        };
        rate = usable(video.avg_frame_rate) ? video.avg_frame_rate
               : usable(video.r_frame_rate) ? video.r_frame_rate
               : video.frame_rate > 0       ? QString::number(video.frame_rate)
                                            : QString();
    }
    return {deinterlace, rate, is_deep_pixel_format(pix_fmt), threads};
}

QString percent_limit_text(int percent)
{
    return QString::number(percent) + u'%';
}
} // namespace

long long source_share(long long size, std::optional<double> duration,
                       const std::optional<ClipRange>& clip)
{
    if (!clip || !duration || !(*duration > 0))
        return size;
    const std::optional<double> length = encoded_length(duration, clip);
    if (!length)
        return size;
    return static_cast<long long>(std::llround(static_cast<double>(size) * *length / *duration));
}

QString ai_engine_missing_line()
{
    return QStringLiteral("❌ AI engine not available; aborting this file. The AI upscaling "
                          "engine is not installed: install it with \"Download / Update AI "
                          "Engine…\" on the window's Upscaling tab, or choose another "
                          "upscaling mode.");
}

std::shared_ptr<const BatchOutputs> index_batch_outputs(const EncodeSnapshot& snapshot,
                                                        const std::vector<OutputPeer>& peers)
{
    auto batch = std::make_shared<BatchOutputs>();
    batch->sources.reserve(static_cast<qsizetype>(peers.size()));
    for (const OutputPeer& peer : peers) {
        batch->sources.insert(key(peer.src_file));
        QStringList& folders =
            batch->folders_by_output[key(plain_output(snapshot, peer.src_file, peer.dest_base))];
        const QString folder = QFileInfo(peer.src_file).absolutePath();
        if (!folders.contains(folder))
            folders << folder;
    }
    return batch;
}

OutputNameOptions output_name_options(const EncodeSnapshot& snapshot, bool beside_sources)
{
    OutputNameOptions name_options;
    name_options.append_filename = snapshot.append_filename;
    name_options.filename_suffix = snapshot.filename_suffix;
    name_options.output_format = snapshot.plan.output_format;
    name_options.beside_sources = beside_sources;
    return name_options;
}

OutputPlace output_place(const EncodeSnapshot& snapshot, const QString& src_file,
                         const QString& dest_base, const QStringList& folder_files,
                         bool beside_sources, const BatchOutputs* batch)
{
    return output_place(snapshot, src_file, dest_base,
                        distinct_output_name(QFileInfo(src_file).fileName(), folder_files,
                                             output_name_options(snapshot, beside_sources)),
                        batch);
}

OutputPlace output_place(const EncodeSnapshot& snapshot, const QString& src_file,
                         const QString& dest_base, const OutputName& name,
                         const BatchOutputs* batch)
{
    const QFileInfo source(src_file);
    const QString folder = destination_folder(source.path(), dest_base, snapshot.append_folder,
                                              snapshot.folder_suffix);
    OutputPlace place;
    place.folder = folder;
    place.file = QDir::cleanPath(QDir(folder).absoluteFilePath(name.name));
    place.name_changed = name.changed;

    // Across the batch: sources of other folders that would land on this
    // output set their names apart by their folders; the same for every one
    // of them, whichever is asked about.
    const QString self = key(src_file);
    QStringList folders{source.absolutePath()};
    if (batch) {
        const QString plain = key(plain_output(snapshot, src_file, dest_base));
        for (const QString& other : batch->folders_by_output.value(plain)) {
            if (!folders.contains(other))
                folders << other;
        }
    }
    const auto is_other_source = [&](const QString& path) {
        const QString other = key(path);
        return other != self && batch && batch->sources.contains(other);
    };
    QString prefix;
    if (folders.size() > 1) {
        prefix = folder_prefix(source.absolutePath(), folders);
        place.file = QDir(folder).filePath(prefix + name.name);
        place.name_changed = true;
        place.kept_apart_in_batch = true;
    }
    if (key(place.file) == self) {
        place.own_output = true;
        return place;
    }
    // An output never takes another source's place: the whole name stays.
    if (is_other_source(place.file)) {
        place.file = QDir(folder).filePath(prefix + whole_name(snapshot, source.fileName()));
        place.name_changed = true;
        place.kept_apart_in_batch = true;
        if (is_other_source(place.file) || key(place.file) == self)
            place.replaces = place.file;
    }
    return place;
}

namespace {
// The place of an output decided ahead: the batch that decided it kept it
// apart from every other output and source.
OutputPlace planned_place(const QString& src_file, const QString& output_file)
{
    OutputPlace place;
    place.file = QDir::cleanPath(output_file);
    place.folder = QFileInfo(place.file).path();
    place.own_output = key(place.file) == key(src_file);
    return place;
}
} // namespace

AttemptPlan plan_attempt(const EncodeSnapshot& snapshot, const SourceFacts& facts,
                         const PlanTools& tools)
{
    const EncodePlan& options = snapshot.plan;
    AttemptPlan plan;
    plan.file = QFileInfo(facts.src_file).fileName();
    plan.source_size = facts.size;
    plan.details = facts.details;
    plan.source_duration = facts.duration;
    plan.clip = clip_range_of(snapshot);

    if (!facts.exists)
        return ending(plan, AttemptAction::Fail,
                      QStringLiteral("❌ Missing file: %1").arg(facts.src_file));
    if (!facts.details) {
        if (facts.probe_failure_final)
            return ending(plan, AttemptAction::Refuse,
                          QStringLiteral("❌ %1: ffprobe cannot read it: %2")
                              .arg(plan.file, facts.probe_failure));
        return ending(
            plan, AttemptAction::Fail,
            QStringLiteral("⚠️ Could not retrieve ffprobe info for %1").arg(plan.file));
    }
    const SourceDetails& details = *facts.details;
    if (!details.summary)
        return ending(
            plan, AttemptAction::Refuse,
            details.audio.empty()
                ? QStringLiteral("❌ %1: no video stream; nothing to encode.").arg(plan.file)
                : QStringLiteral("❌ %1: no video stream (audio only); nothing to "
                                 "encode.")
                      .arg(plan.file));
    plan.summary = details.summary;
    const MediaSummary& summary = *details.summary;
    const StreamDetails& video = *details.video;

    // Options that cannot work end the item with what to choose instead;
    // options ffmpeg would refuse but that have a sensible stand-in go on,
    // each change said.
    CompatRequest request;
    request.container = options.output_format;
    request.encoder = options.encoder;
    request.remove_audio = options.remove_audio;
    request.audio = audio_output_of(options);
    if (copies_audio(options)) {
        for (const StreamDetails& stream : details.audio)
            request.source_audio_codecs << stream.codec;
    }
    CompatDecision compat = check_compatibility(request);
    if (compat.verdict == Verdict::Refused && tools.av1_encoder) {
        request.av1_encoder = tools.av1_encoder();
        compat = check_compatibility(request);
    }
    if (compat.verdict == Verdict::Refused)
        return ending(plan, AttemptAction::Refuse, refusal_line(plan.file, compat.refusal));
    for (const QString& adjustment : compat.adjustments)
        plan.lines << adjustment_line(plan.file, adjustment);
    const bool has_audio = !options.remove_audio && !details.audio.empty();
    const std::optional<AudioOutput> audio =
        options.remove_audio ? std::nullopt : std::optional(compat.audio);

    // Checked before the skip rules: every item of an AI run needs the engine.
    if (is_ai_mode(options) && !facts.ai_engine) {
        plan.ai_engine_missing = true;
        return ending(plan, AttemptAction::Refuse, ai_engine_missing_line());
    }

    if (should_skip_encoding(summary, options.resolution, skip_rules_of(snapshot))) {
        plan.skip_reason = SKIPPED_BY_RULES;
        return ending(
            plan, AttemptAction::Skip,
            QStringLiteral("⏭ Skipping %1 – matches all selected skip conditions").arg(plan.file));
    }

    // A range that starts at or after the end would give an empty file; no
    // retry can change that.
    if (plan.clip && plan.clip->start > 0.0 && facts.duration
        && clip_starts_past_end(*plan.clip, *facts.duration))
        return ending(
            plan, AttemptAction::Refuse,
            QStringLiteral("❌ Clip start %1 is at or after the end of %2 (%3 long); "
                           "nothing to encode.")
                .arg(seconds_text(plan.clip->start), plan.file, seconds_text(*facts.duration)));

    // A suffix is part of a name: one that would lead out of the folder is
    // refused before any path is made from it.
    for (const auto& [used, suffix, what] :
         {std::tuple{snapshot.append_filename, snapshot.filename_suffix, "file name"},
          std::tuple{snapshot.append_folder && facts.dest_base.isEmpty(), snapshot.folder_suffix,
                     "folder name"}}) {
        if (const QString problem = suffix_problem(suffix);
            used && !problem.isEmpty() && !facts.planned_output)
            return ending(plan, AttemptAction::Refuse,
                          QStringLiteral("❌ %1: the %2 suffix \"%3\" cannot be used: %4.")
                              .arg(plan.file, QString::fromLatin1(what), suffix, problem));
    }
    const OutputPlace place =
        facts.planned_output
            ? planned_place(facts.src_file, *facts.planned_output)
            : output_place(snapshot, facts.src_file, facts.dest_base, facts.folder_files,
                           facts.beside_sources, facts.batch.get());
    plan.dest_folder = place.folder;
    plan.output_file = place.file;
    plan.partial_file = partial_output_path(place.file);
    if (place.own_output) {
        plan.skip_reason = SKIPPED_OWN_OUTPUT;
        return ending(plan, AttemptAction::Skip,
                      QStringLiteral("⏭ Skipping %1 – it would be its own output; choose a "
                                     "suffix or another folder to encode it")
                          .arg(plan.file));
    }
    if (!place.replaces.isEmpty())
        return ending(plan, AttemptAction::Refuse,
                      QStringLiteral("❌ %1: its output would replace another source, %2; "
                                     "choose a suffix or another folder.")
                          .arg(plan.file, place.replaces));
    if (place.kept_apart_in_batch)
        plan.lines << QStringLiteral(
                          "ℹ️ %1 is written as %2: another source of the batch would "
                          "get the same name.")
                          .arg(plan.file, QFileInfo(place.file).fileName());
    else if (place.name_changed)
        plan.lines
            << QStringLiteral(
                   "ℹ️ %1 is written as %2: another video in its folder has the same name.")
                   .arg(plan.file, QFileInfo(place.file).fileName());

    // Most file systems take names of at most 255 bytes.
    if (const qsizetype bytes = QFileInfo(place.file).fileName().toUtf8().size(); bytes > 255)
        return ending(plan, AttemptAction::Refuse,
                      QStringLiteral("❌ %1: its output name would be %2 bytes long, more than "
                                     "file systems take (255); choose a shorter suffix or "
                                     "rename the source.")
                          .arg(plan.file)
                          .arg(bytes));

    if (facts.output_exists) {
        plan.skip_reason = SKIPPED_OUTPUT_EXISTS;
        return ending(
            plan, AttemptAction::Skip,
            QStringLiteral("⚠️ Skipping %1 – output exists: %2").arg(plan.file, place.file));
    }

    // How each kind of stream goes in.
    const SubtitlePlan subs = plan_subtitles(options.subtitle_mode, options.output_format,
                                             details.subtitles, plan.file, facts.folder_files);
    for (const QString& note : subs.notes)
        plan.lines << adjustment_line(plan.file, note);
    const QString source_folder = QFileInfo(facts.src_file).absolutePath();
    std::vector<QStringList> subtitle_inputs;
    for (const SubtitleFile& file : subs.files)
        subtitle_inputs.push_back(
            clip_args_for(plan.clip)
            + QStringList{QStringLiteral("-i"), QDir(source_folder).filePath(file.name)});
    const QString burn = subs.burn.isEmpty() ? QString()
                                             : burn_filter(QDir(source_folder).filePath(subs.burn),
                                                           plan.clip ? plan.clip->start : 0);
    const std::vector<int> channels =
        has_audio && audio->codec != AudioCodec::Copy
            ? output_channels(options.channels, audio->codec, details.audio)
            : std::vector<int>();
    const QString framerate = output_frame_rate(options.framerate, video.frame_rate);
    const QString deinterlace = deinterlace_filter(video.field_order);
    if (!deinterlace.isEmpty())
        plan.debug_lines << QStringLiteral("Deinterlacing %1: its fields are interlaced (%2).")
                                .arg(plan.file, field_order_text(video.field_order));
    const bool drop_chapters = plan.clip && details.chapters > 0;
    if (drop_chapters)
        plan.debug_lines << QStringLiteral("Chapters of %1 left out: the clip range would leave "
                                           "them pointing past its end.")
                                .arg(plan.file);

    QString size_note;
    if (is_ai_mode(options)) {
        plan.action = AttemptAction::AiPipeline;
        AiPlanInput input;
        input.ffmpeg_path = tools.ffmpeg_path;
        input.src_file = facts.src_file;
        input.dest_folder = place.folder;
        input.partial_file = plan.partial_file;
        input.engine = *facts.ai_engine;
        input.video = details.video;
        input.audio = has_audio ? audio : std::nullopt;
        input.audio_channels = channels;
        input.deinterlace = deinterlace;
        input.framerate = framerate;
        input.burn = burn;
        // The source is input 2, after the frames and the audio copy (input
        // 1 is there also without audio: the numbers stay the same).
        const int first = has_audio ? 2 : 1;
        if (!subs.embedded.empty() || !subtitle_inputs.empty()) {
            input.subtitle_inputs.push_back(clip_args_for(plan.clip)
                                            + QStringList{QStringLiteral("-i"), facts.src_file});
            for (const QStringList& file_input : subtitle_inputs)
                input.subtitle_inputs.push_back(file_input);
            input.subtitle_args = subtitle_args(subs, first, first + 1);
        }
        plan.ai = plan_ai_pipeline(snapshot, input, &size_note);
        if (snapshot.measure_quality)
            plan.receipt =
                quality_recipe(deinterlace, framerate, video,
                               output_pixel_format(options.encoder, summary.pix_fmt),
                               snapshot.threads > 0 ? snapshot.threads : facts.cpu_limit);
        if (snapshot.rate_control == RateControl::TargetQuality || snapshot.skip_if_larger)
            plan.lines << adjustment_line(
                plan.file, QStringLiteral("AI upscaling encodes at the CRF setting (%1); the "
                                          "quality target and the size check apply to plain "
                                          "encodes only.")
                               .arg(options.crf));
    } else {
        plan.action = AttemptAction::Encode;
        EncodeCommand command;
        command.ffmpeg_path = tools.ffmpeg_path;
        command.src_file = facts.src_file;
        command.output_file = plan.partial_file;
        command.clip_args = clip_args_for(plan.clip);
        command.extra_inputs = subtitle_inputs;
        command.encoder = options.encoder;
        command.preset = options.preset;
        command.crf = crf_text(options);
        command.remove_audio = !audio;
        if (audio)
            command.audio = *audio;
        command.audio_channels = channels;
        command.subtitle_args = subtitle_args(subs, 0, 1);
        command.drop_chapters = drop_chapters;
        command.device_args = hardware_device_args(options.encoder);
        command.pix_fmt = output_pixel_format(options.encoder, summary.pix_fmt);
        const bool upscaling = is_upscaling_mode(options.upscale_mode);
        const DisplaySize shown = display_size(video);
        const std::optional<QSize> size = fitted_size(shown, options.resolution, upscaling);
        QString sizing = build_upscale_filters(size, upscale_options_of(options));
        // Without a known size, ffmpeg fits the picture in the box itself.
        if (!size && upscaling && options.resolution != ORIGINAL && !(shown.width > 0))
            sizing = box_scale_filter(options.resolution) + QStringLiteral(",setsar=1");
        command.video_filters = video_filter_chain({deinterlace, sizing, burn}, options.encoder,
                                                   summary.width, summary.height, &size_note);
        command.framerate = framerate;
        command.subtitle_mode = options.subtitle_mode;
        command.threads = snapshot.threads > 0 ? snapshot.threads : facts.cpu_limit;
        const std::optional<CrfScale> scale = crf_scale_of(options.encoder);
        const bool target = snapshot.rate_control == RateControl::TargetQuality;
        const std::optional<double> length = encoded_length(facts.duration, plan.clip);
        const bool search = target && scale && length;
        // A search starts from the CRF setting on the encoder's own scale.
        if (search) {
            command.crf = crf_value_text(native_crf(options.encoder, options.crf));
            command.native_crf = true;
        }
        plan.cmd = build_encode_command(command);
        if (const qsizetype at = plan.cmd.indexOf(QStringLiteral("-crf")); at >= 0)
            plan.crf_index = static_cast<int>(at + 1);
        if (snapshot.measure_quality)
            plan.receipt =
                quality_recipe(deinterlace, framerate, video, command.pix_fmt, command.threads);

        if (target && !scale)
            plan.lines << adjustment_line(
                plan.file, QStringLiteral("A quality target needs a software encoder's CRF; %1 "
                                          "encodes at the CRF setting (%2).")
                               .arg(options.encoder)
                               .arg(options.crf));
        if ((search || (target && scale) || snapshot.skip_if_larger) && !length)
            plan.lines << adjustment_line(
                plan.file,
                QStringLiteral("Its length is unknown, so no samples can be taken: "
                               "it is encoded at the CRF setting (%1)%2.")
                    .arg(options.crf)
                    .arg(snapshot.skip_if_larger ? QStringLiteral(" and not checked for its size")
                                                 : QString()));
        if (length && (search || snapshot.skip_if_larger) && plan.crf_index >= 0) {
            SamplePlan samples;
            for (const SampleWindow& window : on_key_frames(
                     search_windows(*length), *length, facts.sample_key_frames, video.frame_rate)) {
                samples.windows.push_back(
                    {window.start + (plan.clip ? plan.clip->start : 0.0), window.length});
                samples.sampled_seconds += window.length;
            }
            samples.sample_file =
                partial_output_path(place.file, process_tag() + QStringLiteral("-sample"));
            SampleEncode encode;
            encode.ffmpeg_path = tools.ffmpeg_path;
            encode.device_args = command.device_args;
            encode.threads = command.threads;
            encode.src_file = facts.src_file;
            encode.windows = samples.windows;
            // Burnt-in subtitles are left out: their timing is the whole file's.
            encode.video_filters = video_filter_chain(
                {deinterlace, sizing, QString()}, options.encoder, summary.width, summary.height);
            encode.video_args = video_output_args(options.encoder, options.preset, command.crf,
                                                  command.pix_fmt, command.native_crf)
                                + encoder_thread_args(options.encoder, command.threads);
            encode.framerate = framerate;
            encode.sample_file = samples.sample_file;
            samples.encode_cmd = sample_encode_command(encode);
            samples.crf_index =
                static_cast<int>(samples.encode_cmd.indexOf(QStringLiteral("-crf")) + 1);
            samples.start_crf = plan.cmd.value(plan.crf_index);
            samples.output_seconds = *length;
            const QString windows = samples_text(static_cast<int>(samples.windows.size()),
                                                 samples.windows.front().length);
            if (search) {
                samples.target_ssim = snapshot.target_ssim;
                samples.scale = *scale;
                samples.search_start = native_crf(options.encoder, options.crf);
                samples.measure =
                    quality_comparison({samples.sample_file, 0.0, {{0.0, samples.sampled_seconds}}},
                                       {facts.src_file, 0.0, samples.windows},
                                       quality_recipe(deinterlace, framerate, video,
                                                      command.pix_fmt, command.threads));
                plan.lines << QStringLiteral("🎯 %1: the CRF is searched for SSIM %2 on %3 samples "
                                             "(at most %4 rounds, %5 CRF %6–%7), then the whole "
                                             "file is encoded with it")
                                  .arg(plan.file, QString::number(snapshot.target_ssim, 'f', 3),
                                       windows)
                                  .arg(MOST_SAMPLE_ROUNDS)
                                  .arg(options.encoder, crf_value_text(scale->min),
                                       crf_value_text(scale->max));
            }
            if (snapshot.skip_if_larger) {
                const int percent = std::max(1, snapshot.skip_if_larger_percent);
                samples.larger_than_percent = percent;
                samples.source_share = source_share(facts.size, facts.duration, plan.clip);
                samples.size_limit = samples.source_share * percent / 100;
                if (audio) {
                    const long long rate = audio->codec == AudioCodec::Copy
                                               ? COPIED_AUDIO_BITS_PER_SECOND
                                               : audio_bits_per_second(audio->bitrate);
                    samples.audio_bytes = static_cast<long long>(
                        static_cast<double>(rate) * static_cast<double>(details.audio.size())
                        * *length / 8.0);
                }
                plan.lines << QStringLiteral("📏 %1: skipped if %2 samples foresee an output "
                                             "larger than %3 of the source (%4)")
                                  .arg(plan.file, windows, percent_limit_text(percent),
                                       format_size(samples.size_limit));
            }
            plan.samples = samples;
        }
        if (plan.receipt && length)
            plan.debug_lines << QStringLiteral(
                                    "Quality of %1 to be measured after its encode on %2.")
                                    .arg(plan.file, [&] {
                                        const auto windows = receipt_windows(*length);
                                        return samples_text(static_cast<int>(windows.size()),
                                                            windows.front().length);
                                    }());
    }
    if (!size_note.isEmpty())
        plan.debug_lines << size_note;
    return plan;
}

SourceFacts look_at_source(const LookTools& tools, const EncodeSnapshot& snapshot,
                           const QString& src_file, const QString& dest_base,
                           std::shared_ptr<const BatchOutputs> batch,
                           const std::function<DetailsProbe()>& details,
                           const std::optional<QString>& planned_output)
{
    const EncodePlan& options = snapshot.plan;
    SourceFacts facts;
    facts.src_file = src_file;
    facts.dest_base = dest_base;
    facts.batch = std::move(batch);
    facts.planned_output = planned_output;
    const QFileInfo source(src_file);
    facts.exists = source.exists();
    if (!facts.exists)
        return facts;
    facts.size = source.size();
    if (const int usable = usable_cpu_count(); usable < machine_cpu_count())
        facts.cpu_limit = usable;

    const MediaProbe probe(tools.ffprobe_path, tools.debug);
    DetailsProbe probed = details ? details() : probe.probe_details(src_file);
    facts.details = std::move(probed.details);
    facts.probe_failure = probed.failure;
    facts.probe_failure_final = probed.final;
    if (!facts.details || !facts.details->summary)
        return facts;

    const bool ai = is_ai_mode(options);
    if (ai && tools.ai_engine)
        facts.ai_engine = tools.ai_engine(stored_text(options.upscale_ai_engine));

    facts.duration = facts.details->summary->duration;
    const std::optional<ClipRange> clip = clip_range_of(snapshot);
    if (!facts.duration && (ai || (clip && clip->start > 0.0)))
        facts.duration = probe.get_video_duration(src_file);

    // Where the samples' seeks land, so that the samples can sit on the
    // source's key frames.
    if (!ai && (snapshot.rate_control == RateControl::TargetQuality || snapshot.skip_if_larger)) {
        if (const std::optional<double> length = encoded_length(facts.duration, clip)) {
            const double from = clip ? clip->start : 0.0;
            const double rate = facts.details->video ? facts.details->video->frame_rate : 0.0;
            std::vector<double> times = key_frame_questions(search_windows(*length), *length, rate);
            for (double& time : times)
                time += from;
            facts.sample_key_frames = key_frames_before(src_file, times, SAMPLE_KEY_TIME_OUT);
            for (std::optional<double>& key : facts.sample_key_frames) {
                if (key)
                    *key -= from;
            }
        }
    }

    if (planned_output) {
        facts.output_exists = QFileInfo::exists(*planned_output);
        return facts;
    }
    facts.folder_files =
        QDir(source.path()).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
    const QString folder = destination_folder(source.path(), dest_base, snapshot.append_folder,
                                              snapshot.folder_suffix);
    // A folder that does not exist yet cannot be the source's own.
    facts.beside_sources =
        QFileInfo(folder).canonicalFilePath() == QFileInfo(source.path()).canonicalFilePath();
    const OutputPlace place = output_place(snapshot, src_file, dest_base, facts.folder_files,
                                           facts.beside_sources, facts.batch.get());
    facts.output_exists = !place.own_output && QFileInfo::exists(place.file);
    return facts;
}

} // namespace kestu
