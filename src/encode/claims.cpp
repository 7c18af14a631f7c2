#include "encode/claims.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcessEnvironment>
#include <QSysInfo>

#include <QCoreApplication>

#include "base/file_names.h"
#include "base/file_system.h"
#include "base/safe_open.h"

#ifndef Q_OS_WIN
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace kestu {

namespace {

// What a claim file holds at most; anything longer is no claim of ours.
constexpr qint64 MOST_CLAIM_BYTES = 4096;

QByteArray content_of(const ClaimHolder& me)
{
    QJsonObject object;
    object.insert("host", me.host);
    object.insert("pid", me.pid);
    object.insert("job", me.job);
    object.insert("task", me.task);
    object.insert("tag", me.tag);
    object.insert("system", me.system);
    object.insert("pid_started", me.started);
    object.insert("started", QDateTime::currentDateTimeUtc().toString(Qt::ISODate));
    return QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
}

// A claim file as found: never waited on (it may be anything another user
// put there), taken only when it is a regular file.
struct ClaimLook {
    bool exists = false;
    bool regular = false;
    QDateTime modified;
    std::optional<ClaimHolder> holder; // when its content names one
};

ClaimLook look_at(const QString& path)
{
    ClaimLook look;
#ifndef Q_OS_WIN
    QString problem;
    const int fd = open_regular_file(path, Links::Refused, &problem);
    if (fd < 0) {
        struct stat info {};
        look.exists = ::lstat(QFile::encodeName(path).constData(), &info) == 0;
        return look;
    }
    look.exists = true;
    look.regular = true;
    struct stat info {};
    ::fstat(fd, &info);
    look.modified = QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(info.st_mtim.tv_sec) * 1000
                                                   + info.st_mtim.tv_nsec / 1'000'000);
    QByteArray bytes(static_cast<qsizetype>(MOST_CLAIM_BYTES), Qt::Uninitialized);
    const ssize_t got = ::read(fd, bytes.data(), static_cast<size_t>(bytes.size()));
    ::close(fd);
    bytes.truncate(got > 0 ? static_cast<qsizetype>(got) : 0);
#else
    const QFileInfo info(path);
    look.exists = info.exists() || info.isSymLink();
    look.regular = info.isFile() && !info.isSymLink();
    if (!look.regular)
        return look;
    look.modified = info.lastModified();
    const FileRead read = read_regular_file(path, MOST_CLAIM_BYTES, Links::Refused);
    const QByteArray bytes = read.bytes.value_or(QByteArray());
#endif
    const QJsonObject object = QJsonDocument::fromJson(bytes).object();
    if (object.isEmpty())
        return look;
    ClaimHolder holder;
    holder.host = object.value("host").toString();
    holder.pid = object.value("pid").toInteger();
    holder.job = object.value("job").toString();
    holder.task = object.value("task").toString();
    holder.tag = object.value("tag").toString();
    holder.system = object.value("system").toString();
    holder.started = object.value("pid_started").toInteger();
    look.holder = holder;
    return look;
}

QString describe(const ClaimLook& look)
{
    return look.holder ? look.holder->describe() : QStringLiteral("another process");
}

#ifndef Q_OS_WIN
// Creates the file only when nothing is there (a link included); errno
// tells otherwise.
bool create_exclusively(const QString& path, const QByteArray& content)
{
    const int fd = ::open(QFile::encodeName(path).constData(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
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

// True when the claim has not been refreshed for a whole lease.
bool is_silent(const ClaimLook& look, const ClaimLease& lease)
{
    const qint64 silent_ms = look.modified.msecsTo(QDateTime::currentDateTime());
    return silent_ms >= std::chrono::milliseconds(lease.lease).count();
}

#ifdef Q_OS_LINUX
// The text of a small file of the system's own (/proc), or "".
QByteArray system_text(const QString& path)
{
    const FileRead read = read_regular_file(path, 4096, Links::Followed);
    return read.bytes.value_or(QByteArray()).trimmed();
}

// When the process started, in the system's clock ticks since boot; 0 when
// there is no such process.
long long process_start(long long pid)
{
    const QByteArray stat = system_text(QStringLiteral("/proc/%1/stat").arg(pid));
    // The fields after the name, which may hold anything but ends with ")".
    const qsizetype name_end = stat.lastIndexOf(')');
    if (name_end < 0)
        return 0;
    const QList<QByteArray> fields = stat.mid(name_end + 2).split(' ');
    // The start time is the 22nd field; the state, the 3rd, comes first here.
    return fields.size() > 19 ? fields[19].toLongLong() : 0;
}
#endif

// Whether the holder is a process of this same system that is no longer
// running: its id is free, or taken by a process started at another time.
bool holder_has_ended(const std::optional<ClaimHolder>& holder, const ClaimHolder& me)
{
#ifdef Q_OS_LINUX
    if (!holder || holder->system.isEmpty() || holder->system != me.system
        || holder->host != me.host || holder->pid <= 0 || holder->started <= 0)
        return false;
    if (holder->pid == me.pid)
        return holder->started != me.started;
    if (::kill(static_cast<pid_t>(holder->pid), 0) != 0 && errno == ESRCH)
        return true;
    const long long started = process_start(holder->pid);
    return started > 0 && started != holder->started;
#else
    Q_UNUSED(holder);
    Q_UNUSED(me);
    return false;
#endif
}

} // namespace

std::optional<QString> OutputClaim::live_holder(const QString& output_file, const ClaimLease& lease)
{
    const ClaimLook look = look_at(claim_path(output_file));
    if (!look.exists || !look.regular || is_silent(look, lease)
        || holder_has_ended(look.holder, ClaimHolder::this_process()))
        return std::nullopt;
    return describe(look);
}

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
#ifdef Q_OS_LINUX
    // Fixed for the life of the process: read once.
    static const std::pair<QString, long long> system = [] {
        char namespace_link[64] = {};
        const ssize_t length =
            ::readlink("/proc/self/ns/pid", namespace_link, sizeof namespace_link - 1);
        const QByteArray boot = system_text(QStringLiteral("/proc/sys/kernel/random/boot_id"));
        const QString name =
            boot.isEmpty() || length <= 0
                ? QString()
                : QString::fromLatin1(boot) + u'/'
                      + QString::fromLatin1(namespace_link, static_cast<qsizetype>(length));
        return std::pair{name, process_start(::getpid())};
    }();
    me.system = system.first;
    me.started = system.second;
#endif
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
    bool stale_ended = false;
    // A few rounds: a claim may end or be taken over between two looks.
    for (int round = 0; round < 4; ++round) {
        if (create_exclusively(path, content)) {
            attempt.outcome = stale_holder.isEmpty() ? Outcome::Taken : Outcome::TakenOver;
            attempt.other = stale_holder;
            attempt.holder_ended = stale_ended;
            attempt.claim.reset(new OutputClaim(path, content, lease));
            return attempt;
        }
#ifndef Q_OS_WIN
        if (errno != EEXIST) {
            attempt.error = qt_error_string(errno);
            return attempt;
        }
#endif
        const ClaimLook existing = look_at(path);
        if (!existing.exists)
            continue; // it ended meanwhile
        // Whoever put something else there, it is no claim to wait for or
        // to take over.
        if (!existing.regular) {
            attempt.error = QStringLiteral("%1 is in the way and is not a claim file").arg(path);
            return attempt;
        }
        const bool ended = holder_has_ended(existing.holder, me);
        if (!ended && !is_silent(existing, lease)) {
            attempt.outcome = Outcome::HeldByOther;
            attempt.other = describe(existing);
            return attempt;
        }
        // Its holder stopped refreshing it, or is gone: whoever moves it
        // aside first takes it over; a rename succeeds for one process only.
        // Another process may have taken it over between the look and the
        // move, so what was moved is looked at again: a live claim goes back
        // unless a newer one is there already.
        const QString aside = path + QStringLiteral(".stale-") + me.tag;
        if (QFile::rename(path, aside)) {
            const ClaimLook moved = look_at(aside);
            const bool moved_ended = moved.regular && holder_has_ended(moved.holder, me);
            if (moved.regular && (moved_ended || is_silent(moved, lease))) {
                QFile::remove(aside);
                stale_holder = describe(moved);
                stale_ended = moved_ended;
            } else if (!rename_no_replace(aside, path).isEmpty()) {
                QFile::remove(aside);
            }
        }
    }
    attempt.outcome = Outcome::HeldByOther;
    attempt.other = describe(look_at(path));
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
    if (read_regular_file(m_path, MOST_CLAIM_BYTES, Links::Refused).bytes == m_content)
        QFile::remove(m_path);
}

void OutputClaim::keep_fresh()
{
    std::unique_lock lock(m_lock);
    while (!m_wake.wait_for(lock, m_lease.refresh(), [this] { return m_done; })) {
        // Touched only while it is there: a claim taken over from a holder
        // thought dead is never made again.
#ifndef Q_OS_WIN
        ::utimensat(AT_FDCWD, QFile::encodeName(m_path).constData(), nullptr, AT_SYMLINK_NOFOLLOW);
#else
        QFile file(m_path);
        if (file.open(QIODevice::ReadWrite | QIODevice::ExistingOnly))
            file.setFileTime(QDateTime::currentDateTime(), QFileDevice::FileModificationTime);
#endif
    }
}

} // namespace kestu
