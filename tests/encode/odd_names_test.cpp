#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <unistd.h>

#include "base/file_names.h"
#include "encode/engine_app.h"
#include "queue/folder_walk.h"
#include "support/file_tree.h"
#include "support/media_checks.h"
#include "support/small_disk.h"

using namespace kestu;
using namespace kestu::test;

// A name is a name: one that starts with ":" (which Qt would take for one of
// the program's resources) or "-" (an option to a tool), or holds spaces or
// a line break, goes through the add, its output, the burn-in of its
// subtitle file and the trash like any other. A name that is not UTF-8 is
// said by the add, never half read.
TEST(OddNames, GoThroughAddsOutputsBurnAndTrash)
{
    const QString names[] = {":x", "-x", "a b", "new\nline", ":intro"};
    const int count = static_cast<int>(std::size(names));
    const TempFolder data_home;
    const QByteArray home = qgetenv("HOME");
    qputenv("HOME", data_home.path().toUtf8());
    qputenv("XDG_DATA_HOME", data_home.path().toUtf8());
    EngineApp e;
    e.app->settings().subtitle_mode.set(SubtitleMode::Burn);
    e.app->settings().encoder.set("libx264");
    e.app->settings().preset.set("ultrafast");
    e.app->settings().delete_input_file.set(true);
    QStringList folders;
    for (int i = 0; i < count; ++i) {
        const QString folder = QStringLiteral("v%1").arg(i);
        e.source(Fixture::H264Aac, folder + '/' + names[i] + ".mp4");
        e.work.write(folder + '/' + names[i] + ".srt",
                     "1\n00:00:00,000 --> 00:00:00,800\nHello there\n\n");
        folders << e.work.file(folder);
    }
    // And one that is not UTF-8.
    const QByteArray raw = QFile::encodeName(e.work.file("v0")) + "/\xff\xfe.mp4";
    ::close(::open(raw.constData(), O_WRONLY | O_CREAT, 0644));

    const WalkResult found = collect_videos(folders, {});
    ASSERT_EQ(found.videos.size(), count) << found.videos.join('|').toStdString();
    for (int i = 0; i < count; ++i)
        EXPECT_EQ(found.videos[i], path_in(folders[i], names[i] + ".mp4"));
    EXPECT_EQ(found.unreadable.size(), 1);
    EXPECT_TRUE(unreadable_names_line(found.unreadable).startsWith("⚠️ "));

    const auto items = e.app->queue().add_files(found.videos, "");
    const bool ran = e.run_queue();
    qputenv("HOME", home);
    qunsetenv("XDG_DATA_HOME");
    ASSERT_TRUE(ran);
    const QStringList trashed = files_below(data_home.file("Trash/files"));
    for (int i = 0; i < count; ++i) {
        SCOPED_TRACE(names[i].toStdString());
        const QueueItem item = e.app->queue().snapshot(items[i]);
        EXPECT_EQ(item.status, ItemStatus::Done) << e.logs().join('\n').toStdString();
        const QString output =
            e.work.file(QStringLiteral("v%1_converted/").arg(i) + names[i] + ".mp4");
        EXPECT_EQ(item.output_path, output);
        EXPECT_EQ(decode_errors(output), "");
        // Nothing landed in the working folder.
        EXPECT_FALSE(QFileInfo::exists(path_in(QDir::currentPath(), names[i] + ".mp4")));
        EXPECT_TRUE(trashed.contains(names[i] + ".mp4")) << trashed.join('|').toStdString();
        // Where it was, as the file manager reads it back.
        const QByteArray info =
            content_of(data_home.file("Trash/info/") + names[i] + ".mp4.trashinfo");
        EXPECT_TRUE(
            info.contains("Path="
                          + QFile::encodeName(path_in(QFileInfo(folders[i]).canonicalFilePath(),
                                                      names[i] + ".mp4"))
                                .toPercentEncoding("/")))
            << info.toStdString();
    }
    EXPECT_TRUE(e.logs().filter("no .srt file").isEmpty()) << e.logs().join('\n').toStdString();
}
