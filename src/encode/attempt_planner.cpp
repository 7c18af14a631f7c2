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
#include "media/library_probe.h"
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
    return path_in(folder, output_file_name(source.fileName(), snapshot.append_filename,
                                            snapshot.filename_suffix, snapshot.plan.output_format));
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

// Reading a whole elementary stream for its length may take this long.
constexpr std::chrono::minutes MEASURE_TIME_OUT{2};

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
    place.file = QDir::cleanPath(path_in(folder, name.name));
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
        place.file = path_in(folder, prefix + name.name);
        place.name_changed = true;
        place.kept_apart_in_batch = true;
    }
    if (key(place.file) == self) {
        place.own_output = true;
        return place;
    }
    // An output never takes another source's place: the whole name stays.
    if (is_other_source(place.file)) {
        place.file = path_in(folder, prefix + whole_name(snapshot, source.fileName()));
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

// ---------------------------------------------------------------- the stages

namespace {
// One attempt while it is decided: the facts, and what the stages decided so
// far for the stages after them. Each stage adds to the plan (its lines,
// paths, commands) and may end the attempt.
struct Planning {
    Planning(const EncodeSnapshot& snapshot_, const SourceFacts& facts_, const PlanTools& tools_)
        : snapshot(snapshot_), facts(facts_), tools(tools_)
    {
    }

    const EncodeSnapshot& snapshot;
    const SourceFacts& facts;
    const PlanTools& tools;
    AttemptPlan plan;

    // The source's details (read_source).
    const SourceDetails* details = nullptr;
    // The audio the output gets, none when it is removed (check_options).
    std::optional<AudioOutput> audio;
    bool has_audio = false; // kept, and the source has some
    OutputPlace place;
    // The streams.
    SubtitlePlan subtitles;
    std::vector<QStringList> subtitle_inputs; // "-i" and its arguments, one per subtitle file
    QString burn;                             // the filter burning a subtitle file in
    std::vector<int> channels;
    QString framerate;
    QString deinterlace;
    bool drop_chapters = false;
    // The plain encode's command (build_command).
    QString sizing;
    EncodeCommand command;
    // For the Debug Log, after every other line.
    QString size_note;

    const EncodePlan& options() const { return snapshot.plan; }
    const MediaSummary& summary() const { return *details->summary; }
    const StreamDetails& video() const { return *details->video; }
    int threads() const { return snapshot.threads > 0 ? snapshot.threads : facts.cpu_limit; }
    std::optional<double> length() const { return encoded_length(facts.duration, plan.clip); }
    bool targets_quality() const { return snapshot.rate_control == RateControl::TargetQuality; }
    bool ai() const { return is_ai_mode(snapshot.plan); }
};

// What a stage tells the planner.
enum class Next { GoOn, End };

Next end(Planning& p, AttemptAction action, const QString& line,
         const QString& skip_reason = QString())
{
    p.plan.action = action;
    p.plan.skip_reason = skip_reason;
    p.plan.lines << line;
    return Next::End;
}

// The source: there, readable, with a video stream.
Next read_source(Planning& p)
{
    const SourceFacts& facts = p.facts;
    const QString& file = p.plan.file;
    if (!facts.exists)
        return end(p, AttemptAction::Fail,
                   QStringLiteral("❌ Missing file: %1").arg(facts.src_file));
    if (!facts.details) {
        if (facts.probe_failure_final)
            return end(
                p, AttemptAction::Refuse,
                QStringLiteral("❌ %1: ffprobe cannot read it: %2").arg(file, facts.probe_failure));
        return end(p, AttemptAction::Fail,
                   QStringLiteral("⚠️ Could not retrieve ffprobe info for %1").arg(file));
    }
    if (!facts.details->summary)
        return end(p, AttemptAction::Refuse,
                   facts.details->audio.empty()
                       ? QStringLiteral("❌ %1: no video stream; nothing to encode.").arg(file)
                       : QStringLiteral("❌ %1: no video stream (audio only); nothing to "
                                        "encode.")
                             .arg(file));
    p.details = &*facts.details;
    p.plan.summary = facts.details->summary;
    // A length that is only a guess is never what the output is held to.
    if (facts.guessed_duration)
        p.plan.lines << (facts.duration
                             ? QStringLiteral("ℹ️ %1: its container only guesses its length "
                                              "(%2); read to its end, it lasts %3.")
                                   .arg(file, seconds_text(*facts.guessed_duration),
                                        seconds_text(*facts.duration))
                             : QStringLiteral("ℹ️ %1: its container only guesses its length "
                                              "(%2) and it could not be read to its end; the "
                                              "output is checked by decoding it.")
                                   .arg(file, seconds_text(*facts.guessed_duration)));
    return Next::GoOn;
}

// Options that cannot work end the item with what to choose instead; options
// ffmpeg would refuse but that have a sensible stand-in go on, each change
// said.
Next check_options(Planning& p)
{
    const EncodePlan& options = p.options();
    CompatRequest request;
    request.container = options.output_format;
    request.encoder = options.encoder;
    request.remove_audio = options.remove_audio;
    request.audio = audio_output_of(options);
    if (copies_audio(options)) {
        for (const StreamDetails& stream : p.details->audio)
            request.source_audio_codecs << stream.codec;
    }
    if (!p.facts.av1_encoder.isEmpty())
        request.av1_encoder = p.facts.av1_encoder;
    const CompatDecision compat = check_compatibility(request);
    if (compat.verdict == Verdict::Refused)
        return end(p, AttemptAction::Refuse, refusal_line(p.plan.file, compat.refusal));
    for (const QString& adjustment : compat.adjustments)
        p.plan.lines << adjustment_line(p.plan.file, adjustment);
    p.has_audio = !options.remove_audio && !p.details->audio.empty();
    if (!options.remove_audio)
        p.audio = compat.audio;
    return Next::GoOn;
}

// Checked before the skip rules: every item of an AI run needs the engine.
Next need_ai_engine(Planning& p)
{
    if (!p.ai() || p.facts.ai_engine)
        return Next::GoOn;
    p.plan.ai_engine_missing = true;
    return end(p, AttemptAction::Refuse, ai_engine_missing_line());
}

Next apply_skip_rules(Planning& p)
{
    if (!should_skip_encoding(p.summary(), p.options().resolution, skip_rules_of(p.snapshot)))
        return Next::GoOn;
    return end(
        p, AttemptAction::Skip,
        QStringLiteral("⏭ Skipping %1 – matches all selected skip conditions").arg(p.plan.file),
        SKIPPED_BY_RULES);
}

// A range that ends at or before its start, or starts at or after the
// source's end, would give an empty file; no retry can change that.
Next check_clip_range(Planning& p)
{
    const EncodeSnapshot& s = p.snapshot;
    if (const ClipRange set = clip_range_as_set(s.clip_start, s.clip_end);
        s.clip_enabled && ends_at_or_before_start(set))
        return end(p, AttemptAction::Refuse,
                   QStringLiteral("❌ %1: the clip ends at %2, at or before its start at %3; "
                                  "nothing to encode.")
                       .arg(p.plan.file, seconds_text(set.end), seconds_text(set.start)));
    const std::optional<ClipRange>& clip = p.plan.clip;
    const std::optional<double>& duration = p.facts.duration;
    if (!clip || !(clip->start > 0.0) || !duration || !clip_starts_past_end(*clip, *duration))
        return Next::GoOn;
    return end(p, AttemptAction::Refuse,
               QStringLiteral("❌ Clip start %1 is at or after the end of %2 (%3 long); "
                              "nothing to encode.")
                   .arg(seconds_text(clip->start), p.plan.file, seconds_text(*duration)));
}

// A suffix is part of a name: one that would lead out of the folder is
// refused before any path is made from it. An output decided ahead has its
// name already.
Next check_suffixes(Planning& p)
{
    if (p.facts.planned_output)
        return Next::GoOn;
    const EncodeSnapshot& s = p.snapshot;
    for (const auto& [used, suffix, what] :
         {std::tuple{s.append_filename, s.filename_suffix, "file name"},
          std::tuple{s.append_folder && p.facts.dest_base.isEmpty(), s.folder_suffix,
                     "folder name"}}) {
        if (const QString problem = suffix_problem(suffix); used && !problem.isEmpty())
            return end(p, AttemptAction::Refuse,
                       QStringLiteral("❌ %1: the %2 suffix \"%3\" cannot be used: %4.")
                           .arg(p.plan.file, QString::fromLatin1(what), suffix, problem));
    }
    return Next::GoOn;
}

// Where the output goes, and why its name is not the plain one.
Next place_output(Planning& p)
{
    const SourceFacts& facts = p.facts;
    const QString& file = p.plan.file;
    p.place = facts.planned_output
                  ? planned_place(facts.src_file, *facts.planned_output)
                  : output_place(p.snapshot, facts.src_file, facts.dest_base, facts.folder_files,
                                 facts.beside_sources, facts.batch.get());
    const OutputPlace& place = p.place;
    p.plan.dest_folder = place.folder;
    p.plan.output_file = place.file;
    p.plan.partial_file = partial_output_path(place.file, p.tools.process_tag);
    if (place.own_output)
        return end(p, AttemptAction::Skip,
                   QStringLiteral("⏭ Skipping %1 – it would be its own output; choose a "
                                  "suffix or another folder to encode it")
                       .arg(file),
                   SKIPPED_OWN_OUTPUT);
    if (!place.replaces.isEmpty())
        return end(p, AttemptAction::Refuse,
                   QStringLiteral("❌ %1: its output would replace another source, %2; "
                                  "choose a suffix or another folder.")
                       .arg(file, place.replaces));
    const QString name = QFileInfo(place.file).fileName();
    if (place.kept_apart_in_batch)
        p.plan.lines << QStringLiteral("ℹ️ %1 is written as %2: another source of the batch "
                                       "would get the same name.")
                            .arg(file, name);
    else if (place.name_changed)
        p.plan.lines << QStringLiteral("ℹ️ %1 is written as %2: another video in its folder "
                                       "has the same name.")
                            .arg(file, name);
    // Most file systems take names of at most 255 bytes.
    if (const qsizetype bytes = name.toUtf8().size(); bytes > 255)
        return end(p, AttemptAction::Refuse,
                   QStringLiteral("❌ %1: its output name would be %2 bytes long, more than "
                                  "file systems take (255); choose a shorter suffix or "
                                  "rename the source.")
                       .arg(file)
                       .arg(bytes));
    return Next::GoOn;
}

Next check_output_exists(Planning& p)
{
    if (!p.facts.output_exists)
        return Next::GoOn;
    return end(
        p, AttemptAction::Skip,
        QStringLiteral("⚠️ Skipping %1 – output exists: %2").arg(p.plan.file, p.place.file),
        SKIPPED_OUTPUT_EXISTS);
}

// How long a clip is: to its end, or to the source's end; nothing without a
// range, or when neither end is known.
std::optional<double> clip_length(const std::optional<ClipRange>& clip,
                                  std::optional<double> duration)
{
    if (!clip)
        return std::nullopt;
    if (const std::optional<double> length = encoded_length(duration, clip))
        return length;
    if (clip->end > clip->start)
        return clip->end - clip->start;
    return std::nullopt;
}

// The source's subtitle tracks kept, the files beside it added or burnt in.
Next plan_subtitle_streams(Planning& p)
{
    const QString& file = p.plan.file;
    p.subtitles = plan_subtitles(p.options().subtitle_mode, p.options().output_format,
                                 p.details->subtitles, file, p.facts.folder_files);
    for (const QString& note : p.subtitles.notes)
        p.plan.lines << adjustment_line(file, note);
    const QString source_folder = QFileInfo(p.facts.src_file).absolutePath();
    const std::optional<double> subtitle_end = subtitle_cut_point(p.facts.duration, p.plan.clip);
    for (const SubtitleFile& subtitle : p.subtitles.files) {
        QStringList input = clip_args_for(p.plan.clip);
        const QString path = path_in(source_folder, subtitle.name);
        if (subtitle_end) {
            // Read from a copy cut at the picture's end: a cue past it would
            // make the output last longer than its video.
            const QString copy =
                partial_output_path(p.place.file, QStringLiteral("%1-subtitles-%2")
                                                      .arg(p.tools.process_tag)
                                                      .arg(p.plan.subtitle_cuts.size() + 1));
            p.plan.subtitle_cuts.push_back({path, copy, *subtitle_end});
            input << QStringLiteral("-f") << QStringLiteral("srt") << QStringLiteral("-i") << copy;
        } else {
            input << QStringLiteral("-i") << path;
        }
        p.subtitle_inputs.push_back(input);
    }
    if (!p.subtitles.burn.isEmpty())
        p.burn = burn_filter(path_in(source_folder, p.subtitles.burn),
                             p.plan.clip ? p.plan.clip->start : 0);
    // A range cuts where cues start, not how long they show: a cue showing
    // at the clip's end would carry the output past it.
    const bool keeps_tracks = !p.subtitles.embedded.empty() || !p.subtitles.files.empty();
    if (const std::optional<double> length = clip_length(p.plan.clip, p.facts.duration);
        keeps_tracks && length) {
        p.plan.subtitles_end = length;
        p.plan.debug_lines << QStringLiteral("Subtitle cues of %1 end with the clip, at %2.")
                                  .arg(file, seconds_text(*length));
    }
    return Next::GoOn;
}

Next plan_audio_streams(Planning& p)
{
    if (p.has_audio && p.audio->codec != AudioCodec::Copy)
        p.channels = output_channels(p.options().channels, p.audio->codec, p.details->audio);
    return Next::GoOn;
}

// The picture's timing and fields.
Next plan_video_stream(Planning& p)
{
    // A variable rate is kept as it is (no frame repeated to fill a constant
    // rate); a ceiling drops frames only where they come faster than it.
    p.framerate = output_frame_rate(p.options().framerate, peak_frame_rate(p.video()));
    if (is_variable_rate(p.video()))
        p.plan.debug_lines << QStringLiteral("%1's frame rate is %2: %3.")
                                  .arg(p.plan.file, frame_rate_description(p.video()),
                                       p.framerate.isEmpty()
                                           ? QStringLiteral("its timing is kept")
                                           : QStringLiteral("frames closer than 1/%1 s apart "
                                                            "are dropped, the others keep their "
                                                            "times")
                                                 .arg(p.framerate));
    p.deinterlace = deinterlace_filter(p.video().field_order);
    if (!p.deinterlace.isEmpty())
        p.plan.debug_lines << QStringLiteral("Deinterlacing %1: its fields are interlaced (%2).")
                                  .arg(p.plan.file, field_order_text(p.video().field_order));
    return Next::GoOn;
}

Next plan_chapters(Planning& p)
{
    p.drop_chapters = p.plan.clip && p.details->chapters > 0;
    if (p.drop_chapters)
        p.plan.debug_lines << QStringLiteral("Chapters of %1 left out: the clip range would "
                                             "leave them pointing past its end.")
                                  .arg(p.plan.file);
    return Next::GoOn;
}

// AI upscaling: frames out, the engine, a final encode.
Next plan_ai(Planning& p)
{
    if (!p.ai())
        return Next::GoOn;
    p.plan.action = AttemptAction::AiPipeline;
    AiPlanInput input;
    input.ffmpeg_path = p.tools.ffmpeg_path;
    input.src_file = p.facts.src_file;
    input.dest_folder = p.place.folder;
    input.partial_file = p.plan.partial_file;
    input.engine = *p.facts.ai_engine;
    input.video = p.details->video;
    input.audio = p.has_audio ? p.audio : std::nullopt;
    input.audio_channels = p.channels;
    input.deinterlace = p.deinterlace;
    input.framerate = p.framerate;
    input.burn = p.burn;
    // The source is input 2, after the frames and the audio copy (input 1 is
    // there also without audio: the numbers stay the same).
    const int first = p.has_audio ? 2 : 1;
    if (!p.subtitles.embedded.empty() || !p.subtitle_inputs.empty()) {
        input.subtitle_inputs.push_back(clip_args_for(p.plan.clip)
                                        + QStringList{QStringLiteral("-i"), p.facts.src_file});
        for (const QStringList& file_input : p.subtitle_inputs)
            input.subtitle_inputs.push_back(file_input);
        input.subtitle_args = subtitle_args(p.subtitles, first, first + 1);
    }
    p.plan.ai = plan_ai_pipeline(p.snapshot, input, &p.size_note);
    return Next::GoOn;
}

// The scaling and enhancements of the picture.
QString picture_sizing(const Planning& p)
{
    const EncodePlan& options = p.options();
    const bool upscaling = is_upscaling_mode(options.upscale_mode);
    const DisplaySize shown = display_size(p.video());
    const std::optional<QSize> size = fitted_size(shown, options.resolution, upscaling);
    // Without a known size, ffmpeg fits the picture in the box itself.
    if (!size && upscaling && options.resolution != ORIGINAL && !(shown.width > 0))
        return box_scale_filter(options.resolution) + QStringLiteral(",setsar=1");
    return build_upscale_filters(size, upscale_options_of(options));
}

// A quality target searches the CRF on samples: it needs the encoder's CRF
// scale and the output's length.
bool searches_crf(const Planning& p)
{
    return p.targets_quality() && crf_scale_of(p.options().encoder) && p.length();
}

// The plain encode: one ffmpeg run.
Next build_command(Planning& p)
{
    if (p.ai())
        return Next::GoOn;
    const EncodePlan& options = p.options();
    p.plan.action = AttemptAction::Encode;
    EncodeCommand& command = p.command;
    command.ffmpeg_path = p.tools.ffmpeg_path;
    command.src_file = p.facts.src_file;
    command.output_file = p.plan.partial_file;
    command.clip_args = clip_args_for(p.plan.clip);
    command.extra_inputs = p.subtitle_inputs;
    command.encoder = options.encoder;
    command.preset = options.preset;
    command.crf = crf_text(options);
    command.remove_audio = !p.audio;
    if (p.audio)
        command.audio = *p.audio;
    command.audio_channels = p.channels;
    command.subtitle_args = subtitle_args(p.subtitles, 0, 1);
    command.drop_chapters = p.drop_chapters;
    command.device_args = hardware_device_args(options.encoder);
    command.pix_fmt = output_pixel_format(options.encoder, p.summary().pix_fmt);
    p.sizing = picture_sizing(p);
    command.video_filters = video_filter_chain({p.deinterlace, p.sizing, p.burn}, options.encoder,
                                               p.summary().width, p.summary().height, &p.size_note);
    command.framerate = p.framerate;
    command.subtitle_mode = options.subtitle_mode;
    command.threads = p.threads();
    // A search starts from the CRF setting on the encoder's own scale.
    if (searches_crf(p)) {
        command.crf = crf_value_text(native_crf(options.encoder, options.crf));
        command.native_crf = true;
    }
    p.plan.cmd = build_encode_command(command);
    if (const qsizetype at = p.plan.cmd.indexOf(QStringLiteral("-crf")); at >= 0)
        p.plan.crf_index = static_cast<int>(at + 1);
    return Next::GoOn;
}

// The samples' stretches, on the source's key frames, and their encode.
SamplePlan sample_encode(const Planning& p, double length)
{
    const EncodeCommand& command = p.command;
    const EncodePlan& options = p.options();
    SamplePlan samples;
    for (const SampleWindow& window : on_key_frames(
             search_windows(length), length, p.facts.sample_key_frames, p.video().frame_rate)) {
        samples.windows.push_back(
            {window.start + (p.plan.clip ? p.plan.clip->start : 0.0), window.length});
        samples.sampled_seconds += window.length;
    }
    samples.sample_file =
        partial_output_path(p.place.file, p.tools.process_tag + QStringLiteral("-sample"));
    SampleEncode encode;
    encode.ffmpeg_path = p.tools.ffmpeg_path;
    encode.device_args = command.device_args;
    encode.threads = command.threads;
    encode.src_file = p.facts.src_file;
    encode.windows = samples.windows;
    // Burnt-in subtitles are left out: their timing is the whole file's.
    encode.video_filters = video_filter_chain({p.deinterlace, p.sizing, QString()}, options.encoder,
                                              p.summary().width, p.summary().height);
    encode.video_args = video_output_args(options.encoder, options.preset, command.crf,
                                          command.pix_fmt, command.native_crf)
                        + encoder_thread_args(options.encoder, command.threads);
    encode.framerate = p.framerate;
    encode.sample_file = samples.sample_file;
    samples.encode_cmd = sample_encode_command(encode);
    samples.crf_index = static_cast<int>(samples.encode_cmd.indexOf(QStringLiteral("-crf")) + 1);
    samples.start_crf = p.plan.cmd.value(p.plan.crf_index);
    samples.output_seconds = length;
    return samples;
}

QString windows_text(const SamplePlan& samples)
{
    return samples_text(static_cast<int>(samples.windows.size()), samples.windows.front().length);
}

// The search for the CRF that meets the quality target.
void plan_search(Planning& p, SamplePlan& samples)
{
    const EncodePlan& options = p.options();
    const CrfScale scale = *crf_scale_of(options.encoder);
    samples.target_ssim = p.snapshot.target_ssim;
    samples.scale = scale;
    samples.search_start = native_crf(options.encoder, options.crf);
    samples.measure =
        quality_comparison({samples.sample_file, 0.0, {{0.0, samples.sampled_seconds}}},
                           {p.facts.src_file, 0.0, samples.windows},
                           quality_recipe(p.deinterlace, p.framerate, p.video(), p.command.pix_fmt,
                                          p.command.threads));
    p.plan.lines << QStringLiteral("🎯 %1: the CRF is searched for SSIM %2 on %3 samples "
                                   "(at most %4 rounds, %5 CRF %6–%7), then the whole "
                                   "file is encoded with it")
                        .arg(p.plan.file, QString::number(p.snapshot.target_ssim, 'f', 3),
                             windows_text(samples))
                        .arg(MOST_SAMPLE_ROUNDS)
                        .arg(options.encoder, crf_value_text(scale.min), crf_value_text(scale.max));
}

// The check that the output will be small enough, foreseen from the samples.
void plan_size_check(Planning& p, SamplePlan& samples, double length)
{
    const int percent = std::max(1, p.snapshot.skip_if_larger_percent);
    samples.larger_than_percent = percent;
    samples.source_share = source_share(p.facts.size, p.facts.duration, p.plan.clip);
    samples.size_limit = samples.source_share * percent / 100;
    if (p.audio) {
        const long long rate = p.audio->codec == AudioCodec::Copy
                                   ? COPIED_AUDIO_BITS_PER_SECOND
                                   : audio_bits_per_second(p.audio->bitrate);
        samples.audio_bytes =
            static_cast<long long>(static_cast<double>(rate)
                                   * static_cast<double>(p.details->audio.size()) * length / 8.0);
    }
    p.plan.lines << QStringLiteral("📏 %1: skipped if %2 samples foresee an output larger than "
                                   "%3 of the source (%4)")
                        .arg(p.plan.file, windows_text(samples), percent_limit_text(percent),
                             format_size(samples.size_limit));
}

// Samples taken before the full encode: the quality target's search, the
// size check. Said when they cannot be taken.
Next plan_samples(Planning& p)
{
    const EncodeSnapshot& s = p.snapshot;
    const EncodePlan& options = p.options();
    if (p.ai()) {
        if (p.targets_quality() || s.skip_if_larger)
            p.plan.lines << adjustment_line(
                p.plan.file, QStringLiteral("AI upscaling encodes at the CRF setting (%1); the "
                                            "quality target and the size check apply to plain "
                                            "encodes only.")
                                 .arg(options.crf));
        return Next::GoOn;
    }
    const bool scale = crf_scale_of(options.encoder).has_value();
    const std::optional<double> length = p.length();
    if (p.targets_quality() && !scale)
        p.plan.lines << adjustment_line(
            p.plan.file, QStringLiteral("A quality target needs a software encoder's CRF; %1 "
                                        "encodes at the CRF setting (%2).")
                             .arg(options.encoder)
                             .arg(options.crf));
    if (((p.targets_quality() && scale) || s.skip_if_larger) && !length)
        p.plan.lines << adjustment_line(
            p.plan.file, QStringLiteral("Its length is unknown, so no samples can be taken: "
                                        "it is encoded at the CRF setting (%1)%2.")
                             .arg(options.crf)
                             .arg(s.skip_if_larger ? QStringLiteral(" and not checked for its size")
                                                   : QString()));
    const bool search = searches_crf(p);
    if (!length || !(*length > 0.0) || !(search || s.skip_if_larger) || p.plan.crf_index < 0)
        return Next::GoOn;
    SamplePlan samples = sample_encode(p, *length);
    if (search)
        plan_search(p, samples);
    if (s.skip_if_larger)
        plan_size_check(p, samples, *length);
    p.plan.samples = samples;
    return Next::GoOn;
}

// How the output is measured against its source once it is in place.
Next plan_receipt(Planning& p)
{
    if (!p.snapshot.measure_quality)
        return Next::GoOn;
    p.plan.receipt =
        quality_recipe(p.deinterlace, p.framerate, p.video(),
                       output_pixel_format(p.options().encoder, p.summary().pix_fmt), p.threads());
    if (p.plan.action != AttemptAction::Encode)
        return Next::GoOn;
    if (const std::optional<double> length = p.length(); length && *length > 0.0) {
        const std::vector<SampleWindow> windows = receipt_windows(*length);
        p.plan.debug_lines << QStringLiteral("Quality of %1 to be measured after its encode on %2.")
                                  .arg(p.plan.file, samples_text(static_cast<int>(windows.size()),
                                                                 windows.front().length));
    }
    return Next::GoOn;
}

// Notes gathered on the way that the Debug Log gets last.
Next note_size_changes(Planning& p)
{
    if (!p.size_note.isEmpty())
        p.plan.debug_lines << p.size_note;
    return Next::GoOn;
}

// The stages of an attempt's decision, in their order. Each reads the facts
// and what the stages before it decided; any may end the attempt with its
// verdict and line. A new rule is a new stage here (and new rows in the
// planner's table test).
struct Stage {
    const char* name;
    Next (*run)(Planning&);
};
constexpr Stage STAGES[] = {
    {"source", read_source},
    {"what can work", check_options},
    {"AI engine", need_ai_engine},
    {"skip rules", apply_skip_rules},
    {"clip range", check_clip_range},
    {"suffixes", check_suffixes},
    {"output place", place_output},
    {"output exists", check_output_exists},
    {"subtitles", plan_subtitle_streams},
    {"audio", plan_audio_streams},
    {"video", plan_video_stream},
    {"chapters", plan_chapters},
    {"AI pipeline", plan_ai},
    {"command", build_command},
    {"samples", plan_samples},
    {"receipt", plan_receipt},
    {"notes", note_size_changes},
};
} // namespace

AttemptPlan plan_attempt(const EncodeSnapshot& snapshot, const SourceFacts& facts,
                         const PlanTools& tools)
{
    Planning planning(snapshot, facts, tools);
    AttemptPlan& plan = planning.plan;
    plan.file = QFileInfo(facts.src_file).fileName();
    plan.source_size = facts.size;
    plan.details = facts.details;
    plan.source_duration = facts.duration;
    plan.clip = clip_range_of(snapshot);
    for (const Stage& stage : STAGES) {
        if (stage.run(planning) == Next::End) {
            plan.ended_at = QLatin1String(stage.name);
            break;
        }
    }
    return std::move(plan);
}

// ------------------------------------------------------------ the facts

namespace {
// Where the samples' seeks land, so that the samples can sit on the source's
// key frames: asked only when samples may be taken.
std::vector<std::optional<double>> sample_key_frames(const EncodeSnapshot& snapshot,
                                                     const SourceFacts& facts)
{
    if (is_ai_mode(snapshot.plan)
        || !(snapshot.rate_control == RateControl::TargetQuality || snapshot.skip_if_larger))
        return {};
    const std::optional<ClipRange> clip = clip_range_of(snapshot);
    const std::optional<double> length = encoded_length(facts.duration, clip);
    // A range that ends at or before its start is refused: no samples.
    if (!length
        || (clip
            && ends_at_or_before_start(clip_range_as_set(snapshot.clip_start, snapshot.clip_end))))
        return {};
    const double from = clip ? clip->start : 0.0;
    const double rate = facts.details->video ? facts.details->video->frame_rate : 0.0;
    std::vector<double> times = key_frame_questions(search_windows(*length), *length, rate);
    for (double& time : times)
        time += from;
    std::vector<std::optional<double>> keys =
        key_frames_before(facts.src_file, times, SAMPLE_KEY_TIME_OUT);
    for (std::optional<double>& key : keys) {
        if (key)
            *key -= from;
    }
    return keys;
}

// The folder's names, and whether something is at the output path already.
void look_at_output(const EncodeSnapshot& snapshot, SourceFacts& facts)
{
    if (facts.planned_output) {
        facts.output_exists = QFileInfo::exists(*facts.planned_output);
        return;
    }
    const QFileInfo source(facts.src_file);
    facts.folder_files =
        QDir(source.path()).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
    const QString folder = destination_folder(source.path(), facts.dest_base,
                                              snapshot.append_folder, snapshot.folder_suffix);
    // A folder that does not exist yet cannot be the source's own.
    facts.beside_sources =
        QFileInfo(folder).canonicalFilePath() == QFileInfo(source.path()).canonicalFilePath();
    const OutputPlace place =
        output_place(snapshot, facts.src_file, facts.dest_base, facts.folder_files,
                     facts.beside_sources, facts.batch.get());
    facts.output_exists = !place.own_output && QFileInfo::exists(place.file);
}
} // namespace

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
    // The encoder list is read (a run of ffmpeg) only for a refusal's advice.
    if (tools.av1_encoder
        && !combination_refusal(options.output_format, options.encoder, options.remove_audio,
                                options.audio_codec)
                .isEmpty())
        facts.av1_encoder = tools.av1_encoder();

    facts.duration = facts.details->summary->duration;
    // A length an elementary stream's header guesses is replaced by one
    // measured; one it does not tell at all is left to the probes below.
    if (facts.duration && length_is_a_guess(facts.details->format_name)) {
        facts.guessed_duration = facts.duration;
        facts.duration = measured_video_length(src_file, MEASURE_TIME_OUT);
    }
    const std::optional<ClipRange> clip = clip_range_of(snapshot);
    if (!facts.duration && (ai || (clip && clip->start > 0.0)))
        facts.duration = probe.get_video_duration(src_file);
    facts.sample_key_frames = sample_key_frames(snapshot, facts);
    look_at_output(snapshot, facts);
    return facts;
}

} // namespace kestu
