#include "base/presets.h"

#include <array>

namespace kestu {

namespace {
QString family_encoder(const QString& family, Platform platform)
{
    if (family == QLatin1String("CPU"))
        return QStringLiteral("libx265");
    if (family == QLatin1String("Nvidia GPU"))
        return QStringLiteral("hevc_nvenc");
    if (family == QLatin1String("AMD GPU"))
        return platform == Platform::Windows ? QStringLiteral("hevc_amf")
                                             : QStringLiteral("hevc_vaapi");
    return QStringLiteral("hevc_qsv");
}

QString size_resolution(const QString& size)
{
    static const std::array<std::pair<const char*, const char*>, 7> sizes{{
        {"480p", "640x480"},
        {"720p", "1280x720"},
        {"1080p", "1920x1080"},
        {"1440p", "2560x1440"},
        {"4K", "3840x2160"},
        {"5K", "5120x2880"},
        {"8K", "7680x4320"},
    }};
    for (const auto& [name, resolution] : sizes) {
        if (size == QLatin1String(name))
            return QString::fromLatin1(resolution);
    }
    return {};
}
} // namespace

QStringList video_profile_names()
{
    QStringList names = options::video_presets();
    names.removeFirst(); // "Custom"
    return names;
}

std::optional<VideoProfile> video_profile(const QString& name, Platform platform)
{
    for (const QString& family : options::profile_families()) {
        for (const QString& size : options::profile_sizes()) {
            if (name != family + u' ' + size)
                continue;
            return VideoProfile{hardware_target_for_profile(name), family_encoder(family, platform),
                                size_resolution(size), QStringLiteral("30"), QStringLiteral("mp4")};
        }
    }
    return std::nullopt;
}

QString hardware_target_for_profile(const QString& name)
{
    if (name.contains(QLatin1String("Nvidia")))
        return QStringLiteral("Nvidia GPU");
    if (name.contains(QLatin1String("AMD")))
        return QStringLiteral("AMD GPU");
    if (name.contains(QLatin1String("Intel")))
        return QStringLiteral("Intel GPU");
    return QStringLiteral("CPU");
}

std::optional<QString> profile_for_hardware_target(const QString& target)
{
    if (target == QLatin1String("CPU"))
        return QStringLiteral("CPU 1080p");
    if (target == QLatin1String("Nvidia GPU"))
        return QStringLiteral("Nvidia GPU 1080p");
    if (target == QLatin1String("AMD GPU"))
        return QStringLiteral("AMD GPU 1080p");
    if (target == QLatin1String("Intel GPU"))
        return QStringLiteral("Intel QSV 1080p");
    return std::nullopt;
}

// ---------------------------------------------------------- PresetController

PresetController::PresetController(EncodeSettings& settings, Platform platform)
    : m_settings(settings), m_platform(platform)
{
}

void PresetController::register_preset_listeners()
{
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
    if (!profile)
        return;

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
    update_available_presets(profile->encoder);

    for (SettingBase* setting : held) {
        setting->hold_notifications(false);
        if (m_held_write_listener)
            m_held_write_listener(*setting);
    }
    m_suppress_custom_detection = false;
}

void PresetController::update_encoder_from_hardware_target()
{
    const std::optional<QString> profile =
        profile_for_hardware_target(m_settings.hardware_target.get());
    if (!profile)
        return;
    m_suppress_custom_detection = true;
    m_settings.video_preset.set(*profile);
    m_suppress_custom_detection = false;
}

void PresetController::mark_custom_preset()
{
    if (m_suppress_custom_detection)
        return;
    if (m_settings.video_preset.get() != QLatin1String("Custom"))
        m_settings.video_preset.set(QStringLiteral("Custom"));
}

void PresetController::update_available_presets(const QString& encoder)
{
    const QStringList speeds = encoder_presets(encoder);
    if (m_speed_list_listener)
        m_speed_list_listener(speeds);
    if (!speeds.contains(m_settings.preset.get()))
        m_settings.preset.set(speeds.first());
}

void PresetController::on_encoder_change()
{
    update_available_presets(m_settings.encoder.get());
}

} // namespace kestu
