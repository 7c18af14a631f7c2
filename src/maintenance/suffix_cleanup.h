#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace kestu {

class Dialogs;
class EncodeSettings;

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

// The name part with the first suffix (in list order) that it ends with cut
// off once, compared with letter case; nothing when no suffix matches.
std::optional<QString> strip_first_suffix(const QString& name_part, const QStringList& suffixes);

// The new name of a file or folder, or nothing when it keeps its name. The
// result may be empty; renaming to it is refused.
std::optional<QString> cleaned_file_name(const QString& name, const QStringList& suffixes);
std::optional<QString> cleaned_folder_name(const QString& name, const QStringList& suffixes);

// ---- effects

// Renames the files in every folder below folder_path (the folder itself
// included), a folder before its sub-folders.
void clean_filenames(const QString& folder_path, const QStringList& suffixes,
                     const CleanupLineFn& log, const CleanupLineFn& debug);

// Renames every folder below parent_folder, inner folders first; parent_folder
// itself keeps its name.
void clean_folders(const QString& parent_folder, const QStringList& suffixes,
                   const CleanupLineFn& log, const CleanupLineFn& debug);

// "Clean Now": asks for a folder, then renames its files and/or folders as
// the Cleanup tab's settings say, reporting to the Status Log. UI thread.
void run_manual_cleanup(const EncodeSettings& settings, Dialogs& dialogs, const CleanupLineFn& log,
                        const CleanupLineFn& debug);

} // namespace kestu
