#include "encode/command_builder.h"

#include <cmath>

#include "app/settings.h"
#include "encode/compat.h"

namespace kestu {

namespace {
const QString ORIGINAL = QStringLiteral("Original");
const QString DEFAULT_SUFFIX = QStringLiteral("_converted");

double readable_or_zero(double value)
{
    return std::isfinite(value) ? value : 0.0;
}
} // namespace

bool should_skip_encoding(const MediaSummary& probe, const QString& target_resolution,
                          const SkipRules& rules)
{
    if (!rules.if_hevc && !rules.if_low_bitrate && !rules.if_same_resolution)
        return false;
    if (rules.if_hevc && probe.codec != QLatin1String("hevc"))
        return false;
    if (rules.if_low_bitrate && probe.bitrate >= LOW_BITRATE_LIMIT)
        return false;
    if (rules.if_same_resolution) {
        if (probe.width == 0 || probe.height == 0)
            return false;
        const QString size = QStringLiteral("%1x%2").arg(probe.width).arg(probe.height);
        if (target_resolution != ORIGINAL && target_resolution != size)
            return false;
    }
    return true;
}

ClipRange normalized_clip_range(double start, double end)
{
    ClipRange range{readable_or_zero(start), readable_or_zero(end)};
    if (range.start < 0.0)
        range.start = 0.0;
    if (range.end != 0.0 && range.end < range.start)
        range.end = range.start;
    return range;
}

QStringList clip_args_for(const ClipRange& range)
{
    QStringList args;
    if (range.start > 0.0)
        args << QStringLiteral("-ss") << QString::number(range.start, 'f', 3);
    if (range.end != 0.0 && range.end > range.start)
        args << QStringLiteral("-to") << QString::number(range.end, 'f', 3);
    return args;
}

QString build_upscale_filters(const MediaSummary& /*probe*/, const QString& resolution,
                              const UpscaleOptions& options)
{
    if (resolution == ORIGINAL || options.mode == QLatin1String("none"))
        return {};
    QStringList filters;
    if (options.mode == QLatin1String("ffmpeg_basic")) {
        filters << QStringLiteral("scale=") + resolution;
    } else if (options.mode == QLatin1String("ffmpeg_enhanced")) {
        filters << (options.lanczos ? QStringLiteral("scale=%1:flags=lanczos").arg(resolution)
                                    : QStringLiteral("scale=") + resolution);
        if (options.denoise)
            filters << QStringLiteral("hqdn3d=1.5:1.5:6:6");
        if (options.deblock)
            filters << QStringLiteral("deblock=alpha=1.0:beta=1.0:block=20");
        if (options.deband)
            filters << QStringLiteral("deband");
    } else {
        return {};
    }
    if (options.sharpen)
        filters << QStringLiteral("unsharp=5:5:1.0:5:5:0.0");
    return filters.join(u',');
}

QString audio_filter_chain(bool normalize, double volume)
{
    QStringList filters;
    if (normalize)
        filters << QStringLiteral("loudnorm");
    if (volume != 1.0)
        filters << QStringLiteral("volume=") + format_decimal(volume);
    return filters.join(u',');
}

QString audio_encoder_for(const QString& audio_codec)
{
    if (audio_codec == QLatin1String("opus"))
        return QStringLiteral("libopus");
    return audio_codec;
}

QString effective_suffix(const QString& suffix)
{
    const QString trimmed = suffix.trimmed();
    return trimmed.isEmpty() ? DEFAULT_SUFFIX : trimmed;
}

QString name_without_extension(const QString& file_name)
{
    const qsizetype dot = file_name.lastIndexOf(u'.');
    if (dot <= 0)
        return file_name;
    for (qsizetype i = 0; i < dot; ++i) {
        if (file_name[i] != u'.')
            return file_name.left(dot);
    }
    return file_name; // only dots before the last one: no extension
}

QString destination_folder(const QString& source_folder, const QString& dest_base,
                           bool append_folder, const QString& folder_suffix)
{
    if (!dest_base.isEmpty())
        return dest_base;
    if (!append_folder)
        return source_folder;
    return source_folder + effective_suffix(folder_suffix);
}

QString output_file_name(const QString& source_file_name, bool append_filename,
                         const QString& filename_suffix, const QString& output_format)
{
    QString name = name_without_extension(source_file_name);
    if (append_filename)
        name += effective_suffix(filename_suffix);
    return name + u'.' + output_format;
}

QStringList audio_output_args(const AudioOutput& audio)
{
    if (audio.codec == QLatin1String("copy"))
        return {QStringLiteral("-c:a"), audio.codec};
    QStringList args{QStringLiteral("-c:a"), audio_encoder_for(audio.codec),
                     QStringLiteral("-b:a"), audio.bitrate,
                     QStringLiteral("-ar"),  audio.sample_rate,
                     QStringLiteral("-ac"),  audio.channels};
    if (!audio.filters.isEmpty())
        args << QStringLiteral("-af") << audio.filters;
    return args;
}

QStringList build_encode_command(const EncodeCommand& c)
{
    QStringList cmd{c.ffmpeg_path, QStringLiteral("-y")};
    cmd << c.device_args;
    cmd << c.clip_args;
    cmd << QStringLiteral("-i") << c.src_file;
    cmd << QStringLiteral("-map") << QStringLiteral("0:v:0?");
    if (!c.remove_audio)
        cmd << QStringLiteral("-map") << QStringLiteral("0:a?");
    cmd << video_encoder_args(c.encoder, c.preset, c.crf);
    if (!c.pix_fmt.isEmpty())
        cmd << QStringLiteral("-pix_fmt") << c.pix_fmt;
    if (!c.remove_audio) {
        cmd << audio_output_args(c.audio);
    } else {
        cmd << QStringLiteral("-an");
    }
    if (!c.video_filters.isEmpty())
        cmd << QStringLiteral("-vf") << c.video_filters;
    if (c.framerate != ORIGINAL)
        cmd << QStringLiteral("-r") << c.framerate;
    if (c.subtitle_mode == QLatin1String("remove"))
        cmd << QStringLiteral("-sn");
    cmd << c.output_file;
    return cmd;
}

// ------------------------------------------------- readers of live settings

SkipRules skip_rules_from(const EncodeSettings& settings)
{
    SkipRules rules;
    rules.if_hevc = settings.skip_if_hevc.get();
    rules.if_low_bitrate = settings.skip_if_low_bitrate.get();
    rules.if_same_resolution = settings.skip_if_same_resolution.get();
    return rules;
}

AudioOutput audio_output_from(const EncodeSettings& settings)
{
    AudioOutput audio;
    audio.codec = settings.audio_codec.get();
    audio.bitrate = settings.audio_bitrate.get();
    audio.sample_rate = settings.sample_rate.get();
    audio.channels = settings.audio_channels.get();
    audio.filters = audio_filter_chain(settings.normalize_audio.get(), settings.audio_volume.get());
    return audio;
}

bool should_skip_encoding(const EncodeSettings& settings, const MediaSummary& probe,
                          const QString& target_resolution)
{
    return should_skip_encoding(probe, target_resolution, skip_rules_from(settings));
}

UpscaleOptions upscale_options_from(const EncodeSettings& settings)
{
    UpscaleOptions options;
    options.mode = settings.upscale_mode.get();
    options.lanczos = settings.upscale_enhanced_lanczos.get();
    options.denoise = settings.upscale_enhanced_denoise.get();
    options.deblock = settings.upscale_enhanced_deblock.get();
    options.deband = settings.upscale_enhanced_deband.get();
    options.sharpen = settings.upscale_sharpen.get();
    return options;
}

QString build_upscale_filters(const EncodeSettings& settings, const MediaSummary& probe,
                              const QString& resolution)
{
    return build_upscale_filters(probe, resolution, upscale_options_from(settings));
}

QStringList _get_clip_args(EncodeSettings& settings)
{
    if (!settings.clip_enabled.get())
        return {};
    const ClipRange range =
        normalized_clip_range(settings.clip_start.get(), settings.clip_end.get());
    settings.clip_start.set(range.start);
    settings.clip_end.set(range.end);
    return clip_args_for(range);
}

} // namespace kestu
