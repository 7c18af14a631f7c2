/*
 * Maps a video preset to concrete encoder settings and keeps the preset and those settings in step
 * in both directions. Choosing a preset writes its details, choosing a hardware target selects a
 * preset for it, and editing a detail by hand turns the preset to custom. These reactions set off
 * one another through the settings' listeners, so m_suppress_custom_detection marks the writes
 * made here and keeps them from counting as edits by hand.
 */
#include "base/presets.h"

#include <array>

namespace kestu {

namespace {
// Only the AMD encoder depends on the platform. The Intel case leaves the switch for the return
// below it, so every path yields a name.
QString family_encoder(ProfileFamily family, Platform platform)
{
    switch (family) {
    case ProfileFamily::Cpu:
        return QStringLiteral("libx265");
    case ProfileFamily::NvidiaGpu:
        return QStringLiteral("hevc_nvenc");
    case ProfileFamily::AmdGpu:
        return platform == Platform::Windows ? QStringLiteral("hevc_amf")
                                             : QStringLiteral("hevc_vaapi");
    case ProfileFamily::IntelQsv:
        break;
    }
    return QStringLiteral("hevc_qsv");
}

QString size_resolution(ProfileSize size)
{
    switch (size) {
    case ProfileSize::P480:
        return QStringLiteral("640x480");
    case ProfileSize::P720:
        return QStringLiteral("1280x720");
    case ProfileSize::P1080:
        return QStringLiteral("1920x1080");
    case ProfileSize::P1440:
        return QStringLiteral("2560x1440");
    case ProfileSize::K4:
        return QStringLiteral("3840x2160");
    case ProfileSize::K5:
        return QStringLiteral("5120x2880");
    case ProfileSize::K8:
        break;
    }
    return QStringLiteral("7680x4320");
}
} // namespace

std::vector<VideoPreset> video_profiles()
{
    std::vector<VideoPreset> profiles = video_preset_values();
    // Relies on the custom entry coming first in the list; in any other order a real profile would
    // be dropped.
    profiles.erase(profiles.begin()); // "Custom"
    return profiles;
}

std::optional<VideoProfile> video_profile(const VideoPreset& preset, Platform platform)
{
    if (preset.is_custom())
        return std::nullopt;
    // The family is read only after the custom check, since a custom preset has no profile to
    // build. For example, AmdGpu at P1440 outside Windows gives hevc_vaapi, 2560x1440, 30 and Mp4.
    return VideoProfile{hardware_target_for(*preset.family),
                        family_encoder(*preset.family, platform), size_resolution(preset.size),
                        QStringLiteral("30"), OutputFormat::Mp4};
}

HardwareTarget hardware_target_for(ProfileFamily family)
{
    switch (family) {
    case ProfileFamily::Cpu:
        return HardwareTarget::Cpu;
    case ProfileFamily::NvidiaGpu:
        return HardwareTarget::NvidiaGpu;
    case ProfileFamily::AmdGpu:
        return HardwareTarget::AmdGpu;
    case ProfileFamily::IntelQsv:
        break;
    }
    return HardwareTarget::IntelGpu;
}

// A target says nothing about size, so 1080p is taken for each of them.
VideoPreset profile_for_hardware_target(HardwareTarget target)
{
    switch (target) {
    case HardwareTarget::Cpu:
        return VideoPreset::profile(ProfileFamily::Cpu, ProfileSize::P1080);
    case HardwareTarget::NvidiaGpu:
        return VideoPreset::profile(ProfileFamily::NvidiaGpu, ProfileSize::P1080);
    case HardwareTarget::AmdGpu:
        return VideoPreset::profile(ProfileFamily::AmdGpu, ProfileSize::P1080);
    case HardwareTarget::IntelGpu:
        break;
    }
    return VideoPreset::profile(ProfileFamily::IntelQsv, ProfileSize::P1080);
}

// ---------------------------------------------------------- PresetController

PresetController::PresetController(EncodeSettings& settings, Platform platform)
    : m_settings(settings), m_platform(platform)
{
}

void PresetController::register_preset_listeners()
{
    // Registering twice would run every reaction twice. The listeners capture this, so the
    // controller must live as long as the settings can still call them.
    if (m_traces_installed)
        return;
    m_traces_installed = true;
    m_settings.video_preset.add_listener([this] { apply_video_preset(); });
    m_settings.hardware_target.add_listener([this] { update_encoder_from_hardware_target(); });
    for (SettingBase* detail : {static_cast<SettingBase*>(&m_settings.output_format),
                                static_cast<SettingBase*>(&m_settings.encoder),
                                static_cast<SettingBase*>(&m_settings.resolution),
                                static_cast<SettingBase*>(&m_settings.framerate),
                                static_cast<SettingBase*>(&m_settings.preset)})
        detail->add_listener([this] { mark_custom_preset(); });
}

void PresetController::apply_video_preset()
{
    const std::optional<VideoProfile> profile =
        video_profile(m_settings.video_preset.get(), m_platform);
    // Custom has no profile and leaves the details alone, so the edit that made mark_custom_preset
    // choose it is kept.
    if (!profile)
        return;

    // The hardware target is held too: its listener selects a 1080p profile, which would replace a
    // 4K one just chosen.
    const std::array<SettingBase*, 6> held{&m_settings.hardware_target, &m_settings.output_format,
                                           &m_settings.encoder,         &m_settings.resolution,
                                           &m_settings.framerate,       &m_settings.preset};
    m_suppress_custom_detection = true;
    for (SettingBase* setting : held)
        setting->hold_notifications(true);

    m_settings.hardware_target.set(profile->hardware_target);
    m_settings.encoder.set(profile->encoder);
    m_settings.resolution.set(profile->resolution);
    m_settings.framerate.set(profile->framerate);
    m_settings.output_format.set(profile->output_format);
    // Uses the profile's encoder to renew the speed list while the speed setting is still held, as
    // this may write that setting.
    update_available_presets(profile->encoder);

    // The flag stays set until the last hold is lifted, so a listener running in this loop cannot
    // turn the preset to custom. The held-write listener is told of all six settings, changed or
    // not.
    for (SettingBase* setting : held) {
        setting->hold_notifications(false);
        if (m_held_write_listener)
            m_held_write_listener(*setting);
    }
    m_suppress_custom_detection = false;
}

void PresetController::update_encoder_from_hardware_target()
{
    const VideoPreset profile = profile_for_hardware_target(m_settings.hardware_target.get());
    m_suppress_custom_detection = true;
    // Writes only the preset; the encoder and the other details follow through its listener,
    // apply_video_preset.
    m_settings.video_preset.set(profile);
    m_suppress_custom_detection = false;
}

void PresetController::mark_custom_preset()
{
    if (m_suppress_custom_detection)
        return;
    if (!m_settings.video_preset.get().is_custom())
        m_settings.video_preset.set(VideoPreset::custom());
}

void PresetController::update_available_presets(const QString& encoder)
{
    const QStringList speeds = encoder_presets(encoder);
    if (m_speed_list_listener)
        m_speed_list_listener(speeds);
    // A speed the new encoder also offers is kept, otherwise its first one is taken, which needs a
    // list that is not empty. The listener above has the new list before the value changes.
    if (!speeds.contains(m_settings.preset.get()))
        m_settings.preset.set(speeds.first());
}

// Reads the encoder from the settings, so the new one must be stored before this is called.
void PresetController::on_encoder_change()
{
    update_available_presets(m_settings.encoder.get());
}

} // namespace kestu
