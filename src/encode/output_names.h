#pragma once

#include <QSet>
#include <QString>
#include <QStringList>

#include "base/choices.h"
#include "base/file_names.h"

namespace kestu {

struct OutputNameOptions {
    bool append_filename = false;
    QString filename_suffix;
    OutputFormat output_format = OutputFormat::Mp4;
    // The destination folder is the source's own folder.
    bool beside_sources = false;
};

struct OutputName {
    QString name;
    bool changed = false; // differs from the plain name built from the stem alone
};

// The output name of `source_name`, distinct from the output name of every
// other video in its folder. `folder_files` are the names of the regular
// files in the source's folder. Videos whose stems are equal (ignoring case,
// since the outputs may land on a file system that ignores it) keep their
// whole name in the output name: "b.mkv" and "b.mp4" give "b.mkv.mp4" and
// "b.mp4.mp4". The result depends only on the folder's contents and the
// options, never on which of the files is asked about first.
OutputName distinct_output_name(const QString& source_name, const QStringList& folder_files,
                                const OutputNameOptions& options);

// distinct_output_name for many videos of one folder, the folder's names
// looked at once.
class FolderOutputNames {
public:
    FolderOutputNames(QStringList folder_files, OutputNameOptions options);
    OutputName name_of(const QString& source_name) const;

private:
    QStringList m_files;
    OutputNameOptions m_options;
    QSet<QString> m_whole;
    QSet<QString> m_listed;
};

} // namespace kestu
