/*
 * Holds the typed, named encode settings, tells listeners about changes and copies the values a
 * run needs. Each setting enters itself in its owner's list while it is constructed, and find
 * walks that list. One mutex in the owner is shared by all its settings, so the snapshot functions
 * can copy many values as of one moment; the listeners are guarded by a separate lock. Values
 * arriving as QVariant go through set_variant, which converts them to the setting's own type
 * before it calls set.
 */
#include "base/settings.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace kestu {

// ---------------------------------------------------------------- SettingBase

SettingBase::SettingBase(EncodeSettings& owner, const char* name, SettingKind kind)
    : m_owner(owner), m_name(QString::fromLatin1(name)), m_kind(kind)
{
    // The owner keeps a plain pointer, so a setting must stay at its address as long as the owner
    // uses the list. m_all has to be constructed before the first setting, and the order of
    // construction becomes the order of the list.
    owner.m_all.push_back(this);
}

// Every setting of one owner returns the same mutex. It is not recursive, so code that holds it
// must not lock it again through another setting.
std::mutex& SettingBase::lock() const
{
    return m_owner.m_lock;
}

// The returned id is what remove_listener needs. The counter only goes up, so an id once removed
// does not come to mean a later listener.
int SettingBase::add_listener(Listener listener)
{
    std::lock_guard guard(m_listener_lock);
    const int id = m_next_listener_id++;
    m_listeners.emplace_back(id, std::move(listener));
    return id;
}

// An unknown id changes nothing. A notify already under way works from its own copy and may still
// call the listener after this returns, so whatever the listener captured has to outlive that
// call.
void SettingBase::remove_listener(int id)
{
    std::lock_guard guard(m_listener_lock);
    std::erase_if(m_listeners, [id](const auto& entry) { return entry.first == id; });
}

// Notifications that fall into the held time are dropped, not queued: passing false calls nobody,
// and whoever held them has to bring listeners up to date. The state is a flag and not a count, so
// the first release ends the hold however often it was set.
void SettingBase::hold_notifications(bool held)
{
    std::lock_guard guard(m_listener_lock);
    m_held = held;
}

// Listeners run on the calling thread, in the order they were added. The inner block releases
// m_listener_lock before the first call; with it still held, a listener that called add_listener
// would block on itself. A listener removed during the round is still called in that round.
void SettingBase::notify()
{
    std::vector<Listener> listeners;
    {
        std::lock_guard guard(m_listener_lock);
        if (m_held)
            return;
        for (const auto& entry : m_listeners)
            listeners.push_back(entry.second);
    }
    // A copy, so a listener may add or remove listeners while it runs.
    for (const Listener& listener : listeners)
        listener();
}

// -------------------------------------------------------------------- Setting

namespace {
// Choice types count as Text because they are exchanged by their spellings. QString arrives at the
// last branch, and so would any new value type that has no branch of its own.
template <typename T> constexpr SettingKind kind_of()
{
    if constexpr (ChoiceValue<T>)
        return SettingKind::Text;
    else if constexpr (std::is_same_v<T, bool>)
        return SettingKind::Boolean;
    else if constexpr (std::is_same_v<T, int>)
        return SettingKind::WholeNumber;
    else if constexpr (std::is_same_v<T, double>)
        return SettingKind::DecimalNumber;
    else
        return SettingKind::Text;
}

// Converting a double outside the range of int is undefined in C++, so the bounds are tested
// before the cast. With a 32-bit int, 3e9 gives 2147483647, while 2.9 gives 2 and -2.9 gives -2. A
// NaN would pass both tests, so callers check std::isfinite first.
int clamp_to_int(double value)
{
    if (value >= static_cast<double>(std::numeric_limits<int>::max()))
        return std::numeric_limits<int>::max();
    if (value <= static_cast<double>(std::numeric_limits<int>::min()))
        return std::numeric_limits<int>::min();
    return static_cast<int>(std::trunc(value));
}
} // namespace

template <typename T>
Setting<T>::Setting(EncodeSettings& owner, const char* name, T initial)
    : SettingBase(owner, name, kind_of<T>()), m_value(std::move(initial))
{
}

template <typename T> QVariant Setting<T>::variant() const
{
    // Choices leave as their stored text, so reading one back through set_variant relies on
    // choice_from_cli taking that spelling as well.
    if constexpr (ChoiceValue<T>)
        return QVariant(stored_text(get()));
    else
        return QVariant::fromValue(get());
}

template <typename T> std::optional<QString> Setting<T>::cli_spelling() const
{
    if constexpr (ChoiceValue<T>)
        return cli_text(get());
    else
        return std::nullopt;
}

template <typename T> QStringList Setting<T>::offered_cli_spellings() const
{
    // Stays empty for types that are not choices; offered_values takes that as the sign to look
    // further.
    QStringList list;
    if constexpr (ChoiceValue<T>) {
        for (const T& choice : offered_choices<T>())
            list << cli_text(choice);
    }
    return list;
}

// Goes from text to value to spelling, so different ways to write one choice end in the same text.
// Nothing comes back for an unknown choice, but also for a setting that is no choice, so callers
// ask cli_spelling() first to tell the two apart.
template <typename T> std::optional<QString> Setting<T>::cli_spelling_of(const QString& text) const
{
    if constexpr (ChoiceValue<T>) {
        if (const std::optional<T> choice = choice_from_cli<T>(text))
            return cli_text(*choice);
    }
    return std::nullopt;
}

// False means the value could not be converted and nothing was written. Ranges and offered lists
// are not looked at here; for typed text accepted_value does that beforehand.
template <typename T> bool Setting<T>::set_variant(const QVariant& value)
{
    if constexpr (ChoiceValue<T>) {
        if (!value.canConvert<QString>())
            return false;
        const std::optional<T> choice = choice_from_cli<T>(value.toString());
        if (!choice)
            return false;
        set(*choice);
    } else if constexpr (std::is_same_v<T, QString>) {
        if (!value.canConvert<QString>())
            return false;
        set(value.toString());
    } else if constexpr (std::is_same_v<T, bool>) {
        // QVariant::toBool takes a string such as "no" as true, so words have to become a real
        // bool before they get here, as parse_boolean does for typed text.
        if (!value.canConvert<bool>())
            return false;
        set(value.toBool());
    } else if constexpr (std::is_same_v<T, int>) {
        // Read as a double so that a fraction is dropped and an oversized number is clamped: 22.7
        // is stored as 22.
        bool ok = false;
        const double number = value.toDouble(&ok);
        if (!ok || !std::isfinite(number))
            return false;
        set(clamp_to_int(number));
    } else {
        bool ok = false;
        const double number = value.toDouble(&ok);
        if (!ok)
            return false;
        set(number);
    }
    return true;
}

// The member templates are defined in this source file, so each value type a setting uses must be
// listed here; a missing one shows up as an unresolved symbol when linking.
template class Setting<QString>;
template class Setting<bool>;
template class Setting<int>;
template class Setting<double>;
template class Setting<HardwareTarget>;
template class Setting<OutputFormat>;
template class Setting<RateControl>;
template class Setting<UpscaleMode>;
template class Setting<AiEngine>;
template class Setting<AiScale>;
template class Setting<AiProfile>;
template class Setting<AudioCodec>;
template class Setting<SubtitleMode>;
template class Setting<IfNotSmaller>;
template class Setting<VideoPreset>;
template class Setting<AiModelPick>;

// ------------------------------------------------------------- EncodeSettings

EncodeSettings::EncodeSettings(Platform platform)
    : m_platform(platform), video_preset(*this, "video_preset", VideoPreset::custom()),
      hardware_target(*this, "hardware_target", HardwareTarget::Cpu),
      output_format(*this, "output_format", OutputFormat::Mp4),
      encoder(*this, "encoder", QStringLiteral("libx265")),
      preset(*this, "preset", QStringLiteral("fast")), resolution(*this, "resolution", ORIGINAL),
      framerate(*this, "framerate", ORIGINAL), quality(*this, "quality", 22),
      rate_control(*this, "rate_control", RateControl::Crf),
      target_ssim(*this, "target_ssim", 0.98), measure_quality(*this, "measure_quality", true),
      upscale_mode(*this, "upscale_mode", UpscaleMode::None),
      upscale_enhanced_lanczos(*this, "upscale_enhanced_lanczos", false),
      upscale_enhanced_denoise(*this, "upscale_enhanced_denoise", false),
      upscale_enhanced_deblock(*this, "upscale_enhanced_deblock", false),
      upscale_enhanced_deband(*this, "upscale_enhanced_deband", false),
      upscale_sharpen(*this, "upscale_sharpen", false),
      upscale_ai_engine(*this, "upscale_ai_engine", AiEngine::RealEsrgan),
      upscale_ai_scale(*this, "upscale_ai_scale", AiScale::X2),
      upscale_ai_profile(*this, "upscale_ai_profile", AiProfile::Balanced),
      upscale_ai_model(*this, "upscale_ai_model", AiModelPick{AiModelName::X4Plus, true}),
      audio_bitrate(*this, "audio_bitrate", QStringLiteral("96k")),
      audio_codec(*this, "audio_codec", AudioCodec::Aac),
      sample_rate(*this, "sample_rate", QStringLiteral("48000")),
      audio_channels(*this, "audio_channels", QStringLiteral("2")),
      audio_volume(*this, "audio_volume", 1.0), normalize_audio(*this, "normalize_audio", false),
      remove_audio(*this, "remove_audio", false),
      subtitle_mode(*this, "subtitle_mode", SubtitleMode::None),
      sanitize_subtitles(*this, "sanitize_subtitles", false),
      clip_enabled(*this, "clip_enabled", false),
      clip_source_file(*this, "clip_source_file", QString()), clip_start(*this, "clip_start", 0.0),
      clip_end(*this, "clip_end", 0.0), clip_duration(*this, "clip_duration", 0.0),
      delay(*this, "delay", 0), append_folder(*this, "append_folder", true),
      folder_suffix(*this, "folder_suffix", QStringLiteral("_converted")),
      append_filename(*this, "append_filename", false),
      filename_suffix(*this, "filename_suffix", QStringLiteral("_converted")),
      skip_folder_words(*this, "skip_folder_words", QStringLiteral("converted")),
      skip_file_words(*this, "skip_file_words", QStringLiteral("sample,converted")),
      skip_if_hevc(*this, "skip_if_hevc", false),
      skip_if_low_bitrate(*this, "skip_if_low_bitrate", false),
      skip_if_same_resolution(*this, "skip_if_same_resolution", false),
      skip_if_larger(*this, "skip_if_larger", false),
      skip_if_larger_percent(*this, "skip_if_larger_percent", 80),
      delete_original(*this, "delete_original", false),
      delete_input_file(*this, "delete_input_file", false),
      if_output_not_smaller(*this, "if_output_not_smaller", IfNotSmaller::KeepIt),
      cleanup_rename_files(*this, "cleanup_rename_files", false),
      cleanup_rename_folders(*this, "cleanup_rename_folders", false),
      cleanup_file_suffix_input(*this, "cleanup_file_suffix_input", QStringLiteral("_converted")),
      cleanup_folder_suffix_input(*this, "cleanup_folder_suffix_input",
                                  QStringLiteral("_converted")),
      max_retries(*this, "max_retries", 2), threads(*this, "threads", 0),
      jobs(*this, "jobs", QStringLiteral("1"))
{
}

// The name must match exactly, case included. An unknown name gives nullptr, and a found setting
// still belongs to this object.
SettingBase* EncodeSettings::find(const QString& name)
{
    for (SettingBase* setting : m_all) {
        if (setting->name() == name)
            return setting;
    }
    return nullptr;
}

namespace {
// Fills a plan from the settings' values; `read` takes each setting's value.
template <typename Read> EncodePlan plan_from(const EncodeSettings& s, Read read)
{
    // Both snapshot functions fill their plan here, so a new plan field needs its line in this one
    // place. How a value is read is left to the caller, since both callers already hold m_lock.
    EncodePlan plan;
    plan.output_format = read(s.output_format);
    plan.encoder = read(s.encoder);
    plan.preset = read(s.preset);
    plan.resolution = read(s.resolution);
    plan.framerate = read(s.framerate);
    // The setting named quality is the CRF number.
    plan.crf = read(s.quality);
    plan.audio_codec = read(s.audio_codec);
    plan.audio_bitrate = read(s.audio_bitrate);
    plan.sample_rate = read(s.sample_rate);
    plan.channels = read(s.audio_channels);
    plan.remove_audio = read(s.remove_audio);
    plan.normalize_audio = read(s.normalize_audio);
    plan.volume = read(s.audio_volume);
    plan.subtitle_mode = read(s.subtitle_mode);
    plan.upscale_mode = read(s.upscale_mode);
    plan.upscale_sharpen = read(s.upscale_sharpen);
    plan.upscale_enhanced_lanczos = read(s.upscale_enhanced_lanczos);
    plan.upscale_enhanced_denoise = read(s.upscale_enhanced_denoise);
    plan.upscale_enhanced_deblock = read(s.upscale_enhanced_deblock);
    plan.upscale_enhanced_deband = read(s.upscale_enhanced_deband);
    plan.upscale_ai_engine = read(s.upscale_ai_engine);
    plan.upscale_ai_scale = read(s.upscale_ai_scale);
    plan.upscale_ai_profile = read(s.upscale_ai_profile);
    plan.upscale_ai_model = read(s.upscale_ai_model);
    return plan;
}
} // namespace

EncodePlan EncodeSettings::snapshot_plan() const
{
    // Held until every value is copied, so the plan does not mix values from before and after a
    // write made under the same lock.
    std::lock_guard guard(m_lock);
    return plan_from(*this, [](const auto& setting) { return setting.value_under_lock(); });
}

EncodeSnapshot EncodeSettings::snapshot_encode() const
{
    std::lock_guard guard(m_lock);
    const auto read = [](const auto& setting) { return setting.value_under_lock(); };
    // Only the settings copied below are frozen for the run. Others, such as max_retries, jobs and
    // the skip word lists, are not part of the snapshot and have to be read from the settings
    // themselves.
    EncodeSnapshot snapshot;
    // Calls plan_from and not snapshot_plan, which would lock m_lock a second time and hang. It
    // also means that the plan and the fields after it date from the same moment.
    snapshot.plan = plan_from(*this, read);
    snapshot.clip_enabled = read(clip_enabled);
    snapshot.clip_start = read(clip_start);
    snapshot.clip_end = read(clip_end);
    snapshot.delay = read(delay);
    snapshot.append_folder = read(append_folder);
    snapshot.folder_suffix = read(folder_suffix);
    snapshot.append_filename = read(append_filename);
    snapshot.filename_suffix = read(filename_suffix);
    snapshot.skip_if_hevc = read(skip_if_hevc);
    snapshot.skip_if_low_bitrate = read(skip_if_low_bitrate);
    snapshot.skip_if_same_resolution = read(skip_if_same_resolution);
    snapshot.delete_original = read(delete_original);
    snapshot.delete_input_file = read(delete_input_file);
    snapshot.if_output_not_smaller = read(if_output_not_smaller);
    snapshot.threads = read(threads);
    snapshot.measure_quality = read(measure_quality);
    snapshot.rate_control = read(rate_control);
    snapshot.target_ssim = read(target_ssim);
    snapshot.skip_if_larger = read(skip_if_larger);
    snapshot.skip_if_larger_percent = read(skip_if_larger_percent);
    return snapshot;
}

// ------------------------------------------------------------------- helpers

QString format_decimal(double value)
{
    char buffer[64];
    // Without a precision, to_chars writes the shortest text that reads back as the same double,
    // whatever the locale. It adds no terminating zero, hence the explicit length in the next
    // line.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    QString text = QString::fromLatin1(buffer, static_cast<int>(result.ptr - buffer));
    // Keeps a whole value recognisable as a decimal: 1.0 comes out of to_chars as "1" and becomes
    // "1.0", while 0.98 stays as it is. A text with an exponent, an infinity or a NaN gets no
    // ".0".
    if (std::isfinite(value) && !text.contains(u'.') && !text.contains(u'e'))
        text += QStringLiteral(".0");
    return text;
}

std::optional<int> parse_max_retries_text(const QString& text)
{
    const QString trimmed = text.trimmed();
    bool ok = false;
    const int whole = trimmed.toInt(&ok);
    if (ok)
        return whole;
    const double number = trimmed.toDouble(&ok);
    if (!ok || !std::isfinite(number))
        return std::nullopt;
    return clamp_to_int(number);
}

} // namespace kestu
