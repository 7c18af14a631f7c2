/*
 * Judges whether a container can hold the chosen video and audio, and works out the
 * encoder-specific part of the ffmpeg arguments. The judgement rests on one table of container
 * rules: check_compatibility first looks for a refusal that follows from the options alone, then
 * changes a copy of the audio settings where the source or the codec calls for it, with a sentence
 * for each change. Refusals name alternatives taken from the same table. The second half maps
 * speed names and CRF values to each encoder, picks the pixel format and joins the video filters
 * in their working order. Apart from constant tables, nothing is kept between calls.
 */
#include "encode/compat.h"

#include "base/settings.h"

#include <QRegularExpression>

#include <algorithm>
#include <cmath>

namespace kestu {

namespace {
// What each muxer takes, as measured with ffmpeg 5.1: a container missing
// here is not judged. HEVC in AVI "works" for ffmpeg but gets no codec tag,
// so nothing can read it back; it is refused like a failure.
struct ContainerRule {
    OutputFormat format;
    // Names the container in refusals and adjustments; formats offered as alternatives are named
    // by label_text instead.
    QString display;
    QStringList video;             // codec families
    std::vector<AudioCodec> audio; // audio codec settings that go in as they are
    QStringList copied;            // source audio codecs that can be copied in
    bool copies_any = false;       // Matroska takes every codec
};

// Built once, on the first call, and never changed, so pointers to its rows stay valid. The order
// of the rows is also the order in which formats are offered to the user.
const std::vector<ContainerRule>& container_rules()
{
    using enum AudioCodec;
    static const std::vector<ContainerRule> rules{
        {OutputFormat::Mp4,
         QStringLiteral("MP4"),
         {"h264", "hevc", "vp9", "av1"},
         {Aac, Mp3, Opus},
         {"aac", "mp3", "mp2", "ac3", "eac3", "alac", "opus"}},
        {OutputFormat::Mkv,
         QStringLiteral("MKV"),
         {"h264", "hevc", "vp9", "av1"},
         {Aac, Mp3, Opus},
         {},
         true},
        {OutputFormat::Webm, QStringLiteral("WebM"), {"vp9", "av1"}, {Opus}, {"opus", "vorbis"}},
        {OutputFormat::Mov,
         QStringLiteral("MOV"),
         {"h264", "hevc"},
         {Aac, Mp3},
         {"aac", "mp3", "mp2", "ac3", "eac3", "alac", "pcm_s16le", "pcm_s16be", "pcm_s24le",
          "pcm_s24be", "pcm_f32le"}},
        {OutputFormat::Avi,
         QStringLiteral("AVI"),
         {"h264", "vp9", "av1"},
         {Aac, Mp3},
         {"aac", "mp3", "mp2", "ac3", "pcm_s16le", "pcm_u8"}},
        {OutputFormat::Flv, QStringLiteral("FLV"), {"h264"}, {Aac, Mp3}, {"aac", "mp3"}},
    };
    return rules;
}

// Null means the container has no row. Callers take that as "no restriction", not as a refusal.
const ContainerRule* rule_for(OutputFormat container)
{
    for (const ContainerRule& rule : container_rules()) {
        if (rule.format == container)
            return &rule;
    }
    return nullptr;
}

bool contains(const std::vector<AudioCodec>& codecs, AudioCodec codec)
{
    return std::find(codecs.begin(), codecs.end(), codec) != codecs.end();
}

QString codec_display(const QString& codec)
{
    static const std::pair<const char*, const char*> NAMES[] = {
        {"h264", "H.264"}, {"hevc", "HEVC"}, {"vp9", "VP9"},       {"av1", "AV1"},
        {"aac", "AAC"},    {"mp3", "MP3"},   {"opus", "Opus"},     {"vorbis", "Vorbis"},
        {"flac", "FLAC"},  {"ac3", "AC-3"},  {"eac3", "E-AC-3"},   {"alac", "ALAC"},
        {"mp2", "MP2"},    {"dts", "DTS"},   {"truehd", "TrueHD"},
    };
    for (const auto& [name, display] : NAMES) {
        if (codec == QLatin1String(name))
            return QLatin1String(display);
    }
    // A codec without a display name is shown as it was given, so the message still says which one
    // is meant.
    return codec;
}

// "a", "a or b", "a, b or c"
QString either(const QStringList& items)
{
    // value(0) gives an empty string for an empty list, where first() would not be allowed.
    if (items.size() <= 1)
        return items.value(0);
    return QStringList(items.mid(0, items.size() - 1)).join(QStringLiteral(", "))
           + QStringLiteral(" or ") + items.last();
}

// Copy is in no row's list and would come out as false here, so callers test for it beforehand.
bool takes_audio(const ContainerRule& rule, AudioCodec audio_codec)
{
    // WebM takes the other codecs too: they are turned into Opus.
    return contains(rule.audio, audio_codec)
           || (rule.format == OutputFormat::Webm
               && (audio_codec == AudioCodec::Aac || audio_codec == AudioCodec::Mp3));
}

// The encoders a user can switch to for this container: the software ones,
// and the sibling of a hardware encoder from the same vendor.
QStringList encoders_for(const ContainerRule& rule, const QString& encoder,
                         const QString& av1_encoder)
{
    QStringList offered{QStringLiteral("libx264"), QStringLiteral("libx265"), VP9_ENCODER,
                        av1_encoder};
    // For "hevc_nvenc" the vendor part is "_nvenc", which adds h264_nvenc and hevc_nvenc to the
    // offer. A name without an underscore has no siblings.
    const qsizetype underscore = encoder.indexOf(u'_');
    if (underscore > 0) {
        const QString vendor = encoder.mid(underscore);
        offered << QStringLiteral("h264") + vendor << QStringLiteral("hevc") + vendor;
    }
    QStringList fitting;
    for (const QString& candidate : offered) {
        // The encoder just refused is not offered again. hevc_nvenc into FLV, which takes H.264
        // alone, leaves libx264 and h264_nvenc. An empty av1_encoder belongs to no codec family
        // and drops out too.
        if (candidate != encoder && rule.video.contains(video_codec_of(candidate)))
            fitting << candidate;
    }
    return fitting;
}

// Formats that take both the video codec (when known) and the audio codec
// (when any), as the Format box shows them.
QStringList formats_for(const QString& video_codec, std::optional<AudioCodec> audio_codec)
{
    QStringList fitting;
    for (const ContainerRule& rule : container_rules()) {
        if (!video_codec.isEmpty() && !rule.video.contains(video_codec))
            continue;
        if (audio_codec && *audio_codec != AudioCodec::Copy && !takes_audio(rule, *audio_codec))
            continue;
        fitting << label_text(rule.format);
    }
    return fitting;
}

QString video_refusal(const ContainerRule& rule, const QString& encoder, const QString& codec,
                      std::optional<AudioCodec> audio_codec, const QString& av1_encoder)
{
    QStringList choices;
    const QStringList encoders = encoders_for(rule, encoder, av1_encoder);
    if (!encoders.isEmpty())
        choices << QStringLiteral("the encoder ") + either(encoders);
    // The audio codec is checked here as well, so that following the advice on the video does not
    // lead straight to an audio refusal.
    const QStringList formats = formats_for(codec, audio_codec);
    if (!formats.isEmpty())
        choices << QStringLiteral("the format ") + either(formats);
    return QStringLiteral("%1 cannot hold %2 video from %3. Choose %4.")
        .arg(rule.display, codec_display(codec), encoder, choices.join(QStringLiteral(", or ")));
}

QString audio_refusal(const ContainerRule& rule, const QString& video_codec, AudioCodec audio_codec)
{
    QStringList choices;
    QStringList codecs;
    for (const AudioCodec candidate : {AudioCodec::Aac, AudioCodec::Mp3, AudioCodec::Opus}) {
        // Asks the row's own list and not takes_audio, so WebM is never said to hold a codec that
        // would really be turned into Opus.
        if (candidate != audio_codec && contains(rule.audio, candidate))
            codecs << label_text(candidate);
    }
    if (!codecs.isEmpty())
        choices << QStringLiteral("the audio codec ") + either(codecs);
    // Opus into FLV with H.264 video, for example, offers AAC or MP3 as codecs, and MP4 or MKV as
    // formats.
    const QStringList formats = formats_for(video_codec, audio_codec);
    if (!formats.isEmpty())
        choices << QStringLiteral("the format ") + either(formats);
    return QStringLiteral("%1 cannot hold %2 audio. Choose %3.")
        .arg(rule.display, codec_display(ffmpeg_codec_name(audio_codec)),
             choices.join(QStringLiteral(", or ")));
}

// The refusals that depend on the options alone.
QString options_refusal(OutputFormat container, const QString& encoder, bool remove_audio,
                        AudioCodec audio_codec, const QString& av1_encoder)
{
    const ContainerRule* rule = rule_for(container);
    if (!rule)
        return {};
    // Empty for an encoder that video_codec_of does not know; its video is then not judged.
    const QString codec = video_codec_of(encoder);
    const std::optional<AudioCodec> audio =
        remove_audio ? std::nullopt : std::optional(audio_codec);
    QStringList reasons;
    if (!codec.isEmpty() && !rule->video.contains(codec))
        reasons << video_refusal(*rule, encoder, codec, audio, av1_encoder);
    // Whether a copy fits depends on the source's tracks, which are not known here;
    // check_compatibility looks at them.
    const bool judged_audio = audio && *audio != AudioCodec::Copy;
    if (judged_audio && !takes_audio(*rule, *audio))
        reasons << audio_refusal(*rule, codec, *audio);
    // Video and audio are judged separately, so both reasons can appear in one message.
    return reasons.join(u' ');
}

// Rates are compared as text, exactly as the setting spells them. 44100 is absent, so Opus at that
// rate falls back to 48000.
const QStringList OPUS_RATES{"48000", "24000", "16000", "12000", "8000"};
const QStringList MP3_RATES{"48000", "44100", "32000", "24000", "22050",
                            "16000", "12000", "11025", "8000"};
// Has to be in both lists above, since it replaces a rate that either of them lacks.
const QString FALLBACK_RATE = QStringLiteral("48000");

// Reads the filters back from the text that audio_filter_chain made: "loudnorm,volume=1.5" gives
// "volume and normalize".
QString dropped_filters(const QString& filters)
{
    QStringList dropped;
    if (filters.contains(QLatin1String("volume=")))
        dropped << QStringLiteral("volume");
    if (filters.contains(QLatin1String("loudnorm")))
        dropped << QStringLiteral("normalize");
    return dropped.join(QStringLiteral(" and "));
}
} // namespace

// The names returned must be spelled as in the video lists of the container rules, which are
// searched for them. Hardware encoders are recognised by their prefix, whatever the vendor.
QString video_codec_of(const QString& encoder)
{
    if (encoder == u"libx264" || encoder.startsWith(QLatin1String("h264_")))
        return QStringLiteral("h264");
    if (encoder == u"libx265" || encoder.startsWith(QLatin1String("hevc_")))
        return QStringLiteral("hevc");
    if (encoder == VP9_ENCODER || encoder.startsWith(QLatin1String("vp9_")))
        return QStringLiteral("vp9");
    if (encoder == u"libsvtav1" || encoder == u"libaom-av1" || encoder == u"librav1e"
        || encoder.startsWith(QLatin1String("av1_")))
        return QStringLiteral("av1");
    return {};
}

CompatDecision check_compatibility(const CompatRequest& request)
{
    CompatDecision decision;
    // Changes are made to this copy, which the caller should encode with; the request keeps what
    // the user asked for.
    decision.audio = request.audio;
    decision.refusal = options_refusal(request.container, request.encoder, request.remove_audio,
                                       request.audio.codec, request.av1_encoder);
    // A refusal ends the check, so the audio goes back unadjusted.
    if (!decision.refusal.isEmpty()) {
        decision.verdict = Verdict::Refused;
        return decision;
    }
    if (request.remove_audio)
        return decision;

    const ContainerRule* rule = rule_for(request.container);
    AudioOutput& audio = decision.audio;
    if (audio.codec == AudioCodec::Copy) {
        if (rule && !rule->copies_any) {
            // The first source codec that cannot be copied decides for the whole output, because
            // audio_output_args gives one "-c:a" for all tracks. With AC-3 and FLAC into MP4, the
            // FLAC track makes both AAC.
            for (const QString& source : request.source_audio_codecs) {
                if (rule->copied.contains(source))
                    continue;
                const AudioCodec target =
                    rule->format == OutputFormat::Webm ? AudioCodec::Opus : AudioCodec::Aac;
                decision.adjustments
                    << QStringLiteral("%1 cannot hold the source's %2 audio unchanged, so it is "
                                      "encoded as %3.")
                           .arg(rule->display, codec_display(source),
                                codec_display(ffmpeg_codec_name(target)));
                audio.codec = target;
                break;
            }
        }
        // The codec is tested again because the loop may have turned the copy into an encode, and
        // then the filters can be applied and are kept.
        if (audio.codec == AudioCodec::Copy && !audio.filters.isEmpty()) {
            decision.adjustments << QStringLiteral(
                                        "The audio is copied unchanged, so %1 cannot be applied.")
                                        .arg(dropped_filters(audio.filters));
            audio.filters.clear();
        }
    } else if (rule && rule->format == OutputFormat::Webm
               && (audio.codec == AudioCodec::Aac || audio.codec == AudioCodec::Mp3)) {
        decision.adjustments << QStringLiteral(
                                    "WebM cannot hold %1 audio, so it is encoded as Opus.")
                                    .arg(codec_display(ffmpeg_codec_name(audio.codec)));
        audio.codec = AudioCodec::Opus;
    }

    // The rate checks must follow the codec changes above. AAC at 44100 Hz into WebM first becomes
    // Opus and then needs 48000 Hz, which gives two adjustments.
    if (audio.codec == AudioCodec::Opus && !OPUS_RATES.contains(audio.sample_rate)) {
        decision.adjustments
            << QStringLiteral("Opus cannot encode at %1 Hz, so the audio is encoded at %2 Hz.")
                   .arg(audio.sample_rate, FALLBACK_RATE);
        audio.sample_rate = FALLBACK_RATE;
    }
    if (audio.codec == AudioCodec::Mp3 && !MP3_RATES.contains(audio.sample_rate)) {
        decision.adjustments << QStringLiteral(
                                    "MP3 cannot encode at %1 Hz, so the audio is encoded at %2 Hz.")
                                    .arg(audio.sample_rate, FALLBACK_RATE);
        audio.sample_rate = FALLBACK_RATE;
    }
    // Text that is not a number reads as 0 and passes unchanged.
    if (audio.codec == AudioCodec::Mp3 && audio.channels.toInt() > 2) {
        decision.adjustments
            << QStringLiteral("MP3 cannot encode %1 channels, so the audio is encoded in stereo.")
                   .arg(audio.channels);
        audio.channels = QStringLiteral("2");
    }
    // The verdict is taken from the messages, so a new adjustment has to add one or it goes
    // unreported.
    if (!decision.adjustments.isEmpty())
        decision.verdict = Verdict::Adjusted;
    return decision;
}

// Gives the same answer as the first step of check_compatibility but needs no source file, so a
// copy that would not fit a certain file is not noticed here.
QString combination_refusal(OutputFormat container, const QString& encoder, bool remove_audio,
                            AudioCodec audio_codec, const QString& av1_encoder)
{
    return options_refusal(container, encoder, remove_audio, audio_codec, av1_encoder);
}

QString adjustment_line(const QString& file, const QString& adjustment)
{
    // Both values go in with a single arg call, so a "%2" inside a file name is left as it is.
    return QStringLiteral("⚠️ %1: %2").arg(file, adjustment);
}

QString refusal_line(const QString& file, const QString& refusal)
{
    return QStringLiteral("❌ %1: %2").arg(file, refusal);
}

// ------------------------------------------------------------- video output

namespace {
// Index in the x264 speed list, "medium" for a name not in it.
int speed_index(const QString& preset)
{
    const QStringList& SPEEDS = x26x_speeds();
    const qsizetype index = SPEEDS.indexOf(preset);
    // The result indexes the nine-entry tables below, so x26x_speeds must have no more than nine
    // names and must include "medium".
    return static_cast<int>(index < 0 ? SPEEDS.indexOf(QStringLiteral("medium")) : index);
}

// VP9 and AV1 count quality on 0..63 where x264 counts on 0..51; the same
// slider position gives about the same picture on this scale.
QString wide_scale_crf(const QString& crf)
{
    bool ok = false;
    const double value = crf.toDouble(&ok);
    if (!ok)
        return crf;
    // 23 becomes 34.5 and is rounded up to 35; from 42 on the result stays at the limit of 63.
    // Text that is not a number was already returned as it came.
    return QString::number(std::clamp(static_cast<int>(std::lround(value * 1.5)), 0, 63));
}
} // namespace

QStringList encoder_thread_args(const QString& encoder, int threads)
{
    if (threads <= 0)
        return {};
    // These come after the inputs in the command, so "-threads" here applies to the encoder.
    const QString count = QString::number(threads);
    QStringList args{QStringLiteral("-threads"), count};
    // x265 and SVT-AV1 manage their own threads, so the limit is also passed through their private
    // parameters.
    if (encoder == u"libx265")
        args << QStringLiteral("-x265-params") << QStringLiteral("pools=") + count;
    else if (encoder == u"libsvtav1")
        args << QStringLiteral("-svtav1-params") << QStringLiteral("lp=") + count;
    return args;
}

QStringList native_video_encoder_args(const QString& encoder, const QString& preset,
                                      const QString& crf)
{
    const int speed = speed_index(preset);
    if (encoder == VP9_ENCODER) {
        // Realtime deadline for the three fastest names; "good" otherwise.
        static const int CPU_USED[] = {8, 7, 6, 5, 4, 3, 2, 1, 0};
        // "-b:v 0" is what makes libvpx hold a constant quality; with a bitrate set, the CRF would
        // only be a lower bound under that limit.
        return {QStringLiteral("-c:v"),
                encoder,
                QStringLiteral("-deadline"),
                speed <= 2 ? QStringLiteral("realtime") : QStringLiteral("good"),
                QStringLiteral("-cpu-used"),
                QString::number(CPU_USED[speed]),
                QStringLiteral("-row-mt"),
                QStringLiteral("1"),
                QStringLiteral("-crf"),
                crf,
                QStringLiteral("-b:v"),
                QStringLiteral("0")};
    }
    if (encoder == u"libsvtav1") {
        // SVT-AV1 counts presets the other way round from the speed list: a higher number is
        // faster. Index 5 gives preset 6.
        static const int PRESETS[] = {12, 11, 10, 9, 8, 6, 5, 4, 2};
        return {QStringLiteral("-c:v"),    encoder,
                QStringLiteral("-preset"), QString::number(PRESETS[speed]),
                QStringLiteral("-crf"),    crf};
    }
    if (encoder == u"libaom-av1") {
        static const int CPU_USED[] = {8, 7, 6, 6, 5, 4, 3, 2, 1};
        // The same scheme as for VP9, except that libaom calls the mode "-usage".
        return {QStringLiteral("-c:v"),
                encoder,
                QStringLiteral("-usage"),
                speed <= 2 ? QStringLiteral("realtime") : QStringLiteral("good"),
                QStringLiteral("-cpu-used"),
                QString::number(CPU_USED[speed]),
                QStringLiteral("-row-mt"),
                QStringLiteral("1"),
                QStringLiteral("-crf"),
                crf,
                QStringLiteral("-b:v"),
                QStringLiteral("0")};
    }
    // Other encoders get the preset's name unchanged, so an unknown name is not replaced by
    // "medium" here.
    return {QStringLiteral("-c:v"), encoder, QStringLiteral("-preset"), preset,
            QStringLiteral("-crf"), crf};
}

QStringList video_encoder_args(const QString& encoder, const QString& preset, const QString& crf)
{
    // The encoders whose CRF runs to 63. For them a CRF of 23 is sent as 35; for the rest it goes
    // through as it is.
    const bool wide = encoder == VP9_ENCODER || encoder == u"libsvtav1" || encoder == u"libaom-av1";
    return native_video_encoder_args(encoder, preset, wide ? wide_scale_crf(crf) : crf);
}

bool is_deep_pixel_format(const QString& pix_fmt)
{
    // The bits per component end the name before the byte order: yuv420p10le,
    // p010le, gray16be; rgb48le and rgba64le count whole pixels.
    static const QRegularExpression depth(QStringLiteral("(\\d+)(le|be)$"));
    const QRegularExpressionMatch match = depth.match(pix_fmt);
    if (!match.hasMatch())
        return false;
    const int bits = match.captured(1).toInt();
    // "yuv420p10le" gives 10 and "p010le" gives 010, also 10. "rgb565le" gives 565 and counts as
    // not deep, and a name without a byte order, such as "yuv420p", does not match at all.
    return (bits >= 9 && bits <= 16) || bits == 48 || bits == 64;
}

QString output_pixel_format(const QString& encoder, const QString& source_pix_fmt)
{
    // VAAPI frames are already on the graphics device when they reach the encoder, so no software
    // format may be asked for. The empty result makes video_output_args leave out "-pix_fmt".
    if (is_vaapi_encoder(encoder))
        return {};
    if (encoder.endsWith(QLatin1String("_qsv")))
        return QStringLiteral("nv12"); // QSV's own 8-bit 4:2:0 layout
    // Ten bits are kept for these software encoders alone; a deep source going to libx264 or to a
    // hardware encoder comes out with 8 bits.
    const bool keeps_depth = encoder == u"libx265" || encoder == VP9_ENCODER
                             || encoder == u"libsvtav1" || encoder == u"libaom-av1";
    if (keeps_depth && is_deep_pixel_format(source_pix_fmt))
        return QStringLiteral("yuv420p10le");
    return QStringLiteral("yuv420p");
}

// 4:2:0 stores colour at half the width and height, so both must be even: 1921x1080 gives
// "crop=1920:1080". A size of 0 or less is taken as unknown and gives no crop.
QString even_size_filter(long long width, long long height)
{
    if (width <= 0 || height <= 0 || (width % 2 == 0 && height % 2 == 0))
        return {};
    return QStringLiteral("crop=%1:%2").arg(width - width % 2).arg(height - height % 2);
}

bool is_vaapi_encoder(const QString& encoder)
{
    return encoder.endsWith(QLatin1String("_vaapi"));
}

QStringList hardware_device_args(const QString& encoder)
{
    if (!is_vaapi_encoder(encoder))
        return {};
    return {QStringLiteral("-vaapi_device"), VAAPI_RENDER_DEVICE};
}

// The upload needs its frames in nv12 first, so the two filters belong together in this order.
QString hardware_upload_filter(const QString& encoder)
{
    return is_vaapi_encoder(encoder) ? QStringLiteral("format=nv12,hwupload") : QString();
}

// The order of the steps matters. Deinterlacing needs the untouched lines of the source, so it
// comes before any scaling. An empty result makes build_encode_command leave out "-vf".
QString video_filter_chain(const VideoFilters& filters, const QString& encoder, long long width,
                           long long height, QString* note)
{
    QStringList chain;
    if (!filters.deinterlace.isEmpty())
        chain << filters.deinterlace;
    if (!filters.sizing.isEmpty()) {
        // The crop is a stand-by for when no sizing is given; with sizing, the source's own size
        // no longer decides the output's.
        chain << filters.sizing;
    } else if (const QString crop = even_size_filter(width, height); !crop.isEmpty()) {
        chain << crop;
        // The note is optional and is written only when a crop is added, so the caller's text
        // otherwise stays as it was.
        if (note)
            *note = QStringLiteral("Odd frame size %1x%2: cropped to %3x%4 for 4:2:0 output.")
                        .arg(width)
                        .arg(height)
                        .arg(width - width % 2)
                        .arg(height - height % 2);
    }
    // Burning in after the sizing draws at the output's size, so the result is not scaled or
    // cropped afterwards.
    if (!filters.burn.isEmpty())
        chain << filters.burn;
    // The upload goes last because the filters before it work on frames in main memory.
    if (const QString upload = hardware_upload_filter(encoder); !upload.isEmpty())
        chain << upload;
    return chain.join(u',');
}

} // namespace kestu
