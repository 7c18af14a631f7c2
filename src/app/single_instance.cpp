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

#include <optional>
#include <utility>

#include "base/file_names.h"
#include "base/safe_open.h"

#ifndef Q_OS_WIN
#include <cerrno>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace kestu {

namespace {
// A hand-over is a list of paths; anything longer is no hand-over.
constexpr qint64 MOST_BYTES = 4 * 1024 * 1024;
const QByteArray TAKEN = QByteArrayLiteral("ok\n");
} // namespace

#ifndef Q_OS_WIN
namespace {
// "" when the folder is a real folder (not a link) of this user's that no
// one else may enter; else why not.
QString private_folder_problem(const QString& folder)
{
    struct stat info {};
    if (::lstat(QFile::encodeName(folder).constData(), &info) != 0)
        return QStringLiteral("%1: %2").arg(folder, qt_error_string(errno));
    if (S_ISLNK(info.st_mode))
        return QStringLiteral("%1 is a link").arg(folder);
    if (!S_ISDIR(info.st_mode))
        return QStringLiteral("%1 is not a folder").arg(folder);
    if (info.st_uid != ::geteuid())
        return QStringLiteral("%1 belongs to another user").arg(folder);
    if ((info.st_mode & 077) != 0)
        return QStringLiteral("%1 is open to other users").arg(folder);
    return {};
}

// The user a connected local socket's other end runs as.
std::optional<uid_t> peer_user(qintptr descriptor)
{
#if defined(Q_OS_LINUX)
    struct ucred credentials {};
    socklen_t length = sizeof credentials;
    if (::getsockopt(static_cast<int>(descriptor), SOL_SOCKET, SO_PEERCRED, &credentials, &length)
        != 0)
        return std::nullopt;
    return credentials.uid;
#else
    uid_t user = 0;
    gid_t group = 0;
    if (::getpeereid(static_cast<int>(descriptor), &user, &group) != 0)
        return std::nullopt;
    return user;
#endif
}
} // namespace
#endif

InstancePlace instance_place(const QString& config_dir)
{
    const QByteArray key = QCryptographicHash::hash(QDir(config_dir).absolutePath().toUtf8(),
                                                    QCryptographicHash::Sha256)
                               .toHex()
                               .left(16);
    const QString name = QStringLiteral("kestu-video-encoder-") + QString::fromLatin1(key);
#ifndef Q_OS_WIN
    // The user's runtime folder, when it is truly the user's: sudo and su
    // may leave another user's in the environment.
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (runtime.startsWith(u'/') && private_folder_problem(runtime).isEmpty()) {
        const QString path = QDir(runtime).filePath(name + QStringLiteral(".sock"));
        // Its path must fit a socket address.
        if (path.toUtf8().size() < 100)
            return {path, {}};
    }
    // Else a folder of the user's own, made for it: a name in the shared
    // temporary folder alone could be taken by anyone first.
    QString temp = QDir::tempPath();
    if (QFile::encodeName(temp).size() > 40)
        temp = QStringLiteral("/tmp");
    const QString folder = QStringLiteral("%1/kestu-video-encoder-%2").arg(temp).arg(::geteuid());
    if (::mkdir(QFile::encodeName(folder).constData(), 0700) != 0 && errno != EEXIST)
        return {{}, QStringLiteral("%1 cannot be made: %2").arg(folder, qt_error_string(errno))};
    if (const QString problem = private_folder_problem(folder); !problem.isEmpty())
        return {{}, problem};
    return {QDir(folder).filePath(QString::fromLatin1(key) + QStringLiteral(".sock")), {}};
#else
    return {name, {}};
#endif
}

QString instance_server_name(const QString& config_dir)
{
    return instance_place(config_dir).name;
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
        paths << absolute_path(path, working_dir);
    }
    return paths;
}

SingleInstance::SingleInstance(const QString& config_dir)
    : m_lock_path(QDir(config_dir).filePath(QStringLiteral("instance.lock"))), m_lock(m_lock_path)
{
    const InstancePlace place = instance_place(config_dir);
    m_name = place.name;
    m_place_problem = place.problem;
    // Only a lock whose process is gone is stale, never an old one.
    m_lock.setStaleLockTime(0);
}

SingleInstance::~SingleInstance()
{
    release();
}

void SingleInstance::release()
{
    // Closing the server removes its socket.
    m_server.reset();
    if (m_lock.isLocked())
        m_lock.unlock();
}

bool SingleInstance::claim()
{
    // The lock is read by whoever finds it: anything but a plain file in its
    // place (a pipe, a link to a device) would hang or flood that read.
    const FileRead look = read_regular_file(m_lock_path, 4096, Links::Refused);
    if (!look.missing && !look.bytes) {
        m_problems << QStringLiteral("⚠️ The one-window lock %1 cannot be used (%2): files "
                                     "opened later open windows of their own.")
                          .arg(m_lock_path, look.problem);
        return true;
    }
    if (!m_lock.tryLock(0)) {
        if (m_lock.error() == QLockFile::LockFailedError)
            return false;
        // A full or unwritable folder: this window runs, alone.
        m_problems << QStringLiteral("⚠️ The one-window lock %1 cannot be made (%2): files "
                                     "opened later open windows of their own.")
                          .arg(m_lock_path, m_lock.error() == QLockFile::PermissionError
                                                ? QStringLiteral("the folder cannot be written")
                                                : QStringLiteral("the folder is full or failing"));
        return true;
    }
    if (!m_place_problem.isEmpty()) {
        m_problems << QStringLiteral("⚠️ Files opened later cannot be handed to this window: "
                                     "%1.")
                          .arg(m_place_problem);
        return true;
    }
    // A socket left by a start that crashed is in the way; the folder is the
    // user's own, so whatever is there is too.
    QLocalServer::removeServer(m_name);
    m_server = std::make_unique<QLocalServer>();
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    if (m_server->listen(m_name)) {
        connect(m_server.get(), &QLocalServer::newConnection, this, [this] { take_connection(); });
    } else {
        m_problems << QStringLiteral("⚠️ Files opened later cannot be handed to this window: "
                                     "%1 cannot be listened on: %2.")
                          .arg(m_name, m_server->errorString());
        m_server.reset();
    }
    return true;
}

void SingleInstance::take_connection()
{
    while (QLocalSocket* socket = m_server->nextPendingConnection()) {
#ifndef Q_OS_WIN
        // Only this user's own starts hand paths over.
        if (peer_user(socket->socketDescriptor()) != std::optional<uid_t>(::geteuid())) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
#endif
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
    m_hand_over_problem.clear();
    if (!m_place_problem.isEmpty()) {
        m_hand_over_problem = m_place_problem;
        return false;
    }
    const QDeadlineTimer deadline(timeout);
    const auto left = [&deadline] {
        return static_cast<int>(std::max<qint64>(deadline.remainingTime(), 0));
    };
    QLocalSocket socket;
    // The first start may hold the lock but not listen yet.
    for (;;) {
        socket.connectToServer(m_name);
        if (socket.waitForConnected(left()))
            break;
        if (deadline.hasExpired()) {
            m_hand_over_problem = socket.errorString();
            return false;
        }
        QThread::msleep(50);
    }
#ifndef Q_OS_WIN
    // The paths go to a window of this user only, never to whoever listens
    // at the name.
    if (peer_user(socket.socketDescriptor()) != std::optional<uid_t>(::geteuid())) {
        m_hand_over_problem = QStringLiteral("%1 is another user's").arg(m_name);
        socket.abort();
        return false;
    }
#endif
    const QByteArray message =
        QJsonDocument(QJsonArray::fromStringList(paths)).toJson(QJsonDocument::Compact) + '\n';
    socket.write(message);
    if (!socket.waitForBytesWritten(left())) {
        m_hand_over_problem = socket.errorString();
        return false;
    }
    QByteArray answer;
    while (!answer.endsWith('\n')) {
        if (!socket.waitForReadyRead(left())) {
            m_hand_over_problem = socket.errorString();
            return false;
        }
        answer += socket.readAll();
        if (answer.size() > 64)
            break;
    }
    if (answer != TAKEN) {
        m_hand_over_problem = QStringLiteral("the window did not take the files");
        return false;
    }
    return true;
}

} // namespace kestu
