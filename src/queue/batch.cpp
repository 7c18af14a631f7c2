/*
 * Turns the paths named for a batch into one list of videos without repeats, and picks out one
 * machine's share of it. gather_batch walks each argument and records which one a video came from
 * and its path below it; take_shard sorts on those two to deal the items out. Each machine works
 * out its share alone, so the shares fit together only when all see the same files and arguments.
 */
#include "queue/batch.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>

#include <algorithm>
#include <numeric>

#include "base/file_names.h"

namespace kestu {

Batch gather_batch(const QStringList& paths, const SkipWords& words)
{
    Batch batch;
    QSet<QString> seen;
    for (int argument = 0; argument < paths.size(); ++argument) {
        // Absolute, as a chooser in the window gives it: the folder skip
        // words look at the whole path.
        const QString path = absolute_path(paths[argument]);
        const QFileInfo info(path);
        if (!info.exists()) {
            // One bad argument voids the whole batch, including videos already gathered from
            // earlier ones.
            batch.sources.clear();
            batch.error = QStringLiteral("no such file or folder: %1").arg(paths[argument]);
            return batch;
        }
        const bool folder = info.isDir();
        const WalkResult found = collect_videos({path}, words);
        if (!found.unreadable.isEmpty())
            batch.lines << unreadable_names_line(found.unreadable);
        batch.lines << unlisted_folder_lines(found.unlisted);
        batch.unlisted += found.unlisted.size();
        if (!folder && found.videos.isEmpty())
            batch.lines << QStringLiteral("⚠️ Not a video file, passed over: %1").arg(path);
        // The walk joins names onto the folder's path, so each video's path
        // below it is what follows that path.
        const QString prefix = path.endsWith(u'/') ? path : path + u'/';
        for (const QString& video : found.videos) {
            // The first argument to reach a video keeps it, which settles its sort key: with /m
            // and /m/s1 both named in that order, /m/s1/a.mkv stays argument 0 with relative
            // s1/a.mkv.
            if (seen.contains(video))
                continue;
            seen.insert(video);
            const QString relative = !folder ? QString()
                                     : video.startsWith(prefix)
                                         ? video.mid(prefix.size())
                                         : QDir(path).relativeFilePath(video);
            batch.sources.push_back({video, argument, relative, folder});
        }
    }
    return batch;
}

std::vector<BatchSource> take_shard(const std::vector<BatchSource>& sources, const Shard& shard)
{
    // Indexes are sorted rather than items, so a pick can be marked at its place in walk order.
    std::vector<std::size_t> sorted(sources.size());
    std::iota(sorted.begin(), sorted.end(), std::size_t{0});
    std::stable_sort(sorted.begin(), sorted.end(), [&](std::size_t a, std::size_t b) {
        if (sources[a].argument != sources[b].argument)
            return sources[a].argument < sources[b].argument;
        return natural_less(sources[a].relative, sources[b].relative);
    });
    std::vector<bool> taken(sources.size(), false);
    const auto count = static_cast<std::size_t>(shard.count);
    const auto index = static_cast<std::size_t>(shard.index - 1);
    // With 7 items, shard 2 of 3 takes sorted positions 1 and 4. This relies on 1 <= index <=
    // count, as parse_shard ensures; a count of 0 would never advance.
    for (std::size_t position = index; position < sorted.size(); position += count)
        taken[sorted[position]] = true;
    std::vector<BatchSource> mine;
    for (std::size_t i = 0; i < sources.size(); ++i) {
        if (taken[i])
            mine.push_back(sources[i]);
    }
    return mine;
}

std::optional<Shard> parse_shard(const QString& text)
{
    const QStringList parts = text.split(u'/');
    if (parts.size() != 2)
        return std::nullopt;
    bool index_ok = false;
    bool count_ok = false;
    // toInt reports empty, non-numeric and overflowing text through the flag, so "/3" fails there
    // and "4/3" on the range test.
    const int index = parts[0].trimmed().toInt(&index_ok);
    const int count = parts[1].trimmed().toInt(&count_ok);
    if (!index_ok || !count_ok || count < 1 || index < 1 || index > count)
        return std::nullopt;
    return Shard{index, count};
}

} // namespace kestu
