/*
 * Keeps the figures of one queue run and works out elapsed time and time left from them. Events
 * change m_status and the private sums; status() copies m_status and adds what depends on the
 * moment asked, so the stored state never holds an estimate. begin_run comes first, then
 * begin_item, begin_file, on_progress and end_item for an item, and finish last. Lengths and
 * positions are seconds of media, and a rate is media seconds per wall second.
 */
#include "encode/run_stats.h"

#include <algorithm>

namespace kestu {

namespace {
double seconds_between(RunStats::Clock::time_point from, RunStats::Clock::time_point to)
{
    return std::chrono::duration<double>(to - from).count();
}
} // namespace

// Starting from a fresh object also puts the side-by-side number back to 1, so set_side_by_side
// has to come after this call.
void RunStats::begin_run(Clock::time_point now)
{
    *this = RunStats();
    m_run_start = now;
    m_status.phase = RunPhase::Running;
}

void RunStats::begin_item(Clock::time_point now, std::vector<std::optional<double>> pending)
{
    m_item_start = now;
    m_pending = std::move(pending);
    m_status.remaining = static_cast<long long>(m_pending.size());
}

void RunStats::begin_file(const QString& file, std::optional<double> length, Clock::time_point now)
{
    m_file_start = now;
    m_length = length;
    m_out_time.reset();
    m_status.file = file;
    m_status.fps.reset();
    m_status.speed.reset();
}

bool RunStats::on_progress(const ProgressReading& reading, Clock::time_point now)
{
    // fps and speed only count with a position.
    if (!reading.out_time)
        return false;
    // The position never goes back: after 12.0 a report of 11.5 leaves it at 12.0.
    m_out_time = std::max(*reading.out_time, m_out_time.value_or(0.0));
    m_status.fps = reading.fps;
    m_status.speed = reading.speed;
    if (!m_status.speed && *m_out_time > 0.0) {
        // ffmpeg leaves speed out now and then; the file's own pace stands in.
        const double wall = seconds_between(m_file_start, now);
        if (wall > 0.0)
            m_status.speed = *m_out_time / wall;
    }
    return true;
}

void RunStats::set_paused(bool paused)
{
    m_paused = paused;
}

void RunStats::end_item(ItemOutcome outcome, Clock::time_point now)
{
    count_item(outcome);
    // Only an encode that wrote media tells the pace; an output that already
    // existed took no time at all.
    if (outcome == ItemOutcome::Done && m_out_time && *m_out_time > 0.0) {
        // 600 seconds of media in 300 wall seconds make media_rate() 2.0.
        m_media_done += *m_out_time;
        m_wall_done += std::max(0.0, seconds_between(m_item_start, now));
    }
    // Kept before the reset below, whatever the outcome, as media_rate() falls back on it.
    if (m_status.speed)
        m_last_speed = m_status.speed;
    m_status.file.clear();
    m_status.fps.reset();
    m_status.speed.reset();
    m_length.reset();
    m_out_time.reset();
}

void RunStats::count_item(ItemOutcome outcome)
{
    switch (outcome) {
    case ItemOutcome::Done:
        ++m_status.done;
        break;
    case ItemOutcome::Skipped:
        ++m_status.skipped;
        break;
    case ItemOutcome::Failed:
        ++m_status.failed;
        break;
    // The item goes back to pending and is counted by its last attempt.
    case ItemOutcome::Retry:
        break;
    }
}

void RunStats::finish(Clock::time_point now, bool stopped)
{
    m_status.stopped = stopped;
    m_status.elapsed = std::max(0.0, seconds_between(m_run_start, now));
    m_status.phase = RunPhase::Finished;
    m_status.file.clear();
    m_status.fps.reset();
    m_status.speed.reset();
    m_status.remaining = 0;
    m_pending.clear();
    m_paused = false;
}

std::optional<double> RunStats::media_rate() const
{
    if (m_wall_done > 0.0 && m_media_done > 0.0)
        return m_media_done / m_wall_done;
    if (m_status.speed)
        return m_status.speed;
    return m_last_speed;
}

RunStatus RunStats::status(Clock::time_point now) const
{
    RunStatus status = m_status;
    if (status.phase == RunPhase::Finished)
        return status;
    status.elapsed = std::max(0.0, seconds_between(m_run_start, now));
    if (status.phase == RunPhase::Running && m_paused)
        status.phase = RunPhase::Paused;

    // 100 seconds long, at 40 with speed 2: 30 seconds left. A position past the length gives 0.
    if (m_length && m_out_time && status.speed)
        status.file_eta = std::max(0.0, *m_length - *m_out_time) / *status.speed;

    const std::optional<double> rate = media_rate();
    if (!rate)
        return status;
    // Items of unknown length are taken to be as long as the known ones on average.
    double known = 0.0;
    int known_count = 0;
    int unknown_count = 0;
    for (const std::optional<double>& length : m_pending) {
        if (length) {
            known += *length;
            ++known_count;
        } else {
            ++unknown_count;
        }
    }
    // With 100, 200 and one unknown waiting behind a file of 300, the average is 600 / 3 = 200 and
    // the queue comes to 500; the current file only helps the average here.
    if (unknown_count > 0) {
        double sample = known;
        int sample_count = known_count;
        if (m_length) {
            sample += *m_length;
            ++sample_count;
        }
        if (sample_count == 0)
            return status;
        known += unknown_count * (sample / sample_count);
    }
    // Items run side by side each take longer, and as many go at once.
    double left = known / *rate / m_side_by_side;
    // The current file's rest is not divided among the items side by side; until its own time left
    // is known, its whole length counts at the run's rate.
    if (status.file_eta)
        left += *status.file_eta;
    else if (!status.file.isEmpty() && m_length)
        left += *m_length / *rate;
    status.queue_eta = left;
    return status;
}

} // namespace kestu
