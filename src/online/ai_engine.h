#pragma once

#include <QByteArray>
#include <QString>

#include <functional>

#include <optional>
#include <stdexcept>

#include "base/constants.h"
#include "base/dialogs.h"
#include "online/vendor.h"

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

// Where the installer works and what it accepts.
struct AiEngineSetup {
    QString start_dir; // the engines live in "ai_engines" below it
    Platform platform = CURRENT_PLATFORM;
    QString vendor_base_url;
    // Expected archive digests; none: the build-time table.
    std::optional<AiEngineTable> archive_sha256;
    // Largest archive accepted; none: the build-time limit.
    std::optional<qint64> archive_max_bytes;
};

// The AI upscaling engines below the start folder: where each one lives,
// whether it is installed, and its download and installation.
class AiEngineInstaller {
public:
    using LineFn = std::function<void(const QString&)>;

    explicit AiEngineInstaller(AiEngineSetup setup) : m_setup(std::move(setup)) {}

    QString platform_name() const { return ai_engine_platform_name(m_setup.platform); }
    QString root_dir() const;
    QString engine_dir(const QString& engine_name) const;
    // Nothing for an engine that has no executable.
    std::optional<QString> binary_path(const QString& engine_name) const;
    bool installed(const QString& engine_name) const;
    // The executable of an installed engine; nothing when it is not installed.
    std::optional<QString> installed_binary(const QString& engine_name) const;

    // Downloads the engine's archive for this platform from the vendor,
    // checks its digest and unpacks it, reporting through the dialogs and
    // the Status Log. UI thread.
    void download(const QString& engine_name, Dialogs& dialogs, const LineFn& log,
                  const LineFn& debug);

private:
    AiEngineSetup m_setup;
};

// The warning box shown when AI upscaling finds no engine.
inline const QString AI_ENGINE_MISSING_TITLE = QStringLiteral("AI Engine");
inline const QString AI_ENGINE_MISSING_TEXT =
    QStringLiteral("AI upscaling is enabled, but the engine is not installed.\n\n"
                   "Please open the Upscaling tab and click 'Download / Update AI Engine…' first.");

} // namespace kestu
