#pragma once

#include <QString>
#include <QStringList>

#include <concepts>
#include <optional>
#include <span>
#include <vector>

#include "base/constants.h"

namespace kestu {

// The options with a fixed set of values, each declared once: its values,
// and for each value the text it is kept as (settings.json, the kept queue,
// manifests), the text the window shows, and the spelling kestu-encode takes
// and lists. Code compares the values; only the edges (the controls, the
// files, the command line, the details text) turn them into text, through
// these tables, so that renaming a label cannot change what a value means.

template <typename T> struct Choice {
    T value;
    const char16_t* stored;
    const char16_t* label;
    const char16_t* cli;
    // A short description for the item details; nullptr where they show the
    // label.
    const char16_t* summary = nullptr;
};

// Specialised for each option below: `static std::span<const Choice<T>> rows()`,
// in the order the controls list them.
template <typename T> struct ChoiceTable;

template <typename T>
concept ChoiceEnum = requires
{
    {
        ChoiceTable<T>::rows()
        } -> std::same_as<std::span<const Choice<T>>>;
};

// ------------------------------------------------------------------- options

enum class HardwareTarget { Cpu, NvidiaGpu, AmdGpu, IntelGpu };
// The output's container; its stored text is also the output's extension.
enum class OutputFormat { Mp4, Mkv, Webm, Mov, Avi, Flv };
// CRF: every output at the CRF setting; TargetQuality: each output's CRF
// searched on samples for the target SSIM.
enum class RateControl { Crf, TargetQuality };
enum class UpscaleMode { None, FfmpegBasic, FfmpegEnhanced, Ai };
enum class AiEngine { RealEsrgan };
// Recorded in the plan only: the engine's scale follows from its model.
enum class AiScale { X2, X3, X4 };
enum class AiProfile { Fast, Balanced, MaxQuality };
// Copy keeps the source's audio as it is; the others are FFmpeg's codec names.
enum class AudioCodec { Aac, Mp3, Opus, Copy };
enum class SubtitleMode { None, Remove, Embed, Burn };
// What happens to an output that is not smaller than its source.
enum class IfNotSmaller { KeepIt, KeepSource };
// Preset profiles: a family of encoders and a picture size.
enum class ProfileFamily { Cpu, NvidiaGpu, AmdGpu, IntelQsv };
enum class ProfileSize { P480, P720, P1080, P1440, K4, K5, K8 };

#define KESTU_CHOICE_TABLE(T)                                                                      \
    template <> struct ChoiceTable<T> {                                                            \
        static std::span<const Choice<T>> rows();                                                  \
    }
KESTU_CHOICE_TABLE(HardwareTarget);
KESTU_CHOICE_TABLE(OutputFormat);
KESTU_CHOICE_TABLE(RateControl);
KESTU_CHOICE_TABLE(UpscaleMode);
KESTU_CHOICE_TABLE(AiEngine);
KESTU_CHOICE_TABLE(AiScale);
KESTU_CHOICE_TABLE(AiProfile);
KESTU_CHOICE_TABLE(AudioCodec);
KESTU_CHOICE_TABLE(SubtitleMode);
KESTU_CHOICE_TABLE(IfNotSmaller);
KESTU_CHOICE_TABLE(ProfileFamily);
KESTU_CHOICE_TABLE(ProfileSize);
#undef KESTU_CHOICE_TABLE

template <ChoiceEnum T> const Choice<T>& choice_row(T value)
{
    const auto rows = ChoiceTable<T>::rows();
    for (const Choice<T>& row : rows) {
        if (row.value == value)
            return row;
    }
    return rows.front(); // every value has its row; a test holds each table to it
}

template <ChoiceEnum T> QString stored_text(T value)
{
    return QString::fromUtf16(choice_row(value).stored);
}
template <ChoiceEnum T> QString label_text(T value)
{
    return QString::fromUtf16(choice_row(value).label);
}
template <ChoiceEnum T> QString cli_text(T value)
{
    return QString::fromUtf16(choice_row(value).cli);
}
template <ChoiceEnum T> QString summary_text(T value)
{
    const Choice<T>& row = choice_row(value);
    return QString::fromUtf16(row.summary ? row.summary : row.label);
}

// The value kept as this text; nothing for any other text.
template <ChoiceEnum T> std::optional<T> from_stored(const QString& text)
{
    for (const Choice<T>& row : ChoiceTable<T>::rows()) {
        if (text == QString::fromUtf16(row.stored))
            return row.value;
    }
    return std::nullopt;
}
// The value of a command-line spelling (its stored text is taken as well).
template <ChoiceEnum T> std::optional<T> from_cli(const QString& text)
{
    for (const Choice<T>& row : ChoiceTable<T>::rows()) {
        if (text == QString::fromUtf16(row.cli))
            return row.value;
    }
    return from_stored<T>(text);
}

template <ChoiceEnum T> std::vector<T> choice_values()
{
    std::vector<T> values;
    for (const Choice<T>& row : ChoiceTable<T>::rows())
        values.push_back(row.value);
    return values;
}
template <ChoiceEnum T> QStringList stored_texts()
{
    QStringList list;
    for (const Choice<T>& row : ChoiceTable<T>::rows())
        list << QString::fromUtf16(row.stored);
    return list;
}
template <ChoiceEnum T> QStringList cli_texts()
{
    QStringList list;
    for (const Choice<T>& row : ChoiceTable<T>::rows())
        list << QString::fromUtf16(row.cli);
    return list;
}

// The extension an output of this format gets (its stored text).
QString extension_of(OutputFormat format);
// FFmpeg's name of the codec ("copy" for Copy): the setting keeps these.
QString ffmpeg_codec_name(AudioCodec codec);

// ------------------------------------------------------------ preset profile

// "Custom", or one of the 28 profiles: a family and a size.
struct VideoPreset {
    std::optional<ProfileFamily> family; // nothing: "Custom"
    ProfileSize size = ProfileSize::P1080;

    static VideoPreset custom() { return {}; }
    static VideoPreset profile(ProfileFamily family, ProfileSize size) { return {family, size}; }
    bool is_custom() const { return !family; }
    friend bool operator==(const VideoPreset& a, const VideoPreset& b)
    {
        return a.family == b.family && (!a.family || a.size == b.size);
    }
};

QString stored_text(const VideoPreset& preset);
QString label_text(const VideoPreset& preset);
QString cli_text(const VideoPreset& preset);
// Stored and command-line spellings are the same.
std::optional<VideoPreset> video_preset_from_text(const QString& text);
// "Custom", then each family's seven sizes.
std::vector<VideoPreset> video_preset_values();

// ------------------------------------------------------------------ AI model

// The engine's models, each with its name in the list, its file name (the
// engine's -n value) and its scale.
enum class AiModelName { AnimeVideoV3x2, AnimeVideoV3x3, AnimeVideoV3x4, X4Plus, X4PlusAnime };

struct AiModelRow {
    AiModelName model;
    const char16_t* display; // kept and shown as such when picked from the list
    const char16_t* engine_name;
    int scale;
};
std::span<const AiModelRow> ai_model_rows();
const AiModelRow& ai_model_row(AiModelName model);

// The AI Model setting: a model picked from the list by its display name, or
// named by its file name (the start value, which the list does not show).
struct AiModelPick {
    AiModelName model = AiModelName::X4Plus;
    bool by_engine_name = true;
    bool operator==(const AiModelPick&) const = default;
};

QString stored_text(const AiModelPick& pick);
QString label_text(const AiModelPick& pick);
QString cli_text(const AiModelPick& pick);
// A display name or a file name; stored and command-line spellings are the same.
std::optional<AiModelPick> ai_model_from_text(const QString& text);
// The five models of the list, by display name.
std::vector<AiModelPick> ai_model_values();

// --------------------------------------------------------- any typed choice

// The types a setting can hold as a choice: kept as text, read back from it.
template <typename T>
concept ChoiceValue = ChoiceEnum<T> || std::same_as<T, VideoPreset> || std::same_as<T, AiModelPick>;

// Every value of a choice the controls offer, in their order.
template <ChoiceValue T> std::vector<T> offered_choices()
{
    if constexpr (std::same_as<T, VideoPreset>)
        return video_preset_values();
    else if constexpr (std::same_as<T, AiModelPick>)
        return ai_model_values();
    else
        return choice_values<T>();
}

// The value of a kept text; nothing for any other text.
template <ChoiceValue T> std::optional<T> choice_from_stored(const QString& text)
{
    if constexpr (std::same_as<T, VideoPreset>)
        return video_preset_from_text(text);
    else if constexpr (std::same_as<T, AiModelPick>)
        return ai_model_from_text(text);
    else
        return from_stored<T>(text);
}
// The value of a command-line spelling or a kept text.
template <ChoiceValue T> std::optional<T> choice_from_cli(const QString& text)
{
    if constexpr (ChoiceEnum<T>)
        return from_cli<T>(text);
    else
        return choice_from_stored<T>(text);
}

// ----------------------------------------------------- values given as text

// Options whose values are FFmpeg's own spellings (picture sizes, rates,
// bit rates, counts, encoder and speed names) are kept as that text; the
// word below is the one value of theirs that is no number.

// The Resolution, Framerate and Channels value that keeps the source's own.
inline const QString ORIGINAL = QStringLiteral("Original");
// The "Encodes at once" value that decides per item.
inline const QString JOBS_AUTO = QStringLiteral("Auto");

// The encoders the program knows: FFmpeg's name, what the Encoder box shows,
// the speed names it offers.
struct EncoderRow {
    const char16_t* name;
    const char16_t* label;
    const QStringList& speeds;
};
std::span<const EncoderRow> encoder_rows();
// What the Encoder box shows for an encoder: "H.264 (CPU)" for "libx264";
// an encoder it does not know shows as its own name.
QString encoder_label(const QString& encoder);

// The speed names of the x264 and x265 encoders, fastest first; the
// program's other software encoders take them too.
const QStringList& x26x_speeds();

// Speed list of an encoder: the table entry, or "medium" alone for any other.
QStringList encoder_presets(const QString& encoder);

// Offered values, in the order the controls list them, as kept.
namespace options {
QStringList hardware_targets();
QStringList output_formats();
QStringList encoders(Platform platform = CURRENT_PLATFORM,
                     const QString& av1_encoder = QStringLiteral("libsvtav1"));
QStringList resolutions();
QStringList framerates();
QStringList video_presets(); // "Custom" and the 28 profile names
QStringList upscale_modes();
QStringList ai_profiles();
QStringList ai_models();
QStringList audio_bitrate_options();
QStringList audio_codecs();
QStringList sample_rates();
QStringList jobs();           // "1" to "8", then "Auto"
QStringList audio_channels(); // "Original", then the counts
QStringList if_output_not_smaller();
QStringList rate_controls();
QStringList target_ssims();
QStringList skip_if_larger_percents();
QStringList audio_volumes();
QStringList subtitle_modes();
QStringList delays();
} // namespace options

} // namespace kestu
