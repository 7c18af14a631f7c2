/*
 * Checks how the text name of a video preset turns into concrete encoder settings, and how a write
 * to one setting spreads to the others. The first two tests look only at lookups: name to preset,
 * preset and platform to profile, hardware target to profile. The last one lets a PresetController
 * listen to an EncodeSettings object, writes single settings and reads the rest back, so the order
 * of its writes matters: each step starts from what the previous one left.
 */
#include <gtest/gtest.h>

#include "base/presets.h"
#include "support/choice_values.h"

using namespace kestu;

TEST(PresetProfiles, TableGivesEveryProfileItsSettings)
{
    // The rows ending in std::nullopt are the refusals: names match by exact case, so "cpu 480p"
    // finds nothing, and "Custom" has no settings of its own. "AMD GPU 4K" stands twice because
    // its encoder depends on the platform: hevc_vaapi on Linux, hevc_amf on Windows.
    const struct {
        QString name;
        Platform platform;
        std::optional<VideoProfile> profile;
    } cases[] = {
        {"CPU 480p", Platform::Linux,
         VideoProfile{HardwareTarget::Cpu, "libx265", "640x480", "30", OutputFormat::Mp4}},
        {"AMD GPU 4K", Platform::Linux,
         VideoProfile{HardwareTarget::AmdGpu, "hevc_vaapi", "3840x2160", "30", OutputFormat::Mp4}},
        {"AMD GPU 4K", Platform::Windows,
         VideoProfile{HardwareTarget::AmdGpu, "hevc_amf", "3840x2160", "30", OutputFormat::Mp4}},
        {"AMD GPU 5K", Platform::Mac,
         VideoProfile{HardwareTarget::AmdGpu, "hevc_vaapi", "5120x2880", "30", OutputFormat::Mp4}},
        {"Nvidia GPU 8K", Platform::Mac,
         VideoProfile{HardwareTarget::NvidiaGpu, "hevc_nvenc", "7680x4320", "30",
                      OutputFormat::Mp4}},
        {"Intel QSV 1440p", Platform::Windows,
         VideoProfile{HardwareTarget::IntelGpu, "hevc_qsv", "2560x1440", "30", OutputFormat::Mp4}},
        {"CPU 720p", Platform::Other,
         VideoProfile{HardwareTarget::Cpu, "libx265", "1280x720", "30", OutputFormat::Mp4}},
        {"Custom", Platform::Linux, std::nullopt},
        {"cpu 480p", Platform::Linux, std::nullopt},
        {"CPU 2K", Platform::Linux, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        const std::optional<VideoPreset> preset = video_preset_from_text(c.name);
        // A name that yields no preset and a preset that yields no profile both end as
        // std::nullopt here, so the table does not tell the two apart.
        EXPECT_EQ(preset ? video_profile(*preset, c.platform) : std::nullopt, c.profile);
    }
    const std::vector<VideoPreset> profiles = video_profiles();
    // Four families of seven sizes make 28. They are grouped by family, so index 7 is the first
    // Nvidia entry after the seven CPU ones.
    ASSERT_EQ(profiles.size(), 28U);
    EXPECT_EQ(stored_text(profiles.front()), "CPU 480p");
    EXPECT_EQ(stored_text(profiles[7]), "Nvidia GPU 480p");
    EXPECT_EQ(stored_text(profiles.back()), "Intel QSV 8K");
    for (const VideoPreset& preset : profiles)
        EXPECT_TRUE(video_profile(preset).has_value()) << stored_text(preset).toStdString();
}

TEST(PresetProfiles, HardwareTargetsStandForTheir1080pProfile)
{
    const auto profile_for = [](HardwareTarget target) {
        return stored_text(profile_for_hardware_target(target));
    };
    EXPECT_EQ(profile_for(HardwareTarget::Cpu), "CPU 1080p");
    EXPECT_EQ(profile_for(HardwareTarget::NvidiaGpu), "Nvidia GPU 1080p");
    EXPECT_EQ(profile_for(HardwareTarget::AmdGpu), "AMD GPU 1080p");
    EXPECT_EQ(profile_for(HardwareTarget::IntelGpu), "Intel QSV 1080p");
    EXPECT_EQ(hardware_target_for(ProfileFamily::IntelQsv), HardwareTarget::IntelGpu);
    EXPECT_EQ(hardware_target_for(ProfileFamily::Cpu), HardwareTarget::Cpu);
}

TEST(PresetProfiles, ControllerAppliesProfilesWithoutAWindow)
{
    EncodeSettings s(Platform::Linux);
    PresetController presets(s, Platform::Linux);
    QStringList shown_speeds;
    QStringList caught_up;
    // Both callbacks are set before the listeners are registered, so the first write below already
    // finds them.
    presets.on_speed_list([&](const QStringList& speeds) { shown_speeds = speeds; });
    presets.on_held_write([&](const SettingBase& setting) { caught_up << setting.name(); });
    presets.register_preset_listeners();

    // Mkv is written first so that the Mp4 found afterwards can only come from the profile.
    s.output_format.set(OutputFormat::Mkv);
    s.video_preset.set(test::choice<VideoPreset>("Nvidia GPU 1440p"));
    const VideoProfile applied{s.hardware_target.get(), s.encoder.get(), s.resolution.get(),
                               s.framerate.get(), s.output_format.get()};
    EXPECT_EQ(applied, VideoProfile({HardwareTarget::NvidiaGpu, "hevc_nvenc", "2560x1440", "30",
                                     OutputFormat::Mp4}));
    // The speed chosen before stays when the new encoder offers it too: "fast" is in the list
    // shown for hevc_nvenc.
    EXPECT_EQ(s.preset.get(), "fast");
    // The profile's own writes to encoder, resolution and the rest must not be taken for manual
    // changes, or the name would already read "Custom" here.
    EXPECT_EQ(stored_text(s.video_preset.get()), "Nvidia GPU 1440p");
    EXPECT_EQ(shown_speeds, QStringList({"slow", "medium", "fast", "p1", "p4", "p7", "lossless"}));
    EXPECT_EQ(caught_up.size(), 6);
    EXPECT_FALSE(presets.suppress_custom_detection());

    // A later detailed write names no profile any more; the rest stays.
    s.framerate.set("24");
    EXPECT_EQ(stored_text(s.video_preset.get()), "Custom");
    EXPECT_EQ(s.encoder.get(), "hevc_nvenc");

    s.preset.set("p7");
    // Writing the hardware target alone applies that target's whole 1080p profile, although the
    // size before was 1440p, and "p7" gives way to "veryslow".
    s.hardware_target.set(HardwareTarget::IntelGpu);
    EXPECT_EQ(stored_text(s.video_preset.get()), "Intel QSV 1080p");
    EXPECT_EQ(s.encoder.get(), "hevc_qsv");
    EXPECT_EQ(s.preset.get(), "veryslow");
}
