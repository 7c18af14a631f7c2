// kestu-encode itself, with every file its in-process probes open noted in a
// file and each such open slowed down, so that a test can act while a batch's
// sources are still being probed. The program's own main is compiled in
// under another name.
#include <QFile>
#include <QString>

#include <chrono>
#include <mutex>
#include <thread>

#include "media/library_probe.h"

int kestu_cli_main(int argc, char** argv);

int main(int argc, char** argv)
{
    const QString note = qEnvironmentVariable("KESTU_DRIVER_PROBE_NOTE");
    if (!note.isEmpty()) {
        kestu::set_library_probe_hook([note](const QString& path) -> std::optional<QString> {
            static std::mutex lock;
            {
                std::lock_guard guard(lock);
                QFile file(note);
                if (file.open(QIODevice::Append))
                    file.write(path.toUtf8() + '\n');
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            return std::nullopt;
        });
    }
    return kestu_cli_main(argc, argv);
}
