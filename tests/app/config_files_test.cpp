#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <sys/stat.h>
#include <thread>

#include "app/single_instance.h"
#include "app/user_prefs.h"
#include "base/paths.h"
#include "encode/manifest.h"
#include "online/usage_report.h"
#include "queue/queue.h"
#include "queue/queue_store.h"
#include "support/temp_folder.h"

using namespace kestu;
using namespace kestu::test;
using namespace std::chrono_literals;

namespace {
// Runs the step on a thread of its own: a step that hangs on what it reads
// fails the test instead of holding the suite (the thread is left behind).
bool finishes_within(std::function<void()> step, std::chrono::seconds limit)
{
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> finished = done->get_future();
    std::thread([step = std::move(step), done] {
        step();
        done->set_value();
    }).detach();
    return finished.wait_for(limit) == std::future_status::ready;
}

// What may be put where the program keeps or finds a file.
enum class Planted { Pipe, LinkToDevice, Huge };
const Planted PLANTED[] = {Planted::Pipe, Planted::LinkToDevice, Planted::Huge};

const char* name_of(Planted planted)
{
    switch (planted) {
    case Planted::Pipe:
        return "a pipe";
    case Planted::LinkToDevice:
        return "a link to /dev/zero";
    case Planted::Huge:
        return "a 3 GB file";
    }
    return "";
}

void plant(Planted planted, const QString& path)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile::remove(path);
    switch (planted) {
    case Planted::Pipe:
        ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        break;
    case Planted::LinkToDevice:
        ASSERT_TRUE(QFile::link("/dev/zero", path));
        break;
    case Planted::Huge: {
        // Sparse: it takes no room, and reads as 3 GB of zeros.
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_TRUE(file.resize(3LL * 1024 * 1024 * 1024));
        break;
    }
    }
}
} // namespace

// Every file the program reads from its folders is opened without waiting
// and read with a limit: a pipe, a link to a device or a huge file in its
// place neither hangs nor floods the start, and is not taken for content.
TEST(ConfigFiles, NoPipeDeviceOrHugeFileHoldsTheStart)
{
    for (const Planted planted : PLANTED) {
        SCOPED_TRACE(name_of(planted));
        TempFolder dir;
        const QString config = dir.file("config/kestu_encoder");

        // Remembered settings, and the usage report's choice in them.
        const QString prefs_path = config + "/settings.json";
        plant(planted, prefs_path);
        EXPECT_TRUE(finishes_within(
            [&] {
                const UserPrefs prefs(prefs_path);
                EXPECT_EQ(prefs.value("settings/crf"), QVariant());
                EXPECT_TRUE(usage_report_enabled(prefs_path));
            },
            10s));

        // The one-window lock: the window runs, alone, and says why.
        plant(planted, config + "/instance.lock");
        EXPECT_TRUE(finishes_within(
            [&] {
                SingleInstance instance(config);
                EXPECT_TRUE(instance.claim());
                EXPECT_EQ(instance.problems().size(), 1);
            },
            10s));

        // The kept queue: not read, and said.
        plant(planted, config + "/saved_queue.json");
        EXPECT_TRUE(finishes_within(
            [&] {
                QueueManager queue;
                QueueStore store(queue, config + "/saved_queue.json");
                EXPECT_EQ(store.load_previous(), 0u);
                EXPECT_FALSE(store.load_problem().isEmpty());
            },
            10s));

        // The installed version: a start-up error with the reason.
        plant(planted, dir.file("app/current_version.txt"));
        EXPECT_TRUE(finishes_within(
            [&] {
                try {
                    load_version(dir.file("app"));
                    ADD_FAILURE() << "read";
                } catch (const FatalStartupError& error) {
                    EXPECT_TRUE(error.message().contains(
                        planted == Planted::Huge ? "larger than" : "not a regular file"))
                        << error.message().toStdString();
                }
            },
            10s));

        // A manifest, which may be a link, never a device.
        const QString manifest = dir.file("batch.jsonl");
        plant(planted, manifest);
        EXPECT_TRUE(finishes_within(
            [&] {
                const ManifestRead read = read_manifest(manifest);
                EXPECT_FALSE(read.manifest);
                EXPECT_TRUE(read.error.startsWith("cannot read the manifest"))
                    << read.error.toStdString();
            },
            10s));
    }
}

// The usage report's identifier is read only from a plain file of its own:
// what a link leads to is never sent, and nothing planted hangs the report.
TEST(ConfigFiles, TheIdentifierIsNeverReadThroughALink)
{
    TempFolder dir;
    const QByteArray before = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", dir.file("config").toUtf8());
    const QString uuid = dir.file("config/kestu_encoder/uuid.txt");
    const QString secret = dir.write("secret.txt", "the contents of another file");
    plant(Planted::Pipe, uuid);
    QString sent;
    EXPECT_TRUE(finishes_within([&] { sent = get_or_create_uuid(); }, 10s));
    EXPECT_EQ(sent.size(), 36);

    QFile::remove(uuid);
    QFile::link(secret, uuid);
    sent = get_or_create_uuid();
    EXPECT_EQ(sent.size(), 36);
    EXPECT_NE(sent, "the contents of another file");
    EXPECT_TRUE(QFileInfo(uuid).isSymLink());

    QFile::remove(uuid);
    dir.write("config/kestu_encoder/uuid.txt", "0e2b3c1a-1111-4222-8333-444455556666\n");
    EXPECT_EQ(get_or_create_uuid(), "0e2b3c1a-1111-4222-8333-444455556666");
    if (before.isNull())
        qunsetenv("XDG_CONFIG_HOME");
    else
        qputenv("XDG_CONFIG_HOME", before);
}
