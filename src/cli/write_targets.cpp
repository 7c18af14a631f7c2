/*
 * Finds out whether a path about to be written is really one of a run's own files. The target is
 * looked up in two ways: by its place (its folder's identity plus a name) and, if something is
 * there already, by the identity of that file. The manifest and the sources are held against both,
 * the outputs against the place alone, and the first match gives the message.
 */
#include "cli/write_targets.h"

#include <QFileInfo>
#include <QHash>

#include "base/file_identity.h"

namespace kestu::cli {

namespace {
// Places of many files, their folders looked at once each.
class Places {
public:
    std::optional<FilePlace> of(const QString& path)
    {
        const QFileInfo info(path);
        const QString folder = info.path();
        auto found = m_folders.find(folder);
        // A folder without an identity is kept too, as an empty value, so it is not asked about
        // again for the next file.
        if (found == m_folders.end())
            found = m_folders.insert(folder, identity_of(folder));
        if (!*found)
            return std::nullopt;
#ifdef Q_OS_WIN
        return FilePlace{(*found)->device, (*found)->inode, info.fileName().toCaseFolded()};
#else
        return FilePlace{(*found)->device, (*found)->inode, info.fileName()};
#endif
    }

private:
    QHash<QString, std::optional<FileIdentity>> m_folders;
};
} // namespace

QString write_target_clash(const QString& option, const QString& target, const GuardedFiles& files)
{
    const std::optional<FilePlace> place = place_of(target);
    const std::optional<FileIdentity> existing = identity_of(target);
    // With neither a place nor an existing file there is nothing to compare.
    if (!place && !existing)
        return {};
    const auto is_target = [&](const QString& path, Places& places, std::optional<long long> size) {
        if (place && places.of(path) == place)
            return true;
        // A source listed at 700 bytes cannot be a target of 500, so its identity is not looked
        // up.
        if (!existing || (size && *size != existing->size))
            return false;
        const std::optional<FileIdentity> other = identity_of(path);
        return other && other->same_file(*existing);
    };
    Places places;
    if (files.manifest && is_target(*files.manifest, places, std::nullopt))
        return QStringLiteral("%1 %2 is the manifest the run works from, not a file to write")
            .arg(option, target);
    for (const GuardedFiles::Source& source : files.sources) {
        if (is_target(source.path, places, source.size))
            return QStringLiteral("%1 %2 is one of the videos to encode (%3), not a file to write")
                .arg(option, target, source.path);
    }
    // Outputs are only ever made by the run: their places are enough.
    for (const QString& output : files.outputs) {
        if (place && places.of(output) == place)
            return QStringLiteral("%1 %2 is where an output of the run goes, not a file to write")
                .arg(option, target);
    }
    return {};
}

} // namespace kestu::cli
