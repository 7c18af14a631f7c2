/*
 * Feeds recorded ffmpeg progress reports to ProgressReport line by line and checks the readings
 * that come out. A reading is handed back when a block's progress line arrives, so a report gives
 * as many readings as it has such lines. Microsecond positions become seconds, while N/A, a zero
 * pace and a negative position become absent values rather than zeros. Separate tests cover which
 * lines count as report lines and how a position turns into a percentage and its label.
 */
#include <gtest/gtest.h>

#include "encode/progress_report.h"

using namespace kestu;

namespace {
// The readings a recorded report gives, block by block.
std::vector<ProgressReading> read_report(const QString& report)
{
    // The parser gathers a block over several feed calls, so one instance must see all the lines
    // of a report in order. A fresh one per call keeps the cases apart.
    ProgressReport parser;
    std::vector<ProgressReading> readings;
    // A report that ends in a newline splits into one more, empty line, which is fed as well and
    // must give no reading.
    for (const QString& line : report.split(u'\n')) {
        if (const std::optional<ProgressReading> reading = parser.feed(line))
            readings.push_back(*reading);
    }
    return readings;
}

void expect_near(const std::optional<double>& value, std::optional<double> expected,
                 const std::string& what)
{
    // ASSERT leaves only this helper, not the calling test. It also guards the step below, where
    // expected is dereferenced because value is known to be set.
    ASSERT_EQ(value.has_value(), expected.has_value()) << what;
    if (value) {
        EXPECT_NEAR(*value, *expected, 1e-9) << what;
    }
}
} // namespace

TEST(EncodeProgress, ReadsEachBlockOfTheToolsReport)
{
    // A field left out of a row means that the value must be absent, not that it goes unchecked:
    // the negative position expects no out_time, fps or speed at all.
    struct Case {
        const char* name;
        QString block;
        std::optional<double> out_time = std::nullopt;
        std::optional<double> fps = std::nullopt;
        std::optional<double> speed = std::nullopt;
        bool end = false;
    };
    // Positions are divided by a million: 1960078 gives 1.960078 s. The speed may be padded or in
    // exponent form, so 1.45e+03x reads as 1450.
    const std::vector<Case> cases = {
        // The first block of an encode: at the start, nothing measured yet.
        {"first block",
         "frame=1\nfps=0.00\nstream_0_0_q=0.0\nbitrate=N/A\ntotal_size=48\nout_time_us=0\n"
         "out_time_ms=0\nout_time=00:00:00.000000\ndup_frames=0\ndrop_frames=0\nspeed=N/A\n"
         "progress=continue",
         0.0, std::nullopt, std::nullopt},
        {"under way",
         "frame=250\nfps=48.00\nbitrate= 419.4kbits/s\nout_time_us=10000000\n"
         "out_time_ms=10000000\nout_time=00:00:10.000000\nspeed=1.92x\nprogress=continue",
         10.0, 48.0, 1.92},
        {"last block", "out_time_us=1960078\nout_time_ms=1960078\nspeed=3.94x\nprogress=end",
         1.960078, std::nullopt, 3.94, true},
        {"padded pace", "out_time_us=3960000\nfps=0.00\nspeed= 100x\nprogress=continue", 3.96,
         std::nullopt, 100.0},
        {"fast pace", "out_time_us=360000000\nfps=2411.25\nspeed=1.45e+03x\nprogress=continue",
         360.0, 2411.25, 1450.0},
        {"a pace of zero says nothing", "out_time_us=0\nfps=0\nspeed=   0x\nprogress=continue", 0.0,
         std::nullopt, std::nullopt},
        // Audio only: no frames, still a pace.
        {"audio only", "out_time_us=62500000\nspeed=23.4x\nprogress=continue", 62.5, std::nullopt,
         23.4},
        // An older ffmpeg writes only out_time_ms, in microseconds too.
        {"out_time_ms alone", "out_time_ms=42300000\nprogress=continue", 42.3},
        {"no position yet",
         "fps=5.50\nout_time_us=N/A\nout_time_ms=N/A\nout_time=N/A\nspeed=N/A\n"
         "progress=continue",
         std::nullopt, 5.5},
        {"negative position", "out_time_us=-23220\nout_time_ms=-23220\nprogress=continue"},
    };
    for (const Case& test : cases) {
        const std::vector<ProgressReading> readings = read_report(test.block);
        // One block must give exactly one reading; without the ASSERT, readings[0] below could
        // reach into an empty vector.
        ASSERT_EQ(readings.size(), 1u) << test.name;
        expect_near(readings[0].out_time, test.out_time, std::string(test.name) + " out_time");
        expect_near(readings[0].fps, test.fps, std::string(test.name) + " fps");
        expect_near(readings[0].speed, test.speed, std::string(test.name) + " speed");
        EXPECT_EQ(readings[0].end, test.end) << test.name;
    }
}

TEST(EncodeProgress, EachBlockStandsAlone)
{
    // A value of one block is not carried into the next.
    const std::vector<ProgressReading> readings =
        read_report("out_time_us=1000000\nfps=25.00\nspeed=1x\nprogress=continue\n"
                    "out_time_us=N/A\nprogress=continue\n"
                    "out_time_ms=3000000\nprogress=end\n");
    ASSERT_EQ(readings.size(), 3u);
    EXPECT_EQ(readings[0], (ProgressReading{1.0, 25.0, 1.0, false}));
    // The second block has N/A for its position and neither fps nor speed, so it must equal an
    // empty reading, though the first block gave 1.0, 25.0 and 1.0.
    EXPECT_EQ(readings[1], ProgressReading{});
    EXPECT_EQ(readings[2], (ProgressReading{3.0, std::nullopt, std::nullopt, true}));
}

TEST(EncodeProgress, TellsReportLinesFromTheToolsText)
{
    // An equals sign is not enough. The statistics line begins with frame= too but holds several
    // pairs, and the libx264 message has other text before its key. Padding after the sign is
    // allowed.
    const std::vector<std::pair<QString, bool>> cases = {
        {"out_time_us=1960078", true},
        {"bitrate= 178.8kbits/s", true},
        {"speed=   1x", true},
        {"stream_0_0_q=-1.0", true},
        {"out_time=N/A", true},
        {"progress=end", true},
        // ffmpeg's statistics line and its messages are text.
        {"frame=    1 fps=0.0 q=0.0 size=       0kB time=00:00:00.00 bitrate=N/A speed=N/A", false},
        {"Press [q] to stop, [?] for help", false},
        {"Stream #0:0: Video: h264, yuv420p, 160x120, 25 fps, 25 tbr", false},
        {"[libx264 @ 0x55] kb/s=168.56", false},
        {"=value", false},
        {"", false},
    };
    for (const auto& [line, report] : cases)
        EXPECT_EQ(ProgressReport::is_report_line(line), report) << line.toStdString();
}

TEST(EncodeProgress, PercentOfTheDuration)
{
    struct Case {
        double position;
        double duration;
        std::optional<double> percent;
        QString text; // label when there is a percent
    };
    // The percentage is position over duration times 100, so 62.5 of 125 gives 50. The label
    // rounds to one decimal, so 59.99 of 60 already shows 100.0% while the number itself is still
    // 99.983.
    const std::vector<Case> cases = {
        {62.5, 125, 50.0, "50.0%"},
        {10.05, 100, 10.05, "10.1%"},
        {3600, 7200, 50.0, "50.0%"},
        {59.99, 60, 99.98333333333333, "100.0%"},
        {120, 60, 100.0, "100.0%"}, // capped
        {42.3, 100, 42.3, "42.3%"},
        // A 60-second range of a 600-second source ends near a tenth.
        {60, 600, 10.0, "10.0%"},
        {10, 0, std::nullopt, ""}, // no duration, no progress
        {10, -1, std::nullopt, ""},
    };
    for (const Case& test : cases) {
        const std::optional<double> percent = progress_percent(test.position, test.duration);
        const std::string what =
            QStringLiteral("%1 of %2").arg(test.position).arg(test.duration).toStdString();
        expect_near(percent, test.percent, what);
        // Rows without a percentage have no label to compare, and dereferencing the empty optional
        // would be undefined.
        if (percent) {
            EXPECT_EQ(percent_text(*percent), test.text) << what;
        }
    }
}
