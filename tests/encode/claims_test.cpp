#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <functional>
#include <sys/stat.h>
#include <unistd.h>

#include "base/file_names.h"
#include "encode/claims.h"
#include "support/small_disk.h"
#include "support/temp_folder.h"

using namespace kestu;
using namespace kestu::test;

namespace {
const ClaimLease LEASE{std::chrono::seconds(120)};

// When a process started, as the system counts it (/proc), or 0.
long long start_of(long long pid)
{
    const QByteArray stat = content_of(QStringLiteral("/proc/%1/stat").arg(pid));
    const qsizetype name_end = stat.lastIndexOf(')');
    const QList<QByteArray> fields = stat.mid(name_end + 2).split(' ');
    return name_end > 0 && fields.size() > 19 ? fields[19].toLongLong() : 0;
}

// A claim file as a holder writes it, fresh.
void write_claim(const QString& output, const ClaimHolder& holder)
{
    QJsonObject object;
    object.insert("host", holder.host);
    object.insert("pid", holder.pid);
    object.insert("tag", holder.tag);
    object.insert("system", holder.system);
    object.insert("pid_started", holder.started);
    QFile file(claim_path(output));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QJsonDocument(object).toJson(QJsonDocument::Compact));
}
} // namespace

// Whatever is put where a claim goes, it is looked at without waiting on
// it: a pipe, a link or a folder is no claim to wait for or to take over,
// and stays as it is.
TEST(Claims, APipeALinkOrAFolderIsNoClaim)
{
    TempFolder dir;
    const QString real_claim = claim_path(dir.file("elsewhere.mp4"));
    const OutputClaim::Attempt held =
        OutputClaim::take(dir.file("elsewhere.mp4"), ClaimHolder::this_process(), LEASE);
    ASSERT_EQ(held.outcome, OutputClaim::Outcome::Taken);
    const struct {
        const char* name;
        std::function<void(const QString&)> make;
    } rows[] = {
        {"pipe", [](const QString& path) { ::mkfifo(QFile::encodeName(path).constData(), 0666); }},
        {"link to a device", [](const QString& path) { QFile::link("/dev/zero", path); }},
        {"link to a claim", [&](const QString& path) { QFile::link(real_claim, path); }},
        {"folder", [](const QString& path) { QDir().mkpath(path); }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const QString output = dir.file(QStringLiteral("%1.mp4").arg(row.name));
        const QString claim = claim_path(output);
        row.make(claim);
        struct stat before {};
        ASSERT_EQ(::lstat(QFile::encodeName(claim).constData(), &before), 0);

        EXPECT_EQ(OutputClaim::live_holder(output, LEASE), std::nullopt);
        const OutputClaim::Attempt attempt =
            OutputClaim::take(output, ClaimHolder::this_process(), LEASE);
        EXPECT_EQ(attempt.outcome, OutputClaim::Outcome::Failed);
        EXPECT_EQ(attempt.error, claim + " is in the way and is not a claim file");
        struct stat after {};
        ASSERT_EQ(::lstat(QFile::encodeName(claim).constData(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino);
    }
}

// A holder on this very system whose process is gone (killed with SIGKILL,
// crashed), or whose process id now belongs to a process started at another
// time, holds nothing: its claim is taken over at once, not after a lease.
// A holder elsewhere is judged by its lease only.
TEST(Claims, AClaimOfAnEndedProcessOfThisSystemIsTakenOverAtOnce)
{
    TempFolder dir;
    const ClaimHolder me = ClaimHolder::this_process();
    if (me.system.isEmpty() || me.started <= 0)
        GTEST_SKIP() << "this system tells no process start times";

    QProcess ended;
    ended.start("true");
    ASSERT_TRUE(ended.waitForStarted());
    const long long ended_pid = ended.processId();
    ASSERT_TRUE(ended.waitForFinished());
    QProcess running;
    running.start("sleep", {"60"});
    ASSERT_TRUE(running.waitForStarted());
    const long long running_pid = running.processId();

    const auto holder = [&me](long long pid, long long started) {
        ClaimHolder holder = me;
        holder.pid = pid;
        holder.started = started;
        holder.tag = process_tag(pid);
        return holder;
    };
    ClaimHolder elsewhere = holder(ended_pid, 1);
    elsewhere.host = "node7";
    ClaimHolder other_boot = holder(ended_pid, 1);
    other_boot.system = "another-boot/pid:[1]";
    const struct {
        const char* name;
        ClaimHolder holder;
        OutputClaim::Outcome outcome;
    } rows[] = {
        {"its process is gone", holder(ended_pid, 1), OutputClaim::Outcome::TakenOver},
        {"its id is another process's now", holder(running_pid, start_of(running_pid) + 1),
         OutputClaim::Outcome::TakenOver},
        {"this process, started at another time", holder(me.pid, me.started + 1),
         OutputClaim::Outcome::TakenOver},
        {"its process runs", holder(running_pid, start_of(running_pid)),
         OutputClaim::Outcome::HeldByOther},
        {"another host", elsewhere, OutputClaim::Outcome::HeldByOther},
        {"another boot or process namespace", other_boot, OutputClaim::Outcome::HeldByOther},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const QString output = dir.file(QStringLiteral("%1.mp4").arg(row.name));
        write_claim(output, row.holder);
        const bool held = row.outcome == OutputClaim::Outcome::HeldByOther;
        EXPECT_EQ(OutputClaim::live_holder(output, LEASE).has_value(), held);
        const OutputClaim::Attempt attempt = OutputClaim::take(output, me, LEASE);
        EXPECT_EQ(attempt.outcome, row.outcome);
        EXPECT_EQ(attempt.other, row.holder.describe());
        EXPECT_EQ(attempt.holder_ended, !held);
    }
    running.kill();
    running.waitForFinished();
}
