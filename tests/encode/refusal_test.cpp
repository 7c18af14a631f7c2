/*
 * Checks how the engine treats settings that the chosen format or codec cannot carry. A
 * combination with no way out fails each queued file once, with advice in the log, while a value
 * that can be lowered is replaced for the encode and logged as a warning. The first test drives
 * the whole queue; the second calls the runner directly on one file.
 */
#include <gtest/gtest.h>

#include <QFileInfo>

#include "encode/encoder.h"
#include "encode/engine_app.h"

using namespace kestu;
using namespace kestu::test;

TEST(Refusal, RefusedItemsFailOnceWithoutRetriesAndStartNoEncode)
{
    // Counts the encodes it is asked for: a refusal must start none.
    EngineApp e("exit 1");
    const QString runs = e.work.file("runs.txt");
    // Only calls whose first argument is -y add a line to runs.txt; every call is then handed on
    // with its arguments unchanged, so other uses of the tool still work and are not counted.
    fake_tool::script(
        e.base.path(), "ffmpeg",
        QStringLiteral("case \"$1\" in -y) echo run >> '%1' ;; esac\nexec '%2' \"$@\"")
            .arg(runs, system_ffmpeg()));
    const QStringList sources{e.source(Fixture::H264Aac, "v/first.mp4"),
                              e.source(Fixture::H264Aac, "v/second.mp4")};
    const auto items = e.app->queue().add_files(sources, "");
    e.app->settings().output_format.set(OutputFormat::Flv); // with the default libx265
    // Retries must be allowed here, or the single attempt checked below would prove nothing.
    e.app->settings().max_retries.set(2);

    ASSERT_TRUE(e.run_queue());

    for (const QueueItemPtr& item : items) {
        const QueueItem done = e.app->queue().snapshot(item);
        EXPECT_EQ(done.status, ItemStatus::Failed);
        EXPECT_EQ(done.attempts, 1);
    }
    const QString advice = QStringLiteral(": FLV cannot hold HEVC video from libx265. Choose the "
                                          "encoder libx264, or the format mp4, mkv or mov.");
    EXPECT_EQ(e.logs().filter("❌"), QStringList({"❌ first.mp4" + advice, "❌ second.mp4" + advice}));
    // The script's first echo would create this file, so its absence means zero counted calls.
    EXPECT_FALSE(QFileInfo::exists(runs));
    EXPECT_FALSE(QFileInfo::exists(e.work.file("v_converted")));
}

TEST(Refusal, AdjustmentsAreLoggedBeforeTheEncodeStarts)
{
    EngineApp e;
    const QString src = e.source(Fixture::H264Aac, "v/a.mp4");
    EncodeSettings& s = e.app->settings();
    s.audio_codec.set(AudioCodec::Mp3);
    s.sample_rate.set("96000");
    s.audio_channels.set("6");

    const EncodeResult result = e.app->runner().encode_one_file(src, "");

    ASSERT_TRUE(result.success);
    // Comparing the whole list fixes the order too: both warnings come after the wait and before
    // the encode is announced.
    EXPECT_EQ(
        e.logs(),
        QStringList({"🕐 Waiting 0 seconds before encoding a.mp4...",
                     "⚠️ a.mp4: MP3 cannot encode at 96000 Hz, so the audio is encoded at "
                     "48000 Hz.",
                     "⚠️ a.mp4: MP3 cannot encode 6 channels, so the audio is encoded in "
                     "stereo.",
                     "🎬 Now encoding: a.mp4"}));
    // The settings themselves are left as the user chose them.
    EXPECT_EQ(s.sample_rate.get(), "96000");
}
