#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <future>
#include <mutex>
#include <optional>
#include <vector>

#include "media/probe.h"

namespace kestu {

// The source details of the item that will most likely come next, probed
// while the current one encodes, so that the next encode need not wait for
// them. The worker starts the probe of the next item before it takes the
// current item's own, so a few probes may be waiting at once. Any thread:
// its own lock guards its list only, never a look at a file or a probe.
class DetailsPrefetch {
public:
    DetailsPrefetch() = default;
    DetailsPrefetch(const DetailsPrefetch&) = delete;
    DetailsPrefetch& operator=(const DetailsPrefetch&) = delete;
    ~DetailsPrefetch();

    // Starts probing path in the background, unless a probe of it is already
    // waiting or `known` (the add's probe) still holds for the file. Of the
    // probes started earlier and not taken, only the newest is kept beside it.
    void start(const QString& ffprobe_path, const QString& path,
               const std::optional<ProbedDetails>& known = std::nullopt);
    // The details of path, as probe.probe_details gives them: the ones probed
    // ahead when they are for this path and the file has not changed since,
    // else a probe made now. The probe's Debug Log lines go to debug here,
    // in their place.
    DetailsProbe take(const MediaProbe& probe, const QString& path, const DebugFn& debug);

private:
    struct Result {
        DetailsProbe probe;
        QStringList debug_lines;
    };
    struct Pending {
        QString path;
        QDateTime modified;
        qint64 size = -1;
        std::future<Result> result;
    };
    // Waits for nothing: dropped probes finish on their own and are
    // collected here.
    void drop(Pending pending);

    static constexpr std::size_t KEPT = 2;
    std::mutex m_lock;              // guards the two lists
    std::vector<Pending> m_pending; // oldest first
    std::vector<std::future<Result>> m_dropped;
};

} // namespace kestu
