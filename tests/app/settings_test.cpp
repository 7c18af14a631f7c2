/*
 * Checks the settings store itself: defaults, the value lists per platform, listeners, conversion
 * of generic writes, reads from a second thread, and plan snapshots. Each test makes its own
 * EncodeSettings or calls free functions, so the tests share no state and can run in any order.
 * Values go in through the typed set() or, after a lookup by name, through set_variant(); both
 * reach the same setting, and get() reads it back.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "base/settings.h"

using namespace kestu;

TEST(Settings, FreshStartHoldsTheDefaults)
{
    EncodeSettings s;
    EXPECT_EQ(s.preset.get(), "fast");
    EXPECT_EQ(s.encoder.get(), "libx265");
    EXPECT_EQ(s.quality.get(), 22);
    EXPECT_EQ(s.upscale_ai_profile.get(), AiProfile::Balanced);
    EXPECT_EQ(stored_text(s.upscale_ai_model.get()), "realesrgan-x4plus");
    EXPECT_EQ(s.max_retries.get(), 2);
    EXPECT_EQ(stored_text(s.video_preset.get()), "Custom");
    EXPECT_EQ(s.audio_volume.get(), 1.0);
    EXPECT_TRUE(s.append_folder.get());
    EXPECT_EQ(s.skip_file_words.get(), "sample,converted");
    // An exact count, so adding or removing a setting means changing this number too.
    EXPECT_EQ(s.all().size(), 57u);
    EXPECT_EQ(s.jobs.get(), "1");
    EXPECT_TRUE(s.measure_quality.get());
    EXPECT_EQ(s.rate_control.get(), RateControl::Crf);
    EXPECT_FALSE(s.skip_if_larger.get());
    EXPECT_EQ(s.if_output_not_smaller.get(), IfNotSmaller::KeepIt);
    ASSERT_NE(s.find("cleanup_folder_suffix_input"), nullptr);
    EXPECT_EQ(s.find("no_such_setting"), nullptr);
}

TEST(Settings, ValueListsPerPlatform)
{
    // VP9 and AV1 on every system, right after the two x26x encoders.
    const QStringList cpu{"libx264", "libx265", "libvpx-vp9", "libsvtav1"};
    // The four CPU encoders come first on each system. Mac adds two hardware encoders to make 6,
    // Windows and Linux add six each to make 10.
    EXPECT_EQ(options::encoders(Platform::Mac).size(), 6u);
    EXPECT_EQ(options::encoders(Platform::Windows).size(), 10u);
    EXPECT_EQ(options::encoders(Platform::Linux).size(), 10u);
    EXPECT_EQ(options::encoders(Platform::Other), cpu);
    EXPECT_EQ(options::encoders(Platform::Windows).mid(0, 5), cpu + QStringList{"h264_nvenc"});
    EXPECT_EQ(options::encoders(Platform::Mac).mid(0, 5), cpu + QStringList{"h264_videotoolbox"});
    // An encoder passed as second argument that the platform does not list is appended at the end.
    EXPECT_EQ(options::encoders(Platform::Other, "libaom-av1").last(), "libaom-av1");
    EXPECT_EQ(options::encoders(Platform::Windows).last(), "hevc_amf");
    EXPECT_EQ(options::encoders(Platform::Linux)[7], "hevc_vaapi");

    const QStringList presets = options::video_presets();
    // "Custom" plus the 28 profiles. It takes index 0, so each profile sits one place later than
    // in video_profiles(): the first Nvidia one is at 8, not 7.
    ASSERT_EQ(presets.size(), 29);
    EXPECT_EQ(presets[0], "Custom");
    EXPECT_EQ(presets[1], "CPU 480p");
    EXPECT_EQ(presets[8], "Nvidia GPU 480p");
    EXPECT_EQ(presets[28], "Intel QSV 8K");
    EXPECT_EQ(options::delays().size(), 13);
    EXPECT_EQ(options::delays().last(), "60");

    EXPECT_EQ(encoder_presets("h264_amf"), QStringList({"speed", "balanced", "quality"}));
    EXPECT_EQ(encoder_presets("hevc_nvenc").size(), 7);
    // An unknown encoder still gets one speed, "medium", rather than an empty list.
    EXPECT_EQ(encoder_presets("something_else"), QStringList({"medium"}));
    EXPECT_EQ(encoder_presets("libvpx-vp9"), encoder_presets("libx264"));
    EXPECT_EQ(encoder_presets("libaom-av1"), encoder_presets("libx264"));
}

TEST(Settings, ListenersRunAfterEveryWriteFromAnySource)
{
    EncodeSettings s;
    QStringList seen;
    // The listener gets no argument and reads the setting itself, so what it records also shows
    // that the new value is in place before listeners run.
    const int id = s.encoder.add_listener([&] { seen << s.encoder.get(); });
    s.encoder.set("libx264");
    s.encoder.set("libx264"); // an unchanged value is a write all the same
    // A write by name through set_variant() must notify just as set() does.
    ASSERT_TRUE(s.find("encoder")->set_variant(QString("hevc_nvenc")));
    EXPECT_EQ(seen, QStringList({"libx264", "libx264", "hevc_nvenc"}));

    s.encoder.hold_notifications(true);
    s.encoder.set("h264_qsv");
    s.encoder.hold_notifications(false);
    EXPECT_EQ(seen.size(), 3); // held writes are never notified afterwards

    // The id returned by add_listener() is what removes the listener; the write that follows must
    // leave the list at three entries.
    s.encoder.remove_listener(id);
    s.encoder.set("libx265");
    EXPECT_EQ(seen.size(), 3);
}

TEST(Settings, GenericWritesConvertToTheSettingsKind)
{
    EncodeSettings s;
    ASSERT_TRUE(s.find("quality")->set_variant(31.99));
    EXPECT_EQ(s.quality.get(), 31); // fraction dropped
    ASSERT_TRUE(s.find("audio_volume")->set_variant(QString("0.25")));
    EXPECT_EQ(s.audio_volume.get(), 0.25);
    // Text that is no number makes the write return false and leaves the old value, 0, in place.
    EXPECT_FALSE(s.find("delay")->set_variant(QString("soon")));
    EXPECT_EQ(s.delay.get(), 0);
}

TEST(Settings, ConcurrentReadersSeeWholeValues)
{
    EncodeSettings s;
    // The two texts differ in letter and length, so a value mixed from both would equal neither.
    const QString a(2000, u'a');
    const QString b(3000, u'b');
    // Written before the reader starts, since the default suffix would otherwise be counted as
    // torn.
    s.folder_suffix.set(a);
    std::atomic<bool> done{false};
    std::atomic<int> torn{0};
    std::thread reader([&] {
        while (!done) {
            const QString value = s.folder_suffix.get();
            if (value != a && value != b)
                ++torn;
        }
    });
    for (int i = 0; i < 20000; ++i)
        s.folder_suffix.set(i % 2 ? a : b);
    // Must come before join(): the reader loops until it sees this flag.
    done = true;
    reader.join();
    EXPECT_EQ(torn.load(), 0);
}

TEST(Settings, SnapshotsAreIndependentCopies)
{
    EncodeSettings s;
    s.audio_volume.set(1.5);
    const EncodePlan plan = s.snapshot_plan();
    EXPECT_EQ(plan.encoder, "libx265");
    EXPECT_EQ(plan.crf, 22);
    EXPECT_EQ(plan.volume, 1.5);
    EXPECT_EQ(plan.channels, "2");
    EXPECT_EQ(stored_text(plan.upscale_ai_model), "realesrgan-x4plus");

    // Independence is checked both ways: changing the settings or a copy of the plan must leave
    // the first plan at libx265, while a new snapshot picks up libx264.
    EncodePlan other = plan;
    s.encoder.set("libx264");
    other.encoder = "hevc_qsv";
    EXPECT_EQ(plan.encoder, "libx265");
    EXPECT_EQ(s.snapshot_plan().encoder, "libx264");
}

TEST(Settings, VolumeTextIsShortestDecimalWithAFraction)
{
    // 0.1 and 0.3 have no exact binary form, yet must print without extra digits. Whole numbers
    // keep one decimal, so 2.0 gives "2.0" and not "2".
    const std::vector<std::pair<double, QString>> cases = {
        {0.25, "0.25"}, {1.5, "1.5"},   {2.0, "2.0"},   {1.0, "1.0"},
        {0.1, "0.1"},   {1.75, "1.75"}, {10.0, "10.0"}, {0.3, "0.3"},
    };
    for (const auto& [value, text] : cases)
        EXPECT_EQ(format_decimal(value), text) << value;
}

TEST(Settings, MaxRetriesTextIsAlwaysAWholeNumber)
{
    // Spaces around the number are ignored and a fraction is cut off, so "2.9" gives 2. The range
    // is not checked here: "-1" comes back as -1. Only text without a number, the empty one
    // included, gives std::nullopt.
    EXPECT_EQ(parse_max_retries_text("3"), 3);
    EXPECT_EQ(parse_max_retries_text(" 12 "), 12);
    EXPECT_EQ(parse_max_retries_text("2.9"), 2);
    EXPECT_EQ(parse_max_retries_text("-1"), -1);
    EXPECT_EQ(parse_max_retries_text("two"), std::nullopt);
    EXPECT_EQ(parse_max_retries_text(""), std::nullopt);
}
