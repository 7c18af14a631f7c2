#include <gtest/gtest.h>

#include "base/presets.h"

using namespace kestu;

TEST(PresetProfiles, TableGivesEveryProfileItsSettings)
{
    const struct {
        QString name;
        Platform platform;
        std::optional<VideoProfile> profile;
    } cases[] = {
        {"CPU 480p", Platform::Linux, VideoProfile{"CPU", "libx265", "640x480", "30", "mp4"}},
        {"AMD GPU 4K", Platform::Linux,
         VideoProfile{"AMD GPU", "hevc_vaapi", "3840x2160", "30", "mp4"}},
        {"AMD GPU 4K", Platform::Windows,
         VideoProfile{"AMD GPU", "hevc_amf", "3840x2160", "30", "mp4"}},
        {"AMD GPU 5K", Platform::Mac,
         VideoProfile{"AMD GPU", "hevc_vaapi", "5120x2880", "30", "mp4"}},
        {"Nvidia GPU 8K", Platform::Mac,
         VideoProfile{"Nvidia GPU", "hevc_nvenc", "7680x4320", "30", "mp4"}},
        {"Intel QSV 1440p", Platform::Windows,
         VideoProfile{"Intel GPU", "hevc_qsv", "2560x1440", "30", "mp4"}},
        {"CPU 720p", Platform::Other, VideoProfile{"CPU", "libx265", "1280x720", "30", "mp4"}},
        {"Custom", Platform::Linux, std::nullopt},
        {"cpu 480p", Platform::Linux, std::nullopt},
        {"CPU 2K", Platform::Linux, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        EXPECT_EQ(video_profile(c.name, c.platform), c.profile);
    }
    const QStringList names = video_profile_names();
    ASSERT_EQ(names.size(), 28);
    EXPECT_EQ(names.first(), "CPU 480p");
    EXPECT_EQ(names[7], "Nvidia GPU 480p");
    EXPECT_EQ(names.last(), "Intel QSV 8K");
    for (const QString& name : names)
        EXPECT_TRUE(video_profile(name).has_value()) << name.toStdString();
}

TEST(PresetProfiles, HardwareTargetsStandForTheir1080pProfile)
{
    EXPECT_EQ(profile_for_hardware_target("CPU"), "CPU 1080p");
    EXPECT_EQ(profile_for_hardware_target("Nvidia GPU"), "Nvidia GPU 1080p");
    EXPECT_EQ(profile_for_hardware_target("AMD GPU"), "AMD GPU 1080p");
    EXPECT_EQ(profile_for_hardware_target("Intel GPU"), "Intel QSV 1080p");
    EXPECT_EQ(profile_for_hardware_target("Intel QSV"), std::nullopt);
    EXPECT_EQ(hardware_target_for_profile("Intel QSV 4K"), "Intel GPU");
    EXPECT_EQ(hardware_target_for_profile("Something"), "CPU");
}

TEST(PresetProfiles, ControllerAppliesProfilesWithoutAWindow)
{
    EncodeSettings s(Platform::Linux);
    PresetController presets(s, Platform::Linux);
    QStringList shown_speeds;
    QStringList caught_up;
    presets.on_speed_list([&](const QStringList& speeds) { shown_speeds = speeds; });
    presets.on_held_write([&](const SettingBase& setting) { caught_up << setting.name(); });
    presets.register_preset_listeners();

    s.output_format.set("mkv");
    s.video_preset.set("Nvidia GPU 1440p");
    const VideoProfile applied{s.hardware_target.get(), s.encoder.get(), s.resolution.get(),
                               s.framerate.get(), s.output_format.get()};
    EXPECT_EQ(applied, VideoProfile({"Nvidia GPU", "hevc_nvenc", "2560x1440", "30", "mp4"}));
    EXPECT_EQ(s.preset.get(), "fast");
    EXPECT_EQ(s.video_preset.get(), "Nvidia GPU 1440p");
    EXPECT_EQ(shown_speeds, QStringList({"slow", "medium", "fast", "p1", "p4", "p7", "lossless"}));
    EXPECT_EQ(caught_up.size(), 6);
    EXPECT_FALSE(presets.suppress_custom_detection());

    // A later detailed write names no profile any more; the rest stays.
    s.framerate.set("24");
    EXPECT_EQ(s.video_preset.get(), "Custom");
    EXPECT_EQ(s.encoder.get(), "hevc_nvenc");

    s.preset.set("p7");
    s.hardware_target.set("Intel GPU");
    EXPECT_EQ(s.video_preset.get(), "Intel QSV 1080p");
    EXPECT_EQ(s.encoder.get(), "hevc_qsv");
    EXPECT_EQ(s.preset.get(), "veryslow");
}
