#pragma once

#include <QLockFile>
#include <QObject>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>

class QLocalServer;

namespace kestu {

// One window per user: the first start owns the user's kept queue and
// remembered settings; a later start hands its file and folder arguments to
// it and ends. Users are told apart by their configuration folder, which is
// also where the lock lives, so that copies run for different users (or by
// tests, each with a folder of its own) never meet.
class SingleInstance : public QObject {
public:
    explicit SingleInstance(const QString& config_dir);
    ~SingleInstance() override;

    // True when this start may open its window: it is the first (it then
    // takes the paths later starts hand over, when it can listen), or the
    // lock cannot be used at all (a full or unwritable folder, something
    // other than a file in its place), in which case it runs alone. False
    // when another start holds the user's lock.
    bool claim();
    // What keeps this start from being the one window of its user, each
    // said once as a Status Log line: the lock or the hand-over unusable.
    const QStringList& problems() const { return m_problems; }
    // Sends the paths to the first start; true once it has taken them. Only
    // to a listener of this same user.
    bool hand_over(const QStringList& paths,
                   std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Why the last hand-over failed.
    const QString& hand_over_problem() const { return m_hand_over_problem; }
    // Stops listening (the socket is removed) and lets the lock go; done by
    // the destructor too, and safe to call twice.
    void release();
    // Told the paths of each later start, on this object's thread; paths
    // that arrived before a receiver was set are handed to it now.
    void on_paths(std::function<void(const QStringList&)> receiver);

    const QString& server_name() const { return m_name; }

private:
    void take_connection();

    QString m_name;
    // Why the socket's folder cannot be used; "" when it can.
    QString m_place_problem;
    QString m_lock_path;
    QLockFile m_lock;
    QStringList m_problems;
    QString m_hand_over_problem;
    std::unique_ptr<QLocalServer> m_server;
    std::function<void(const QStringList&)> m_receiver;
    QList<QStringList> m_waiting;
};

// Where the first start listens: a socket named after the configuration
// folder, in the user's private runtime folder, or, without a usable one, in
// a folder of the user's own below the temporary folder (made 0700). Either
// folder must be a real folder of this user that nobody else can enter; when
// neither is, `problem` says why and there is no hand-over.
struct InstancePlace {
    QString name;
    QString problem;
};
InstancePlace instance_place(const QString& config_dir);
QString instance_server_name(const QString& config_dir);

// Command-line arguments as absolute paths (file: addresses included);
// options (anything starting with "-") are left out.
QStringList paths_from_arguments(const QStringList& arguments, const QString& working_dir);

} // namespace kestu
