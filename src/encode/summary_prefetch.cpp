#include "encode/summary_prefetch.h"

#include <QFileInfo>

namespace kestu {

SummaryPrefetch::~SummaryPrefetch()
{
    // The probe's thread refers to nothing here; it is only waited for.
    if (m_pending && m_pending->result.valid())
        m_pending->result.wait();
}

void SummaryPrefetch::start(const QString& ffprobe_path, const QString& path)
{
    const QFileInfo info(path);
    if (!info.exists()) {
        m_pending.reset();
        return;
    }
    Pending pending;
    pending.path = path;
    pending.modified = info.lastModified();
    pending.size = info.size();
    pending.result = std::async(std::launch::async, [ffprobe_path, path] {
        Result result;
        const MediaProbe probe(ffprobe_path,
                               [&result](const QString& line) { result.debug_lines << line; });
        result.summary = probe.ffprobe_info(path);
        return result;
    });
    m_pending = std::move(pending);
}

std::optional<MediaSummary> SummaryPrefetch::take(const MediaProbe& probe, const QString& path,
                                                  const DebugFn& debug)
{
    // Another item came first (a retry, say): the one probed ahead may still come.
    if (!m_pending || m_pending->path != path)
        return probe.ffprobe_info(path);
    Pending pending = std::move(*m_pending);
    m_pending.reset();
    Result result = pending.result.get();
    // A file replaced or rewritten since is probed again.
    const QFileInfo info(path);
    if (!info.exists() || info.lastModified() != pending.modified || info.size() != pending.size)
        return probe.ffprobe_info(path);
    for (const QString& line : std::as_const(result.debug_lines))
        debug(line);
    return result.summary;
}

} // namespace kestu
