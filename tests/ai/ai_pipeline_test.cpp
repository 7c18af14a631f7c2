#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>

#include "encode/ai_pipeline.h"
#include "encode/attempt_planner.h"
#include "encode/engine_app.h"
#include "media/tool_runner.h"
#include "report/history.h"
#include "support/fake_engine.h"
#include "support/wait.h"

using namespace kestu;
using namespace kestu::test;

// ------------------------------------------------------------ pure rules

TEST(AiPipelineCommands, FinalEncodeArgumentList)
{
    // The base case. The two cases further down copy it and change a few fields, so a new field
    // set here reaches all three expected lists.
    AiFinalEncode e;
    e.ffmpeg_path = "/app/ffmpeg";
    e.input_framerate = "25/1";
    e.frames_up_folder = "/d/a_ai_tmp/frames_up";
    e.audio_file = "/d/a_ai_tmp/audio.mka";
    e.encoder = "libx265";
    e.preset = "fast";
    e.crf = "22";
    e.resolution = "Original";
    e.audio.codec = AudioCodec::Aac;
    e.audio.bitrate = "96k";
    e.audio.sample_rate = "48000";
    e.audio.channels = "2";
    e.framerate = "Original";
    e.subtitle_mode = SubtitleMode::None;
    e.output_file = "/d/a.mp4";
    // The frame rate has to stand before "-i": ffmpeg applies an option to the file that follows
    // it, and a numbered series of pictures carries no rate of its own.
    const QStringList head{"/app/ffmpeg", "-y", "-framerate",
                           "25/1",        "-i", "/d/a_ai_tmp/frames_up/frame_%08d.png"};
    const QStringList video{"-c:v", "libx265", "-preset", "fast", "-crf", "22"};
    // Every audio track of the source comes along.
    const QStringList with_audio{"-i", "/d/a_ai_tmp/audio.mka", "-map", "0:v:0", "-map", "1:a"};
    const QStringList audio{"-c:a", "aac", "-b:a", "96k", "-ar", "48000", "-ac", "2"};

    // "Original" for the size and the rate, and SubtitleMode::None, add no argument: there is no
    // "-vf", "-r" or "-sn" here. "-fps_mode vfr" is present even so, and the output file comes
    // last.
    EXPECT_EQ(build_ai_final_command(e),
              head + with_audio + video + audio + (QStringList{"-fps_mode", "vfr", "/d/a.mp4"}));

    // Turns on the optional parts together. The resolution stays "Original" while the filter text
    // holds a scale, which shows that the builder passes the filters on as they are given.
    AiFinalEncode all = e;
    all.video_filters = "scale=1920:1080,setsar=1";
    all.audio.filters = "loudnorm,volume=0.5";
    all.audio.codec = AudioCodec::Opus;
    all.framerate = "29.97";
    all.subtitle_mode = SubtitleMode::Remove;
    const QStringList all_expected =
        head + with_audio + video + QStringList{"-vf", "scale=1920:1080,setsar=1"}
        + QStringList{"-c:a",      "libopus", "-b:a", "96k",   "-ar",
                      "48000",     "-ac",     "2",    "-af",   "loudnorm,volume=0.5",
                      "-fps_mode", "vfr",     "-r",   "29.97", "-sn",
                      "/d/a.mp4"};
    EXPECT_EQ(build_ai_final_command(all), all_expected);

    // Removing the audio wins over everything else set for it: the codec, the bitrate and the
    // loudnorm filter leave no trace, and the audio file is not even opened as an input. Only the
    // picture is mapped, and "-an" stands where the codec arguments were.
    AiFinalEncode silent = e;
    silent.remove_audio = true;
    silent.audio.filters = "loudnorm";
    const QStringList silent_expected = head + QStringList{"-map", "0:v:0"} + video
                                        + QStringList{"-an", "-fps_mode", "vfr", "/d/a.mp4"};
    EXPECT_EQ(build_ai_final_command(silent), silent_expected);
}

TEST(AiPipelineCommands, ExtractionAndEngineArgumentLists)
{
    // The range goes before "-i" in both extractions, so it limits what is read: from 1.000 to
    // 2.500 is 1.5 s of the source. Frames and audio must get the same range, or they would drift
    // apart when joined again.
    const QStringList clip{"-ss", "1.000", "-to", "2.500"};
    EXPECT_EQ(
        build_frame_extraction_command("/f", clip, "/s.mp4", "unsharp=5:5:0.7,deband", "/t/frames"),
        QStringList({"/f", "-y", "-ss", "1.000", "-to", "2.500", "-i", "/s.mp4", "-vf",
                     "unsharp=5:5:0.7,deband", "/t/frames/frame_%08d.png"}));
    // With no range and no filters the arguments vanish as pairs. An empty text after "-vf" would
    // still be an argument, and ffmpeg would be handed an empty filter.
    EXPECT_EQ(build_frame_extraction_command("/f", {}, "/s.mp4", "", "/t/frames"),
              QStringList({"/f", "-y", "-i", "/s.mp4", "/t/frames/frame_%08d.png"}));
    EXPECT_EQ(build_audio_extraction_command("/f", clip, "/s.mp4", "/t/audio.mka"),
              QStringList({"/f", "-y", "-ss", "1.000", "-to", "2.500", "-i", "/s.mp4", "-map",
                           "0:a", "-vn", "-c:a", "copy", "/t/audio.mka"}));
    EXPECT_EQ(build_ai_engine_command("/e/realesrgan-ncnn-vulkan", "/t/frames", "/t/frames_up", 4,
                                      "realesrgan-x4plus"),
              QStringList({"/e/realesrgan-ncnn-vulkan", "-i", "/t/frames", "-o", "/t/frames_up",
                           "-s", "4", "-n", "realesrgan-x4plus"}));

    // The folder is named after the source but lies in the destination. Only the last suffix is
    // cut, so "clip.final.mkv" gives "clip.final_ai_tmp" and not "clip_ai_tmp".
    const AiTempPaths paths = ai_temp_paths("/out/v_converted", "/in/v/clip.final.mkv");
    EXPECT_EQ(paths.root, "/out/v_converted/clip.final_ai_tmp");
    EXPECT_EQ(paths.frames, "/out/v_converted/clip.final_ai_tmp/frames");
    EXPECT_EQ(paths.frames_up, "/out/v_converted/clip.final_ai_tmp/frames_up");
    EXPECT_EQ(paths.audio, "/out/v_converted/clip.final_ai_tmp/audio.mka");
}

TEST(AiPipelineCommands, FrameRateFromTheFirstVideoStream)
{
    // The rate stays a text, so a fraction such as 24000/1001 reaches ffmpeg without rounding. An
    // empty or absent average gives way to "r_frame_rate", while "0/0" counts as present and leads
    // to the default of 30.
    const std::vector<std::pair<const char*, QString>> cases = {
        {R"({"streams": [{"codec_type": "audio", "avg_frame_rate": "0/0"},
                         {"codec_type": "video", "avg_frame_rate": "25/1", "r_frame_rate": "50/1"}]})",
         "25/1"},
        {R"({"streams": [{"codec_type": "video", "avg_frame_rate": "0/0", "r_frame_rate": "24/1"}]})",
         "30"}, // "0/0" does not fall back
        {R"({"streams": [{"codec_type": "video", "avg_frame_rate": "", "r_frame_rate": "24000/1001"}]})",
         "24000/1001"},
        {R"({"streams": [{"codec_type": "video", "r_frame_rate": "60/1"}]})", "60/1"},
        {R"({"streams": [{"codec_type": "video"}, {"codec_type": "video", "avg_frame_rate": "5/1"}]})",
         "30"}, // only the first video stream counts
        {R"({"streams": [{"codec_type": "audio"}]})", "30"},
        {"{}", "30"},
    };
    // The JSON passes through source_details_from first, so these cases cover the choice of the
    // video stream as well as the rule for its rate.
    for (const auto& [text, rate] : cases)
        EXPECT_EQ(ai_frame_rate(source_details_from(QJsonDocument::fromJson(text).object()).video),
                  rate)
            << text;
}

// ------------------------------------------------------- whole items

namespace {
// An application in AI mode with the stand-in engine installed where the
// application looks for the engine.
struct AiApp : EngineApp {
    explicit AiApp(const FakeEngineOptions& engine = {}, const QString& ffmpeg_script = {},
                   bool install = true)
        : EngineApp(ffmpeg_script)
    {
        // The path is asked of the application itself, so this can run only after the base class
        // has built it.
        if (install)
            install_fake_engine(engine_path(), engine);
        app->settings().upscale_mode.set(UpscaleMode::Ai);
        // One failure is final, so the tests see the messages of a single attempt. A test about
        // retries sets its own number after construction.
        app->settings().max_retries.set(0);
    }
    QString engine_path() const { return *app->ai_engine().binary_path("RealESRGAN"); }
    // Nothing but the output (when given) is left in the destination folder.
    QStringList destination_entries(const QString& folder) const
    {
        // Hidden entries are listed too, so a leftover whose name starts with a dot is noticed. A
        // folder that was never made also gives an empty list.
        return QDir(work.file(folder))
            .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    }
};

QJsonArray streams_of(const QString& file)
{
    return system_probe().ffprobe_full_info(file).value("streams").toArray();
}

// Returns the first match, or an empty object. Its values then read as "" and 0, so a missing
// stream fails the comparison that follows instead of ending the program.
QJsonObject stream_of_type(const QJsonArray& streams, const QString& type)
{
    for (const QJsonValue& value : streams) {
        if (value.toObject().value("codec_type").toString() == type)
            return value.toObject();
    }
    return {};
}

// The text must match whole. It serves as the condition of a wait, which is called with the events
// recorded so far.
bool has_debug(const std::vector<UpdateEvent>& events, const QString& text)
{
    for (const UpdateEvent& event : events) {
        if (event.kind == "debug" && event.text == text)
            return true;
    }
    return false;
}
} // namespace

TEST(AiPipeline, WholeItemIsEnlargedByTheModelScaleWithAudioAndItsFrameRate)
{
    AiApp e;
    const QString src = e.source(Fixture::H264Aac, "v/a.mp4");
    const auto item = e.app->queue().add_file(src, "");

    ASSERT_TRUE(e.run_queue());

    const QString out = e.work.file("v_converted/a.mp4");
    EXPECT_EQ(e.app->queue().snapshot(item).status, ItemStatus::Done);
    const QJsonArray streams = streams_of(out);
    const QJsonObject video = stream_of_type(streams, "video");
    EXPECT_EQ(video.value("codec_name").toString(), "hevc");
    EXPECT_EQ(video.value("width").toInt(), 640); // 160x120 at the start model's 4x
    EXPECT_EQ(video.value("height").toInt(), 480);
    // The enlarged frames are bare pictures, so this rate survives only if it is read from the
    // source and given to the final encode.
    EXPECT_EQ(video.value("avg_frame_rate").toString(), "25/1");
    EXPECT_EQ(stream_of_type(streams, "audio").value("codec_name").toString(), "aac");
    // An exact list, not a search for one name: it also proves that the temporary folder is gone.
    EXPECT_EQ(e.destination_entries("v_converted"), QStringList({"a.mp4"}));

    // Four times the pixels make a bigger file than the tiny source: it is said.
    QStringList logs = e.logs();
    EXPECT_EQ(logs.filter("the output is larger than the source").size(), 1);
    // Taken out before the exact comparison below, so the test does not fix at which place in the
    // log this line appears.
    logs.removeIf([](const QString& line) { return line.contains("larger than the source"); });
    EXPECT_EQ(logs,
              QStringList({"🚚 Queue started.", "🕐 Waiting 0 seconds before encoding a.mp4...",
                           "🎨 AI Upscaling first: a.mp4",
                           "🚀 Running AI upscaler: " + e.engine_path()
                               + " (model=realesrgan-x4plus, scale=4x)",
                           "🎬 Now encoding from AI-upscaled frames: a.mp4", "🎉 Queue finished."}));
    EXPECT_EQ(e.rec().texts("current_file"),
              QStringList({"Now encoding (AI): a.mp4", "Measuring quality: a.mp4"}));
    // Other debug lines, such as the commands themselves, are recorded between these, so each is
    // looked for by itself and their order is not checked.
    const QStringList debug = e.rec().texts("debug");
    EXPECT_TRUE(debug.contains("AI step 1: extracting frames... (profile=balanced (b), "
                               "vf=unsharp=5:5:0.7,deband)"));
    EXPECT_TRUE(debug.contains("AI step 1b: extracting audio..."));
    EXPECT_TRUE(debug.contains("engine: model=realesrgan-x4plus scale=4"));
    EXPECT_TRUE(debug.contains("AI step 3: ffmpeg final encode from upscaled frames..."));
    // Only the beginning is compared, because the details that follow depend on the encode.
    const QString history = e.rec().history();
    EXPECT_TRUE(history.startsWith(
        QStringLiteral("a.mp4: ✅ Encoded with AI Upscaling (%1 → %2)\na.mp4:\n")
            .arg(format_size(QFileInfo(src).size()), format_size(QFileInfo(out).size()))))
        << history.toStdString();
}

TEST(AiPipeline, TargetResolutionRemovedAudioAndAnotherModel)
{
    AiApp e;
    const QString src = e.source(Fixture::H264Aac, "v/b.mp4");
    // This model enlarges by 2, so 160x120 becomes 320x240. The target size does not change the
    // engine's work: it still runs at scale 2, and the frames are brought down to 200x150
    // afterwards.
    e.app->settings().upscale_ai_model.set(AiModelPick{AiModelName::AnimeVideoV3x2, false});
    e.app->settings().upscale_ai_profile.set(AiProfile::Fast);
    e.app->settings().remove_audio.set(true);
    e.app->settings().resolution.set("200x150"); // smaller than the enlarged 320x240
    e.app->queue().add_file(src, "");

    ASSERT_TRUE(e.run_queue());

    const QJsonArray streams = streams_of(e.work.file("v_converted/b.mp4"));
    // Must stop the test on failure, since the next lines index the first stream. A single stream
    // also shows that no audio came along.
    ASSERT_EQ(streams.size(), 1);
    EXPECT_EQ(streams[0].toObject().value("width").toInt(), 200);
    EXPECT_EQ(streams[0].toObject().value("height").toInt(), 150);
    const QStringList debug = e.rec().texts("debug");
    EXPECT_TRUE(debug.contains("engine: model=realesr-animevideov3-x2 scale=2"));
    EXPECT_TRUE(debug.contains("AI step 1: extracting frames... (profile=fast (a), vf=none)"));
    // Removing the audio skips its extraction altogether, rather than extracting it and dropping
    // it later.
    EXPECT_FALSE(debug.contains("AI step 1b: extracting audio..."));
}

TEST(AiPipeline, ClipRangeReachesBothExtractionsButNotTheFinalEncode)
{
    AiApp e;
    const QString src = e.source(Fixture::H264Aac, "v/c.mp4");
    e.app->settings().clip_enabled.set(true);
    e.app->settings().clip_start.set(0.2);
    e.app->settings().clip_end.set(0.6);
    e.app->queue().add_file(src, "");

    ASSERT_TRUE(e.run_queue());

    const QString out = e.work.file("v_converted/c.mp4");
    // 0.4 s of frames, put back together whole: a clipped final encode would
    // have cut it again.
    const QJsonObject video = stream_of_type(streams_of(out), "video");
    // From 0.2 to 0.6 s at 25 frames per second is 10 frames. Applying the same range again to
    // those 0.4 s would keep only the part after 0.2 s, about 5 frames.
    EXPECT_EQ(video.value("nb_frames").toString(), "10");
    // The command is recorded right after the line that announces its step, hence the index plus
    // one. Without that line, indexOf gives -1 and the first debug line is compared, which fails
    // the test.
    const QString audio_cmd = e.rec().texts(
        "debug")[e.rec().texts("debug").indexOf("AI step 1b: extracting audio...") + 1];
    // The times are written with three decimals. The three texts go in with one call of arg, so a
    // percent sign inside a path is not taken for a place to fill.
    EXPECT_EQ(audio_cmd,
              QStringLiteral("%1 -y -ss 0.200 -to 0.600 -i %2 -map 0:a -vn -c:a copy %3")
                  .arg(e.app->ffmpeg_path(), src, e.work.file("v_converted/c_ai_tmp/audio.mka")));
    // Progress is measured against the whole source, so it stays short of 100
    // until the end.
    for (const QString& text : e.rec().texts("file_progress_text"))
        EXPECT_LT(text.chopped(1).toDouble(), 100.0) << text.toStdString();
}

TEST(AiPipeline, FailuresLeaveNeitherTemporaryFolderNorOutput)
{
    struct Case {
        const char* name;
        FakeEngineOptions engine;
        bool video_only_source;
        QString message;
    };
    // The 3 fills the first field of the engine options, its exit code, which has to come back in
    // the message.
    const std::vector<Case> cases = {
        {"engine fails", {3}, false, "❌ AI upscaler exited with code 3"},
    };
    for (const Case& test : cases) {
        // A new application for each case, so no log line or file of one case can satisfy the
        // checks of the next.
        AiApp e(test.engine);
        QString src = e.source(Fixture::H264Aac, "v/f.mp4");
        if (test.video_only_source) {
            const QString silent = e.work.file("v/silent.mp4");
            run_tool(system_ffmpeg(), {"-v", "error", "-i", src, "-an", "-c:v", "copy", silent});
            QFile::remove(src);
            src = silent;
        }
        const auto item = e.app->queue().add_file(src, "");

        ASSERT_TRUE(e.run_queue()) << test.name;

        EXPECT_EQ(e.app->queue().snapshot(item).status, ItemStatus::Failed) << test.name;
        EXPECT_TRUE(e.logs().contains(test.message)) << test.name;
        EXPECT_TRUE(e.destination_entries("v_converted").isEmpty()) << test.name;
    }
}

// A source without audio has no audio to copy: its output has none either,
// which is no failure.
TEST(AiPipeline, VideoOnlySourceIsEncodedWithoutAudio)
{
    AiApp e;
    const QString src = e.source(Fixture::H264Aac, "v/f.mp4");
    const QString silent = e.work.file("v/silent.mp4");
    // Drops the audio and copies the video untouched. The setting to remove audio stays off, so
    // the pipeline has to notice by itself that there is none: ffmpeg fails when "-map 0:a"
    // matches no stream.
    run_tool(system_ffmpeg(), {"-v", "error", "-i", src, "-an", "-c:v", "copy", silent});
    QFile::remove(src);
    const auto item = e.app->queue().add_file(silent, "");

    ASSERT_TRUE(e.run_queue());

    EXPECT_EQ(e.app->queue().snapshot(item).status, ItemStatus::Done);
    const QJsonArray streams = streams_of(e.work.file("v_converted/silent.mp4"));
    EXPECT_EQ(streams.size(), 1);
    EXPECT_EQ(stream_of_type(streams, "video").value("codec_name").toString(), "hevc");
    // The history tells a source without audio apart from audio removed on request.
    EXPECT_TRUE(e.rec().history().contains("Audio: none in source"));
}

TEST(AiPipeline, EngineThatCannotStartIsAFatalError)
{
    AiApp e({}, {}, false);
    // Installed as far as the file goes, but its interpreter does not exist.
    QDir().mkpath(QFileInfo(e.engine_path()).absolutePath());
    QFile script(e.engine_path());
    script.open(QIODevice::WriteOnly);
    script.write("#!/nonexistent/interpreter\n");
    script.close();
    // The file exists and may be executed, so it passes for an installed engine, and the failure
    // comes only when the system tries to start it and finds no interpreter. A missing file would
    // be refused earlier, with another message.
    script.setPermissions(script.permissions() | QFileDevice::ExeOwner);
    e.app->queue().add_file(e.source(Fixture::H264Aac, "v/g.mp4"), "");

    ASSERT_TRUE(e.run_queue());

    // Matched by its beginning, as the reason after the colon is not fixed here.
    EXPECT_EQ(e.logs().filter("❌ Fatal error in ai_upscale_and_encode_via_frames: ").size(), 1);
    EXPECT_TRUE(e.destination_entries("v_converted").isEmpty());
}

TEST(AiPipeline, ForceStopWhileTheEngineRuns)
{
    AiApp e(FakeEngineOptions{0, 0, true});
    const auto item = e.app->queue().add_file(e.source(Fixture::H264Aac, "v/h.mp4"), "");
    // The queue needs its own thread, because the stop has to come from this one while the engine
    // is at work. Waiting for the engine's progress keeps the stop from landing in the frame
    // extraction, which would log other lines.
    e.app->start_queue_thread();
    ASSERT_TRUE(
        e.rec().wait_for([](const auto& events) { return has_debug(events, "0/100 done"); }));
    // The answer is set before the call, so that it is ready when the stop asks for confirmation.
    e.shell.script.yes_no = {true};
    e.app->force_stop();

    // The run winds down on the other thread, so the log, the status and the folder are looked at
    // only after it has ended.
    ASSERT_TRUE(e.rec().wait_for_run_end());
    const QStringList logs = e.logs();
    EXPECT_EQ(logs.mid(logs.size() - 4),
              QStringList({"💥 Force stopping immediately...",
                           "💥 Force stop during AI upscaling – killing AI process.",
                           "💥 Force stop triggered.", "💥 Queue stopped at once."}));
    EXPECT_EQ(e.app->queue().snapshot(item).status, ItemStatus::Failed);
    EXPECT_TRUE(e.destination_entries("v_converted").isEmpty());
}

namespace {
// An ffmpeg that is slow (and leaves a partial output) only in the final
// encode, whose second argument is "-framerate".
QString slow_final_encode(const QString& pid_file, int lines)
{
    // The loop goes on while the count is below 0 or the index is below the count. So -1 never
    // ends, and 15 prints 15 lines at 0.1 s each, about 1.5 s, before the real encode starts.
    const QString count = QString::number(lines);
    // Any call whose second argument is not "-framerate" becomes the real ffmpeg at once. The
    // final encode first writes its process number, then finds its output by walking to the last
    // argument and puts a few bytes there, then prints progress ended by a carriage return. Last
    // it turns into the real ffmpeg through exec, which keeps the process number, and "-y" lets
    // that overwrite the bytes.
    return QStringLiteral("case \"$2\" in -framerate) ;; *) exec '") + system_ffmpeg()
           + QStringLiteral("' \"$@\" ;; esac\necho $$ > '") + pid_file
           + QStringLiteral("'\nfor a; do out=$a; done\nprintf 'partial' > \"$out\"\n"
                            "i=0\nwhile [ ")
           + count + QStringLiteral(" -lt 0 ] || [ $i -lt ") + count
           + QStringLiteral(" ]; do printf 'frame=1 time=00:00:00.%02d x\\r' $i; sleep 0.1; "
                            "i=$((i+1)); done\nexec '")
           + system_ffmpeg() + QStringLiteral("' \"$@\"\n");
}

// Only the script writes "time=" directly after the frame number; ffmpeg's own progress has other
// fields between them. A match therefore means that the slow part is running.
bool has_final_progress(const std::vector<UpdateEvent>& events)
{
    for (const UpdateEvent& event : events) {
        if (event.kind == "debug" && event.text.startsWith("frame=1 time="))
            return true;
    }
    return false;
}
} // namespace

TEST(AiPipeline, ForceStopDuringTheFinalEncodeRemovesItsPartialOutput)
{
    // Declared before the application so that it is destroyed after it: the script writes its
    // process number in there.
    TempFolder state;
    AiApp e({}, slow_final_encode(state.file("pid"), -1));
    const auto item = e.app->queue().add_file(e.source(Fixture::H264Aac, "v/k.mp4"), "");
    e.app->start_queue_thread();
    ASSERT_TRUE(e.rec().wait_for(has_final_progress));
    // The script writes its bytes before its first progress line, so the file must be there by
    // now. Without this check the empty folder at the end would prove nothing. The final name
    // stays free while the encode runs, so an unfinished file is not taken for a result.
    ASSERT_TRUE(QFileInfo::exists(partial_output_path(e.work.file("v_converted/k.mp4"))));
    EXPECT_FALSE(QFileInfo::exists(e.work.file("v_converted/k.mp4")));
    e.shell.script.yes_no = {true};
    e.app->force_stop();

    ASSERT_TRUE(e.rec().wait_for_run_end());
    EXPECT_TRUE(e.logs().contains("💥 Force stop during AI final encode – killing ffmpeg."));
    EXPECT_EQ(e.app->queue().snapshot(item).status, ItemStatus::Failed);
    EXPECT_TRUE(e.destination_entries("v_converted").isEmpty());
}

TEST(AiPipeline, PauseSuspendsTheFinalEncodeUntilResume)
{
    TempFolder state;
    // About 1.5 s of progress leaves time to pause, and the loop does end, so the item can still
    // finish after the resume.
    AiApp e({}, slow_final_encode(state.file("pid"), 15));
    const auto item = e.app->queue().add_file(e.source(Fixture::H264Aac, "v/p.mp4"), "");
    e.app->start_queue_thread();
    ASSERT_TRUE(e.rec().wait_for(has_final_progress));
    // The number was written before the first progress line, so it can be read here.
    const long long pid = read_pid(state.file("pid"));
    e.app->run().toggle_pause();
    // "T" is the state Linux shows for a stopped process. The signal takes effect a little after
    // the call, hence the wait.
    EXPECT_TRUE(wait_until([&] { return process_state(pid) == 'T'; }, std::chrono::seconds(30)))
        << process_state(pid);

    // The same call resumes. Left out, the encode would stay stopped and the run would not end.
    e.app->run().toggle_pause();
    ASSERT_TRUE(e.rec().wait_for_run_end());
    EXPECT_EQ(e.app->queue().snapshot(item).status, ItemStatus::Done);
    // A real width shows that the true encode ran after the pause and replaced the script's bytes.
    EXPECT_EQ(stream_of_type(streams_of(e.work.file("v_converted/p.mp4")), "video")
                  .value("width")
                  .toInt(),
              640);
}

// No retry can install the engine: every item is given up at its first
// attempt, and the window tells how to install it once per run.
TEST(AiPipeline, MissingEngineRefusesEveryItemWithOneWarningPerRun)
{
    AiApp e({}, {}, false);
    // Allows further attempts, so that the single attempt found below proves the item was given up
    // and not merely out of retries.
    e.app->settings().max_retries.set(2);
    e.app->settings().skip_if_low_bitrate.set(true); // would skip, but the engine test comes first
    const auto first = e.app->queue().add_file(e.source(Fixture::H264Aac, "v/m.mp4"), "");
    const auto second = e.app->queue().add_file(e.source(Fixture::H264Aac, "v/n.mp4"), "");

    ASSERT_TRUE(e.run_queue());

    const QString warning =
        "AI Engine|AI upscaling is enabled, but the engine is not installed.\n\n"
        "Please open the Upscaling tab and click 'Download / Update AI Engine…' first.";
    // Comparing the whole list proves one warning for two items, while the log below has a line
    // for each.
    EXPECT_EQ(e.rec().texts("warning"), QStringList({warning}));
    EXPECT_EQ(e.logs().filter(ai_engine_missing_line()).size(), 2);
    for (const auto& item : {first, second}) {
        const QueueItem failed = e.app->queue().snapshot(item);
        EXPECT_EQ(failed.status, ItemStatus::Failed);
        EXPECT_EQ(failed.attempts, 1);
    }
    // The items failed; the low bitrate rule, which would have counted them as skipped, was not
    // reached.
    EXPECT_EQ(e.app->runner().totals().skipped_files, 0);
}

TEST(AiPipeline, PercentInPathsAndFramesLeftByAnEarlierRun)
{
    AiApp e;
    // The frames are named to ffmpeg by a pattern with "%08d" in it, and ffmpeg reads a percent
    // sign anywhere in that path as part of the pattern. Folder and file names that look like
    // patterns must therefore reach it escaped.
    const QString src = e.source(Fixture::H264Aac, "100%d v/a%03d.mp4");
    // An interrupted run left frames behind, in both folders.
    e.work.write("100%d v_converted/a%03d_ai_tmp/frames/frame_00000099.png", "stale");
    // A real enlarged frame, which the final encode would take as the 26th.
    const QString stale_up = e.work.file("100%d v_converted/a%03d_ai_tmp/frames_up/stale.png");
    QDir().mkpath(QFileInfo(stale_up).absolutePath());
    // The size equals that of the enlarged frames, so ffmpeg would accept the picture without
    // complaint. "-update 1" writes one picture under the name as it stands, which this path with
    // its percent signs needs.
    ASSERT_TRUE(run_tool(system_ffmpeg(), {"-v", "error", "-f", "lavfi", "-i", "color=s=640x480",
                                           "-frames:v", "1", "-update", "1", stale_up})
                    .succeeded());
    // A numbered series is read up to its first gap, so the stale frame has to be number 26,
    // directly after the 25 real ones, to show up in the output.
    QFile::rename(stale_up, QFileInfo(stale_up).dir().filePath("frame_00000026.png"));
    const auto item = e.app->queue().add_file(src, "");

    ASSERT_TRUE(e.run_queue());

    EXPECT_EQ(e.app->queue().snapshot(item).status, ItemStatus::Done)
        << e.logs().join('\n').toStdString();
    const QString out = e.work.file("100%d v_converted/a%03d.mp4");
    const QJsonObject video = stream_of_type(streams_of(out), "video");
    EXPECT_EQ(video.value("width").toInt(), 640);
    EXPECT_EQ(video.value("nb_frames").toString(), "25"); // the source's, and no more
    EXPECT_EQ(e.destination_entries("100%d v_converted"), QStringList({"a%03d.mp4"}));
}

TEST(AiPipeline, EngineThatDropsFramesFailsTheItem)
{
    // The engine ends without an error code here, so only counting the files can reveal the loss:
    // 25 extracted less 3 dropped leaves 22. Encoding them anyway would give a shorter picture
    // than its audio.
    AiApp e(FakeEngineOptions{.drop_frames = 3});
    const auto item = e.app->queue().add_file(e.source(Fixture::H264Aac, "v/d.mp4"), "");

    ASSERT_TRUE(e.run_queue());

    EXPECT_EQ(e.app->queue().snapshot(item).status, ItemStatus::Failed);
    EXPECT_TRUE(
        e.logs().contains("❌ AI upscaler wrote 22 enlarged frames for 25 extracted frames."))
        << e.logs().join('\n').toStdString();
    EXPECT_TRUE(e.destination_entries("v_converted").isEmpty());
    // A failed item adds nothing to the size totals, not even the size of its source.
    EXPECT_EQ(e.app->runner().totals().original_size_total, 0);
}
