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

// Where an encode writes until its output is complete: beside the output,
// hidden, with the output's own extension so that ffmpeg picks the same
// muxer. "b.mp4" is written as ".b.kestu-partial.mp4".
QString partial_output_path(const QString& output_file);

// True for names made by partial_output_path: such files are never sources,
// outputs or anything the user should see in a queue.
bool is_partial_output_name(const QString& file_name);

} // namespace kestu
