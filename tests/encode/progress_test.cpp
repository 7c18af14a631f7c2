#include <gtest/gtest.h>

#include "encode/tool_job.h"

using namespace kestu;

TEST(EncodeProgress, PercentFromToolLines)
{
    struct Case {
        QString line;
        double duration;
        std::optional<double> percent;
        QString text; // label when there is a percent
    };
    const std::vector<Case> cases = {
        {"frame=  10 fps=0.0 q=28.0 size=0kB time=00:01:02.50 bitrate=0.0kbits/s", 125, 50.0,
         "50.0%"},
        {"time=00:00:10.5", 100, 10.05, "10.1%"},  // one fraction digit: hundredths
        {"time=00:00:10.500", 100, 15.0, "15.0%"}, // three digits: still hundredths
        {"time=01:00:00.00", 7200, 50.0, "50.0%"},
        {"time=00:00:59.99 time=00:00:01.00", 60, 99.98333333333333, "100.0%"}, // first match
        {"time=00:02:00.00", 60, 100.0, "100.0%"},                              // capped
        {"time=00:00:42.30", 100, 42.3, "42.3%"},
        {"time=N/A bitrate=N/A", 100, std::nullopt, ""},
        {"time=-00:00:01.00", 100, std::nullopt, ""},
        {"time=00:00:10", 100, std::nullopt, ""}, // no fraction
        {"Stream #0:0: Video: h264", 100, std::nullopt, ""},
        {"time=00:00:10.00", 0, std::nullopt, ""}, // no duration, no progress
    };
    for (const Case& test : cases) {
        const std::optional<double> percent = progress_percent(test.line, test.duration);
        ASSERT_EQ(percent.has_value(), test.percent.has_value()) << test.line.toStdString();
        if (percent) {
            EXPECT_NEAR(*percent, *test.percent, 1e-9) << test.line.toStdString();
            EXPECT_EQ(percent_text(*percent), test.text) << test.line.toStdString();
        }
    }
}

TEST(EncodeProgress, PositionOfAClipRangeStopsShortOfTheWhole)
{
    // A 60-second range of a 600-second source ends near a tenth.
    const auto percent = progress_percent("size=1kB time=00:01:00.00 speed=2x", 600);
    ASSERT_TRUE(percent);
    EXPECT_EQ(percent_text(*percent), "10.0%");
}
