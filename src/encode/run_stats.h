#pragma once

#include <QString>

#include <chrono>
#include <optional>
#include <vector>

namespace kestu {

// What one ffmpeg statistics line tells about the encode's pace. Values the
// tool writes as N/A, or as zero while it is still warming up, are absent.
struct ProgressReading {
    std::optional<double> out_time; // seconds of output written so far
    std::optional<double> fps;
    std::optional<double> speed; // media seconds per wall-clock second
    bool operator==(const ProgressReading&) const = default;
};

ProgressReading read_progress_line(const QString& line);

// Seconds of media an encode writes from a source: the clip range within it
// while the clip is on (an end of 0 meaning the source's end), else all of
// it. Nothing when the source's length is unknown.
std::optional<double> encoded_length(std::optional<double> duration, bool clip_enabled,
                                     double clip_start, double clip_end);

enum class RunPhase {
    Idle,     // no run yet
    Running,  // an item is being worked on, or the worker is between items
    Paused,   // the worker waits, or the running tool is suspended
    Finished, // the run has ended; the counts are final
};

// How a run's item ended, as the worker decided.
enum class ItemOutcome { Done, Skipped, Retry, Failed };

// The run at a glance: plain numbers for every front end to render its way.
struct RunStatus {
    RunPhase phase = RunPhase::Idle;
    QString file;                    // the file being encoded; empty between files
    std::optional<double> fps;       // of the current file
    std::optional<double> speed;     // × real time, of the current file
    std::optional<double> file_eta;  // seconds left on the current file
    std::optional<double> queue_eta; // seconds left on the whole run
    double elapsed = 0.0;            // seconds since the run started
    long long done = 0;
    long long failed = 0; // items out of attempts; a retry still waiting is not counted
    long long skipped = 0;
    long long remaining = 0; // pending items behind the current one
    bool operator==(const RunStatus&) const = default;
};

// Follows one run on the worker thread and answers with RunStatus snapshots.
// Time comes in from the caller so that the same recorded lines always give
// the same answers.
class RunStats {
public:
    using Clock = std::chrono::steady_clock;

    void begin_run(Clock::time_point now);
    // The worker has taken an item. `pending` holds the encoded lengths of the
    // items still waiting behind it (nothing for an unknown one).
    void begin_item(Clock::time_point now, std::vector<std::optional<double>> pending);
    // The item's tool starts writing media of this many seconds.
    void begin_file(const QString& file, std::optional<double> length, Clock::time_point now);
    // A line of the tool; true when it changed what the status shows.
    bool on_line(const QString& line, Clock::time_point now);
    void set_paused(bool paused);
    void end_item(ItemOutcome outcome, Clock::time_point now);
    void finish(Clock::time_point now);

    RunStatus status(Clock::time_point now) const;

private:
    std::optional<double> media_rate() const;

    RunStatus m_status;
    Clock::time_point m_run_start{};
    Clock::time_point m_item_start{};
    Clock::time_point m_file_start{};
    std::optional<double> m_length;   // of the current file
    std::optional<double> m_out_time; // last position of the current file
    std::vector<std::optional<double>> m_pending;
    // Media written and wall time spent by the run's encoded items, start to
    // end: the pace of the whole item, probes and waits included.
    double m_media_done = 0.0;
    double m_wall_done = 0.0;
    // Speed of the last file, for the items behind it until a file has ended.
    std::optional<double> m_last_speed;
    bool m_paused = false;
};

} // namespace kestu
