#pragma once

#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

#include "base/ordered_updates.h"
#include "base/run_status.h"
#include "media/media_types.h"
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
};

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
