#pragma once

#include <QString>

#include <optional>
#include <vector>

namespace kestu::cli {

// What a run reads or makes, which no file it writes (a summary, a
// manifest) may ever be.
struct GuardedFiles {
    struct Source {
        QString path;
        // Its size when known (a manifest lists it), so that an existing
        // target of another size needs no look at it.
        std::optional<long long> size;
    };
    std::vector<Source> sources;
    std::vector<QString> outputs;
    std::optional<QString> manifest;
};

// Why writing the file `target` (for `option`, "--json") would replace one
// of those files or stand where one is to be made, or "" when it would not.
// Files are compared as the file system knows them, not by the text of
// their paths: the same file reached through a link, another name of it (a
// hard link), or the same place reached through a linked folder all count.
QString write_target_clash(const QString& option, const QString& target, const GuardedFiles& files);

} // namespace kestu::cli
