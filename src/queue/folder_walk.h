#pragma once

#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>

namespace kestu {

// Whether the video files directly inside a folder are left out when a
// folder tree is added: a user word or a system folder word anywhere in the
// lower-cased path, or a folder name beginning with ".". The words are
// already trimmed, lower-cased and non-empty.
bool should_skip_folder(const QString& path, const QStringList& user_skip_keywords);

// A comma-separated word list: parts trimmed, lower-cased, empty ones dropped.
QStringList split_skip_words(const QString& text);

// The order a person expects in a file list: letters without regard to case,
// runs of digits by their value (v2 before v10). Names equal under that rule
// are still put in a fixed order, so sorting never depends on listing order.
bool natural_less(const QString& a, const QString& b);
void natural_sort(QStringList& names);

// The skip words of the Skip Rules tab, as split_skip_words gives them.
struct SkipWords {
    QStringList folder_words;
    QStringList file_words;
};

// What a walk found: the video files to add, in walk order, and the entries
// whose names could not be decoded (shown with replacement characters), which
// no later step could open and which must not vanish without a word.
struct WalkResult {
    QStringList videos;
    QStringList unreadable;
};

// Walks a folder tree top-down: each folder (the root first) is visited with
// the names of the regular files directly in it (links to regular files
// included), before its subfolders; files and subfolders come in natural
// order. Links to folders are not followed; folders that cannot be listed are
// passed over. Special files (pipes, sockets, devices) are never listed: a
// pipe named like a video would block whoever opened it.
void walk_top_down(const QString& root,
                   const std::function<void(const QString& folder, const QStringList& files,
                                            const QStringList& unreadable)>& visit,
                   const std::atomic<bool>* cancelled = nullptr);

// The videos of a folder tree that Add Folder takes, in walk order, with the
// folder and file words applied to the folders below the root (never to the
// root's own path).
WalkResult walk_folder(const QString& root, const SkipWords& words,
                       const std::atomic<bool>* cancelled = nullptr);

// The ordered video list for a mixed list of paths, as the window's adds take
// them: a folder is walked with the skip words, a file is taken when it is a
// regular file with a video name (skip words do not apply to files picked one
// by one). Other paths are ignored.
WalkResult collect_videos(const QStringList& paths, const SkipWords& words,
                          const std::atomic<bool>* cancelled = nullptr);

// Whether a path names a regular file, or a link to one.
bool is_regular_file(const QString& path);

// The Status Log line about names the walk could not read, or "" for none.
QString unreadable_names_line(const QStringList& unreadable);

} // namespace kestu
