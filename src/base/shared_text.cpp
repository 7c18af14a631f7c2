/*
 * Looks short texts up in one process-wide set under a mutex, relying on Qt's implicit sharing to
 * hand back the kept characters.
 */
#include "base/shared_text.h"

#include <QSet>

#include <mutex>

namespace kestu {

namespace {
constexpr qsizetype LONGEST_SHARED = 48;
constexpr qsizetype MOST_SHARED = 4096;
} // namespace

QString shared_text(const QString& text)
{
    if (text.isEmpty() || text.size() > LONGEST_SHARED)
        return text;
    static std::mutex lock;
    static QSet<QString> kept;
    const std::lock_guard guard(lock);
    if (const auto found = kept.constFind(text); found != kept.cend())
        return *found;
    // A full set still serves the texts it holds; nothing is evicted.
    if (kept.size() >= MOST_SHARED)
        return text;
    kept.insert(text);
    return text;
}

} // namespace kestu
