#pragma once

#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

#include "base/ordered_updates.h"
#include "base/run_status.h"
#include "media/media_types.h"
#include "media/quality_figures.h"
#include "media/source_details.h"

namespace kestu {

// Fixed-point text with two decimals, rounded as printf("%.2f") rounds.
QString two_decimals(double value);
// Size in B, KB, MB, GB, TB or PB by steps of 1024, two decimals, sign kept.
QString format_size(long long size_bytes);

// Short name of a probed container, as the output format setting names it.
QString container_alias(const QString& container);

// What the comparison lines of one record are made from.
struct HistoryComparison {
    std::optional<MediaSummary> source; // nothing when the probe failed
    // The source's streams, when the encode probed them.
    std::optional<SourceDetails> source_details;
    QString source_file;   // its name tells WebM from Matroska, MOV from MP4
    QJsonObject output;    // full probe of the output; empty on failure
    QString output_format; // the setting, not a probed value
    bool remove_audio = false;
};

// A frame rate as people write it: "25", "29.97", "23.976".
QString frame_rate_text(double rate);

// The comparison lines (Format, Codec, Bit depth when it drops, Resolution,
// Frame rate, Deinterlaced for an interlaced source, Bitrate, Audio,
// Subtitles), each without its line break. A value the output's probe gives
// in an unusable form ends the list with "⚠️ Failed to probe output file: …".
QStringList history_comparison_lines(const HistoryComparison& comparison);

// The five lines of the Progress pane.
QString stats_text(const RunTotals& totals);

// What the History record of one done item is made from.
struct HistoryRecord {
    QString src_file;
    QString output_file;
    // What the output stands for: the source's size, or the clip range's
    // share of it; and the whole source's size.
    long long orig_size = 0;
    long long source_size = 0;
    // The output's full probe and the source's summary when the encode
    // already took them; what is missing is probed for the record.
    QJsonObject output_probe;
    std::optional<MediaSummary> source_summary;
    std::optional<SourceDetails> source_details;
    // From the settings the attempt ran with.
    QString output_format;
    bool remove_audio = false;
    // The CRF a quality target found, and the measured quality.
    QualityFigures quality;
};

// The record's lines about quality, each without its line break: the CRF a
// target found ("  CRF: 27.5 for SSIM 0.980, found on samples in 3
// rounds"), then the measurement ("  Quality: SSIM 0.987 (19.0 dB), PSNR
// 43.1 dB, measured on 6 × 3 s"), or why there is none.
QStringList quality_lines(const QualityFigures& quality);

// "0.987 (19.0 dB)": an SSIM with its decibels.
QString ssim_text(double ssim);
// "43.1", "∞": decibels with one decimal.
QString decibel_text(double decibels);
// "6 × 3 s": the stretches a measurement took.
QString samples_text(int count, double seconds);
// "27.5", "28": a CRF as History shows it.
QString crf_value_text(double crf);
// The figures for a JSON summary: "crf", "target_ssim", "target_met",
// "ssim", "ssim_db", "psnr", "samples", "sample_seconds", "not_measured",
// each where it applies; null when there are none.
QJsonValue quality_json(const QualityFigures& quality);

// Adds the output's size to the totals, moves the total bar and appends the
// item's record to the History pane (worker thread). The probes and the
// comparison lines run ahead on their own thread while the worker goes on;
// `updates` holds the worker's later updates until the record is complete.
void record_history_and_stats(OrderedUpdates& updates, const QString& ffprobe_path,
                              const std::function<void(const QString&)>& debug, RunTotals& totals,
                              const HistoryRecord& record);
// Rewrites the Progress pane from the run totals (worker thread).
void update_stats_tab(WidgetUpdates& updates, const RunTotals& totals);
// Total bar and label from completed_videos / total_videos.
void update_total_progress(WidgetUpdates& updates, const RunTotals& totals);

} // namespace kestu
