#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <future>
#include <optional>

#include "media/probe.h"

namespace kestu {

// The source summary of the item that will most likely come next, probed
// while the current one encodes, so that the next encode need not wait for
// it. Worker thread only.
class SummaryPrefetch {
public:
    SummaryPrefetch() = default;
    SummaryPrefetch(const SummaryPrefetch&) = delete;
    SummaryPrefetch& operator=(const SummaryPrefetch&) = delete;
    ~SummaryPrefetch();

    // Starts probing path in the background; one started earlier and not
    // taken is dropped.
    void start(const QString& ffprobe_path, const QString& path);
    // The summary of path, as probe.ffprobe_info gives it: the one probed
    // ahead when it is for this path and the file has not changed since,
    // else a probe made now. The probe's Debug Log lines go to debug here,
    // in their place.
    std::optional<MediaSummary> take(const MediaProbe& probe, const QString& path,
                                     const DebugFn& debug);

private:
    struct Result {
        std::optional<MediaSummary> summary;
        QStringList debug_lines;
    };
    struct Pending {
        QString path;
        QDateTime modified;
        qint64 size = -1;
        std::future<Result> result;
    };
    std::optional<Pending> m_pending;
};

} // namespace kestu
