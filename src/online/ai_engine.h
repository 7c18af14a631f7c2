#pragma once

#include <QByteArray>
#include <QString>

#include <optional>
#include <stdexcept>

#include "app/constants.h"

namespace kestu {

// "Windows", "Darwin", or "Linux" for every other system.
QString ai_engine_platform_name(Platform platform);

// The archive entry name as a path relative to the engine folder: split at
// "/" (and at "\" on Windows), a drive letter dropped, empty, "." and ".."
// parts removed. Empty when nothing of it is left, and on Windows for a
// name with a ":" past its leading drive letter.
QString relative_entry_path(const QString& entry_name, Platform platform);

class ArchiveError : public std::runtime_error {
public:
    explicit ArchiveError(const QString& message)
        : std::runtime_error(message.toStdString()), m_message(message)
    {
    }
    const QString& message() const { return m_message; }

private:
    QString m_message;
};

// Unpacks every entry of a ZIP archive below destination (which must exist).
// Files of the same name are overwritten, other files stay, permission bits
// of the archive are not applied, and nothing is written outside
// destination: not by entry names, and not through a symbolic link already
// below it. Throws ArchiveError.
void extract_zip_archive(const QString& archive_path, const QString& destination,
                         Platform platform = CURRENT_PLATFORM);

// SHA-256 of a file's content as 64 lower-case hexadecimal digits; nothing
// when the file cannot be read.
std::optional<QByteArray> sha256_of_file(const QString& path);

} // namespace kestu
