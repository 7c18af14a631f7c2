#pragma once

#include <QString>

#include <optional>

namespace kestu {

// What one block of ffmpeg's progress report tells about the encode. Values
// the tool writes as N/A, a negative position, and a pace of zero while it
// is still warming up are absent.
struct ProgressReading {
    std::optional<double> out_time; // seconds of output written so far
    std::optional<double> fps;
    std::optional<double> speed; // media seconds per wall-clock second
    bool end = false;            // the tool's last report
    bool operator==(const ProgressReading&) const = default;
};

// Reads the report ffmpeg writes with "-progress pipe:1": blocks of
// key=value lines on its standard output, each ended by "progress=continue"
// or, for the last, "progress=end".
class ProgressReport {
public:
    // Whether a line of the tool's standard output belongs to the report
    // (key=value, the value one word); other lines are the tool's own text.
    static bool is_report_line(const QString& line);
    // Takes one line; the block's reading once the line ends a block.
    std::optional<ProgressReading> feed(const QString& line);

private:
    ProgressReading m_block;
    // The position in microseconds, from out_time_us, else out_time_ms
    // (which ffmpeg writes in microseconds too).
    std::optional<long long> m_time_us;
    std::optional<long long> m_time_ms;
};

// Percent of the duration a position reaches (at most 100); nothing when
// the duration is not positive.
std::optional<double> progress_percent(double position, double duration);
// "42.3%"
QString percent_text(double percent);

} // namespace kestu
