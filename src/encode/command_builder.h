#pragma once

#include <QSize>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

#include "base/clip_range.h"
#include "base/file_names.h"
#include "base/settings.h"
#include "media/media_types.h"
#include "media/skip_rules.h"

namespace kestu {

// The rules of one encode attempt, as pure functions over plain values so
// that each can be checked without a process.

// ---------------------------------------------------------------- clip range

// "-ss" and/or "-to" with three decimals, for a range already normalised.
QStringList clip_args_for(const ClipRange& range);
QStringList clip_args_for(const std::optional<ClipRange>& range);

// ------------------------------------------------------------------- filters

struct UpscaleOptions {
    UpscaleMode mode = UpscaleMode::None;
    bool lanczos = false;
    bool denoise = false;
    bool deblock = false;
    bool deband = false;
    bool sharpen = false;
};

// True for the modes that may enlarge the picture.
bool is_upscaling_mode(UpscaleMode mode);

// The picture's scaling to `size` (from fitted_size) with square pixels,
// then the enhancements of the upscaling options; "" when the size is kept.
// The enhancements come only with an upscaling mode.
QString build_upscale_filters(const std::optional<QSize>& size, const UpscaleOptions& options);

// "loudnorm" and/or "volume=…", joined by ","; "" when neither applies.
QString audio_filter_chain(bool normalize, double volume);

// FFmpeg encoder for an audio codec setting. "opus" alone names FFmpeg's
// experimental native encoder, which stock builds refuse without extra
// flags, so Opus is served by libopus.
QString audio_encoder_for(AudioCodec audio_codec);

// -------------------------------------------------------------- output paths

// The suffix trimmed, or "_converted" when nothing is left.
QString effective_suffix(const QString& suffix);

// dest_base when set; otherwise the source's folder, with the folder suffix
// appended to its text when append_folder is on.
QString destination_folder(const QString& source_folder, const QString& dest_base,
                           bool append_folder, const QString& folder_suffix);

QString output_file_name(const QString& source_file_name, bool append_filename,
                         const QString& filename_suffix, OutputFormat output_format);

// ------------------------------------------------------------- argument list

// Audio of an encode's output. The codec is the setting's value; the encoder
// that ffmpeg is asked for comes from audio_encoder_for.
struct AudioOutput {
    AudioCodec codec = AudioCodec::Aac;
    QString bitrate;
    QString sample_rate;
    QString channels;
    QString filters; // from audio_filter_chain
    bool operator==(const AudioOutput&) const = default;
};

// "-c:a", "-b:a", "-ar", the channels, then "-af" when there are filters; a
// copy takes none of them, ffmpeg could not apply them to copied audio. The
// channels are "-ac" with the setting, or with `channels` (one count per
// output audio stream, from output_channels) when it is given: "-ac N" for
// one stream, "-ac:a:K N" for each of several; an unknown count (0) leaves
// its stream's channels alone.
QStringList audio_output_args(const AudioOutput& audio, const std::vector<int>& channels = {});

// "-c:v" with the encoder's own speed and quality arguments, then
// "-pix_fmt" when a format is given. The CRF is on x264's scale, or on the
// encoder's own when `native_crf` says so.
QStringList video_output_args(const QString& encoder, const QString& preset, const QString& crf,
                              const QString& pix_fmt, bool native_crf = false);

// What ends every encode's argument list: "-fps_mode vfr" (the frames keep
// their times), "-r" unless the frame rate is "Original" or empty, "-sn" when subtitles are
// removed, and the output.
QStringList output_tail_args(const QString& framerate, SubtitleMode subtitle_mode,
                             const QString& output_file);

struct EncodeCommand {
    QString ffmpeg_path;
    QStringList device_args; // global, before the input
    QString src_file;
    QString output_file;
    QStringList clip_args;
    // Further inputs after the source, each with its own arguments
    // ("-ss", ..., "-i", path): subtitle files.
    std::vector<QStringList> extra_inputs;
    QString encoder;
    QString preset;
    QString crf;
    bool native_crf = false; // crf is on the encoder's own scale, not x264's
    QString pix_fmt;         // "" leaves it to the encoder
    bool remove_audio = false;
    AudioOutput audio;               // used while remove_audio is off
    std::vector<int> audio_channels; // see audio_output_args
    // Maps, codecs and tags of the subtitle tracks that go in, after the
    // audio's map.
    QStringList subtitle_args;
    bool drop_chapters = false;
    QString video_filters; // the whole chain, see video_filter_chain
    QString framerate;     // "-r" value; "" or "Original" for none
    SubtitleMode subtitle_mode = SubtitleMode::None;
    int threads = 0; // 0: ffmpeg's own choice
};

// The whole ffmpeg argument list, the tool's path first, the output last.
QStringList build_encode_command(const EncodeCommand& command);

// An ffmpeg argument list that also writes the tool's progress report
// ("-progress pipe:1": key=value blocks on its standard output), just before
// the output path. Added where the run follows the progress, so that the
// lists shown to the user stay as one would type them.
QStringList with_progress_report(QStringList cmd);

// ---------------------------------------------------- readers of a snapshot

SkipRules skip_rules_of(const EncodeSnapshot& snapshot);
AudioOutput audio_output_of(const EncodePlan& plan);
UpscaleOptions upscale_options_of(const EncodePlan& plan);
// The CRF as the encoders take it: decimal text.
QString crf_text(const EncodePlan& plan);

} // namespace kestu
