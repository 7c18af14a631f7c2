#pragma once

#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <optional>

#include "encode/run_state.h"
#include "media/media_types.h"

namespace kestu {

class MyApp;

// Fixed-point text with two decimals, rounded as printf("%.2f") rounds.
QString two_decimals(double value);
// Size in B, KB, MB, GB, TB or PB by steps of 1024, two decimals, sign kept.
QString format_size(long long size_bytes);

// Short name of a probed container, as the output format setting names it.
QString container_alias(const QString& container);

// What the comparison lines of one record are made from.
struct HistoryComparison {
    std::optional<MediaSummary> source; // nothing when the probe failed
    QJsonObject output;                 // full probe of the output; empty on failure
    QString output_format;              // the setting, not a probed value
    bool remove_audio = false;
};

// The comparison lines (Format, Codec, Resolution, Bitrate, Audio,
// Subtitles), each without its line break. A value the output's probe gives
// in an unusable form ends the list with "⚠️ Failed to probe output file: …".
QStringList history_comparison_lines(const HistoryComparison& comparison);

// The five lines of the Progress pane.
QString stats_text(const RunTotals& totals);

// The record of one done item, appended to the History pane (worker thread).
// `output_probe` is the output's full probe and `source_summary` the source's
// summary when the encode already took them; what is missing is probed here.
void _record_history_and_stats(MyApp& app, const QString& src_file, const QString& output_file,
                               long long orig_size, const QJsonObject& output_probe = {},
                               const std::optional<MediaSummary>& source_summary = std::nullopt);
// Rewrites the Progress pane from the run totals (worker thread).
void update_stats_tab(MyApp& app);
// Total bar and label from completed_videos / total_videos.
void update_total_progress(MyApp& app);

} // namespace kestu
