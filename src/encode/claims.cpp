#include "encode/claims.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcessEnvironment>
#include <QSysInfo>

#include <QCoreApplication>

#include "base/file_names.h"

#ifndef Q_OS_WIN
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace kestu {

namespace {

QByteArray content_of(const ClaimHolder& me)
{
    QJsonObject object;
    object.insert("host", me.host);
    object.insert("pid", me.pid);
    object.insert("job", me.job);
    object.insert("task", me.task);
    object.insert("tag", me.tag);
    object.insert("started", QDateTime::currentDateTimeUtc().toString(Qt::ISODate));
    return QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
}

QString holder_in(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("another process");
    const QJsonObject object = QJsonDocument::fromJson(file.read(4096)).object();
    if (object.isEmpty())
        return QStringLiteral("another process");
    ClaimHolder holder;
    holder.host = object.value("host").toString();
    holder.pid = object.value("pid").toInteger();
    holder.job = object.value("job").toString();
    holder.task = object.value("task").toString();
    return holder.describe();
}

#ifndef Q_OS_WIN
// Creates the file only when nothing is there; errno tells otherwise.
bool create_exclusively(const QString& path, const QByteArray& content)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (fd < 0)
        return false;
    const bool written =
        ::write(fd, content.constData(), static_cast<size_t>(content.size())) == content.size();
    const int error = errno;
    ::close(fd);
    if (!written) {
        ::unlink(QFile::encodeName(path).constData());
        errno = error;
        return false;
    }
    return true;
}
#else
bool create_exclusively(const QString& path, const QByteArray& content)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        return false;
    return file.write(content) == content.size();
}
#endif

} // namespace

ClaimHolder ClaimHolder::this_process()
{
    const QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    ClaimHolder me;
    me.host = QSysInfo::machineHostName();
    me.pid = QCoreApplication::applicationPid();
    me.job =
        env.value(QStringLiteral("SLURM_ARRAY_JOB_ID"), env.value(QStringLiteral("SLURM_JOB_ID")));
    me.task = env.value(QStringLiteral("SLURM_ARRAY_TASK_ID"));
    me.tag = process_tag();
    return me;
}

QString ClaimHolder::describe() const
{
    QString text = QStringLiteral("%1 pid %2").arg(host).arg(pid);
    if (!job.isEmpty())
        text += task.isEmpty() ? QStringLiteral(" (job %1)").arg(job)
                               : QStringLiteral(" (job %1 task %2)").arg(job, task);
    return text;
}

OutputClaim::Attempt OutputClaim::take(const QString& output_file, const ClaimHolder& me,
                                       const ClaimLease& lease)
{
    const QString path = claim_path(output_file);
    const QByteArray content = content_of(me);
    Attempt attempt;
    QString stale_holder;
    // A few rounds: a claim may end or be taken over between two looks.
    for (int round = 0; round < 4; ++round) {
        if (create_exclusively(path, content)) {
            attempt.outcome = stale_holder.isEmpty() ? Outcome::Taken : Outcome::TakenOver;
            attempt.other = stale_holder;
            attempt.claim.reset(new OutputClaim(path, content, lease));
            return attempt;
        }
#ifndef Q_OS_WIN
        if (errno != EEXIST) {
            attempt.error = qt_error_string(errno);
            return attempt;
        }
#endif
        const QFileInfo existing(path);
        if (!existing.exists())
            continue; // it ended meanwhile
        const qint64 silent_ms = existing.lastModified().msecsTo(QDateTime::currentDateTime());
        if (silent_ms < std::chrono::milliseconds(lease.lease).count()) {
            attempt.outcome = Outcome::HeldByOther;
            attempt.other = holder_in(path);
            return attempt;
        }
        // Its holder stopped refreshing it: whoever moves it aside first takes
        // it over; a rename succeeds for one process only.
        const QString aside = path + QStringLiteral(".stale-") + me.tag;
        const QString holder = holder_in(path);
        if (QFile::rename(path, aside)) {
            QFile::remove(aside);
            stale_holder = holder;
        }
    }
    attempt.outcome = Outcome::HeldByOther;
    attempt.other = holder_in(path);
    return attempt;
}

OutputClaim::OutputClaim(QString path, QByteArray content, const ClaimLease& lease)
    : m_path(std::move(path)), m_content(std::move(content)), m_lease(lease)
{
    m_refresher = std::thread([this] { keep_fresh(); });
}

OutputClaim::~OutputClaim()
{
    {
        const std::lock_guard guard(m_lock);
        m_done = true;
    }
    m_wake.notify_all();
    m_refresher.join();
    // Only while it is still ours: after a take-over the file is another's.
    QFile file(m_path);
    if (file.open(QIODevice::ReadOnly) && file.readAll() == m_content) {
        file.close();
        QFile::remove(m_path);
    }
}

void OutputClaim::keep_fresh()
{
    std::unique_lock lock(m_lock);
    while (!m_wake.wait_for(lock, m_lease.refresh(), [this] { return m_done; })) {
        QFile file(m_path);
        if (file.open(QIODevice::ReadWrite))
            file.setFileTime(QDateTime::currentDateTime(), QFileDevice::FileModificationTime);
    }
}

} // namespace kestu
