/*
 * Pins the exact wording and numbers in which quality figures are shown: the lines from
 * quality_lines, the end of the text from stats_text, the object from quality_json and the block
 * inside format_details_text. The figures hold a CRF choice, a measured receipt and a text saying
 * why nothing was measured, and the cases combine them in different ways, down to none at all.
 */
#include <gtest/gtest.h>

#include <QJsonObject>

#include <limits>

#include "report/details.h"
#include "report/history.h"

using namespace kestu;

TEST(QualityReport, HistoryLinesForEachCase)
{
    struct Row {
        QualityFigures figures;
        QStringList lines;
    };
    const double inf = std::numeric_limits<double>::infinity();
    // The decibels beside an SSIM match -10·log10(1 - SSIM) of the unrounded value: 0.98734 leaves
    // 0.01266, which gives 19.0. The fourth row holds rounding to the last step, since 0.9795
    // gives 16.9 while the printed 0.980 would give 17.0.
    const std::vector<Row> rows{
        {{}, {}},
        {{std::nullopt, QualityReceipt{0.98734, 43.08, 6, 3.0}, {}},
         {"  Quality: SSIM 0.987 (19.0 dB), PSNR 43.1 dB, measured on 6 × 3 s"}},
        // A copy of the source: nothing lost at all.
        {{std::nullopt, QualityReceipt{1.0, inf, 1, 2.4}, {}},
         {"  Quality: SSIM 1.000 (∞ dB), PSNR ∞ dB, measured on 1 × 2.4 s"}},
        {{CrfChoice{27.5, 0.98, 0.9812, 3, true}, QualityReceipt{0.9795, 41.0, 2, 3.0}, {}},
         {"  CRF: 27.5 for SSIM 0.980, found on samples in 3 rounds",
          "  Quality: SSIM 0.980 (16.9 dB), PSNR 41.0 dB, measured on 2 × 3 s"}},
        {{CrfChoice{0.0, 0.99, 0.9712, 5, false}, std::nullopt, QStringLiteral("stopped")},
         {"  CRF: 0, the lowest tried: its samples read SSIM 0.971, short of 0.990 (5 rounds)",
          "  Quality: not measured (stopped)"}},
    };
    for (const Row& row : rows)
        EXPECT_EQ(quality_lines(row.figures), row.lines);
}

TEST(QualityReport, ProgressPaneNamesTheLowestSsimBesideTheSavings)
{
    RunTotals totals;
    totals.total_videos = 2;
    totals.completed_videos = 2;
    // 400 of 1000 bytes remain, so 600 are saved, which is 60.00%.
    totals.original_size_total = 1000;
    totals.final_size_total = 400;
    EXPECT_TRUE(stats_text(totals).endsWith("✅ Total Savings: 600.00 B (60.00%)"));
    // The totals stay the same; setting the SSIM and its file must only add the suffix after the
    // percentage.
    totals.lowest_ssim = 0.9712;
    totals.lowest_ssim_file = "b.mkv";
    EXPECT_TRUE(stats_text(totals).endsWith(
        "✅ Total Savings: 600.00 B (60.00%) · lowest SSIM 0.971 (b.mkv)"));
}

TEST(QualityReport, JsonAndDetailsCarryTheFigures)
{
    const double inf = std::numeric_limits<double>::infinity();
    // Figures with no part set give a JSON null, not an empty object.
    EXPECT_TRUE(quality_json({}).isNull());
    const QJsonObject json =
        quality_json({CrfChoice{23.0, 0.97, 0.972, 2, true}, QualityReceipt{1.0, inf, 1, 2.0}, {}})
            .toObject();
    EXPECT_EQ(json.value("crf").toDouble(), 23.0);
    EXPECT_EQ(json.value("target_ssim").toDouble(), 0.97);
    EXPECT_TRUE(json.value("target_met").toBool());
    EXPECT_EQ(json.value("ssim").toDouble(), 1.0);
    EXPECT_TRUE(json.value("psnr").isNull()); // JSON has no infinity
    EXPECT_EQ(json.value("samples").toInt(), 1);

    QueueItem item;
    item.src_path = "/v/a.mkv";
    item.status = ItemStatus::Done;
    item.output_path = "/v_converted/a.mp4";
    item.quality = {
        CrfChoice{27.5, 0.98, 0.981, 3, true}, QualityReceipt{0.9801, 42.24, 6, 3.0}, {}};
    const QString text = format_details_text(item, {});
    EXPECT_TRUE(text.contains("Quality (of the output against its source):\n"
                              "  CRF found  = 27.5 (target SSIM 0.980, 3 sample rounds)\n"
                              "  SSIM       = 0.980 (17.0 dB)\n"
                              "  PSNR       = 42.2 dB\n"
                              "  measured   = on 6 × 3 s\n"))
        << text.toStdString();
    // Without a receipt, the reason stands in the "measured" line where the sample count was.
    item.quality = {std::nullopt, std::nullopt, "ffmpeg gave no SSIM and PSNR"};
    EXPECT_TRUE(
        format_details_text(item, {}).contains("  measured   = no (ffmpeg gave no SSIM and PSNR)"));
}
