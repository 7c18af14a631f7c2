#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

#include "app/my_app.h"
#include "app/user_prefs.h"
#include "online/usage_report.h"
#include "queue/queue.h"
#include "queue/queue_store.h"
#include "support/fixtures.h"
#include "support/headless_shell.h"
#include "support/small_disk.h"
#include "support/temp_folder.h"
#include "support/wait.h"

using namespace kestu;
using namespace kestu::test;
using namespace std::chrono_literals;

// A full disk never empties a file the program keeps (each of them small,
// far below any write buffer): the kept queue, the remembered settings and
// the usage report's identifier stay byte for byte, and the window says why
// it could not keep the queue or the settings.
TEST(KeptFiles, AFullDiskKeepsEachKeptFileWhole)
{
    TempFolder dir;
    const TmpfsMount disk(dir.file("config"), "size=64k");
    if (!disk.error().empty())
        GTEST_SKIP() << disk.error();
    const QString folder = disk.folder() + "/kestu_encoder";
    QDir().mkpath(folder);
    const QString queue_path = folder + "/saved_queue.json";
    const QString prefs_path = folder + "/settings.json";
    const QString uuid_path = folder + "/uuid.txt";

    TempFolder base;
    QFile::link(system_ffprobe(), base.file("ffprobe"));
    QFile::link(system_ffmpeg(), base.file("ffmpeg"));
    AppEnvironment env;
    env.base_dir = base.path();
    env.start_dir = base.path();
    env.contact_vendor = false;
    env.report_encoders_at_startup = false;
    env.saved_queue_path = queue_path;
    env.queue_save_delay = 0ms;
    env.remember_settings = true;
    env.prefs_path = prefs_path;
    HeadlessShell shell;
    MyApp app(shell, env);
    app.startup();
    app.adds().add_item("/videos/kept.mkv", "", false);
    app.settings().quality.set(30);
    app.prefs().sync();
    ASSERT_TRUE(wait_until([&] { return content_of(queue_path).contains("kept.mkv"); }));
    const QByteArray byte = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", disk.folder().toUtf8());
    const QString identifier = get_or_create_uuid();
    ASSERT_EQ(content_of(uuid_path), identifier.toUtf8());

    const QByteArray old_queue = content_of(queue_path);
    const QByteArray old_prefs = content_of(prefs_path);
    ASSERT_TRUE(disk.fill());

    // The queue changes: the file keeps the last queue it held.
    app.adds().add_item("/videos/new.mkv", "", false);
    EXPECT_TRUE(shell.recorder.wait_for([](const std::vector<UpdateEvent>& events) {
        return std::any_of(events.begin(), events.end(), [](const UpdateEvent& event) {
            return event.text.startsWith("⚠️ The queue cannot be kept in");
        });
    }));
    EXPECT_FALSE(shell.recorder.texts("log")
                     .filter("⚠️ The queue cannot be kept in " + queue_path
                             + ": No space left on device; it keeps what it held before.")
                     .isEmpty())
        << shell.recorder.texts("log").join('\n').toStdString();
    EXPECT_EQ(content_of(queue_path), old_queue);

    // A setting changes: the file keeps the settings it held.
    app.settings().quality.set(18);
    app.prefs().sync();
    EXPECT_FALSE(shell.recorder.texts("log")
                     .filter("⚠️ Settings cannot be remembered: No space left on device")
                     .isEmpty())
        << shell.recorder.texts("log").join('\n').toStdString();
    EXPECT_EQ(content_of(prefs_path), old_prefs);

    // The identifier is read, never rewritten; a lost one is made again
    // without leaving an empty file in its place.
    EXPECT_EQ(get_or_create_uuid(), identifier);
    QFile::remove(uuid_path);
    ASSERT_TRUE(disk.fill());
    EXPECT_EQ(get_or_create_uuid().size(), 36);
    EXPECT_FALSE(QFileInfo::exists(uuid_path));
    // Nothing half written is left beside the kept files.
    EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden),
              QStringList({"saved_queue.json", "settings.json"}));

    app.shutdown();
    EXPECT_EQ(content_of(queue_path), old_queue);
    EXPECT_EQ(content_of(prefs_path), old_prefs);
    if (byte.isNull())
        qunsetenv("XDG_CONFIG_HOME");
    else
        qputenv("XDG_CONFIG_HOME", byte);
}
