#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace kestu {

// Whether a path may be a symbolic link. A file the program keeps for itself
// (settings, the kept queue, themes, claims, the identifier) is never one:
// a link there was put by someone else and leads to what they chose. A file
// the user names (a manifest) may be.
enum class Links { Refused, Followed };

// A whole small file, read without ever waiting on it: opened non-blocking,
// taken only when it is a regular file (a FIFO, a device, a socket or a
// folder put in its place would hang or flood the reader), and read up to a
// limit.
struct FileRead {
    std::optional<QByteArray> bytes; // the content; nothing when refused
    bool missing = false;            // nothing is there (not even a dangling link)
    QString problem;                 // why it was not read, when it was not
};

FileRead read_regular_file(const QString& path, qint64 most_bytes, Links links);

#ifndef Q_OS_WIN
// Opens a file for reading the same way (non-blocking, a link refused when
// asked, only a regular file kept). Returns the descriptor, or -1 with the
// reason in *problem ("" with errno ENOENT when nothing is there).
int open_regular_file(const QString& path, Links links, QString* problem);
#endif

} // namespace kestu
