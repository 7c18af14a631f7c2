#pragma once

#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "base/choices.h"
#include "base/constants.h"

namespace kestu {

class EncodeSettings;

enum class SettingKind { Text, Boolean, WholeNumber, DecimalNumber };

// One observable option. Every read and write goes through the owner's single
// settings lock, so a reader on another thread sees a whole old or a whole new
// value. Listeners run after each write, on the writing thread, outside the lock.
class SettingBase {
public:
    using Listener = std::function<void()>;

    SettingBase(EncodeSettings& owner, const char* name, SettingKind kind);
    SettingBase(const SettingBase&) = delete;
    SettingBase& operator=(const SettingBase&) = delete;
    virtual ~SettingBase() = default;

    const QString& name() const { return m_name; }
    SettingKind kind() const { return m_kind; }

    // A choice's value as its kept text.
    virtual QVariant variant() const = 0;
    // Converts the variant to the setting's kind; returns false (and writes
    // nothing) when it cannot be converted. A choice takes its kept text or
    // its command-line spelling.
    virtual bool set_variant(const QVariant& value) = 0;

    // For a setting with a fixed set of values: its value and the offered
    // values as kestu-encode spells them. Nothing for other settings.
    virtual std::optional<QString> cli_spelling() const { return std::nullopt; }
    virtual QStringList offered_cli_spellings() const { return {}; }
    // The command-line spelling of the value a text (kept or spelled so)
    // stands for; nothing when it stands for none.
    virtual std::optional<QString> cli_spelling_of(const QString&) const { return std::nullopt; }

    int add_listener(Listener listener);
    void remove_listener(int id);

    // While held, writes are not notified (and never will be for those writes).
    void hold_notifications(bool held);

protected:
    std::mutex& lock() const;
    void notify();

private:
    EncodeSettings& m_owner;
    QString m_name;
    SettingKind m_kind;
    mutable std::mutex m_listener_lock;
    std::vector<std::pair<int, Listener>> m_listeners;
    int m_next_listener_id = 1;
    bool m_held = false;
};

template <typename T> class Setting : public SettingBase {
public:
    Setting(EncodeSettings& owner, const char* name, T initial);

    T get() const
    {
        std::lock_guard guard(lock());
        return m_value;
    }

    void set(const T& value)
    {
        {
            std::lock_guard guard(lock());
            m_value = value;
        }
        notify();
    }

    QVariant variant() const override;
    bool set_variant(const QVariant& value) override;
    std::optional<QString> cli_spelling() const override;
    QStringList offered_cli_spellings() const override;
    std::optional<QString> cli_spelling_of(const QString& text) const override;

private:
    friend class EncodeSettings;
    // The value while the caller already holds the settings lock.
    const T& value_under_lock() const { return m_value; }

    T m_value;
};

// The 24-field option snapshot stored in each queue item; shown by the item
// details and never read by the encode.
struct EncodePlan {
    OutputFormat output_format = OutputFormat::Mp4;
    QString encoder;
    QString preset;
    QString resolution;
    QString framerate;
    int crf = 0;
    AudioCodec audio_codec = AudioCodec::Aac;
    QString audio_bitrate;
    QString sample_rate;
    QString channels;
    bool remove_audio = false;
    bool normalize_audio = false;
    double volume = 1.0;
    SubtitleMode subtitle_mode = SubtitleMode::None;
    UpscaleMode upscale_mode = UpscaleMode::None;
    bool upscale_sharpen = false;
    bool upscale_enhanced_lanczos = false;
    bool upscale_enhanced_denoise = false;
    bool upscale_enhanced_deblock = false;
    bool upscale_enhanced_deband = false;
    AiEngine upscale_ai_engine = AiEngine::RealEsrgan;
    AiScale upscale_ai_scale = AiScale::X2;
    AiProfile upscale_ai_profile = AiProfile::Balanced;
    AiModelPick upscale_ai_model;

    bool operator==(const EncodePlan&) const = default;
};

// Every setting one encode attempt reads, taken in one step at its start: a
// setting changed while the attempt runs takes effect at the next attempt.
struct EncodeSnapshot {
    EncodePlan plan;
    bool clip_enabled = false;
    double clip_start = 0.0;
    double clip_end = 0.0;
    int delay = 0;
    bool append_folder = true;
    QString folder_suffix;
    bool append_filename = false;
    QString filename_suffix;
    bool skip_if_hevc = false;
    bool skip_if_low_bitrate = false;
    bool skip_if_same_resolution = false;
    bool delete_original = false;
    bool delete_input_file = false;
    IfNotSmaller if_output_not_smaller = IfNotSmaller::KeepIt;
    int threads = 0;
    bool measure_quality = true;
    RateControl rate_control = RateControl::Crf;
    double target_ssim = 0.98;
    bool skip_if_larger = false;
    int skip_if_larger_percent = 80;

    bool operator==(const EncodeSnapshot&) const = default;
};

class EncodeSettings {
    // Declared first: the settings below register themselves here and share
    // this one lock, so both must exist before any setting is constructed.
    friend class SettingBase;
    mutable std::mutex m_lock;
    std::vector<SettingBase*> m_all;
    Platform m_platform;

public:
    explicit EncodeSettings(Platform platform = CURRENT_PLATFORM);
    EncodeSettings(const EncodeSettings&) = delete;
    EncodeSettings& operator=(const EncodeSettings&) = delete;

    Platform platform() const { return m_platform; }

    // Lookup by field name; nullptr for an unknown name.
    SettingBase* find(const QString& name);
    const std::vector<SettingBase*>& all() const { return m_all; }

    EncodePlan snapshot_plan() const;
    // A consistent copy of everything an encode attempt reads.
    EncodeSnapshot snapshot_encode() const;

    // Video tab
    Setting<VideoPreset> video_preset;
    Setting<HardwareTarget> hardware_target;
    Setting<OutputFormat> output_format;
    Setting<QString> encoder;
    Setting<QString> preset;
    Setting<QString> resolution;
    Setting<QString> framerate;
    Setting<int> quality;
    // Every output at the CRF above, or the CRF of each output searched on
    // samples for the target SSIM below.
    Setting<RateControl> rate_control;
    Setting<double> target_ssim;
    // Each output measured against its source (SSIM, PSNR) after its encode.
    Setting<bool> measure_quality;
    // Upscaling tab
    Setting<UpscaleMode> upscale_mode;
    Setting<bool> upscale_enhanced_lanczos;
    Setting<bool> upscale_enhanced_denoise;
    Setting<bool> upscale_enhanced_deblock;
    Setting<bool> upscale_enhanced_deband;
    Setting<bool> upscale_sharpen;
    Setting<AiEngine> upscale_ai_engine;
    Setting<AiScale> upscale_ai_scale;
    Setting<AiProfile> upscale_ai_profile;
    Setting<AiModelPick> upscale_ai_model;
    // Audio tab
    Setting<QString> audio_bitrate;
    Setting<AudioCodec> audio_codec;
    Setting<QString> sample_rate;
    Setting<QString> audio_channels;
    Setting<double> audio_volume;
    Setting<bool> normalize_audio;
    Setting<bool> remove_audio;
    // Subtitles tab
    Setting<SubtitleMode> subtitle_mode;
    Setting<bool> sanitize_subtitles;
    // Clip / Trim tab
    Setting<bool> clip_enabled;
    Setting<QString> clip_source_file;
    Setting<double> clip_start;
    Setting<double> clip_end;
    Setting<double> clip_duration;
    // Delay tab
    Setting<int> delay;
    // Append Options tab
    Setting<bool> append_folder;
    Setting<QString> folder_suffix;
    Setting<bool> append_filename;
    Setting<QString> filename_suffix;
    // Skip Rules tab
    Setting<QString> skip_folder_words;
    Setting<QString> skip_file_words;
    Setting<bool> skip_if_hevc;
    Setting<bool> skip_if_low_bitrate;
    Setting<bool> skip_if_same_resolution;
    // Skip a source whose samples foresee an output larger than this share
    // of it, before the full encode.
    Setting<bool> skip_if_larger;
    Setting<int> skip_if_larger_percent;
    // Cleanup tab
    Setting<bool> delete_original;
    Setting<bool> delete_input_file;
    // What happens to an output that is not smaller than its source.
    Setting<IfNotSmaller> if_output_not_smaller;
    Setting<bool> cleanup_rename_files;
    Setting<bool> cleanup_rename_folders;
    Setting<QString> cleanup_file_suffix_input;
    Setting<QString> cleanup_folder_suffix_input;
    // Queue tab
    Setting<int> max_retries;
    // Threads an encode may use; 0: as many as the processors this process
    // may run on.
    Setting<int> threads;
    // How many items are encoded at the same time: "1", "2", ... or "Auto"
    // (several at once for short sources, one at a time for long ones).
    Setting<QString> jobs;
};

// Shortest decimal text that reads back as the same number, always with a
// fractional part: 0.25, 1.5, 2.0. Used for the audio volume everywhere.
QString format_decimal(double value);

// A typed "Max retries" text read as a whole number: decimals lose their
// fraction, numbers outside 0..10 count as typed; anything else is no number.
std::optional<int> parse_max_retries_text(const QString& text);

} // namespace kestu
