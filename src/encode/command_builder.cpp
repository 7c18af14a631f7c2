/*
 * Turns the settings of one encode into the argument list that ffmpeg is started with. Small
 * helpers first make the pieces: clip times, filter chains, output names, and the audio and video
 * arguments. The caller puts those pieces into an EncodeCommand, and build_encode_command joins
 * them in the order ffmpeg needs. What depends on the encoder comes from the functions of
 * compat.cpp. No state is kept between calls, so equal inputs give equal lists.
 */
#include "encode/command_builder.h"

#include <algorithm>
#include <cmath>

#include "encode/compat.h"

namespace kestu {

namespace {
const QString DEFAULT_SUFFIX = QStringLiteral("_converted");
} // namespace

// A bound that says nothing is left out: a start of 0 is the file's beginning, an end of 0 means
// no end. An end at or before the start is dropped as well, so 5 to 3 gives just "-ss 5.000".
QStringList clip_args_for(const ClipRange& range)
{
    QStringList args;
    if (range.start > 0.0)
        args << QStringLiteral("-ss") << QString::number(range.start, 'f', 3);
    if (range.end != 0.0 && range.end > range.start)
        args << QStringLiteral("-to") << QString::number(range.end, 'f', 3);
    return args;
}

QStringList clip_args_for(const std::optional<ClipRange>& range)
{
    return range ? clip_args_for(*range) : QStringList();
}

bool is_upscaling_mode(UpscaleMode mode)
{
    return mode != UpscaleMode::None;
}

QString build_upscale_filters(const std::optional<QSize>& size, const UpscaleOptions& options)
{
    if (!size)
        return {};
    const bool enhanced = options.mode == UpscaleMode::FfmpegEnhanced;
    QString scale = QStringLiteral("scale=%1:%2").arg(size->width()).arg(size->height());
    if (enhanced && options.lanczos)
        scale += QStringLiteral(":flags=lanczos");
    QStringList filters{scale, QStringLiteral("setsar=1")};
    // These follow the scale in the chain, so they work on the enlarged picture.
    if (enhanced) {
        if (options.denoise)
            filters << QStringLiteral("hqdn3d=1.5:1.5:6:6");
        if (options.deblock)
            filters << QStringLiteral("deblock=alpha=1.0:beta=1.0:block=20");
        if (options.deband)
            filters << QStringLiteral("deband");
    }
    // Sharpening is outside the enhanced block: any upscaling mode may use it.
    if (options.sharpen && is_upscaling_mode(options.mode))
        filters << QStringLiteral("unsharp=5:5:1.0:5:5:0.0");
    return filters.join(u',');
}

// loudnorm comes first so that the volume change acts on the normalised sound and is not evened
// out again. dropped_filters in compat.cpp looks for these filter names in the text, so a rename
// has to be made in both places.
QString audio_filter_chain(bool normalize, double volume)
{
    QStringList filters;
    if (normalize)
        filters << QStringLiteral("loudnorm");
    if (volume != 1.0)
        filters << QStringLiteral("volume=") + format_decimal(volume);
    return filters.join(u',');
}

QString audio_encoder_for(AudioCodec audio_codec)
{
    if (audio_codec == AudioCodec::Opus)
        return QStringLiteral("libopus");
    return ffmpeg_codec_name(audio_codec);
}

QString effective_suffix(const QString& suffix)
{
    const QString trimmed = suffix.trimmed();
    return trimmed.isEmpty() ? DEFAULT_SUFFIX : trimmed;
}

QString destination_folder(const QString& source_folder, const QString& dest_base,
                           bool append_folder, const QString& folder_suffix)
{
    if (!dest_base.isEmpty())
        return dest_base;
    if (!append_folder)
        return source_folder;
    // Plain text joining: "/videos/in" becomes "/videos/in_converted", a folder beside the source
    // and not inside it.
    return source_folder + effective_suffix(folder_suffix);
}

QString output_file_name(const QString& source_file_name, bool append_filename,
                         const QString& filename_suffix, OutputFormat output_format)
{
    QString name = name_without_extension(source_file_name);
    if (append_filename)
        name += effective_suffix(filename_suffix);
    return name + u'.' + extension_of(output_format);
}

QStringList audio_output_args(const AudioOutput& audio, const std::vector<int>& channels)
{
    // Returning here also leaves out "-af", which ffmpeg refuses together with a copied stream.
    if (audio.codec == AudioCodec::Copy)
        return {QStringLiteral("-c:a"), ffmpeg_codec_name(audio.codec)};
    QStringList args{QStringLiteral("-c:a"), audio_encoder_for(audio.codec), QStringLiteral("-b:a"),
                     audio.bitrate,          QStringLiteral("-ar"),          audio.sample_rate};
    if (channels.empty()) {
        args << QStringLiteral("-ac") << audio.channels;
    } else if (channels.size() == 1) {
        if (channels.front() > 0)
            args << QStringLiteral("-ac") << QString::number(channels.front());
    } else {
        // The index counts output audio streams, so the vector must be in the order in which the
        // streams are mapped. {6, 0, 2} gives "-ac:a:0 6 -ac:a:2 2".
        for (std::size_t stream = 0; stream < channels.size(); ++stream) {
            if (channels[stream] > 0)
                args << QStringLiteral("-ac:a:%1").arg(stream) << QString::number(channels[stream]);
        }
    }
    if (!audio.filters.isEmpty())
        args << QStringLiteral("-af") << audio.filters;
    return args;
}

QStringList video_output_args(const QString& encoder, const QString& preset, const QString& crf,
                              const QString& pix_fmt, bool native_crf)
{
    // The native path passes the CRF on untouched; the other first rescales it for the encoders
    // that count on a wider scale.
    QStringList args = native_crf ? native_video_encoder_args(encoder, preset, crf)
                                  : video_encoder_args(encoder, preset, crf);
    if (!pix_fmt.isEmpty())
        args << QStringLiteral("-pix_fmt") << pix_fmt;
    return args;
}

QStringList output_tail_args(const QString& framerate, SubtitleMode subtitle_mode,
                             const QString& output_file)
{
    // Frames keep their own times: none is repeated to fill a constant rate
    // (which MP4 and MOV would otherwise get); a rate only drops the frames
    // that come faster than it.
    QStringList args{QStringLiteral("-fps_mode"), QStringLiteral("vfr")};
    if (!framerate.isEmpty() && framerate != ORIGINAL)
        args << QStringLiteral("-r") << framerate;
    if (subtitle_mode == SubtitleMode::Remove)
        args << QStringLiteral("-sn");
    // The output must stay the last item, since with_progress_report finds its place by counting
    // back from the end.
    args << output_file;
    return args;
}

// Order carries meaning here: ffmpeg applies an option to the next file named after it, so moving
// a group across "-i" changes what it acts on.
QStringList build_encode_command(const EncodeCommand& c)
{
    QStringList cmd{c.ffmpeg_path, QStringLiteral("-y")};
    cmd << c.device_args;
    // Standing before "-i", this "-threads" limits the source's decoder. The encoder gets its own
    // from encoder_thread_args further down.
    if (c.threads > 0)
        cmd << QStringLiteral("-filter_threads") << QString::number(c.threads)
            << QStringLiteral("-threads") << QString::number(c.threads);
    // Before the source's "-i" the times apply to reading it; after it they would fall to the next
    // input or to the output.
    cmd << c.clip_args;
    cmd << QStringLiteral("-i") << c.src_file;
    // Extra inputs follow the source so that it remains input 0, which the maps below name.
    for (const QStringList& input : c.extra_inputs)
        cmd << input;
    // An explicit map turns off ffmpeg's own choice of streams, so whatever should reach the
    // output has to be mapped. The "?" lets a file without such a stream pass instead of failing.
    cmd << QStringLiteral("-map") << QStringLiteral("0:v:0?");
    if (!c.remove_audio)
        cmd << QStringLiteral("-map") << QStringLiteral("0:a?");
    cmd << c.subtitle_args;
    if (c.drop_chapters)
        cmd << QStringLiteral("-map_chapters") << QStringLiteral("-1");
    cmd << video_output_args(c.encoder, c.preset, c.crf, c.pix_fmt, c.native_crf);
    cmd << encoder_thread_args(c.encoder, c.threads);
    if (!c.remove_audio)
        cmd << audio_output_args(c.audio, c.audio_channels);
    else
        cmd << QStringLiteral("-an");
    if (!c.video_filters.isEmpty())
        cmd << QStringLiteral("-vf") << c.video_filters;
    cmd << output_tail_args(c.framerate, c.subtitle_mode, c.output_file);
    return cmd;
}

// ---------------------------------------------------- readers of a snapshot

SkipRules skip_rules_of(const EncodeSnapshot& snapshot)
{
    // The values are matched by position, so this order has to follow the members of SkipRules.
    return {snapshot.skip_if_hevc, snapshot.skip_if_low_bitrate, snapshot.skip_if_same_resolution};
}

AudioOutput audio_output_of(const EncodePlan& plan)
{
    AudioOutput audio;
    audio.codec = plan.audio_codec;
    audio.bitrate = plan.audio_bitrate;
    audio.sample_rate = plan.sample_rate;
    audio.channels = plan.channels;
    audio.filters = audio_filter_chain(plan.normalize_audio, plan.volume);
    return audio;
}

UpscaleOptions upscale_options_of(const EncodePlan& plan)
{
    UpscaleOptions options;
    options.mode = plan.upscale_mode;
    options.lanczos = plan.upscale_enhanced_lanczos;
    options.denoise = plan.upscale_enhanced_denoise;
    options.deblock = plan.upscale_enhanced_deblock;
    options.deband = plan.upscale_enhanced_deband;
    options.sharpen = plan.upscale_sharpen;
    return options;
}

// The list must hold at least the tool's path. With five items the pair goes in at index 4 and the
// output moves from 4 to 6.
QStringList with_progress_report(QStringList cmd)
{
    // A global option, which ffmpeg takes anywhere; before the output, the
    // list keeps its beginning and its end.
    const qsizetype at = std::max<qsizetype>(1, cmd.size() - 1);
    cmd.insert(at, QStringLiteral("-progress"));
    cmd.insert(at + 1, QStringLiteral("pipe:1"));
    return cmd;
}

QString crf_text(const EncodePlan& plan)
{
    return QString::number(plan.crf);
}

} // namespace kestu
