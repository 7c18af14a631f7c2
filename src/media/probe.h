#pragma once

#include <QJsonObject>
#include <QString>

#include <chrono>
#include <functional>
#include <optional>
#include <utility>

#include "media/media_types.h"
#include "media/source_details.h"

namespace kestu {

using DebugFn = std::function<void(const QString&)>;

// What the details probe found: the details, or why there are none.
struct DetailsProbe {
    std::optional<SourceDetails> details;
    QString failure; // empty on success
    // ffprobe read the file and said what is wrong with it: asking again
    // gives the same answer. Otherwise (no ffprobe, a time-out) it may not.
    bool final = false;
};

// The questions asked of a media file. FFmpeg's libraries answer them in
// this process, with the answers ffprobe would give; ffprobe itself is asked
// only when the libraries cannot open the file (the Debug Log says so). None
// of them lets a failure reach the caller: an empty or absent result says the
// probe told nothing.
class MediaProbe {
public:
    // Debug Log lines go to debug; none: they are dropped.
    MediaProbe(QString ffprobe_path, DebugFn debug)
        : m_ffprobe(std::move(ffprobe_path)), m_debug(std::move(debug))
    {
        if (!m_debug)
            m_debug = [](const QString&) {};
    }

    // First video stream and container; nothing on failure ("ffprobe_info error: ...").
    // A probe that hangs (a file that never ends, a stuck mount) is given up
    // after the time-out, so an add never freezes the window.
    std::optional<MediaSummary>
    ffprobe_info(const QString& filepath,
                 std::chrono::milliseconds timeout = SUMMARY_TIMEOUT) const;
    static constexpr std::chrono::milliseconds SUMMARY_TIMEOUT{std::chrono::seconds(30)};
    // ffprobe's JSON document (-show_format -show_streams) as far as this
    // program reads it; empty on any failure, silently.
    QJsonObject
    ffprobe_full_info(const QString& filepath,
                      std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;
    // Seconds, or nothing; one retry with a longer time-out when the first run hangs.
    std::optional<double>
    get_video_duration(const QString& filepath,
                       std::chrono::milliseconds first_timeout = std::chrono::seconds(15),
                       std::chrono::milliseconds retry_timeout = std::chrono::seconds(60)) const;
    // Everything the encode needs to know of a source, in one run.
    DetailsProbe probe_details(const QString& filepath,
                               std::chrono::milliseconds timeout = SUMMARY_TIMEOUT) const;
    // The queue item's source description, "?" where the summary is empty.
    SourceInfo probe_quick(const QString& path) const;
    // The same description from the details probe, and the details behind
    // it for later reuse (nothing when the probe failed).
    std::pair<SourceInfo, std::optional<ProbedDetails>> probe_source(const QString& path) const;

private:
    // The duration from the text ffprobe prints for it.
    std::optional<double> duration_from_text(const QString& text, const QString& filepath) const;

    QString m_ffprobe;
    DebugFn m_debug;
};

// Whether the file at path still has this size and time of change.
bool unchanged_since(qint64 size, const QDateTime& modified, const QString& path);
// Whether the file at path has the size and time of change it had when probed.
inline bool unchanged_since(const ProbedDetails& probed, const QString& path)
{
    return unchanged_since(probed.size, probed.modified, path);
}

// The description derived from a summary (or from none).
SourceInfo source_info_from(const std::optional<MediaSummary>& summary);
// The summary a description was derived from, as far as it tells (the bit
// rate to the thousand); nothing for the description of a failed probe.
std::optional<MediaSummary> summary_from(const SourceInfo& info);

} // namespace kestu
