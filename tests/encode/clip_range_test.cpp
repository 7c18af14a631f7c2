/*
 * Runs the planner over a table of clip settings on a real two-second video and checks what it
 * decides: a refusal whose last line gives the reason, or an ffmpeg command carrying the expected
 * clip arguments. Each row goes into fresh settings, whose snapshot is handed to preview_attempt
 * together with the probe and encoder tools. Only the returned plan is examined.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <limits>

#include "base/clip_range.h"
#include "encode/crf_search.h"
#include "encode/encoder.h"
#include "support/fixtures.h"
#include "support/temp_folder.h"

using namespace kestu;
using namespace kestu::test;

namespace {
// What comes of a clip range: refused with the line's reason, or the clip
// arguments of the encode.
struct ClipRow {
    const char* name;
    bool enabled;
    double start;
    double end;
    QString refusal;  // part of the refusal line; empty: encoded
    QStringList args; // the clip arguments when encoded
};
} // namespace

// Every clip range is refused with its reason or encoded, never crashes the
// planner, whatever else it plans (samples for a quality target and the size
// check, the quality receipt), on a source 2 s long.
TEST(ClipRanges, EveryRangeIsRefusedOrEncoded)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // An end of 0 means no end, and a negative or NaN start counts as 0. So -2 to -1 is refused
    // with the start shown as 0.00 while the end keeps its -1.00. An end beyond the source is
    // passed on as given; it is a start beyond it that gets refused.
    const ClipRow rows[] = {
        {"off, whatever the values", false, 3.0, 1.0, {}, {}},
        {"nothing set", true, 0.0, 0.0, {}, {}},
        {"a start only", true, 0.5, 0.0, {}, {"-ss", "0.500"}},
        {"an end only", true, 0.0, 1.5, {}, {"-to", "1.500"}},
        {"a range inside", true, 0.5, 1.5, {}, {"-ss", "0.500", "-to", "1.500"}},
        {"a negative start", true, -3.0, 1.0, {}, {"-to", "1.000"}},
        {"an end past the source's", true, 1.5, 9.0, {}, {"-ss", "1.500", "-to", "9.000"}},
        {"a hair of a range", true, 1.0, 1.001, {}, {"-ss", "1.000", "-to", "1.001"}},
        {"an end before the start",
         true,
         3.0,
         1.0,
         "the clip ends at 1.00 s, at or before its start at 3.00 s",
         {}},
        {"an end at the start",
         true,
         1.0,
         1.0,
         "the clip ends at 1.00 s, at or before its start at 1.00 s",
         {}},
        {"an end before a negative start",
         true,
         -2.0,
         -1.0,
         "the clip ends at -1.00 s, at or before its start at 0.00 s",
         {}},
        {"a start past the end", true, 5.0, 0.0, "Clip start 5.00 s is at or after the end", {}},
        {"a range past the end", true, 5.0, 9.0, "Clip start 5.00 s is at or after the end", {}},
        {"unreadable values", true, nan, nan, {}, {}},
    };
    TempFolder dir;
    const QString source = dir.file("v/clip.mp4");
    // QFile::copy does not create folders, so v has to exist first.
    QDir().mkpath(dir.file("v"));
    ASSERT_TRUE(QFile::copy(fixture(Fixture::Chapters), source));
    const LookTools look{system_ffprobe(), [](const QString&) {}, {}, {}};
    for (const ClipRow& row : rows) {
        SCOPED_TRACE(row.name);
        EncodeSettings settings;
        settings.clip_enabled.set(row.enabled);
        settings.clip_start.set(row.start);
        settings.clip_end.set(row.end);
        settings.rate_control.set(RateControl::TargetQuality);
        settings.skip_if_larger.set(true);
        settings.measure_quality.set(true);
        settings.encoder.set("libx264");
        const AttemptPlan plan = preview_attempt(look, {system_ffmpeg(), {}},
                                                 settings.snapshot_encode(), source, QString());
        if (!row.refusal.isEmpty()) {
            EXPECT_EQ(plan.action, AttemptAction::Refuse);
            // last() must not be called on an empty list. The assert ends the whole test, so later
            // rows do not run either.
            ASSERT_FALSE(plan.lines.isEmpty());
            EXPECT_TRUE(plan.lines.last().startsWith("❌ "));
            EXPECT_TRUE(plan.lines.last().contains(row.refusal)) << plan.lines.last().toStdString();
            continue;
        }
        ASSERT_EQ(plan.action, AttemptAction::Encode) << plan.lines.join('\n').toStdString();
        const qsizetype input = plan.cmd.indexOf("-i");
        const qsizetype threads = plan.cmd.indexOf("-threads");
        // The clip arguments lie between the leading options and -i. In ffmpeg -y -filter_threads
        // 2 -threads 2 -ss 0.500 -i, the -threads is at 4, so they start at 6; without it they
        // start at 2, after the program and -y. A -threads behind -i belongs to the output and is
        // ignored.
        const qsizetype from = threads >= 0 && threads < input ? threads + 2 : 2;
        EXPECT_EQ(plan.cmd.mid(from, input - from), row.args) << plan.cmd.join(' ').toStdString();
    }
}
