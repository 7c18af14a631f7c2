/*
 * Checks what MediaProbe returns and which debug lines it writes: the summary, its short form for
 * display, the full document and the duration. The first group reads real fixtures with the
 * system's ffprobe. The others use scripts that print a chosen answer, fail, hang or do not exist,
 * so each kind of failure can be tied to its message. All tests work through Probed, which keeps
 * the debug lines of its probe.
 */
#include <gtest/gtest.h>

#include <QJsonArray>

#include "media/probe.h"
#include "support/fake_tools.h"
#include "support/fixtures.h"
#include "support/temp_folder.h"

using namespace kestu;
using namespace kestu::test;
using namespace std::chrono_literals;

namespace {
// The stand-in ffprobes below answer for files that do not exist: the
// in-process probe cannot open them and asks ffprobe, saying so in a line of
// its own, which probe_parity_test covers and these tests leave out.
struct Probed {
    // Declared before the probe whose callback writes to it, so it exists first and is destroyed
    // last. The callback holds `this`: a Probed must not be copied or moved.
    QStringList debug;
    MediaProbe probe;
    explicit Probed(const QString& ffprobe)
        : probe(ffprobe, [this](const QString& line) {
              if (!line.startsWith(QLatin1String("In-process probe cannot open ")))
                  debug << line;
          })
    {
    }
};
} // namespace

TEST(ProbeReal, SummaryOfVideoFixtures)
{
    Probed p(system_ffprobe());
    const auto mp4 = p.probe.ffprobe_info(fixture(Fixture::H264Aac));
    ASSERT_TRUE(mp4);
    EXPECT_EQ(mp4->codec, "h264");
    EXPECT_EQ(mp4->width, 160);
    EXPECT_EQ(mp4->height, 120);
    EXPECT_GT(mp4->bitrate, 0);
    // For MP4 the format name is a list of related names separated by commas, so only its
    // beginning is compared.
    EXPECT_TRUE(mp4->format.startsWith("mov,mp4")) << mp4->format.toStdString();
    EXPECT_EQ(mp4->pix_fmt, "yuv420p");

    const SourceInfo mkv = p.probe.probe_quick(fixture(Fixture::HevcMkv));
    EXPECT_EQ(mkv.codec, "hevc");
    EXPECT_EQ(mkv.res, "160x120");
    // The short form keeps only the first name of such a list: "matroska,webm" becomes "matroska".
    EXPECT_EQ(mkv.format, "matroska");
    ASSERT_TRUE(mkv.bitrate_k);
    EXPECT_GT(*mkv.bitrate_k, 0);
    ASSERT_TRUE(mkv.duration);
    // The stored length may differ a little from one second, as sound and picture need not end
    // together.
    EXPECT_NEAR(*mkv.duration, 1.0, 0.1);
    EXPECT_TRUE(p.debug.isEmpty());
}

TEST(ProbeReal, AudioOnlyGivesAnEmptySummaryAndPlaceholders)
{
    Probed p(system_ffprobe());
    EXPECT_FALSE(p.probe.ffprobe_info(fixture(Fixture::AudioOnly)));
    // Counted before probe_quick() is called, because that goes through the same summary and would
    // add its own error line.
    ASSERT_EQ(p.debug.size(), 1);
    EXPECT_TRUE(p.debug[0].startsWith("ffprobe_info error: "));

    // The short form does not pass the failure on. It fills every field with a placeholder, so a
    // caller can show it without checking first.
    const SourceInfo info = p.probe.probe_quick(fixture(Fixture::AudioOnly));
    EXPECT_EQ(info.codec, "?");
    EXPECT_EQ(info.res, "?x?");
    EXPECT_EQ(info.bitrate_k_text(), "?");
    EXPECT_EQ(info.format, "?");
}

TEST(ProbeReal, FullDocumentAndDuration)
{
    Probed p(system_ffprobe());
    const QJsonObject doc = p.probe.ffprobe_full_info(fixture(Fixture::SubtitleMkv));
    const QJsonArray streams = doc.value("streams").toArray();
    ASSERT_EQ(streams.size(), 4);
    EXPECT_EQ(streams[0].toObject().value("codec_type").toString(), "video");
    EXPECT_EQ(streams[2].toObject().value("tags").toObject().value("language").toString(), "eng");
    EXPECT_TRUE(doc.value("format").toObject().contains("bit_rate"));

    const auto seconds = p.probe.get_video_duration(fixture(Fixture::H264Aac));
    ASSERT_TRUE(seconds);
    EXPECT_NEAR(*seconds, 1.0, 0.1);
    EXPECT_TRUE(p.debug.isEmpty());
}

TEST(ProbeSummary, DocumentShapes)
{
    TempFolder dir;
    // `summary` is what ffprobe_info() must return and `info` what probe_quick() must make of the
    // same answer. An empty `summary` also marks the case as a failure, from which the number of
    // debug lines follows.
    struct Case {
        QString json;
        std::optional<MediaSummary> summary;
        std::optional<SourceInfo> info;
    };
    // An empty object still counts as an answer and gives the default values. An empty "streams"
    // list does not: it means that the file has no video, and is an error.
    MediaSummary defaults;
    // 999 bits per second are 0 whole kilobits, and the short form must show that 0. A rate of
    // zero or one that is absent leaves the field unset instead, as in the first and third cases.
    MediaSummary tiny{"h264", 640, 360, 999, "matroska,webm", 12.5, ""};
    MediaSummary no_rate{"vp9", 0, 0, 0, "webm", std::nullopt, ""};
    const std::vector<Case> cases = {
        {"{}", defaults, SourceInfo{"", "0x0", std::nullopt, "Unknown", std::nullopt}},
        {R"({"streams":[{"codec_name":"h264","width":640,"height":360}],)"
         R"("format":{"format_name":"matroska,webm","bit_rate":"999","duration":"12.500000"}})",
         tiny, SourceInfo{"h264", "640x360", 0, "matroska", 12.5}},
        // A length that is no number is left out; the rest of the summary stands.
        {R"({"streams":[{"codec_name":"vp9"}],"format":{"format_name":"webm","duration":"N/A"}})",
         no_rate, SourceInfo{"vp9", "0x0", std::nullopt, "webm", std::nullopt}},
        {R"({"streams":[]})", std::nullopt, SourceInfo{}},
        {R"({"streams":[{"width":"wide"}]})", std::nullopt, SourceInfo{}},
        {"not json at all", std::nullopt, SourceInfo{}},
    };
    for (const Case& c : cases) {
        // The script is written again under the same name for every case, and "x.mp4" does not
        // exist, so each answer comes from the script.
        Probed p(fake_tool::printing(dir.path(), "ffprobe", c.json, 0));
        EXPECT_EQ(p.probe.ffprobe_info("x.mp4"), c.summary) << c.json.toStdString();
        EXPECT_EQ(p.probe.probe_quick("x.mp4"), c.info) << c.json.toStdString();
        const bool failed = !c.summary;
        // Both calls above log their failure, one line each; a success must log nothing.
        EXPECT_EQ(p.debug.size(), failed ? 2 : 0) << c.json.toStdString();
        for (const QString& line : p.debug)
            EXPECT_TRUE(line.startsWith("ffprobe_info error: ")) << line.toStdString();
    }

    // ffprobe that could not read the file prints an empty document and says
    // why on standard error: its answer is no summary, with its reason.
    Probed refused(fake_tool::printing(dir.path(), "ffprobe", "{\n\n}\n", 1,
                                       "x.mp4: Invalid data found when processing input\n"));
    EXPECT_EQ(refused.probe.ffprobe_info("x.mp4"), std::nullopt);
    ASSERT_EQ(refused.debug.size(), 1);
    EXPECT_EQ(refused.debug[0],
              "ffprobe_info error: x.mp4: Invalid data found when processing input");
}

TEST(ProbeSummary, MissingToolIsAnErrorLineAndPlaceholders)
{
    TempFolder dir;
    Probed p(dir.file("ffprobe"));
    // A default SourceInfo is the set of placeholders, so a tool that is missing looks the same to
    // the caller as a file that cannot be read.
    EXPECT_EQ(p.probe.probe_quick("x.mp4"), SourceInfo{});
    ASSERT_EQ(p.debug.size(), 1);
    EXPECT_TRUE(p.debug[0].startsWith("ffprobe_info error: "));
    EXPECT_TRUE(p.probe.ffprobe_full_info("x.mp4").isEmpty());
    EXPECT_EQ(p.debug.size(), 1); // the full probe stays silent
}

TEST(ProbeSummary, HangingProbeIsKilledAfterItsTimeOut)
{
    TempFolder dir;
    Probed hangs(fake_tool::hanging(dir.path(), "ffprobe"));
    // The script would never end by itself. The call returns only because the limit passes, and
    // the message gives that limit in seconds.
    EXPECT_FALSE(hangs.probe.ffprobe_info("/v/pipe.mp4", 300ms));
    EXPECT_EQ(hangs.debug,
              QStringList{"ffprobe_info error: timed out after 0.3 seconds on /v/pipe.mp4"});
    // Fixes the default limit as well, since no test waits that long for it.
    EXPECT_EQ(MediaProbe::SUMMARY_TIMEOUT, std::chrono::seconds(30));
}

TEST(ProbeDuration, FailuresAndTheirMessages)
{
    TempFolder dir;
    {
        Probed p(fake_tool::printing(dir.path(), "ffprobe", "N/A\n"));
        EXPECT_FALSE(p.probe.get_video_duration("/v/a.mp4"));
        // The output is trimmed before it is quoted: the line end after N/A does not appear in the
        // message.
        EXPECT_EQ(p.debug,
                  QStringList{"ffprobe returned non-numeric duration for /v/a.mp4: 'N/A'"});
    }
    {
        // The number would be valid, but the exit code is looked at first. The message takes
        // standard error as it is, with its line end.
        Probed p(fake_tool::printing(dir.path(), "ffprobe", "12.5\n", 1, "bad file\n"));
        EXPECT_FALSE(p.probe.get_video_duration("/v/a.mp4")); // output ignored on failure
        EXPECT_EQ(p.debug, QStringList{"ffprobe failed with code 1: bad file\n"});
    }
    {
        // Blank output means that no duration is known. Unlike N/A above, it is not worth a debug
        // line.
        Probed p(fake_tool::printing(dir.path(), "ffprobe", "  \n"));
        EXPECT_FALSE(p.probe.get_video_duration("/v/a.mp4"));
        EXPECT_TRUE(p.debug.isEmpty());
    }
    {
        Probed p(fake_tool::printing(dir.path(), "ffprobe", " 125.70\n"));
        // The space and the line end around the number must not stop it from being read.
        EXPECT_EQ(p.probe.get_video_duration("/v/a.mp4"), 125.7);
        EXPECT_TRUE(p.debug.isEmpty());
    }
    {
        Probed p(dir.file("missing-ffprobe"));
        EXPECT_FALSE(p.probe.get_video_duration("/v/a.mp4"));
        ASSERT_EQ(p.debug.size(), 1);
        EXPECT_TRUE(p.debug[0].startsWith("Error running ffprobe for duration on /v/a.mp4: "));
    }
}

TEST(ProbeDuration, HangingProbeIsRetriedOnceWithTheLongerTimeOut)
{
    TempFolder dir;
    // Hangs on the first run only: the retry answers.
    const QString marker = dir.file("ran-once");
    // The marker file carries the state from one run to the next: the first run creates it and
    // sleeps, the second finds it and prints 3.5. `exec` replaces the shell with the sleep, so no
    // second process is left behind by the kill.
    Probed answers(fake_tool::script(
        dir.path(), "ffprobe",
        QStringLiteral("if [ -e '%1' ]; then echo 3.5; else touch '%1'; exec sleep 600; fi")
            .arg(marker)));
    // 300ms bound the first try, five seconds the retry. The result also shows that the time-out
    // of the first try is forgotten once the second succeeds.
    EXPECT_EQ(answers.probe.get_video_duration("/v/a.mp4", 300ms, 5s), 3.5);
    EXPECT_EQ(
        answers.debug,
        QStringList{"ffprobe duration timed out for /v/a.mp4, retrying with longer timeout..."});

    Probed hangs(fake_tool::hanging(dir.path(), "ffprobe-hang"));
    // When both tries hang there is no third. The two lines below belong to the two time-outs, in
    // that order.
    EXPECT_FALSE(hangs.probe.get_video_duration("/v/a.mp4", 200ms, 200ms));
    ASSERT_EQ(hangs.debug.size(), 2);
    EXPECT_EQ(hangs.debug[0],
              "ffprobe duration timed out for /v/a.mp4, retrying with longer timeout...");
    EXPECT_TRUE(hangs.debug[1].startsWith("ffprobe still failed on retry for /v/a.mp4: "));
}
