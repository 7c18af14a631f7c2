#pragma once

#include <QByteArray>
#include <QString>

namespace kestu {

// Why a file may not be written at path, or "" when it may: it must be
// absent or a regular file, never a symbolic link (to anything), a device, a
// FIFO, a socket or a folder, and its folder must exist.
QString write_target_problem(const QString& path);

// Writes data as the whole new content of the file at path: into a new file
// beside it first (the old file's permissions kept), every write, the sync to
// disk and the size that reached it checked, then renamed over the target.
// On any failure the old file stays byte for byte as it was, nothing is left
// beside it, and the reason comes back; "" on success. The target is checked
// with write_target_problem first, and again just before the rename.
QString write_file_safely(const QString& path, const QByteArray& data);

} // namespace kestu
