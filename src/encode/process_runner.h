#pragma once

#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <optional>

#include "encode/command_builder.h"
#include "media/media_types.h"

namespace kestu {

class MyApp;
class ToolProcess;

// Outcome of one encode attempt: done with an output path, skipped (success
// without a path), or failed (refused when retrying cannot help).
struct EncodeResult {
    bool success = false;
    std::optional<QString> output_path;
    // A failure that no retry can mend (the settings cannot work for this
    // item): the item is given up at once.
    bool no_retry = false;
    // The full probe of a freshly encoded output, when one was taken; a
    // by-product for History, not part of the outcome.
    QJsonObject output_probe;
    // The source's summary as the encode probed it, likewise for History.
    std::optional<MediaSummary> source_summary;

    static EncodeResult done(const QString& path) { return {true, path, false, {}, {}}; }
    static EncodeResult skipped() { return {true, std::nullopt, false, {}, {}}; }
    static EncodeResult failed() { return {false, std::nullopt, false, {}, {}}; }
    static EncodeResult refused() { return {false, std::nullopt, true, {}, {}}; }
    bool operator==(const EncodeResult& other) const
    {
        return success == other.success && output_path == other.output_path
               && no_retry == other.no_retry;
    }
};

// A finished ffmpeg run, ready to start.
struct EncodeJob {
    QStringList cmd;     // the tool's path first, the path it writes last
    QString output_file; // absolute; the final path
    QString src_file;
    QString file; // the source's base name, used in every message
    // What the tool writes (the last argument), moved to output_file once it
    // has proved complete; see partial_output_path.
    QString partial_file;
    std::optional<ClipRange> clip; // the range the command selects, if any
    // The source's length from its summary; when absent it is probed while
    // the tool starts.
    std::optional<double> known_duration = std::nullopt;
};

// Position in seconds of a "time=HH:MM:SS.FF" progress line; the fraction
// digits are hundredths whatever their count. Nothing when the line has none.
std::optional<double> progress_position(const QString& line);
// Percent of the duration reached by that line (at most 100); nothing when
// the line carries no position or the duration is not positive.
std::optional<double> progress_percent(const QString& line, double duration);
// "42.3%"
QString percent_text(double percent);

// What an encode does with each output line of its tool, after the Debug Log:
// shows the file's progress, then on force stop logs `force_stop_message` and
// returns true (the caller kills the tool), then while paused keeps the tool
// suspended until the run is resumed.
bool follow_encode_line(MyApp& app, ToolProcess& tool, const QString& line,
                        const std::optional<double>& duration, const QString& force_stop_message);

// Runs the job: shows the file's progress, suspends the tool while paused,
// kills it on force stop. The tool writes to the partial file, which becomes
// the output only once it has proved playable (finish_output); an attempt
// that fails in any way removes it, so the output path only ever holds a
// complete file.
EncodeResult run_encode_job(MyApp& app, const EncodeJob& job);

// Tells the run's statistics that a file's encode has started; the clip
// range, when on, is what gets written.
void begin_file_stats(MyApp& app, const QString& file, const std::optional<double>& duration);

// Removes a partial output left by a failed attempt; failures are ignored.
void remove_partial_output(MyApp& app, const QString& output_file);

} // namespace kestu
