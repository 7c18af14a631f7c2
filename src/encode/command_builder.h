#pragma once

#include <QString>
#include <QStringList>

#include "media/media_types.h"

namespace kestu {

class EncodeSettings;

// The rules of one encode attempt, as pure functions over plain values so
// that each can be checked without a process. The settings-reading wrappers
// at the end take each value at the moment of use.

// ---------------------------------------------------------------- skip rules

struct SkipRules {
    bool if_hevc = false;
    bool if_low_bitrate = false;
    bool if_same_resolution = false;
};

// Bit rates below this count as low; 0 (not reported) counts as low too.
inline constexpr long long LOW_BITRATE_LIMIT = 1'500'000;

// True when at least one rule is ticked and every ticked rule holds.
bool should_skip_encoding(const MediaSummary& probe, const QString& target_resolution,
                          const SkipRules& rules);

// ---------------------------------------------------------------- clip range

struct ClipRange {
    double start = 0.0;
    double end = 0.0; // 0: no end limit
};

// Unreadable values count as 0, a negative start becomes 0 and a non-zero end
// below the start is pulled up to it.
ClipRange normalized_clip_range(double start, double end);
// "-ss" and/or "-to" with three decimals, for a range already normalised.
QStringList clip_args_for(const ClipRange& range);

// ------------------------------------------------------------------- filters

struct UpscaleOptions {
    QString mode = QStringLiteral("none");
    bool lanczos = false;
    bool denoise = false;
    bool deblock = false;
    bool deband = false;
    bool sharpen = false;
};

// Video filter chain, "" for none. The probe is accepted for callers that
// have one; the chain depends only on the resolution and the options.
QString build_upscale_filters(const MediaSummary& probe, const QString& resolution,
                              const UpscaleOptions& options);

// "loudnorm" and/or "volume=…", joined by ","; "" when neither applies.
QString audio_filter_chain(bool normalize, double volume);

// FFmpeg encoder for an audio codec setting. "opus" alone names FFmpeg's
// experimental native encoder, which stock builds refuse without extra
// flags, so it is served by libopus.
QString audio_encoder_for(const QString& audio_codec);

// -------------------------------------------------------------- output paths

// The suffix trimmed, or "_converted" when nothing is left.
QString effective_suffix(const QString& suffix);

// Base name without its extension. The extension starts at the last dot
// that has something other than dots before it (".hidden" has none).
QString name_without_extension(const QString& file_name);

// dest_base when set; otherwise the source's folder, with the folder suffix
// appended to its text when append_folder is on.
QString destination_folder(const QString& source_folder, const QString& dest_base,
                           bool append_folder, const QString& folder_suffix);

QString output_file_name(const QString& source_file_name, bool append_filename,
                         const QString& filename_suffix, const QString& output_format);

// ------------------------------------------------------------- argument list

// Audio of an encode's output. The codec is the setting's value; the encoder
// that ffmpeg is asked for comes from audio_encoder_for.
struct AudioOutput {
    QString codec;
    QString bitrate;
    QString sample_rate;
    QString channels;
    QString filters; // from audio_filter_chain
};

// "-c:a", "-b:a", "-ar", "-ac", then "-af" when there are filters; a copy
// takes none of them, ffmpeg could not apply them to copied audio.
QStringList audio_output_args(const AudioOutput& audio);

struct EncodeCommand {
    QString ffmpeg_path;
    QStringList device_args; // global, before the input
    QString src_file;
    QString output_file;
    QStringList clip_args;
    QString encoder;
    QString preset;
    QString crf;
    QString pix_fmt; // "" leaves it to the encoder
    bool remove_audio = false;
    AudioOutput audio;     // used while remove_audio is off
    QString video_filters; // the whole chain, see video_filter_chain
    QString framerate;
    QString subtitle_mode;
};

// The whole ffmpeg argument list, the tool's path first, the output last.
QStringList build_encode_command(const EncodeCommand& command);

// ------------------------------------------------- readers of live settings

SkipRules skip_rules_from(const EncodeSettings& settings);
AudioOutput audio_output_from(const EncodeSettings& settings);
bool should_skip_encoding(const EncodeSettings& settings, const MediaSummary& probe,
                          const QString& target_resolution);
UpscaleOptions upscale_options_from(const EncodeSettings& settings);
QString build_upscale_filters(const EncodeSettings& settings, const MediaSummary& probe,
                              const QString& resolution);
// The clip arguments; while the clip is enabled the normalised range is
// written back to clip_start and clip_end.
QStringList _get_clip_args(EncodeSettings& settings);

} // namespace kestu
