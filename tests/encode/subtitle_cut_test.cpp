#include <gtest/gtest.h>

#include "encode/subtitle_cut.h"

using namespace kestu;

// A subtitle file embedded into an output is cut at the picture's end:
// cues after it are left out, a cue across it ends there, and everything
// else stays as it was written.
TEST(SubtitleCut, CuesEndWithThePicture)
{
    const struct {
        const char* name;
        QByteArray text;
        double seconds;
        QByteArray cut;
    } rows[] = {
        {"all before the end", "1\n00:00:00,500 --> 00:00:01,500\nHello\n\n", 2.0,
         "1\n00:00:00,500 --> 00:00:01,500\nHello\n\n"},
        {"a cue across the end",
         "1\n00:00:00,500 --> 00:00:01,500\nHello\n\n2\n00:00:01,800 --> 00:00:09,000\nLate\n", 2.0,
         "1\n00:00:00,500 --> 00:00:01,500\nHello\n\n2\n00:00:01,800 --> 00:00:02,000\nLate\n"},
        {"cues after the end",
         "1\n00:00:00,500 --> 00:00:01,500\nHello\n\n2\n00:00:02,000 --> 00:00:03,000\nGone\n\n"
         "3\n01:00:00,000 --> 01:00:01,000\nGone too\n",
         2.0, "1\n00:00:00,500 --> 00:00:01,500\nHello\n\n"},
        {"Windows line ends and positions",
         "1\r\n00:00:01,000 --> 00:00:05,000 X1:10 X2:20\r\nHi\r\n\r\n", 2.5,
         "1\r\n00:00:01,000 --> 00:00:02,500 X1:10 X2:20\r\nHi\r\n\r\n"},
        {"points for commas, short fractions", "00:00:01.5 --> 00:00:04.25\nNo number\n", 3.0,
         "00:00:01.5 --> 00:00:03,000\nNo number\n"},
        {"hours past a day", "1\n25:00:00,000 --> 26:00:00,000\nLong\n", 90000.5,
         "1\n25:00:00,000 --> 25:00:00,500\nLong\n"},
        {"no timing at all", "just text\nand more\n", 1.0, "just text\nand more\n"},
        {"text bytes as they are", "1\n00:00:00,000 --> 00:00:09,000\n\xe9t\xe9 \xff\n", 1.0,
         "1\n00:00:00,000 --> 00:00:01,000\n\xe9t\xe9 \xff\n"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(cut_srt(row.text, row.seconds), row.cut);
    }
}

// Where the picture ends: the source's length, or the clip's end before it.
TEST(SubtitleCut, ThePictureEndsAtTheClipOrTheSource)
{
    EXPECT_EQ(subtitle_cut_point(10.0, std::nullopt), 10.0);
    EXPECT_EQ(subtitle_cut_point(10.0, ClipRange{2.0, 5.0}), 5.0);
    EXPECT_EQ(subtitle_cut_point(10.0, ClipRange{2.0, 0.0}), 10.0);
    EXPECT_EQ(subtitle_cut_point(10.0, ClipRange{2.0, 50.0}), 10.0);
    EXPECT_EQ(subtitle_cut_point(std::nullopt, ClipRange{2.0, 5.0}), 5.0);
    EXPECT_EQ(subtitle_cut_point(std::nullopt, std::nullopt), std::nullopt);
    EXPECT_EQ(subtitle_cut_point(0.0, std::nullopt), std::nullopt);
}
