#pragma once

#include <QString>
#include <QStringList>

#include "encode/command_builder.h"

namespace kestu {

// What the installed ffmpeg 5.1 muxers and encoders accept, decided before an
// attempt starts so that a choice that cannot work fails once with a clear
// reason instead of three times with a tool error, and a choice that would
// give an unplayable file never runs.

// Video codec written by an encoder: "h264", "hevc", "vp9", "av1", or "" for
// an encoder this table does not know (left to ffmpeg).
QString video_codec_of(const QString& encoder);

inline const QString VP9_ENCODER = QStringLiteral("libvpx-vp9");

enum class Verdict { Works, Adjusted, Refused };

struct CompatRequest {
    OutputFormat container = OutputFormat::Mp4;
    QString encoder;
    bool remove_audio = false;
    AudioOutput audio;
    // Codec names of the source's audio streams; consulted for "copy" only.
    // Empty: not known, the copy is trusted.
    QStringList source_audio_codecs;
    // The AV1 encoder a refusal suggests.
    QString av1_encoder = QStringLiteral("libsvtav1");
};

struct CompatDecision {
    Verdict verdict = Verdict::Works;
    AudioOutput audio;       // what the encode passes on
    QStringList adjustments; // one sentence per change, for "⚠️ {file}: ..."
    QString refusal;         // why nothing can be done, for "❌ {file}: ..."
};

CompatDecision check_compatibility(const CompatRequest& request);

// The refusal for the options alone (no source known); "" when they can work.
// Shown in the window while the user chooses.
QString combination_refusal(OutputFormat container, const QString& encoder, bool remove_audio,
                            AudioCodec audio_codec,
                            const QString& av1_encoder = QStringLiteral("libsvtav1"));

QString adjustment_line(const QString& file, const QString& adjustment);
QString refusal_line(const QString& file, const QString& refusal);

// ------------------------------------------------------------- video output

// Arguments from "-c:v" on: encoder, speed and quality in the encoder's own
// terms. The speed is a name of the x264 list; the quality is the CRF
// slider's value on the x264 scale.
QStringList video_encoder_args(const QString& encoder, const QString& preset, const QString& crf);
// The same with the quality on the encoder's own CRF scale (0..63 for VP9
// and AV1).
QStringList native_video_encoder_args(const QString& encoder, const QString& preset,
                                      const QString& crf);

// The arguments that keep an encoder to `threads` threads: its own thread
// setting, and x265's thread pool or SVT-AV1's processors; none for 0.
QStringList encoder_thread_args(const QString& encoder, int threads);

// True for pixel formats with more than 8 bits per component.
bool is_deep_pixel_format(const QString& pix_fmt);

// The 4:2:0 format players expect: HEVC, VP9 and AV1 software encoders keep
// a deep source's depth as 10 bits; everything else is 8-bit. "" for VAAPI,
// whose frames are converted by its upload filter.
QString output_pixel_format(const QString& encoder, const QString& source_pix_fmt);

// "crop=W:H" taking one pixel off an odd width or height (4:2:0 needs even
// sizes); "" when both are even or unknown.
QString even_size_filter(long long width, long long height);

bool is_vaapi_encoder(const QString& encoder);
inline const QString VAAPI_RENDER_DEVICE = QStringLiteral("/dev/dri/renderD128");
// Global arguments before the inputs: the render device VAAPI encodes on.
QStringList hardware_device_args(const QString& encoder);
// Appended to the video filter chain: VAAPI takes frames in its own memory.
QString hardware_upload_filter(const QString& encoder);

// The filters an encode applies to the picture, in their order.
struct VideoFilters {
    QString deinterlace; // from deinterlace_filter
    QString sizing;      // scaling and enhancements (build_upscale_filters); "" keeps the size
    QString burn;        // subtitles burnt in
};

// The whole video filter chain: deinterlacing, the sizing (or the even-size
// crop when it keeps a size of width x height), the burnt-in subtitles, then
// the hardware upload. Writes the crop's reason to `note` when there is one.
QString video_filter_chain(const VideoFilters& filters, const QString& encoder, long long width,
                           long long height, QString* note = nullptr);

} // namespace kestu
