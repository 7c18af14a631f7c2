#include "app/single_instance.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLocalServer>
#include <QLocalSocket>
#include <QThread>
#include <QUrl>

#include <utility>

namespace kestu {

namespace {
// A hand-over is a list of paths; anything longer is no hand-over.
constexpr qint64 MOST_BYTES = 4 * 1024 * 1024;
const QByteArray TAKEN = QByteArrayLiteral("ok\n");
} // namespace

QString instance_server_name(const QString& config_dir)
{
    const QByteArray key = QCryptographicHash::hash(QDir(config_dir).absolutePath().toUtf8(),
                                                    QCryptographicHash::Sha256)
                               .toHex()
                               .left(16);
    const QString name = QStringLiteral("kestu-video-encoder-") + QString::fromLatin1(key);
#ifndef Q_OS_WIN
    // The runtime folder is the user's own (mode 0700): nobody else can
    // reach a socket in it. Its path must fit a socket address.
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QFileInfo(runtime).isDir()) {
        const QString path = QDir(runtime).filePath(name + QStringLiteral(".sock"));
        if (path.toUtf8().size() < 100)
            return path;
    }
#endif
    return name;
}

QStringList paths_from_arguments(const QStringList& arguments, const QString& working_dir)
{
    QStringList paths;
    for (const QString& argument : arguments) {
        if (argument.isEmpty() || argument.startsWith(u'-'))
            continue;
        QString path = argument;
        if (argument.startsWith(QLatin1String("file:"))) {
            const QUrl url(argument);
            if (!url.isLocalFile())
                continue;
            path = url.toLocalFile();
        } else if (argument.contains(QLatin1String("://"))) {
            // A web address (a file manager may pass one): nothing to add.
            continue;
        }
        paths << QDir::cleanPath(QDir(working_dir).absoluteFilePath(path));
    }
    return paths;
}

SingleInstance::SingleInstance(const QString& config_dir)
    : m_name(instance_server_name(config_dir)),
      m_lock(QDir(config_dir).filePath(QStringLiteral("instance.lock")))
{
    // Only a lock whose process is gone is stale, never an old one.
    m_lock.setStaleLockTime(0);
}

SingleInstance::~SingleInstance() = default;

bool SingleInstance::claim()
{
    if (!m_lock.tryLock(0))
        return false;
    // A socket left by a start that crashed is in the way.
    QLocalServer::removeServer(m_name);
    m_server = std::make_unique<QLocalServer>();
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    if (m_server->listen(m_name))
        connect(m_server.get(), &QLocalServer::newConnection, this, [this] { take_connection(); });
    return true;
}

void SingleInstance::take_connection()
{
    while (QLocalSocket* socket = m_server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            if (socket->bytesAvailable() > MOST_BYTES) {
                socket->abort();
                return;
            }
            if (!socket->canReadLine())
                return;
            const QJsonDocument document = QJsonDocument::fromJson(socket->readLine());
            socket->write(TAKEN);
            socket->flush();
            QStringList paths;
            for (const QJsonValue& value : document.array()) {
                if (value.isString())
                    paths << value.toString();
            }
            if (m_receiver)
                m_receiver(paths);
            else
                m_waiting << paths;
        });
    }
}

void SingleInstance::on_paths(std::function<void(const QStringList&)> receiver)
{
    m_receiver = std::move(receiver);
    const QList<QStringList> waiting = std::exchange(m_waiting, {});
    for (const QStringList& paths : waiting) {
        if (m_receiver)
            m_receiver(paths);
    }
}

bool SingleInstance::hand_over(const QStringList& paths, std::chrono::milliseconds timeout)
{
    const QDeadlineTimer deadline(timeout);
    QLocalSocket socket;
    // The first start may hold the lock but not listen yet.
    for (;;) {
        socket.connectToServer(m_name);
        if (socket.waitForConnected(
                static_cast<int>(std::max<qint64>(deadline.remainingTime(), 0))))
            break;
        if (deadline.hasExpired())
            return false;
        QThread::msleep(50);
    }
    const QByteArray message =
        QJsonDocument(QJsonArray::fromStringList(paths)).toJson(QJsonDocument::Compact) + '\n';
    socket.write(message);
    if (!socket.waitForBytesWritten(static_cast<int>(deadline.remainingTime())))
        return false;
    QByteArray answer;
    while (!answer.endsWith('\n')) {
        if (!socket.waitForReadyRead(
                static_cast<int>(std::max<qint64>(deadline.remainingTime(), 0))))
            return false;
        answer += socket.readAll();
    }
    return answer == TAKEN;
}

} // namespace kestu
