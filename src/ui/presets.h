#pragma once

#include <QString>
#include <QStringList>

#include <optional>

#include "app/constants.h"
#include "app/settings.h"

namespace kestu::ui {

class Bindings;
class ValueComboBox;

// What one preset profile sets.
struct VideoProfile {
    QString hardware_target;
    QString encoder;
    QString resolution;
    QString framerate;
    QString output_format;

    bool operator==(const VideoProfile&) const = default;
};

// The 28 profile names, in the order the profile box lists them after "Custom".
QStringList video_profile_names();
// The profile of that name on the platform; nothing for "Custom" or any other text.
std::optional<VideoProfile> video_profile(const QString& name,
                                          Platform platform = CURRENT_PLATFORM);
// Target named by a profile name: "Nvidia", "AMD", "Intel" in it, else "CPU".
QString hardware_target_for_profile(const QString& name);
// The 1080p profile a hardware target stands for; nothing for an unknown target.
std::optional<QString> profile_for_hardware_target(const QString& target);

// Keeps the profile box, the hardware target and the detailed video settings
// consistent, and the Speed list in step with the encoder. UI thread only.
class PresetController {
public:
    PresetController(EncodeSettings& settings, Platform platform, Bindings& bindings);

    // The Speed box whose list follows the encoder.
    void set_speed_box(ValueComboBox* preset_cb) { m_preset_cb = preset_cb; }

    void setup_traces();
    void apply_video_preset();
    void update_encoder_from_hardware_target();
    void mark_custom_preset();
    void update_available_presets(const QString& encoder);
    void on_encoder_change();

    bool suppress_custom_detection() const { return m_suppress_custom_detection; }

private:
    EncodeSettings& m_settings;
    Platform m_platform;
    Bindings& m_bindings;
    ValueComboBox* m_preset_cb = nullptr;
    bool m_suppress_custom_detection = false;
    bool m_traces_installed = false;
};

} // namespace kestu::ui
