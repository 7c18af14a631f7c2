/*
 * Drives the app's queue with real ffmpeg and ffprobe: a folder add and the queue's run go on at
 * the same time, and the results are read back from the queue, the logs and the written files.
 * Both tests take the same path: choose the settings, put sources into "in", start the add, start
 * the queue thread, then wait until the run has ended and the add is over. Only after that wait
 * are the queue's items and the logs complete enough to check.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QJsonArray>

#include "encode/engine_app.h"
#include "queue/folder_add.h"
#include "support/media_checks.h"
#include "support/run_program.h"
#include "support/wait.h"

using namespace kestu;
using namespace kestu::test;

namespace {

// Whole log lines are compared, so the texts have to match to the emoji. A run that found nothing
// counts as ended too; otherwise it would only show as a two-minute timeout.
bool run_finished(EngineApp& e)
{
    const QStringList logs = e.logs();
    return logs.contains(QStringLiteral("🎉 Queue finished."))
           || logs.contains(QStringLiteral("⚠️ Nothing to do (no pending items)."));
}

// The plan is taken when the request is built, so the settings have to be made before this call.
AddRequest folder_request(EngineApp& e, const QString& folder)
{
    AddRequest request;
    request.paths = {folder};
    request.from_folder = true;
    request.plan = e.app->snapshot_plan();
    return request;
}

void fast_settings(EngineApp& e)
{
    e.app->settings().encoder.set("libx264");
    e.app->settings().preset.set("ultrafast");
    e.app->settings().output_format.set(OutputFormat::Mp4);
}

void make_source(const QString& target, const QStringList& codec_args)
{
    const ProgramRun ffmpeg =
        run_program(system_ffmpeg(),
                    QStringList{"-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                "testsrc=size=176x144:rate=25:duration=1", "-f", "lavfi", "-i",
                                "sine=frequency=440:duration=1:sample_rate=44100", "-shortest"}
                        + codec_args + QStringList{target},
                    RunOptions().merged().within(std::chrono::minutes(1)));
    ASSERT_TRUE(ffmpeg.finished);
    ASSERT_EQ(ffmpeg.exit_code, 0) << ffmpeg.out.toStdString();
}

} // namespace

// Camera, broadcast, disc and phone containers are taken by a folder add and
// encode to files that probe and decode cleanly. The run is started while the
// add is still going.
TEST(AddedVideos, EveryVideoEndingIsAddedAndEncodes)
{
    EngineApp e;
    fast_settings(e);
    const QStringList h264{"-c:v",     "libx264", "-preset", "ultrafast",
                           "-pix_fmt", "yuv420p", "-c:a",    "aac"};
    const QStringList mpeg2{"-c:v", "mpeg2video", "-c:a", "mp2"};
    // The leading letters make the names sort in the order of this table, which is why items[i]
    // can be held against sources[i] below.
    const struct {
        QString name;
        QStringList args;
    } sources[] = {
        {"a_mts.MTS", h264 + QStringList{"-f", "mpegts"}},
        {"b_m2ts.m2ts", h264 + QStringList{"-f", "mpegts"}},
        {"c_ts.ts", h264 + QStringList{"-f", "mpegts"}},
        {"d_mpg.mpg", mpeg2 + QStringList{"-f", "mpeg"}},
        {"e_mpeg.mpeg", mpeg2 + QStringList{"-f", "mpeg"}},
        {"f_vob.VOB", mpeg2 + QStringList{"-f", "vob"}},
        {"g_m4v.m4v", h264 + QStringList{"-f", "mp4"}},
        {"h_wmv.wmv", {"-c:v", "wmv2", "-c:a", "wmav2", "-f", "asf"}},
        {"i_3gp.3gp", {"-c:v", "h263", "-c:a", "aac", "-ac", "1", "-ar", "8000", "-f", "3gp"}},
        {"j_ogv.ogv", {"-c:v", "libtheora", "-c:a", "libvorbis", "-f", "ogg"}},
    };
    e.work.make_dir("in");
    for (const auto& source : sources)
        make_source(e.work.file("in/" + source.name), source.args);

    e.app->adds().adder().add(folder_request(e, e.work.file("in")));
    e.app->start_queue_thread();
    ASSERT_TRUE(wait_until([&] { return run_finished(e) && !e.app->adds().adding(); },
                           std::chrono::minutes(2)));

    const std::vector<QueueItemPtr> items = e.app->queue().items();
    // Ends the test on another count, since the loop indexes the table with the queue's positions.
    ASSERT_EQ(items.size(), std::size(sources));
    for (std::size_t i = 0; i < items.size(); ++i) {
        const QueueItem item = e.app->queue().snapshot(items[i]);
        SCOPED_TRACE(item.src_path.toStdString());
        EXPECT_TRUE(item.src_path.endsWith(sources[i].name));
        EXPECT_EQ(item.status, ItemStatus::Done);
        ASSERT_TRUE(item.output_path.has_value());
        const QJsonObject probe = system_probe().ffprobe_full_info(*item.output_path);
        QStringList codecs;
        for (const QJsonValue& stream : probe.value("streams").toArray())
            codecs << stream.toObject().value("codec_name").toString();
        EXPECT_EQ(codecs, QStringList({"h264", "aac"}));
        const double duration =
            probe.value("format").toObject().value("duration").toString().toDouble();
        EXPECT_NEAR(duration, 1.0, 0.25);
        EXPECT_EQ(decode_errors(*item.output_path), "");
    }
}

// Start Queue pressed while an add is still probing: the run takes the items
// as they arrive, in their order, and waits for the ones still coming.
TEST(AddedVideos, RunStartedDuringAnAddTakesItemsInOrder)
{
    // Summary probes (the adds') are slow; the encode's own probes are not.
    EngineApp e({}, QStringLiteral("case \"$*\" in *select_streams*) sleep 0.3 ;; esac\n"
                                   "exec '%1' \"$@\"")
                        .arg(system_ffprobe()));
    fast_settings(e);
    // The order expected below goes by number and ignores case: v1, v2, V3, v10. A plain byte sort
    // would give V3, v1, v10, v2.
    for (const char* name : {"in/v10.mp4", "in/v2.mp4", "in/v1.mp4", "in/V3.mp4"})
        e.source(Fixture::H264Aac, name);
    e.app->adds().adder().set_probe_threads(2);

    e.app->adds().adder().add(folder_request(e, e.work.file("in")));
    // Proves that the run starts before any item has arrived.
    ASSERT_TRUE(e.app->queue().items().empty());
    e.app->start_queue_thread();
    ASSERT_TRUE(wait_until([&] { return run_finished(e) && !e.app->adds().adding(); },
                           std::chrono::minutes(2)));

    EXPECT_EQ(e.rec().texts("current_file"),
              QStringList({"Now encoding: v1.mp4", "Measuring quality: v1.mp4",
                           "Now encoding: v2.mp4", "Measuring quality: v2.mp4",
                           "Now encoding: V3.mp4", "Measuring quality: V3.mp4",
                           "Now encoding: v10.mp4", "Measuring quality: v10.mp4"}));
    for (const QueueItemPtr& item : e.app->queue().items())
        EXPECT_EQ(e.app->queue().snapshot(item).status, ItemStatus::Done);
    const QStringList logs = e.logs();
    EXPECT_FALSE(logs.contains("⚠️ Queue is empty."));
    EXPECT_FALSE(logs.contains("⚠️ Nothing to do (no pending items)."));
    // indexOf gives -1 for a missing line, so an absent "Added" line fails here as well.
    EXPECT_LT(logs.indexOf("🚚 Queue started."), logs.indexOf("➕ Added 4 file(s) from folder."));
}
