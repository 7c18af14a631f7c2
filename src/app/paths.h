#pragma once

#include <QString>
#include <stdexcept>

#include "app/constants.h"

namespace kestu {

// A failure that ends start-up: the message goes to standard error (and to a
// message box where a display exists) and the process exits with status 1.
class FatalStartupError : public std::runtime_error {
public:
    explicit FatalStartupError(const QString& message)
        : std::runtime_error(message.toStdString()), m_message(message)
    {
    }
    const QString& message() const { return m_message; }

private:
    QString m_message;
};

// Absolute folder of the running executable.
QString get_app_dir();
// get_app_dir() joined with name.
QString resource_path(const QString& name);

// Folder of the path the program was started by, made absolute against the
// working folder at start. Recorded once by the entry point.
void record_start_path(const QString& argv0);
QString get_start_dir();

struct ToolPaths {
    QString ffmpeg_path;
    QString ffprobe_path;
};

ToolPaths get_ffmpeg_paths(const QString& app_dir, Platform platform = CURRENT_PLATFORM);
QString get_ffplay_path(const QString& app_dir, Platform platform = CURRENT_PLATFORM);

// Installed version from "current_version.txt" in app_dir, trimmed; "Unknown"
// when the file does not exist. Throws FatalStartupError when it exists but
// cannot be read as text.
QString load_version(const QString& app_dir);

// A regular file the current user may execute (on Windows any existing file).
bool is_executable_file(const QString& path, Platform platform = CURRENT_PLATFORM);

} // namespace kestu
