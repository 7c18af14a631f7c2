/*
 * Checks the path by which a setting is written from text: set_setting_from_text() finds the
 * setting by name, converts the text and returns std::nullopt on success or a message on refusal.
 * The first test runs a table of texts, each against fresh settings; the second follows one
 * settings object through several writes, where the encoder set first decides which speeds are
 * accepted later.
 */
#include <gtest/gtest.h>

#include "base/setting_text.h"

using namespace kestu;

TEST(SettingText, AcceptsWhatTheControlsCanProduce)
{
    const struct {
        QString name;
        QString text;
        QString stored; // empty: refused, and the setting keeps its value
    } cases[] = {
        {"quality", "31.99", "31"}, // the slider's position, fraction dropped
        {"quality", "32", "32"},
        {"quality", "15", ""},
        {"quality", "abc", ""},
        {"max_retries", "12", "12"}, // typed numbers outside 0..10 count
        {"max_retries", "2.7", "2"},
        {"max_retries", "many", ""},
        {"delay", "15", "15"},
        {"delay", "7", ""},
        {"remove_audio", "YES", "true"},
        {"remove_audio", "off", "false"},
        {"remove_audio", "maybe", ""},
        {"audio_volume", "1.50", "1.5"},
        {"audio_volume", "1.3", ""},
        {"clip_start", "12.5", "12.5"},
        {"clip_end", "later", ""},
        {"output_format", "mkv", "mkv"},
        {"output_format", "MKV", ""},
        {"preset", "veryslow", "veryslow"},
        {"preset", "speed", ""}, // not a speed of libx265
        {"folder_suffix", " _small ", " _small "},
        {"skip_folder_words", "raw, old", "raw, old"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE((c.name + '=' + c.text).toStdString());
        // New settings for each row, so that no row depends on a value written by an earlier one.
        // The preset rows thus meet the default encoder, libx265.
        EncodeSettings settings(Platform::Linux);
        // find() returns a null pointer for an unknown name, so each name in the table must be a
        // real setting.
        SettingBase& setting = *settings.find(c.name);
        const QString before = setting_text(setting);
        const std::optional<QString> refusal = set_setting_from_text(settings, c.name, c.text);
        if (c.stored.isEmpty()) {
            // Stops the test here, since the next lines dereference the refusal.
            ASSERT_TRUE(refusal.has_value());
            EXPECT_TRUE(refusal->contains(c.name));
            EXPECT_TRUE(refusal->contains(kind_name(setting.kind())));
            EXPECT_EQ(setting_text(setting), before);
        } else {
            EXPECT_FALSE(refusal.has_value()) << refusal.value_or("").toStdString();
            EXPECT_EQ(setting_text(setting), c.stored);
        }
    }
}

TEST(SettingText, OfferedSpeedsFollowTheEncoderAndUnknownNamesAreRefused)
{
    EncodeSettings settings(Platform::Linux);
    // An empty optional means the text was accepted, so "false" is the good result here and below.
    ASSERT_FALSE(set_setting_from_text(settings, "encoder", "h264_vaapi"));
    EXPECT_EQ(offered_values(settings, "preset").values,
              QStringList({"speed", "balanced", "quality"}));
    // The same text is refused in the table above, where the encoder is libx265: the speeds are
    // checked against the current encoder.
    EXPECT_FALSE(set_setting_from_text(settings, "preset", "speed"));
    // The message lists the encoders of the platform given to EncodeSettings, here Linux, so this
    // text has to change along with that list.
    EXPECT_EQ(set_setting_from_text(settings, "encoder", "h264_videotoolbox"),
              "invalid value \"h264_videotoolbox\" for encoder (text; one of: libx264, libx265, "
              "libvpx-vp9, libsvtav1, "
              "h264_nvenc, hevc_nvenc, h264_vaapi, hevc_vaapi, h264_qsv, hevc_qsv)");
    EXPECT_EQ(set_setting_from_text(settings, "colour", "red"), "unknown setting \"colour\"");

    const std::vector<SettingDescription> all = describe_settings(Platform::Linux);
    EXPECT_EQ(all.size(), settings.all().size());
    EXPECT_EQ(all.front().name, "video_preset");
    EXPECT_EQ(all.back().name, "jobs");
    EXPECT_EQ(all.back().default_text, "1");
    // With "only" set, the offered values are the whole range: "Auto" is taken below, "0" is
    // refused.
    EXPECT_TRUE(all.back().offered.only);
    EXPECT_EQ(all.back().offered.values.last(), "Auto");
    EXPECT_EQ(set_setting_from_text(settings, "jobs", "Auto"), std::nullopt);
    EXPECT_TRUE(set_setting_from_text(settings, "jobs", "0").has_value());
    EXPECT_EQ(set_setting_from_text(settings, "threads", "4"), std::nullopt);
    EXPECT_EQ(settings.threads.get(), 4);
    EXPECT_TRUE(set_setting_from_text(settings, "threads", "-1").has_value());
}
