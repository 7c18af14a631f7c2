/*
 * Checks the trimming tab from its pure helpers up to a started preview. The first two tests feed
 * tables to the time formatter and the command builder. The others drive a real window: they queue
 * a file for the scripted chooser or write the settings directly, call the tab's method, then
 * compare settings, sliders, labels and the last recorded dialog. The settings hold exact seconds
 * while the sliders hold whole steps, so the two are checked separately.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QSlider>

#include <cmath>
#include <limits>

#include "support/fake_tools.h"
#include "support/run_program.h"
#include "support/wait.h"
#include "ui/clip_tab.h"
#include "ui_helpers.h"
#include "window_fixture.h"

using namespace kestu;
using kestu::test::WindowFixture;
using kestu::ui::ClipTab;

namespace {
// A 125.7-second sample, made once per build folder.
QString long_sample()
{
    const QString path = QDir(QStringLiteral(KESTU_TEST_WORK_DIR)).filePath("clip_125_7.mp4");
    if (QFile::exists(path))
        return path;
    QDir().mkpath(QStringLiteral(KESTU_TEST_WORK_DIR));
    // The process id keeps test processes that run at once from writing to the same file, and the
    // rename shows the sample under its final name only when ffmpeg is done. The name still ends
    // in .mp4 because ffmpeg picks the container from it.
    const QString partial =
        path + QStringLiteral(".%1.mp4").arg(QCoreApplication::applicationPid());
    test::run_program(test::system_ffmpeg(),
                      {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=64x48:rate=10", "-t",
                       "125.7", "-c:v", "libx264", "-preset", "ultrafast", partial});
    QFile::rename(partial, path);
    return path;
}

int seconds_to_position(double seconds)
{
    // Rounds instead of truncating, so a product that lands just below a whole step does not lose
    // that step.
    return static_cast<int>(std::lround(seconds * ClipTab::STEPS_PER_SECOND));
}
} // namespace

TEST(ClipTrim, FormatsTimesAsHoursMinutesSeconds)
{
    // Fractions are cut off, not rounded: 59.999 stays at 59 seconds and 125.7 is 2 minutes and 5
    // seconds. Hours do not wrap or stop at two digits, and negative or non-finite input reads as
    // zero.
    const struct {
        double seconds;
        const char* text;
    } cases[] = {
        {125.7, "00:02:05"},
        {-5, "00:00:00"},
        {0, "00:00:00"},
        {59.999, "00:00:59"},
        {3599.5, "00:59:59"},
        {3600, "01:00:00"},
        {360000, "100:00:00"},
        {std::numeric_limits<double>::quiet_NaN(), "00:00:00"},
        {std::numeric_limits<double>::infinity(), "00:00:00"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.seconds);
        EXPECT_EQ(ui::format_hms(c.seconds), c.text);
    }
}

TEST(ClipTrim, PreviewCommandForStartAndEndCases)
{
    // The -t option takes a length, not an end: 10 to 25 gives 15.000. A start of 0 needs no -ss,
    // and an end of 0 means up to the end of the file, so -t is left out.
    const struct {
        double start;
        double end;
        QStringList middle;
    } cases[] = {
        {10, 25, {"-ss", "10.000", "-t", "15.000"}},
        {0, 0, {}},
        {0, 12.5, {"-t", "12.500"}},
        {5.25, 0, {"-ss", "5.250"}},
        // An end below the start is pulled up to it: no length is left.
        {30, 20, {"-ss", "30.000"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(QStringLiteral("%1..%2").arg(c.start).arg(c.end).toStdString());
        const QStringList expected =
            QStringList{"/app/ffplay", "-autoexit"} + c.middle + QStringList{"/v/a b.mp4"};
        EXPECT_EQ(ui::clip_preview_command("/app/ffplay", "/v/a b.mp4", c.start, c.end), expected);
    }
}

TEST(ClipTrim, BrowsingASampleSetsTheSlidersAndLabels)
{
    WindowFixture f;
    ClipTab* clip = f.window->clip_tab();
    EXPECT_EQ(clip->clip_info_label->text(), "No video loaded. (Browse a file to see duration.)");
    EXPECT_EQ(clip->clip_end_scale->maximum(), 0);

    const QString sample = long_sample();
    // The answer has to be queued before browsing, or the chooser would count as cancelled.
    f.dialogs.files.push_back(sample);
    clip->browse_clip_source();
    EXPECT_EQ(f.dialogs.shown.last(),
              "open_file|Select video for trimming preview|Video files (*.mp4 *.mkv *.webm *.mov "
              "*.avi *.flv *.mts *.m2ts *.ts *.mpg *.mpeg *.m4v *.wmv *.3gp *.ogv *.vob);;"
              "All files (*.*)");

    EncodeSettings& s = f.settings();
    EXPECT_EQ(s.clip_source_file.get(), sample);
    EXPECT_EQ(clip->clip_source_entry->text(), sample);
    EXPECT_EQ(clip->clip_info_label->text(), "Duration: 00:02:05 (125.7 seconds)");
    EXPECT_NEAR(s.clip_duration.get(), 125.7, 1e-6);
    EXPECT_EQ(s.clip_start.get(), 0.0);
    // Placing the sliders from the program keeps the exact end.
    EXPECT_NEAR(s.clip_end.get(), 125.7, 1e-6);
    // The sliders stop at the last whole second, 125, although the file lasts 125.7. This is why
    // the stored end was compared with 125.7 above and the slider is compared with 125 here.
    for (QSlider* slider : {clip->clip_start_scale, clip->clip_end_scale}) {
        EXPECT_EQ(slider->minimum(), 0);
        EXPECT_EQ(slider->maximum(), seconds_to_position(125));
    }
    EXPECT_EQ(clip->clip_start_scale->value(), 0);
    EXPECT_EQ(clip->clip_end_scale->value(), seconds_to_position(125));
    EXPECT_EQ(clip->clip_start_label->text(), "00:00:00");
    EXPECT_EQ(clip->clip_end_label->text(), "00:02:05");

    // Moving the end to 60, then the start past it, pulls the end along,
    // one step after the start: a range always holds something.
    clip->clip_end_scale->setValue(seconds_to_position(60));
    EXPECT_EQ(s.clip_end.get(), 60.0);
    clip->clip_start_scale->setValue(seconds_to_position(80));
    EXPECT_EQ(s.clip_start.get(), 80.0);
    // The start at 80 has passed the end at 60, so the end lands half a second later, at 80.5; its
    // label cuts that to 00:01:20.
    EXPECT_EQ(s.clip_end.get(), 80.5);
    EXPECT_EQ(clip->clip_end_scale->value(), seconds_to_position(80.5));
    EXPECT_EQ(clip->clip_end_label->text(), "00:01:20");

    // Half seconds are steps of their own.
    clip->clip_end_scale->setValue(seconds_to_position(90.5));
    EXPECT_EQ(s.clip_end.get(), 90.5);

    // An end at or below the start goes back to just after it.
    for (const double below : {70.0, 80.0}) {
        clip->clip_end_scale->setValue(seconds_to_position(below));
        EXPECT_EQ(s.clip_end.get(), 80.5);
        EXPECT_EQ(clip->clip_end_scale->value(), seconds_to_position(80.5));
    }

    // A start at the very end leaves no room after it: it gives way.
    clip->clip_start_scale->setValue(seconds_to_position(125));
    EXPECT_EQ(s.clip_start.get(), 124.5);
    EXPECT_EQ(s.clip_end.get(), 125.0);
    EXPECT_EQ(clip->clip_start_scale->value(), seconds_to_position(124.5));
    EXPECT_EQ(clip->clip_end_scale->value(), seconds_to_position(125));

    // An end of 0 shows the whole duration.
    clip->clip_start_scale->setValue(0);
    // With the start at 0 as well, the end is not pushed to 0.5: the setting keeps the 0 that
    // stands for the whole file, and only the label shows the duration.
    clip->clip_end_scale->setValue(0);
    EXPECT_EQ(s.clip_end.get(), 0.0);
    EXPECT_EQ(clip->clip_end_label->text(), "00:02:05");
}

TEST(ClipTrim, UnprobeableSampleClearsTheRange)
{
    WindowFixture f;
    ClipTab* clip = f.window->clip_tab();
    // Loads a good sample first, so that the zeros expected later prove a reset and not just the
    // initial state. The assertion stops the test if the sliders never got a range.
    f.dialogs.files.push_back(long_sample());
    clip->browse_clip_source();
    ASSERT_GT(clip->clip_end_scale->maximum(), 0);

    f.dialogs.files.push_back(f.dir.write("broken.mp4", "no video in here"));
    clip->browse_clip_source();
    EncodeSettings& s = f.settings();
    EXPECT_EQ(clip->clip_info_label->text(), "Unable to detect duration for this file.");
    EXPECT_EQ(s.clip_duration.get(), 0.0);
    EXPECT_EQ(s.clip_start.get(), 0.0);
    EXPECT_EQ(s.clip_end.get(), 0.0);
    EXPECT_EQ(clip->clip_start_scale->maximum(), 0);
    EXPECT_EQ(clip->clip_end_scale->maximum(), 0);
    EXPECT_EQ(clip->clip_start_label->text(), "00:00:00");
    EXPECT_EQ(clip->clip_end_label->text(), "00:00:00");

    // A cancelled chooser changes nothing.
    s.clip_source_file.set("/typed/path.mp4");
    clip->browse_clip_source();
    EXPECT_EQ(s.clip_source_file.get(), "/typed/path.mp4");
}

// Removes one obstacle at a time, so each call gets one check further: no path, no such file, no
// ffplay, and an ffplay that will not start.
TEST(ClipTrim, PreviewReportsWhatIsMissing)
{
    WindowFixture f;
    ClipTab* clip = f.window->clip_tab();
    EncodeSettings& s = f.settings();

    // A path of blanks only counts as no path.
    s.clip_source_file.set("   ");
    clip->preview_clip_in_ffplay();
    EXPECT_EQ(f.dialogs.shown.last(),
              "warning|Clip Preview|Please choose a video to preview first.");

    s.clip_source_file.set(f.dir.file("gone.mp4"));
    clip->preview_clip_in_ffplay();
    EXPECT_EQ(f.dialogs.shown.last(),
              "error|Clip Preview|File not found:\n" + f.dir.file("gone.mp4"));

    // The complaint about ffplay shows that the file was found despite the spaces around its path.
    // An empty file is enough, as the preview gets to ffplay without reading it.
    s.clip_source_file.set(" " + f.dir.write("here.mp4") + " ");
    clip->preview_clip_in_ffplay();
    EXPECT_EQ(f.dialogs.shown.last(),
              "error|Clip Preview|ffplay not found at:\n" + f.app->info().ffplay_path()
                  + "\n\nMake sure ffplay is in the app folder next to ffmpeg.");

    // Present but impossible to start.
    f.dir.write("ffplay", "not a program");
    clip->preview_clip_in_ffplay();
    EXPECT_TRUE(f.dialogs.shown.last().startsWith("error|Clip Preview|Failed to launch ffplay:\n"));
}

TEST(ClipTrim, PreviewStartsFfplayWithTheRange)
{
    WindowFixture f;
    // ffplay cannot open a window here; a stand-in records what it was given.
    const QString record = f.dir.file("ffplay_args.txt");
    // Writes one argument per line, so a path with a space in it stays on a single line. The move
    // from ".part" makes the record appear complete, since the wait below looks only at whether it
    // exists.
    test::fake_tool::script(
        f.dir.path(), "ffplay",
        QStringLiteral("printf '%s\\n' \"$@\" > '%1.part' && mv '%1.part' '%1'").arg(record));
    const QString sample = f.dir.write("my clip.mp4", "x");
    f.settings().clip_source_file.set(sample);
    f.settings().clip_start.set(10);
    f.settings().clip_end.set(25);
    f.settings().clip_enabled.set(false); // the preview does not look at it
    // A launch that works must not open a dialog, so the count has to stay the same.
    const qsizetype shown = f.dialogs.shown.size();
    f.window->clip_tab()->preview_clip_in_ffplay();
    EXPECT_EQ(f.dialogs.shown.size(), shown);

    ASSERT_TRUE(test::wait_until([&] { return QFile::exists(record); }));
    QFile file(record);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The range 10 to 25 arrives as a start and a length of 15.
    EXPECT_EQ(QString::fromUtf8(file.readAll()),
              "-autoexit\n-ss\n10.000\n-t\n15.000\n" + sample + "\n");
    // The stored range is left as it was.
    EXPECT_EQ(f.settings().clip_end.get(), 25.0);
}
