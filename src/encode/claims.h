#pragma once

#include <QDateTime>
#include <QString>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace kestu {

// Who holds a claim: written into the claim file for whoever finds it.
struct ClaimHolder {
    QString host;
    long long pid = 0;
    QString job; // the scheduler's job and task ids, when there is one
    QString task;
    // The holder's own process tag (see process_tag()).
    QString tag;
    // Where its process id means something, and when that process started:
    // the system's boot and process namespace, and the start time the
    // system gives the process. Empty and 0 where they cannot be had; a
    // holder found on this same system whose process is gone, or whose id
    // now belongs to a process started at another time, holds nothing.
    QString system;
    long long started = 0;

    // This process, with the scheduler's ids from its environment.
    static ClaimHolder this_process();
    // One line for messages: "node7 pid 4242 (job 77 task 3)".
    QString describe() const;
};

// How long a claim lasts without being refreshed, and how often its holder
// refreshes it.
struct ClaimLease {
    std::chrono::seconds lease{120};
    std::chrono::milliseconds refresh() const { return std::chrono::milliseconds(lease) / 4; }
};

// An output claimed by this process: created exclusively beside the output
// (which works on NFS too), refreshed while it lives, removed when it goes,
// but only while it is still this process's own.
class OutputClaim {
public:
    enum class Outcome {
        Taken,     // nobody held it
        TakenOver, // its holder had stopped refreshing it for a lease
        HeldByOther,
        Failed, // the claim file cannot be made (see error)
    };
    struct Attempt {
        Outcome outcome = Outcome::Failed;
        std::unique_ptr<OutputClaim> claim; // for Taken and TakenOver
        QString other;                      // the holder found, for HeldByOther and TakenOver
        QString error;                      // for Failed
        // TakenOver: its holder was a process of this system that has ended,
        // rather than one silent for a lease.
        bool holder_ended = false;
    };

    static Attempt take(const QString& output_file, const ClaimHolder& me, const ClaimLease& lease);
    // Who holds the output's claim while it is refreshed within the lease;
    // nothing when it is free, its holder has gone silent or has ended (a
    // process of this system), or something other than a claim is in its
    // place (the attempt then says so). Only looks, and never waits on what
    // it finds.
    static std::optional<QString> live_holder(const QString& output_file, const ClaimLease& lease);

    OutputClaim(const OutputClaim&) = delete;
    OutputClaim& operator=(const OutputClaim&) = delete;
    ~OutputClaim();

    const QString& path() const { return m_path; }

private:
    OutputClaim(QString path, QByteArray content, const ClaimLease& lease);
    void keep_fresh();

    QString m_path;
    QByteArray m_content;
    ClaimLease m_lease;
    std::mutex m_lock;
    std::condition_variable m_wake;
    bool m_done = false;
    std::thread m_refresher;
};

} // namespace kestu
