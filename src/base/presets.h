#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <vector>

#include "base/constants.h"
#include "base/settings.h"

namespace kestu {

// What one preset profile sets.
struct VideoProfile {
    HardwareTarget hardware_target = HardwareTarget::Cpu;
    QString encoder;
    QString resolution;
    QString framerate;
    OutputFormat output_format = OutputFormat::Mp4;

    bool operator==(const VideoProfile&) const = default;
};

// The 28 profiles, in the order the profile box lists them after "Custom".
std::vector<VideoPreset> video_profiles();
// What a profile sets on the platform; nothing for "Custom".
std::optional<VideoProfile> video_profile(const VideoPreset& preset,
                                          Platform platform = CURRENT_PLATFORM);
// The hardware target a profile's family runs on.
HardwareTarget hardware_target_for(ProfileFamily family);
// The 1080p profile a hardware target stands for.
VideoPreset profile_for_hardware_target(HardwareTarget target);

// Keeps the profile, the hardware target and the detailed video settings
// consistent, and the speed in step with the encoder. Both front ends drive
// their settings through it, on the thread that writes them.
class PresetController {
public:
    PresetController(EncodeSettings& settings, Platform platform);

    // Told the new speed list whenever it follows an encoder.
    void on_speed_list(std::function<void(const QStringList&)> listener)
    {
        m_speed_list_listener = std::move(listener);
    }
    // Told each setting written while its notifications were held back, once
    // they flow again, so that whatever shows it can catch up.
    void on_held_write(std::function<void(const SettingBase&)> listener)
    {
        m_held_write_listener = std::move(listener);
    }

    void register_preset_listeners();
    void apply_video_preset();
    void update_encoder_from_hardware_target();
    void mark_custom_preset();
    void update_available_presets(const QString& encoder);
    void on_encoder_change();

    bool suppress_custom_detection() const { return m_suppress_custom_detection; }

private:
    EncodeSettings& m_settings;
    Platform m_platform;
    std::function<void(const QStringList&)> m_speed_list_listener;
    std::function<void(const SettingBase&)> m_held_write_listener;
    bool m_suppress_custom_detection = false;
    bool m_traces_installed = false;
};

} // namespace kestu
