#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace kestu {

class MyApp;
class ToolProcess;

// Outcome of one encode attempt: done with an output path, skipped (success
// without a path), or failed (refused when retrying cannot help).
struct EncodeResult {
    bool success = false;
    std::optional<QString> output_path;
    // A failure no further attempt can mend (the options cannot work).
    bool no_retry = false;

    static EncodeResult done(const QString& path) { return {true, path}; }
    static EncodeResult skipped() { return {true, std::nullopt}; }
    static EncodeResult failed() { return {false, std::nullopt}; }
    static EncodeResult refused() { return {false, std::nullopt, true}; }
    bool operator==(const EncodeResult&) const = default;
};

// A finished ffmpeg run, ready to start.
struct EncodeJob {
    QStringList cmd;     // the tool's path first, the output path last
    QString output_file; // absolute
    QString src_file;
    QString file; // the source's base name, used in every message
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
// kills it on force stop. An attempt that fails once the tool has started
// removes what it wrote at the output path (the caller made sure nothing was
// there before), so that a retry encodes again instead of finding a broken
// file.
EncodeResult run_encode_job(MyApp& app, const EncodeJob& job);

// Removes a partial output left by a failed attempt; failures are ignored.
void remove_partial_output(MyApp& app, const QString& output_file);

} // namespace kestu
