#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace kestu {

// Where the cleanup writes its lines: the Status Log gets the renames, the
// Debug Log the failures.
using CleanupLineFn = std::function<void(const QString&)>;

// ---- rules (pure)

// The entry text split at every comma, each part trimmed, empty parts dropped.
QStringList parse_suffix_list(const QString& text);

// One suffix as the log lines show it: single quotes, or double quotes when it
// holds a single quote and no double quote; backslashes doubled.
QString quote_suffix(const QString& suffix);
// ['_converted', '_old']; an empty list is [].
QString format_suffix_list(const QStringList& suffixes);

struct FileNameParts {
    QString stem;      // the name part the suffixes are matched against
    QString extension; // the last "." and what follows, or empty
};
// Leading dots never start an extension: ".hidden" has none, "..a.b" has ".b".
FileNameParts split_file_name(const QString& name);

// The name part with the first suffix (in list order) that it ends with cut
// off once, compared with letter case; nothing when no suffix matches.
std::optional<QString> strip_first_suffix(const QString& name_part, const QStringList& suffixes);

// The new name of a file or folder, or nothing when it keeps its name. The
// result may be empty; renaming to it is refused.
std::optional<QString> cleaned_file_name(const QString& name, const QStringList& suffixes);
std::optional<QString> cleaned_folder_name(const QString& name, const QStringList& suffixes);

// ---- effects

// Renames within the file system without ever replacing what is at `to`, in
// one step where the system allows it. Returns the error text, empty on
// success.
QString rename_no_replace(const QString& from, const QString& to);

// Renames the files in every folder below folder_path (the folder itself
// included), a folder before its sub-folders.
void clean_filenames(const QString& folder_path, const QStringList& suffixes,
                     const CleanupLineFn& log, const CleanupLineFn& debug);

// Renames every folder below parent_folder, inner folders first; parent_folder
// itself keeps its name.
void clean_folders(const QString& parent_folder, const QStringList& suffixes,
                   const CleanupLineFn& log, const CleanupLineFn& debug);

#ifndef Q_OS_WIN
namespace detail {
// The ways rename_no_replace falls back when the file system refuses the
// one-step form; exposed so that they can be exercised on any file system.
// For anything but a folder: a hard link under the new name, then the old
// name removed.
QString rename_by_link(const QString& from, const QString& to);
// For a folder: the new name is reserved by creating an empty folder there,
// which the rename then replaces. Anything that lands in the reservation
// meanwhile makes the rename fail rather than be lost.
QString rename_folder_over_reservation(const QString& from, const QString& to);
} // namespace detail
#endif

} // namespace kestu
