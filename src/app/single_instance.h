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

    // True when this is the first start: it then takes the paths later
    // starts hand over. False when another start holds the user's lock.
    bool claim();
    // Sends the paths to the first start; true once it has taken them.
    bool hand_over(const QStringList& paths,
                   std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Told the paths of each later start, on this object's thread; paths
    // that arrived before a receiver was set are handed to it now.
    void on_paths(std::function<void(const QStringList&)> receiver);

    const QString& server_name() const { return m_name; }

private:
    void take_connection();

    QString m_name;
    QLockFile m_lock;
    std::unique_ptr<QLocalServer> m_server;
    std::function<void(const QStringList&)> m_receiver;
    QList<QStringList> m_waiting;
};

// Where the first start listens: a socket in the user's private runtime
// folder when there is one, named after the configuration folder.
QString instance_server_name(const QString& config_dir);

// Command-line arguments as absolute paths (file: addresses included);
// options (anything starting with "-") are left out.
QStringList paths_from_arguments(const QStringList& arguments, const QString& working_dir);

} // namespace kestu
