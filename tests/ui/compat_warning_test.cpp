#include <gtest/gtest.h>

#include <QLabel>

#include "ui/ui_helpers.h"
#include "ui/window_fixture.h"

using namespace kestu;
using namespace kestu::test;

TEST(CompatWarning, ShownUnderTheVideoOptionsWhileTheCombinationCannotWork)
{
    WindowFixture f;
    auto* warning = f.find<QLabel>("compat_warning");
    ASSERT_TRUE(warning);
    f.window->show();
    // mp4, libx265 and aac go together.
    EXPECT_FALSE(warning->isVisible());

    user_picks(f.find<QComboBox>("output_format"), "flv");
    EXPECT_TRUE(warning->isVisible());
    EXPECT_EQ(warning->text(), "⚠️ FLV cannot hold HEVC video from libx265. Choose the encoder "
                               "libx264, or the format mp4, mkv or mov.");

    // An audio codec the format cannot hold says so too; removing the audio
    // leaves only the video's reason, and a fitting encoder clears it.
    user_picks(f.find<QComboBox>("output_format"), "mov");
    EXPECT_FALSE(warning->isVisible());
    user_picks(f.find<QComboBox>("audio_codec"), "opus");
    EXPECT_EQ(warning->text(), "⚠️ MOV cannot hold Opus audio. Choose the audio codec aac or "
                               "mp3, or the format mp4 or mkv.");
    f.settings().remove_audio.set(true);
    EXPECT_FALSE(warning->isVisible());

    // Settings written by code (a preset profile) count as well.
    f.settings().output_format.set(OutputFormat::Webm);
    EXPECT_TRUE(warning->isVisible());
    EXPECT_TRUE(warning->text().startsWith("⚠️ WebM cannot hold HEVC video from libx265."));
    user_picks(f.find<QComboBox>("encoder"), "libvpx-vp9");
    EXPECT_FALSE(warning->isVisible());
    EXPECT_EQ(f.settings().encoder.get(), "libvpx-vp9");
}
