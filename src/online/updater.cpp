/*
 * Finds the updater program in the given folder and starts it as a detached process, reporting a
 * missing file or a failed start through the dialogs object.
 */
#include "online/updater.h"

#include <QDir>
#include <QFileInfo>

#include "media/tool_runner.h"

namespace kestu {

namespace {
QString updater_path(const QString& start_dir, Platform platform)
{
    // filePath() only joins the names; whether the file exists is left to run_updater().
    return QDir(start_dir).filePath(platform == Platform::Windows
                                        ? QStringLiteral("Kestu_Encoder_Updater.exe")
                                        : QStringLiteral("Kestu_Encoder_Updater"));
}
} // namespace

void run_updater(const QString& start_dir, Platform platform, Dialogs& dialogs)
{
    const QString path = updater_path(start_dir, platform);
    // A folder of that name fails this check too, not just a missing path.
    if (!QFileInfo(path).isFile()) {
        dialogs.error(QStringLiteral("Updater Not Found"),
                      QStringLiteral("Updater not found at: %1").arg(path));
        return;
    }
    // The updater runs on its own; the application neither waits for it nor
    // closes itself.
    QString error;
    if (!start_detached(path, {}, {}, ConsoleMode::Default, &error))
        dialogs.error(QStringLiteral("Update Error"),
                      QStringLiteral("Failed to run updater: %1").arg(error));
}

} // namespace kestu
