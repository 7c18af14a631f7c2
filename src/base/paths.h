#pragma once

#include <QProcessEnvironment>
#include <QString>

#include <optional>
#include <stdexcept>

#include "base/constants.h"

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

// Folder the AI engine and the updater are looked for in: the folder of the
// executable itself with every link resolved. It never follows the working
// folder or the name the program was started by, so a file planted in
// whatever folder a launcher starts it from is never run.
QString get_start_dir();

struct ToolPaths {
    QString ffmpeg_path;
    QString ffprobe_path;
};

ToolPaths get_ffmpeg_paths(const QString& app_dir, Platform platform = CURRENT_PLATFORM);
QString get_ffplay_path(const QString& app_dir, Platform platform = CURRENT_PLATFORM);

// Installed version from "current_version.txt" in app_dir, trimmed; "Unknown"
// when the file does not exist (a link to nothing included). Throws FatalStartupError when it
// exists but cannot be read as text.
QString load_version(const QString& app_dir);

// A regular file the current user may execute (on Windows any existing file).
bool is_executable_file(const QString& path, Platform platform = CURRENT_PLATFORM);

// The per-user configuration folder for a platform, from the environment and
// the home folder; nothing is created.
QString config_dir_path(Platform platform, const QProcessEnvironment& environment,
                        const QString& home);

// The per-user configuration folder, created with its parents first; nothing
// when it cannot be created.
std::optional<QString> get_config_dir(Platform platform = CURRENT_PLATFORM);

} // namespace kestu
