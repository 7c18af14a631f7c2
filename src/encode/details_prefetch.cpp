#include "encode/details_prefetch.h"

#include <QFileInfo>

#include <algorithm>
#include <chrono>

namespace kestu {

DetailsPrefetch::~DetailsPrefetch()
{
    // The probes' threads refer to nothing here; they are only waited for.
    for (Pending& pending : m_pending) {
        if (pending.result.valid())
            pending.result.wait();
    }
    for (std::future<Result>& dropped : m_dropped) {
        if (dropped.valid())
            dropped.wait();
    }
}

void DetailsPrefetch::drop(Pending pending)
{
    m_dropped.erase(std::remove_if(m_dropped.begin(), m_dropped.end(),
                                   [](const std::future<Result>& dropped) {
                                       return !dropped.valid()
                                              || dropped.wait_for(std::chrono::seconds(0))
                                                     == std::future_status::ready;
                                   }),
                    m_dropped.end());
    if (pending.result.valid())
        m_dropped.push_back(std::move(pending.result));
}

void DetailsPrefetch::start(const QString& ffprobe_path, const QString& path,
                            const std::optional<ProbedDetails>& known)
{
    // The file is looked at before the lock is taken: a share that stalls
    // holds up this caller only.
    const QFileInfo info(path);
    if (!info.exists())
        return;
    const qint64 size = info.size();
    const QDateTime modified = info.lastModified();
    const bool known_holds = known && known->size == size && known->modified == modified;

    Pending pending;
    pending.path = path;
    if (known_holds) {
        // take() compares the file with the add's view of it.
        pending.modified = known->modified;
        pending.size = known->size;
        pending.result = std::async(std::launch::deferred, [details = known->details] {
            return Result{DetailsProbe{details, {}, false}, {}};
        });
    } else {
        pending.modified = modified;
        pending.size = size;
    }

    const std::lock_guard guard(m_lock);
    const auto same =
        std::find_if(m_pending.begin(), m_pending.end(),
                     [&path](const Pending& waiting) { return waiting.path == path; });
    if (same != m_pending.end()) {
        if (same->size == size && same->modified == modified)
            return;
        Pending stale = std::move(*same);
        m_pending.erase(same);
        drop(std::move(stale));
    }
    while (m_pending.size() >= KEPT) {
        Pending oldest = std::move(m_pending.front());
        m_pending.erase(m_pending.begin());
        drop(std::move(oldest));
    }
    if (!known_holds)
        pending.result = std::async(std::launch::async, [ffprobe_path, path] {
            Result result;
            const MediaProbe probe(ffprobe_path,
                                   [&result](const QString& line) { result.debug_lines << line; });
            result.probe = probe.probe_details(path);
            return result;
        });
    m_pending.push_back(std::move(pending));
}

DetailsProbe DetailsPrefetch::take(const MediaProbe& probe, const QString& path,
                                   const DebugFn& debug)
{
    std::optional<Pending> pending;
    {
        const std::lock_guard guard(m_lock);
        const auto found =
            std::find_if(m_pending.begin(), m_pending.end(),
                         [&path](const Pending& waiting) { return waiting.path == path; });
        if (found != m_pending.end()) {
            pending = std::move(*found);
            m_pending.erase(found);
        }
    }
    // Another item came first (a retry, say): the ones probed ahead may
    // still come.
    if (!pending)
        return probe.probe_details(path);
    // Waited for, and looked at, with the lock let go.
    Result result = pending->result.get();
    // A file replaced or rewritten since is probed again.
    if (!unchanged_since(pending->size, pending->modified, path))
        return probe.probe_details(path);
    for (const QString& line : std::as_const(result.debug_lines))
        debug(line);
    return result.probe;
}

} // namespace kestu
