#pragma once

#include <QString>

namespace kestu {

// A file name split at its extension.
struct FileNameParts {
    QString stem;      // everything before the extension
    QString extension; // the last "." and what follows, or empty
};

// The extension starts at the last dot that has something other than dots
// before it: ".hidden" has none, "..a.b" has ".b", "a.b.mkv" has ".mkv".
FileNameParts split_file_name(const QString& name);

// The name without its extension (split_file_name's stem).
inline QString name_without_extension(const QString& file_name)
{
    return split_file_name(file_name).stem;
}

// A name in a folder: the two joined by one "/". Never through QDir, which
// takes a name starting with ":" for one of the program's own resources
// and gives it back alone, as if it were a path of its own.
QString path_in(const QString& folder, const QString& name);

// A path the user gave, made absolute against the working folder and
// cleaned, by its text alone: ":x.mkv" or "-x.mkv" is a file there like any
// other (QFileInfo and QDir would take the first for a resource).
QString absolute_path(const QString& path, const QString& working_dir);
QString absolute_path(const QString& path);
// Whether a path is absolute by its text ("/…"; a drive or share on Windows).
bool is_absolute_path(const QString& path);

// This process among all that may write into the same folders, also on
// other machines: "host-pid".
const QString& process_tag();
// The tag of another process of this machine.
QString process_tag(long long pid);

// Where an encode writes until its output is complete: beside the output,
// hidden, its process's tag in the name so that no two processes share one,
// with the output's own extension so that ffmpeg picks the same muxer.
// "b.mp4" is written as ".b.kestu-partial-host-1234.mp4". A name too long for
// the file system has its stem shortened, with a short hash of it.
QString partial_output_path(const QString& output_file);
QString partial_output_path(const QString& output_file, const QString& tag);

// True for names made by partial_output_path (of any process): such files
// are never sources, outputs or anything the user should see in a queue.
bool is_partial_output_name(const QString& file_name);
// True when the name is a partial output of that output, of any process.
bool is_partial_output_of(const QString& file_name, const QString& output_file);

// The file a process creates beside an output while it works on it, so that
// no other takes the same output meanwhile: ".b.mp4.kestu-claim".
QString claim_path(const QString& output_file);
bool is_claim_name(const QString& file_name);

// Why a suffix added to a file or folder name could lead out of its folder
// (a path separator, or nothing but dots), or "" when it cannot.
QString suffix_problem(const QString& suffix);

} // namespace kestu
