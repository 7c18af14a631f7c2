/*
 * Drives the profile selector of a complete window and checks what follows in the stored settings
 * and in the controls that show them. Picking a profile writes hardware target, encoder,
 * resolution, frame rate and output format in one go; the encoder then decides which speeds are
 * offered, and a speed missing from the new list is replaced. The opposite direction is covered
 * too: a change made by hand turns the profile name into Custom, while a hardware target brings in
 * a profile of its own. Tests build their own WindowFixture, so no setting carries over from one
 * to the next.
 */
#include <gtest/gtest.h>

#include "base/presets.h"
#include "ui_helpers.h"
#include "window_fixture.h"

using namespace kestu;
using kestu::test::WindowFixture;
using kestu::ui::ValueComboBox;

TEST(PresetProfiles, ChoosingAProfileSetsTheVideoSettingsAndSpeedList)
{
    WindowFixture f(Platform::Linux);
    EncodeSettings& s = f.settings();
    // The control is looked up by the name of its setting, and its type must fit as well; the same
    // scheme finds the other controls below.
    auto* profile = f.find<ValueComboBox>("video_preset");
    test::user_picks(profile, "AMD GPU 4K");

    EXPECT_EQ(s.hardware_target.get(), HardwareTarget::AmdGpu);
    EXPECT_EQ(s.encoder.get(), "hevc_vaapi");
    EXPECT_EQ(s.resolution.get(), "3840x2160");
    EXPECT_EQ(s.framerate.get(), "30");
    EXPECT_EQ(s.output_format.get(), OutputFormat::Mp4);
    EXPECT_EQ(s.preset.get(), "speed");
    EXPECT_EQ(stored_text(s.video_preset.get()), "AMD GPU 4K");
    // The controls show the writes made while notifications were held back.
    EXPECT_EQ(profile->shown_text(), "AMD GPU 4K");
    // Settings and controls are checked apart, because a control that missed its notification
    // would go on showing the old value although the setting is right.
    EXPECT_EQ(f.handles().encoder_cb->shown_text(), "hevc_vaapi");
    EXPECT_EQ(f.find<ValueComboBox>("hardware_target")->shown_text(), "AMD GPU");
    EXPECT_EQ(f.find<ValueComboBox>("resolution")->shown_text(), "3840x2160");
    EXPECT_EQ(f.find<ValueComboBox>("framerate")->shown_text(), "30");
    EXPECT_EQ(f.handles().preset_cb->entries(), QStringList({"speed", "balanced", "quality"}));
    EXPECT_EQ(f.handles().preset_cb->shown_text(), "speed");
    // Detection of manual changes is held back while a profile writes its values. It has to be on
    // again afterwards, or later edits by hand would leave the profile name standing.
    EXPECT_FALSE(f.window->presets().suppress_custom_detection());

    // A speed already in the new list is kept.
    s.preset.set("quality");
    // Both AMD profiles offer speed, balanced and quality, so "quality" is valid before and after
    // the pick and must not fall back to "speed".
    test::user_picks(profile, "AMD GPU 1080p");
    EXPECT_EQ(s.preset.get(), "quality");

    test::user_picks(profile, "CPU 480p");
    EXPECT_EQ(s.resolution.get(), "640x480");
    EXPECT_EQ(f.find<ValueComboBox>("resolution")->shown_text(), "640x480");
    // The CPU list has no "quality", so here the speed cannot be kept and becomes "ultrafast".
    EXPECT_EQ(s.preset.get(), "ultrafast");
}

TEST(PresetProfiles, ManualChangesSwitchTheProfileToCustom)
{
    WindowFixture f(Platform::Linux);
    EncodeSettings& s = f.settings();
    auto* profile = f.find<ValueComboBox>("video_preset");

    test::user_picks(profile, "Nvidia GPU 720p");
    // One value differs from the profile now, so the name changes to Custom. The other values the
    // profile wrote stay: encoder and resolution are still those of Nvidia GPU 720p.
    test::user_picks(f.find<ValueComboBox>("output_format"), "mkv");
    EXPECT_EQ(stored_text(s.video_preset.get()), "Custom");
    EXPECT_EQ(profile->shown_text(), "Custom");
    EXPECT_EQ(s.output_format.get(), OutputFormat::Mkv);
    EXPECT_EQ(s.encoder.get(), "hevc_nvenc");
    EXPECT_EQ(s.resolution.get(), "1280x720");

    // Goes from Custom back to a profile and breaks it through another control, which shows that
    // detection also works the second time.
    test::user_picks(profile, "CPU 1440p");
    test::user_picks(f.find<ValueComboBox>("resolution"), "854x480");
    EXPECT_EQ(stored_text(s.video_preset.get()), "Custom");
    EXPECT_EQ(s.encoder.get(), "libx265");

    // Choosing Custom itself changes nothing else.
    test::user_picks(profile, "Custom");
    EXPECT_EQ(s.resolution.get(), "854x480");
    EXPECT_EQ(s.hardware_target.get(), HardwareTarget::Cpu);
}

// The link also runs from hardware target to profile: the target alone is picked, and the profile
// name, encoder, size, frame rate and format follow. These writes must not count as manual
// changes, or the name would end as Custom.
TEST(PresetProfiles, HardwareTargetAppliesIts1080pProfile)
{
    WindowFixture f(Platform::Linux);
    EncodeSettings& s = f.settings();
    test::user_picks(f.find<ValueComboBox>("hardware_target"), "Intel GPU");
    EXPECT_EQ(stored_text(s.video_preset.get()), "Intel QSV 1080p");
    EXPECT_EQ(s.encoder.get(), "hevc_qsv");
    EXPECT_EQ(s.resolution.get(), "1920x1080");
    EXPECT_EQ(s.framerate.get(), "30");
    EXPECT_EQ(s.output_format.get(), OutputFormat::Mp4);
    EXPECT_EQ(s.preset.get(), "fast");
    EXPECT_EQ(f.find<ValueComboBox>("video_preset")->shown_text(), "Intel QSV 1080p");
    EXPECT_FALSE(f.window->presets().suppress_custom_detection());
}

TEST(PresetProfiles, SpeedListFollowsThePickedEncoder)
{
    // A start speed found in the new list is kept, as "fast" is for hevc_nvenc and hevc_qsv. In
    // the other rows it is missing and the first entry of the list takes its place, for example
    // "speed" for h264_vaapi.
    const struct {
        Platform platform;
        QString start_preset;
        QString picked;
        QString preset_after;
        QStringList speeds;
    } cases[] = {
        {Platform::Linux,
         "fast",
         "hevc_nvenc",
         "fast",
         {"slow", "medium", "fast", "p1", "p4", "p7", "lossless"}},
        {Platform::Linux, "fast", "h264_vaapi", "speed", {"speed", "balanced", "quality"}},
        {Platform::Mac, "fast", "h264_videotoolbox", "medium", {"medium"}},
        {Platform::Windows, "fast", "h264_amf", "speed", {"speed", "balanced", "quality"}},
        {Platform::Windows,
         "fast",
         "hevc_qsv",
         "fast",
         {"veryslow", "slower", "slow", "medium", "fast", "faster", "veryfast"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.picked.toStdString());
        // A new window for every row, since the platform is given at construction and the speed
        // left by one row must not reach the next.
        WindowFixture f(c.platform);
        f.settings().preset.set(c.start_preset);
        test::user_picks(f.handles().encoder_cb, c.picked);
        EXPECT_EQ(f.settings().encoder.get(), c.picked);
        EXPECT_EQ(f.settings().preset.get(), c.preset_after);
        EXPECT_EQ(f.handles().preset_cb->entries(), c.speeds);
        EXPECT_EQ(f.handles().preset_cb->shown_text(), c.preset_after);
        // An encoder picked by hand is a manual change like any other, so the profile name gives
        // way to Custom.
        EXPECT_EQ(stored_text(f.settings().video_preset.get()), "Custom");
    }
}

// "medium" is in the list of hevc_nvenc and in that of libx264, so neither switch may replace it,
// although the lists around it differ.
TEST(PresetProfiles, MediumSurvivesAHardwareEncoderAndBack)
{
    WindowFixture f(Platform::Linux);
    f.settings().preset.set("medium");
    test::user_picks(f.handles().encoder_cb, "hevc_nvenc");
    EXPECT_EQ(f.handles().preset_cb->entries(),
              QStringList({"slow", "medium", "fast", "p1", "p4", "p7", "lossless"}));
    EXPECT_EQ(f.settings().preset.get(), "medium");
    test::user_picks(f.handles().encoder_cb, "libx264");
    EXPECT_EQ(f.handles().preset_cb->entries().size(), 9);
    EXPECT_EQ(f.settings().preset.get(), "medium");
}

TEST(PresetProfiles, MacProfilesMayNameEncodersTheMacListLacks)
{
    WindowFixture f(Platform::Mac);
    test::user_picks(f.find<ValueComboBox>("video_preset"), "Nvidia GPU 1080p");
    EXPECT_EQ(f.settings().encoder.get(), "hevc_nvenc");
    EXPECT_EQ(f.handles().encoder_cb->shown_text(), "hevc_nvenc");
    // Index -1 means that no entry of the list is selected. The box still shows the encoder's name
    // as text, so the profile's choice is neither lost nor swapped for an entry the list does
    // have.
    EXPECT_EQ(f.handles().encoder_cb->currentIndex(), -1);
    EXPECT_EQ(f.handles().preset_cb->shown_text(), "fast");
}

TEST(PresetProfiles, DetectionKeepsWorkingAfterManyProfiles)
{
    WindowFixture f(Platform::Linux);
    auto* profile = f.find<ValueComboBox>("video_preset");
    // Runs through the profiles in table order, so the last one picked, Intel QSV 8K, is the name
    // left standing. A hold on detection that one of the picks failed to release would show in the
    // next step.
    for (const VideoPreset& preset : video_profiles())
        test::user_picks(profile, stored_text(preset));
    EXPECT_EQ(stored_text(f.settings().video_preset.get()), "Intel QSV 8K");
    // Written to the setting directly and not through its control: detection has to react to the
    // setting's own change.
    f.settings().framerate.set("24");
    EXPECT_EQ(stored_text(f.settings().video_preset.get()), "Custom");
}
