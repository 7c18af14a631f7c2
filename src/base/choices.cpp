/*
 * Holds the fixed tables behind the choices a user can pick, and turns entries into text and text
 * back into entries. The rows() functions hand out static tables for the shared choice helpers;
 * preset profiles, AI models and encoders have functions of their own because their texts are
 * composed or their rows carry more. The options functions at the end build the lists on offer,
 * largely from these same tables, so that an offered text and the one kept for it agree. Nothing
 * here changes after it is built.
 */
#include "base/choices.h"

#include <array>

namespace kestu {

// Columns: value, kept as, shown as, kestu-encode's spelling[, details text].

std::span<const Choice<HardwareTarget>> ChoiceTable<HardwareTarget>::rows()
{
    // Static, because the span returned only points at the rows: an array on the stack would be
    // gone by the time the caller reads it. The same holds for the other tables here.
    static constexpr std::array<Choice<HardwareTarget>, 4> ROWS{{
        {HardwareTarget::Cpu, u"CPU", u"CPU", u"CPU"},
        {HardwareTarget::NvidiaGpu, u"Nvidia GPU", u"Nvidia GPU", u"Nvidia GPU"},
        {HardwareTarget::AmdGpu, u"AMD GPU", u"AMD GPU", u"AMD GPU"},
        {HardwareTarget::IntelGpu, u"Intel GPU", u"Intel GPU", u"Intel GPU"},
    }};
    return ROWS;
}

std::span<const Choice<OutputFormat>> ChoiceTable<OutputFormat>::rows()
{
    // The kept text is also what extension_of() returns, so altering it alters the extension asked
    // for, not just a word in a list.
    static constexpr std::array<Choice<OutputFormat>, 6> ROWS{{
        {OutputFormat::Mp4, u"mp4", u"mp4", u"mp4"},
        {OutputFormat::Mkv, u"mkv", u"mkv", u"mkv"},
        {OutputFormat::Webm, u"webm", u"webm", u"webm"},
        {OutputFormat::Mov, u"mov", u"mov", u"mov"},
        {OutputFormat::Avi, u"avi", u"avi", u"avi"},
        {OutputFormat::Flv, u"flv", u"flv", u"flv"},
    }};
    return ROWS;
}

std::span<const Choice<RateControl>> ChoiceTable<RateControl>::rows()
{
    static constexpr std::array<Choice<RateControl>, 2> ROWS{{
        {RateControl::Crf, u"CRF", u"CRF", u"CRF"},
        {RateControl::TargetQuality, u"Target quality", u"Target quality", u"Target quality"},
    }};
    return ROWS;
}

std::span<const Choice<UpscaleMode>> ChoiceTable<UpscaleMode>::rows()
{
    // Here the kept word and the label differ. A label can be reworded freely, while a changed
    // kept word would no longer match values saved earlier.
    static constexpr std::array<Choice<UpscaleMode>, 4> ROWS{{
        {UpscaleMode::None, u"none", u"Disabled (use plain Video tab resolution settings)", u"none",
         u"Disabled"},
        {UpscaleMode::FfmpegBasic, u"ffmpeg_basic",
         u"FFmpeg scaling only (always scale to Video tab Resolution)", u"ffmpeg_basic",
         u"FFmpeg scaling only"},
        {UpscaleMode::FfmpegEnhanced, u"ffmpeg_enhanced",
         u"User-selected FFmpeg upscaling (enhanced filters)", u"ffmpeg_enhanced",
         u"FFmpeg with enhanced filters"},
        {UpscaleMode::Ai, u"ai", u"Use external AI engine (RealESRGAN-style)", u"ai",
         u"AI upscaling"},
    }};
    return ROWS;
}

std::span<const Choice<AiEngine>> ChoiceTable<AiEngine>::rows()
{
    // Also the engine's folder name and its key on the vendor's server.
    static constexpr std::array<Choice<AiEngine>, 1> ROWS{{
        {AiEngine::RealEsrgan, u"RealESRGAN", u"RealESRGAN", u"RealESRGAN"},
    }};
    return ROWS;
}

std::span<const Choice<AiScale>> ChoiceTable<AiScale>::rows()
{
    static constexpr std::array<Choice<AiScale>, 3> ROWS{{
        {AiScale::X2, u"2x", u"2x", u"2x"},
        {AiScale::X3, u"3x", u"3x", u"3x"},
        {AiScale::X4, u"4x", u"4x", u"4x"},
    }};
    return ROWS;
}

std::span<const Choice<AiProfile>> ChoiceTable<AiProfile>::rows()
{
    static constexpr std::array<Choice<AiProfile>, 3> ROWS{{
        {AiProfile::Fast, u"fast (A)", u"fast (A)", u"fast (A)"},
        {AiProfile::Balanced, u"balanced (B)", u"balanced (B)", u"balanced (B)"},
        {AiProfile::MaxQuality, u"max quality (C)", u"max quality (C)", u"max quality (C)"},
    }};
    return ROWS;
}

std::span<const Choice<AudioCodec>> ChoiceTable<AudioCodec>::rows()
{
    // The kept texts double as the names ffmpeg_codec_name() returns, "copy" among them, so they
    // have to stay words that ffmpeg takes for a codec.
    static constexpr std::array<Choice<AudioCodec>, 4> ROWS{{
        {AudioCodec::Aac, u"aac", u"aac", u"aac"},
        {AudioCodec::Mp3, u"mp3", u"mp3", u"mp3"},
        {AudioCodec::Opus, u"opus", u"opus", u"opus"},
        {AudioCodec::Copy, u"copy", u"copy", u"copy"},
    }};
    return ROWS;
}

std::span<const Choice<SubtitleMode>> ChoiceTable<SubtitleMode>::rows()
{
    // None and Remove are not the same: None leaves the source's subtitles in place, Remove drops
    // them.
    static constexpr std::array<Choice<SubtitleMode>, 4> ROWS{{
        {SubtitleMode::None, u"none", u"None", u"none", u"keep the source's subtitles"},
        {SubtitleMode::Remove, u"remove", u"Remove all embedded subtitles from video", u"remove",
         u"remove all subtitles"},
        {SubtitleMode::Embed, u"embed",
         u"Embed .srt(s) from source folder (Will replace existing .srt's)", u"embed",
         u"embed the .srt files beside the source"},
        {SubtitleMode::Burn, u"burn",
         u"Burn external .srt file from source folder (Will use first .srt found in folder)",
         u"burn", u"burn an .srt file into the picture"},
    }};
    return ROWS;
}

std::span<const Choice<IfNotSmaller>> ChoiceTable<IfNotSmaller>::rows()
{
    static constexpr std::array<Choice<IfNotSmaller>, 2> ROWS{{
        {IfNotSmaller::KeepIt, u"keep it", u"keep it", u"keep it"},
        {IfNotSmaller::KeepSource, u"keep the source", u"keep the source", u"keep the source"},
    }};
    return ROWS;
}

std::span<const Choice<ProfileFamily>> ChoiceTable<ProfileFamily>::rows()
{
    // A list apart from the hardware targets: the Intel entry reads "Intel QSV" here and "Intel
    // GPU" there, so a text of one table cannot be looked up in the other.
    static constexpr std::array<Choice<ProfileFamily>, 4> ROWS{{
        {ProfileFamily::Cpu, u"CPU", u"CPU", u"CPU"},
        {ProfileFamily::NvidiaGpu, u"Nvidia GPU", u"Nvidia GPU", u"Nvidia GPU"},
        {ProfileFamily::AmdGpu, u"AMD GPU", u"AMD GPU", u"AMD GPU"},
        {ProfileFamily::IntelQsv, u"Intel QSV", u"Intel QSV", u"Intel QSV"},
    }};
    return ROWS;
}

std::span<const Choice<ProfileSize>> ChoiceTable<ProfileSize>::rows()
{
    // These texts form the second half of a preset's text, after the family and a space.
    static constexpr std::array<Choice<ProfileSize>, 7> ROWS{{
        {ProfileSize::P480, u"480p", u"480p", u"480p"},
        {ProfileSize::P720, u"720p", u"720p", u"720p"},
        {ProfileSize::P1080, u"1080p", u"1080p", u"1080p"},
        {ProfileSize::P1440, u"1440p", u"1440p", u"1440p"},
        {ProfileSize::K4, u"4K", u"4K", u"4K"},
        {ProfileSize::K5, u"5K", u"5K", u"5K"},
        {ProfileSize::K8, u"8K", u"8K", u"8K"},
    }};
    return ROWS;
}

QString extension_of(OutputFormat format)
{
    return stored_text(format);
}

QString ffmpeg_codec_name(AudioCodec codec)
{
    return stored_text(codec);
}

// ------------------------------------------------------------ preset profile

namespace {
const QString CUSTOM_PRESET = QStringLiteral("Custom");

// A profile's text: its family and its size, as each is written.
template <typename Text> QString profile_text(const VideoPreset& preset, Text text)
{
    // Settled first, because the family is optional and may only be dereferenced below when there
    // is one.
    if (preset.is_custom())
        return CUSTOM_PRESET;
    // For the Nvidia family and the 1080p size this gives "Nvidia GPU" + " " + "1080p", that is
    // "Nvidia GPU 1080p".
    return text(*preset.family) + u' ' + text(preset.size);
}
} // namespace

QString stored_text(const VideoPreset& preset)
{
    // The generic lambda is called once with the family and once with the size, so each picks the
    // stored_text() for its own type.
    return profile_text(preset, [](auto part) { return stored_text(part); });
}

QString label_text(const VideoPreset& preset)
{
    return profile_text(preset, [](auto part) { return label_text(part); });
}

QString cli_text(const VideoPreset& preset)
{
    return profile_text(preset, [](auto part) { return cli_text(part); });
}

std::optional<VideoPreset> video_preset_from_text(const QString& text)
{
    // Text is matched by composing that of every preset rather than by cutting it at a space,
    // since family names hold spaces themselves. The match is exact: "CPU 4K" is found, "cpu 4k"
    // gives nothing.
    for (const VideoPreset& preset : video_preset_values()) {
        if (text == stored_text(preset) || text == cli_text(preset))
            return preset;
    }
    return std::nullopt;
}

std::vector<VideoPreset> video_preset_values()
{
    // Custom comes first, then family by family all its sizes. With the four families and seven
    // sizes of the tables above that makes 1 + 4 × 7 = 29 values.
    std::vector<VideoPreset> values{VideoPreset::custom()};
    for (const ProfileFamily family : choice_values<ProfileFamily>()) {
        for (const ProfileSize size : choice_values<ProfileSize>())
            values.push_back(VideoPreset::profile(family, size));
    }
    return values;
}

// ------------------------------------------------------------------ AI model

std::span<const AiModelRow> ai_model_rows()
{
    // The display name and the engine's own name both identify a model in ai_model_from_text(), so
    // no text may occur in two rows. The last column is the factor that the display name gives in
    // brackets.
    static constexpr std::array<AiModelRow, 5> ROWS{{
        {AiModelName::X4Plus, u"RealESRGAN x4plus (4×)", u"realesrgan-x4plus", 4},
        {AiModelName::X4PlusAnime, u"RealESRGAN x4plus Anime (4×)", u"realesrgan-x4plus-anime", 4},
        {AiModelName::AnimeVideoV3x2, u"AnimeVideo v3 (2×)", u"realesr-animevideov3-x2", 2},
        {AiModelName::AnimeVideoV3x3, u"AnimeVideo v3 (3×)", u"realesr-animevideov3-x3", 3},
        {AiModelName::AnimeVideoV3x4, u"AnimeVideo v3 (4×)", u"realesr-animevideov3-x4", 4},
    }};
    return ROWS;
}

const AiModelRow& ai_model_row(AiModelName model)
{
    for (const AiModelRow& row : ai_model_rows()) {
        if (row.model == model)
            return row;
    }
    // A model without a row falls back to the first one, so the reference returned is valid in any
    // case as long as the table is not empty.
    return ai_model_rows().front();
}

QString stored_text(const AiModelPick& pick)
{
    const AiModelRow& row = ai_model_row(pick.model);
    // The pick remembers which spelling it was read from, so text survives a round trip:
    // "realesrgan-x4plus" comes back as it was and not as "RealESRGAN x4plus (4×)".
    return QString::fromUtf16(pick.by_engine_name ? row.engine_name : row.display);
}

QString label_text(const AiModelPick& pick)
{
    return stored_text(pick);
}

QString cli_text(const AiModelPick& pick)
{
    return stored_text(pick);
}

std::optional<AiModelPick> ai_model_from_text(const QString& text)
{
    for (const AiModelRow& row : ai_model_rows()) {
        if (text == QString::fromUtf16(row.display))
            return AiModelPick{row.model, false};
        // The flag set here is what makes stored_text() answer with the engine's name again.
        if (text == QString::fromUtf16(row.engine_name))
            return AiModelPick{row.model, true};
    }
    return std::nullopt;
}

std::vector<AiModelPick> ai_model_values()
{
    std::vector<AiModelPick> values;
    // One pick for each model, under its display name; the engine spelling is understood when read
    // but not listed as a second entry.
    for (const AiModelRow& row : ai_model_rows())
        values.push_back({row.model, false});
    return values;
}

// ----------------------------------------------------------------- encoders

const QStringList& x26x_speeds()
{
    // Ordered from fastest to slowest. Built on the first call and kept from then on, so the
    // reference returned stays good.
    static const QStringList speeds{"ultrafast", "superfast", "veryfast", "faster",  "fast",
                                    "medium",    "slow",      "slower",   "veryslow"};
    return speeds;
}

std::span<const EncoderRow> encoder_rows()
{
    // Shared by the VA-API and the AMF rows: a name added for one is offered for the other too.
    static const QStringList vaapi_amf{"speed", "balanced", "quality"};
    // Runs from slowest to fastest, the reverse of the x264 list, and lacks "ultrafast" and
    // "superfast".
    static const QStringList qsv{"veryslow", "slower", "slow",    "medium",
                                 "fast",     "faster", "veryfast"};
    // The two NVENC lists are not interchangeable: "hq" exists only for H.264 and "p4" only for
    // HEVC, so a speed kept from one encoder may be missing for the other.
    static const QStringList h264_nvenc{"slow", "medium", "fast", "hp",      "hq",
                                        "ll",   "llhq",   "llhp", "lossless"};
    static const QStringList hevc_nvenc{"slow", "medium", "fast", "p1", "p4", "p7", "lossless"};
    // VideoToolbox encoders get this single entry, so their list of speeds is not empty though
    // there is nothing to choose.
    static const QStringList medium{"medium"};
    // The other software encoders take the x264 names, mapped onto their
    // own speed settings by the command builder.
    static const std::array<EncoderRow, 15> ROWS{{
        {u"libx264", u"H.264 (CPU)", x26x_speeds()},
        {u"libx265", u"HEVC (CPU)", x26x_speeds()},
        {u"libvpx-vp9", u"VP9 (CPU)", x26x_speeds()},
        {u"libsvtav1", u"AV1 SVT (CPU)", x26x_speeds()},
        {u"libaom-av1", u"AV1 aom (CPU)", x26x_speeds()},
        {u"h264_nvenc", u"H.264 NVIDIA", h264_nvenc},
        {u"hevc_nvenc", u"HEVC NVIDIA", hevc_nvenc},
        {u"h264_vaapi", u"H.264 VA-API", vaapi_amf},
        {u"hevc_vaapi", u"HEVC VA-API", vaapi_amf},
        {u"h264_qsv", u"H.264 Intel QSV", qsv},
        {u"hevc_qsv", u"HEVC Intel QSV", qsv},
        {u"h264_amf", u"H.264 AMD AMF", vaapi_amf},
        {u"hevc_amf", u"HEVC AMD AMF", vaapi_amf},
        {u"h264_videotoolbox", u"H.264 Apple", medium},
        {u"hevc_videotoolbox", u"HEVC Apple", medium},
    }};
    return ROWS;
}

QString encoder_label(const QString& encoder)
{
    for (const EncoderRow& row : encoder_rows()) {
        if (encoder == QString::fromUtf16(row.name))
            return QString::fromUtf16(row.label);
    }
    // An encoder without a row is shown by its own name, so there is still something to display.
    return encoder;
}

QStringList encoder_presets(const QString& encoder)
{
    for (const EncoderRow& row : encoder_rows()) {
        if (encoder == QString::fromUtf16(row.name))
            return row.speeds;
    }
    // An unknown encoder gets the same single entry as the VideoToolbox rows, which spares callers
    // the case of an empty list.
    return {QStringLiteral("medium")};
}

// ------------------------------------------------------------ offered lists

namespace options {
// These lists carry the kept texts, not the labels: subtitle_modes(), for one, offers "remove" and
// not the sentence shown for it.
QStringList hardware_targets()
{
    return stored_texts<HardwareTarget>();
}
QStringList output_formats()
{
    return stored_texts<OutputFormat>();
}
QStringList encoders(Platform platform, const QString& av1_encoder)
{
    // VP9 and AV1 on every system: they are what WebM can hold.
    QStringList list{"libx264", "libx265", "libvpx-vp9", av1_encoder};
    // Hardware encoders are added by system, not by what the machine really has. Windows and Linux
    // end up with 4 + 6 = 10 entries, the Mac with 4 + 2 = 6.
    switch (platform) {
    case Platform::Windows:
        list << "h264_nvenc"
             << "hevc_nvenc"
             << "h264_qsv"
             << "hevc_qsv"
             << "h264_amf"
             << "hevc_amf";
        break;
    case Platform::Linux:
        // VA-API stands here where Windows has AMF; NVENC and QSV are common to both.
        list << "h264_nvenc"
             << "hevc_nvenc"
             << "h264_vaapi"
             << "hevc_vaapi"
             << "h264_qsv"
             << "hevc_qsv";
        break;
    case Platform::Mac:
        list << "h264_videotoolbox"
             << "hevc_videotoolbox";
        break;
    // On any other system the four software encoders are the whole list.
    case Platform::Other:
        break;
    }
    return list;
}
QStringList resolutions()
{
    // The entry for keeping the source's size leads, then the sizes go from largest to smallest,
    // written as width, "x" and height.
    return {ORIGINAL,    "7680x4320", "5120x2880", "3840x2160", "2560x1600",
            "2560x1440", "1920x1080", "1280x720",  "854x480"};
}
QStringList framerates()
{
    // Kept as text, so that 59.94 and 29.97 stay exactly as written instead of passing through a
    // floating-point number.
    return {ORIGINAL, "60", "59.94", "50", "30", "29.97", "25", "24"};
}
QStringList video_presets()
{
    QStringList list;
    // Takes over the order of video_preset_values(), so "Custom" is the first entry, and every
    // text listed can be read back by video_preset_from_text().
    for (const VideoPreset& preset : video_preset_values())
        list << stored_text(preset);
    return list;
}
QStringList upscale_modes()
{
    return stored_texts<UpscaleMode>();
}
QStringList ai_profiles()
{
    return stored_texts<AiProfile>();
}
QStringList ai_models()
{
    QStringList list;
    // The picks come with their display names, so the engine's names do not appear in this list.
    for (const AiModelPick& pick : ai_model_values())
        list << stored_text(pick);
    return list;
}
QStringList audio_bitrate_options()
{
    return {"64k", "96k", "128k", "160k", "192k", "224k", "256k", "320k"};
}
QStringList audio_codecs()
{
    return stored_texts<AudioCodec>();
}
QStringList sample_rates()
{
    // No entry for keeping the source's rate, unlike the list of channels below.
    return {"44100", "48000", "96000"};
}
QStringList jobs()
{
    // Fixed counts from 1 to 8, whatever the number of processors, with the automatic choice last.
    return {"1", "2", "3", "4", "5", "6", "7", "8", JOBS_AUTO};
}
QStringList audio_channels()
{
    // Besides the source's own layout only one, two and six channels are offered; the counts
    // between are left out.
    return {ORIGINAL, "1", "2", "6"};
}
QStringList if_output_not_smaller()
{
    return stored_texts<IfNotSmaller>();
}
QStringList rate_controls()
{
    return stored_texts<RateControl>();
}
QStringList target_ssims()
{
    return {"0.95", "0.97", "0.98", "0.99"};
}
QStringList skip_if_larger_percents()
{
    // Not in numeric order: 80 leads and the values below it come last, so code must not take the
    // first entry for the smallest or the largest.
    return {"80", "90", "100", "70", "60", "50"};
}
QStringList audio_volumes()
{
    return {"0.1", "0.25", "0.5", "0.75", "1.0", "1.25", "1.5", "1.75", "2.0"};
}
QStringList subtitle_modes()
{
    return stored_texts<SubtitleMode>();
}
QStringList delays()
{
    QStringList list;
    // Both ends are included: 0, 5, 10 and so on up to 60, which makes 13 entries, the first
    // meaning no delay.
    for (int seconds = 0; seconds <= 60; seconds += 5)
        list << QString::number(seconds);
    return list;
}
} // namespace options

} // namespace kestu
