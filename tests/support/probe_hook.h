#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <mutex>
#include <optional>

#include "media/library_probe.h"

namespace kestu::test {

// Sees every file the in-process probe opens while it lives, and can make it
// refuse them, so that ffprobe (a real one or a stand-in) is asked instead.
class ProbeHook {
public:
    // refuse: whether a path is refused (none: every path is read).
    explicit ProbeHook(std::function<bool(const QString&)> refuse = {})
    {
        set_library_probe_hook(
            [this, refuse = std::move(refuse)](const QString& path) -> std::optional<QString> {
                {
                    std::lock_guard guard(m_lock);
                    m_opened << path;
                }
                if (refuse && refuse(path))
                    return QStringLiteral("refused by the test");
                return std::nullopt;
            });
    }
    ~ProbeHook() { set_library_probe_hook({}); }
    ProbeHook(const ProbeHook&) = delete;
    ProbeHook& operator=(const ProbeHook&) = delete;

    // Every file refused: all probes ask ffprobe.
    static std::function<bool(const QString&)> all()
    {
        return [](const QString&) { return true; };
    }

    // The paths the in-process probe was asked to open, in order.
    QStringList opened() const
    {
        std::lock_guard guard(m_lock);
        return m_opened;
    }

private:
    mutable std::mutex m_lock;
    QStringList m_opened;
};

// The Debug Log line of a probe that asks ffprobe instead.
inline QString fallback_line(const QString& path, const QString& reason)
{
    return QStringLiteral("In-process probe cannot open %1: %2; asking ffprobe").arg(path, reason);
}

// Lines without the fallback lines.
inline QStringList without_fallback_lines(QStringList lines)
{
    lines.removeIf(
        [](const QString& line) { return line.startsWith(QLatin1String("In-process probe ")); });
    return lines;
}

} // namespace kestu::test
