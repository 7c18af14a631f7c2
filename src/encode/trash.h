#pragma once

#include <QProcessEnvironment>
#include <QString>

#include <optional>

#include "base/file_identity.h"

namespace kestu {

// Where this user's trashes are: the data folder that holds the home trash
// (empty when there is none) and the user id that names the trashes of
// other file systems.
struct TrashPlaces {
    QString data_home;
    unsigned int uid = 0;

    // XDG_DATA_HOME when it is an absolute path, else the home folder's
    // ".local/share": HOME, or the account's own home folder when HOME is
    // not set. Never the working folder.
    static TrashPlaces from_environment(const QProcessEnvironment& environment,
                                        const QString& account_home, unsigned int uid);
    static TrashPlaces of_this_user();
};

struct TrashOutcome {
    bool moved = false;
    QString trash;   // the trash folder it went to, when moved
    QString problem; // why it stays where it is, when not moved
};

// Moves a file or folder to the trash of its own file system, as the
// desktop's trash does it (the files and info folders, a .trashinfo file
// with its old place), so that the file manager can put it back:
// - on the home folder's file system, to the home trash, created (0700)
//   when missing;
// - elsewhere, to the file system's shared ".Trash/UID" when ".Trash" is a
//   real folder with the sticky bit, or else to ".Trash-UID", made by this
//   user; neither is ever used when it is a link or another user's.
// When no such trash can be had, nothing moves and the outcome says why.
// With `expected`, the file must still be that one (same device, inode,
// size and time), or it stays.
TrashOutcome move_to_trash(const QString& path,
                           const std::optional<FileIdentity>& expected = std::nullopt,
                           const TrashPlaces& places = TrashPlaces::of_this_user());

// The Status Log lines of a source's and of a source folder's way to the
// trash: where it went, or why it stays.
QString source_trash_line(const QString& file, const TrashOutcome& outcome);
QString folder_trash_line(const QString& folder, const TrashOutcome& outcome);

} // namespace kestu
