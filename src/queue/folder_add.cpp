#include "queue/folder_add.h"

#include <QDir>
#include <QFileInfo>
#include <QMetaObject>
#include <QSet>
#include <QThread>

#include <algorithm>
#include <mutex>
#include <optional>
#include <thread>

#if defined(Q_OS_LINUX)
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "base/constants.h"
#include "base/file_names.h"
#include "media/probe.h"

namespace kestu {

namespace {
// Rows handed to the front end per turn of its event loop, so that a burst of
// finished probes never holds the loop for long.
constexpr std::size_t DELIVERY_BATCH = 64;

// The probes give way to the window: on Linux the nice value belongs to the
// thread, and the ffprobe it starts inherits it. Elsewhere nothing changes.
void yield_to_the_window()
{
#if defined(Q_OS_LINUX)
    constexpr int PROBE_NICENESS = 5;
    const auto tid = static_cast<id_t>(::syscall(SYS_gettid));
    const int current = ::getpriority(PRIO_PROCESS, tid);
    ::setpriority(PRIO_PROCESS, tid, std::min(current + PROBE_NICENESS, 19));
#endif
}

// The probes read with FFmpeg's libraries on the probing threads, and the C
// library keeps what they freed in those threads' own heaps once the threads
// are gone; it is handed back to the system when an add ends.
void return_freed_memory()
{
#if defined(__GLIBC__)
    ::malloc_trim(0);
#endif
}
} // namespace

// A probed file's description and its summary.
using Probed = std::pair<SourceInfo, std::optional<ProbedDetails>>;

struct FolderAdder::Job {
    AddRequest request;
    std::atomic<bool> cancelled{false};
    std::thread coordinator;

    // Set by the coordinator before on_walked; read-only afterwards.
    QStringList paths;
    QStringList unreadable;
    QStringList unlisted;
    int duplicates = 0;

    // A restore: the kept items that passed the checks, and the paths of
    // those that did not (set by the coordinator before delivery starts).
    std::vector<QueueItem> kept;
    QStringList left_out;

    std::mutex lock; // guards what follows
    std::vector<std::optional<Probed>> results;
    std::size_t delivered = 0;
    bool delivery_posted = false;
};

QString same_source_key(const QString& path)
{
    const QString key = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    return IS_WINDOWS ? key.toCaseFolded() : key;
}

namespace {
// The keys (same_source_key) of the sources queued and not done, with room
// for `more`.
QSet<QString> queued_source_keys(const QueueManager& queue, std::size_t more)
{
    const QStringList queued = queue.with_items([](const std::vector<QueueItemPtr>& items) {
        QStringList paths;
        paths.reserve(static_cast<qsizetype>(items.size()));
        for (const QueueItemPtr& item : items) {
            if (item->status != ItemStatus::Done)
                paths << item->src_path;
        }
        return paths;
    });
    // Keyed after the lock is let go: making paths absolute is not a short step.
    QSet<QString> keys;
    keys.reserve(queued.size() + static_cast<qsizetype>(more));
    for (const QString& path : queued)
        keys.insert(same_source_key(path));
    return keys;
}
} // namespace

int FolderAdder::default_probe_threads()
{
    return std::clamp(2 * QThread::idealThreadCount(), 1, 8);
}

FolderAdder::FolderAdder(QueueManager& queue, QString ffprobe_path, LogFn log, LogFn debug,
                         QObject* parent)
    : QObject(parent), m_queue(queue), m_ffprobe(std::move(ffprobe_path)), m_log(std::move(log)),
      m_debug(std::move(debug))
{
}

FolderAdder::~FolderAdder()
{
    m_waiting.clear();
    if (m_current) {
        m_current->cancelled = true;
        if (m_current->coordinator.joinable())
            m_current->coordinator.join();
    }
}

void FolderAdder::add(AddRequest request)
{
    m_waiting.push_back(std::move(request));
    m_busy = true;
    if (!m_current)
        start_next();
}

void FolderAdder::cancel()
{
    m_waiting.clear();
    if (m_current)
        m_current->cancelled = true;
}

void FolderAdder::start_next()
{
    if (m_waiting.empty()) {
        m_busy = false;
        if (m_listener)
            m_listener->adds_idle();
        return;
    }
    auto job = std::make_shared<Job>();
    job->request = std::move(m_waiting.front());
    m_waiting.pop_front();
    m_current = job;
    if (m_listener)
        m_listener->add_progress(0, -1);
    job->coordinator = std::thread([this, job] { run_job(job); });
}

// Worker side: walk, drop what is queued already, probe with several threads.
void FolderAdder::run_job(const std::shared_ptr<Job>& job)
{
    if (!job->request.restore.empty()) {
        check_restore(job);
        return;
    }
    WalkResult found = collect_videos(job->request.paths, job->request.words, &job->cancelled);
    job->unreadable = std::move(found.unreadable);
    job->unlisted = std::move(found.unlisted);

    QSet<QString> keys = queued_source_keys(m_queue, found.videos.size());
    for (const QString& path : std::as_const(found.videos)) {
        const QString key = same_source_key(path);
        if (keys.contains(key)) {
            ++job->duplicates;
            continue;
        }
        keys.insert(key);
        job->paths << path;
    }
    {
        std::lock_guard guard(job->lock);
        job->results.resize(static_cast<std::size_t>(job->paths.size()));
    }
    QMetaObject::invokeMethod(
        this, [this, job] { on_walked(job); }, Qt::QueuedConnection);

    const std::size_t total = job->results.size();
    std::atomic<std::size_t> next{0};
    const MediaProbe probe(m_ffprobe, m_debug);
    auto prober = [&] {
        yield_to_the_window();
        for (;;) {
            if (job->cancelled)
                return;
            const std::size_t index = next.fetch_add(1);
            if (index >= total)
                return;
            Probed probed = probe.probe_source(job->paths[static_cast<qsizetype>(index)]);
            std::lock_guard guard(job->lock);
            job->results[index] = std::move(probed);
            // One delivery event at a time; it takes everything ready by then.
            if (!job->delivery_posted && job->delivered < total && job->results[job->delivered]) {
                job->delivery_posted = true;
                QMetaObject::invokeMethod(
                    this, [this, job] { deliver(job); }, Qt::QueuedConnection);
            }
        }
    };
    const int count = static_cast<int>(std::min<std::size_t>(m_probe_threads, total));
    std::vector<std::thread> probers;
    for (int i = 1; i < count; ++i)
        probers.emplace_back(prober);
    if (count > 0)
        prober();
    for (std::thread& thread : probers)
        thread.join();
    return_freed_memory();
    QMetaObject::invokeMethod(
        this, [this, job] { on_finished(job); }, Qt::QueuedConnection);
}

void FolderAdder::on_walked(const std::shared_ptr<Job>& job)
{
    if (job->cancelled)
        return;
    if (const QString line = unreadable_names_line(job->unreadable); !line.isEmpty())
        m_log(line);
    for (const QString& line : unlisted_folder_lines(job->unlisted))
        m_log(line);
    if (job->duplicates > 0)
        m_log(QStringLiteral("⏭ Skipped %1 file(s) already queued.").arg(job->duplicates));
    if (m_listener)
        m_listener->add_progress(0, static_cast<int>(job->paths.size()));
}

void FolderAdder::deliver(const std::shared_ptr<Job>& job)
{
    std::vector<std::pair<QString, Probed>> ready;
    bool more = false;
    {
        std::lock_guard guard(job->lock);
        job->delivery_posted = false;
        if (job->cancelled)
            return;
        while (job->delivered < job->results.size() && job->results[job->delivered]
               && ready.size() < DELIVERY_BATCH) {
            ready.emplace_back(job->paths[static_cast<qsizetype>(job->delivered)],
                               *job->results[job->delivered]);
            job->results[job->delivered].reset();
            ++job->delivered;
        }
        more = job->delivered < job->results.size() && job->results[job->delivered];
        if (more) {
            job->delivery_posted = true;
            QMetaObject::invokeMethod(
                this, [this, job] { deliver(job); }, Qt::QueuedConnection);
        }
    }
    if (ready.empty())
        return;
    std::vector<QueueItem> prepared;
    prepared.reserve(ready.size());
    for (auto& [path, probed] : ready) {
        QueueItem item;
        item.src_path = path;
        item.dest_folder = job->request.dest_folder;
        item.src_info = std::move(probed.first);
        item.src_details = std::move(probed.second);
        item.plan_info = job->request.plan;
        prepared.push_back(std::move(item));
    }
    const std::vector<QueueItemPtr> added = m_queue.add_prepared(std::move(prepared));
    if (m_listener) {
        m_listener->items_added(added);
        m_listener->add_progress(static_cast<int>(job->delivered),
                                 static_cast<int>(job->results.size()));
    }
}

void FolderAdder::on_finished(const std::shared_ptr<Job>& job)
{
    if (job->coordinator.joinable())
        job->coordinator.join();
    // Whatever finished after the last delivery event is taken now.
    for (;;) {
        std::size_t before = 0;
        {
            std::lock_guard guard(job->lock);
            before = job->delivered;
        }
        deliver(job);
        std::lock_guard guard(job->lock);
        if (job->delivered == before || job->cancelled)
            break;
    }
    const auto added = static_cast<int>(job->delivered);
    const auto left = static_cast<int>(job->paths.size()) - added;
    QString line = job->request.from_folder
                       ? QStringLiteral("➕ Added %1 file(s) from folder.").arg(added)
                       : QString();
    if (job->cancelled) {
        if (line.isEmpty())
            line = QStringLiteral("➕ Added %1 file(s).").arg(added);
        line += QStringLiteral(" Cancelled: %1 file(s) not added.").arg(std::max(left, 0));
    }
    if (!line.isEmpty())
        m_log(line);
    m_current.reset();
    start_next();
}

// Worker side of a restore: the add's file rules and duplicates, on the
// coordinator thread (a stat or two per item); the items then go in on the
// window's thread in batches.
void FolderAdder::check_restore(const std::shared_ptr<Job>& job)
{
    QSet<QString> keys = queued_source_keys(m_queue, job->request.restore.size());
    std::size_t checked = 0;
    for (QueueItem& item : job->request.restore) {
        if (job->cancelled)
            break;
        ++checked;
        const QString key = same_source_key(item.src_path);
        if (keys.contains(key)) {
            ++job->duplicates;
            continue;
        }
        const QFileInfo source(item.src_path);
        if (!is_video(item.src_path) || !is_regular_file(item.src_path) || !source.isReadable()
            || is_partial_output_name(source.fileName())) {
            job->left_out << item.src_path;
            continue;
        }
        keys.insert(key);
        job->kept.push_back(std::move(item));
    }
    // What a cancel left unchecked goes back with what it left undelivered.
    job->request.restore.erase(job->request.restore.begin(),
                               job->request.restore.begin() + static_cast<std::ptrdiff_t>(checked));
    QMetaObject::invokeMethod(
        this,
        [this, job] {
            if (m_listener && !job->cancelled)
                m_listener->add_progress(0, static_cast<int>(job->kept.size()));
            deliver_restore(job);
        },
        Qt::QueuedConnection);
}

void FolderAdder::deliver_restore(const std::shared_ptr<Job>& job)
{
    const std::size_t total = job->kept.size();
    if (job->cancelled || job->delivered >= total) {
        finish_restore(job);
        return;
    }
    const std::size_t end = std::min(total, job->delivered + DELIVERY_BATCH);
    std::vector<QueueItem> batch(job->kept.begin() + static_cast<std::ptrdiff_t>(job->delivered),
                                 job->kept.begin() + static_cast<std::ptrdiff_t>(end));
    const std::vector<QueueItemPtr> added = m_queue.add_prepared(std::move(batch));
    for (std::size_t i = 0; i < added.size(); ++i) {
        const QueueItem& kept = job->kept[job->delivered + i];
        m_queue.with_item(added[i], [&kept](QueueItem& item) {
            item.status = kept.status;
            item.attempts = kept.attempts;
        });
    }
    job->delivered = end;
    if (m_listener) {
        m_listener->items_added(added);
        m_listener->add_progress(static_cast<int>(end), static_cast<int>(total));
    }
    // The next batch after the window has had its turn.
    QMetaObject::invokeMethod(
        this, [this, job] { deliver_restore(job); }, Qt::QueuedConnection);
}

void FolderAdder::finish_restore(const std::shared_ptr<Job>& job)
{
    if (job->coordinator.joinable())
        job->coordinator.join();
    // Checked and not added, and not checked at all.
    const auto not_restored = static_cast<qsizetype>(job->kept.size() - job->delivered)
                              + static_cast<qsizetype>(job->request.restore.size());
    if (job->cancelled && job->request.give_back) {
        std::vector<QueueItem> back(job->kept.begin() + static_cast<std::ptrdiff_t>(job->delivered),
                                    job->kept.end());
        for (QueueItem& item : job->request.restore)
            back.push_back(std::move(item));
        job->request.give_back(std::move(back));
    }
    if (!job->left_out.isEmpty())
        m_log(
            QStringLiteral("⚠️ %1 kept item(s) were left out: no longer a readable video file "
                           "(%2%3).")
                .arg(job->left_out.size())
                .arg(job->left_out.mid(0, 3).join(QStringLiteral(", ")))
                .arg(job->left_out.size() > 3 ? QStringLiteral(", …") : QString()));
    const auto restored = static_cast<qsizetype>(job->delivered);
    if (restored == 0 && job->duplicates == 0 && job->left_out.isEmpty() && !job->cancelled) {
        m_log(QStringLiteral("⚠️ No unfinished items of the last queue to restore."));
    } else {
        QString line =
            job->duplicates == 0
                ? QStringLiteral("♻️ Restored %1 item(s) of the last queue.").arg(restored)
                : QStringLiteral("♻️ Restored %1 item(s) of the last queue; %2 already "
                                 "in the queue were left out.")
                      .arg(restored)
                      .arg(job->duplicates);
        if (job->cancelled)
            line += QStringLiteral(" Cancelled: %1 item(s) not restored.").arg(not_restored);
        m_log(line);
    }
    m_current.reset();
    start_next();
}

} // namespace kestu
