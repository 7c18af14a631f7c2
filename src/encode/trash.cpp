#include "encode/trash.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "base/file_names.h"
#include "base/file_system.h"

#if defined(Q_OS_UNIX) && !defined(Q_OS_MACOS)
#define KESTU_DESKTOP_TRASH 1
#include <cerrno>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace kestu {

TrashPlaces TrashPlaces::from_environment(const QProcessEnvironment& environment,
                                          const QString& account_home, unsigned int uid)
{
    TrashPlaces places;
    places.uid = uid;
    const QString data_home = environment.value(QStringLiteral("XDG_DATA_HOME"));
    if (data_home.startsWith(u'/')) {
        places.data_home = QDir::cleanPath(data_home);
        return places;
    }
    QString home = environment.value(QStringLiteral("HOME"));
    if (!home.startsWith(u'/'))
        home = account_home;
    if (home.startsWith(u'/'))
        places.data_home = QDir::cleanPath(home + QStringLiteral("/.local/share"));
    return places;
}

TrashPlaces TrashPlaces::of_this_user()
{
#ifdef KESTU_DESKTOP_TRASH
    QString account_home;
    const uid_t uid = ::getuid();
    struct passwd entry {};
    struct passwd* found = nullptr;
    char buffer[4096];
    if (::getpwuid_r(uid, &entry, buffer, sizeof buffer, &found) == 0 && found && found->pw_dir)
        account_home = QFile::decodeName(found->pw_dir);
    return from_environment(QProcessEnvironment::systemEnvironment(), account_home, uid);
#else
    return from_environment(QProcessEnvironment::systemEnvironment(), QDir::homePath(), 0);
#endif
}

QString source_trash_line(const QString& file, const TrashOutcome& outcome)
{
    if (outcome.moved)
        return QStringLiteral("🗑️ %1 moved to the trash (%2).").arg(file, outcome.trash);
    return QStringLiteral("⚠️ %1: the source was kept: %2; nothing is ever deleted for good.")
        .arg(file, outcome.problem);
}

QString folder_trash_line(const QString& folder, const TrashOutcome& outcome)
{
    if (outcome.moved)
        return QStringLiteral("🗑️ Folder %1 moved to the trash (%2).")
            .arg(folder, outcome.trash);
    return QStringLiteral("⚠️ Folder %1 was kept: %2; nothing is ever deleted for good.")
        .arg(folder, outcome.problem);
}

#ifdef KESTU_DESKTOP_TRASH

namespace {

QByteArray native(const QString& path)
{
    return QFile::encodeName(path);
}

// Makes the folder when it is missing (0700); then it must be a real folder
// of this user's that nobody else may write in. "" or why it cannot serve.
QString own_private_folder(const QString& folder, uid_t uid, bool make)
{
    if (make && ::mkdir(native(folder).constData(), 0700) != 0 && errno != EEXIST)
        return QStringLiteral("%1 cannot be made: %2").arg(folder, qt_error_string(errno));
    struct stat info {};
    if (::lstat(native(folder).constData(), &info) != 0)
        return QStringLiteral("%1: %2").arg(folder, qt_error_string(errno));
    if (S_ISLNK(info.st_mode))
        return QStringLiteral("%1 is a link").arg(folder);
    if (!S_ISDIR(info.st_mode))
        return QStringLiteral("%1 is not a folder").arg(folder);
    if (info.st_uid != uid)
        return QStringLiteral("%1 belongs to another user").arg(folder);
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return QStringLiteral("%1 may be written by other users").arg(folder);
    return {};
}

// A trash folder with its two folders inside; "" or why it cannot serve.
QString usable_trash(const QString& trash, uid_t uid)
{
    if (QString problem = own_private_folder(trash, uid, true); !problem.isEmpty())
        return problem;
    for (const char* part : {"files", "info"}) {
        if (QString problem = own_private_folder(trash + u'/' + QLatin1String(part), uid, true);
            !problem.isEmpty())
            return problem;
    }
    return {};
}

// The home trash, made when missing; "" or why there is none.
QString home_trash(const TrashPlaces& places, QString* trash)
{
    if (places.data_home.isEmpty())
        return QStringLiteral("there is no home folder");
    // The data folder and those above it are made as the user's own, like
    // any program of the desktop makes them.
    if (!QFileInfo(places.data_home).isDir()) {
        QStringList missing;
        for (QString at = places.data_home; !QFileInfo(at).exists() && at != QLatin1String("/");
             at = QFileInfo(at).path())
            missing.prepend(at);
        for (const QString& folder : std::as_const(missing)) {
            if (::mkdir(native(folder).constData(), 0700) != 0 && errno != EEXIST)
                return QStringLiteral("%1 cannot be made: %2").arg(folder, qt_error_string(errno));
        }
    }
    *trash = places.data_home + QStringLiteral("/Trash");
    return usable_trash(*trash, places.uid);
}

// The top folder of the file system the folder is on: the highest folder
// above it on the same device.
QString top_folder_of(const QString& folder, dev_t device)
{
    QString top = folder;
    while (top != QLatin1String("/")) {
        const QString above = QFileInfo(top).path();
        struct stat info {};
        if (::stat(native(above).constData(), &info) != 0 || info.st_dev != device)
            break;
        top = above;
    }
    return top;
}

// The trash of another file system: its shared ".Trash" when that is safe,
// else this user's own ".Trash-UID". "" or why neither can serve.
QString top_trash(const QString& top, uid_t uid, QString* trash)
{
    const QString base = top == QLatin1String("/") ? QString() : top;
    const QString shared = base + QStringLiteral("/.Trash");
    struct stat info {};
    QString shared_problem;
    if (::lstat(native(shared).constData(), &info) == 0) {
        if (S_ISLNK(info.st_mode))
            shared_problem = QStringLiteral("%1 is a link").arg(shared);
        else if (!S_ISDIR(info.st_mode))
            shared_problem = QStringLiteral("%1 is not a folder").arg(shared);
        else if ((info.st_mode & S_ISVTX) == 0)
            shared_problem = QStringLiteral("%1 lacks the sticky bit").arg(shared);
        else {
            *trash = shared + u'/' + QString::number(uid);
            // A shared trash that fails the checks is passed over for the
            // user's own one below.
            shared_problem = usable_trash(*trash, uid);
            if (shared_problem.isEmpty())
                return {};
        }
    }
    *trash = base + QStringLiteral("/.Trash-") + QString::number(uid);
    const QString own_problem = usable_trash(*trash, uid);
    if (own_problem.isEmpty())
        return {};
    return shared_problem.isEmpty() ? own_problem
                                    : QStringLiteral("%1; %2").arg(shared_problem, own_problem);
}

// The .trashinfo text: the old place, escaped as in web addresses, and when.
QByteArray trash_info(const QString& old_place)
{
    return QByteArrayLiteral("[Trash Info]\nPath=") + native(old_place).toPercentEncoding("/")
           + QByteArrayLiteral("\nDeletionDate=")
           + QDateTime::currentDateTime()
                 .toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss"))
                 .toLatin1()
           + '\n';
}

// The n-th name tried for a file in the trash: its own, then "name.2.mkv"
// and so on.
QString trash_name(const QString& name, int round)
{
    if (round == 1)
        return name;
    const FileNameParts parts = split_file_name(name);
    return parts.stem + u'.' + QString::number(round) + parts.extension;
}

bool write_all(int fd, const QByteArray& data)
{
    qsizetype done = 0;
    while (done < data.size()) {
        const ssize_t written =
            ::write(fd, data.constData() + done, static_cast<size_t>(data.size() - done));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        done += written;
    }
    return ::fsync(fd) == 0;
}

struct NameIdentity {
    dev_t device;
    ino_t inode;
};

std::optional<NameIdentity> name_identity(const QString& path)
{
    struct stat info {};
    if (::lstat(native(path).constData(), &info) != 0)
        return std::nullopt;
    return NameIdentity{info.st_dev, info.st_ino};
}

// The trash a file goes to: the home trash on the home folder's file system,
// else its own file system's. `info_path` is the old place as the trash's
// .trashinfo names it. "" or why there is none that is safe.
QString trash_for(const QString& old_place, const QString& folder, dev_t device,
                  const TrashPlaces& places, QString* trash, QString* info_path)
{
    *info_path = old_place;
    QString problem = home_trash(places, trash);
    struct stat at {};
    if (problem.isEmpty() && ::stat(native(*trash).constData(), &at) == 0 && at.st_dev == device)
        return {};
    const bool on_home_system = !places.data_home.isEmpty()
                                && ::stat(native(places.data_home).constData(), &at) == 0
                                && at.st_dev == device;
    if (on_home_system) {
        if (problem.isEmpty())
            problem = QStringLiteral("%1 is on another file system").arg(*trash);
        return QStringLiteral("the home trash cannot be used: %1").arg(problem);
    }
    const QString top = top_folder_of(folder, device);
    if (const QString top_problem = top_trash(top, places.uid, trash); !top_problem.isEmpty())
        return QStringLiteral("no safe trash on its file system (%1)").arg(top_problem);
    if (::stat(native(*trash).constData(), &at) != 0 || at.st_dev != device)
        return QStringLiteral("no trash on its file system (%1 is on another)").arg(*trash);
    // The trash of a file system names its files from its top folder, so
    // that it still holds when the file system is mounted elsewhere.
    if (top != QLatin1String("/"))
        *info_path = old_place.mid(top.size() + 1);
    return {};
}

// Reserves a name in the trash by making its .trashinfo file exclusively:
// the name, or "" with the reason in *problem.
QString reserve_name(const QString& trash, const QString& file_name, const QString& info_path,
                     QString* problem)
{
    const QString files = trash + QStringLiteral("/files/");
    const QString infos = trash + QStringLiteral("/info/");
    for (int round = 1; round <= 1000; ++round) {
        const QString name = trash_name(file_name, round);
        const QByteArray info_file = native(infos + name + QStringLiteral(".trashinfo"));
        const int fd = ::open(info_file.constData(),
                              O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0 && errno == EEXIST)
            continue;
        if (fd < 0) {
            *problem =
                QStringLiteral("%1 cannot be written: %2").arg(infos, qt_error_string(errno));
            return {};
        }
        const bool written = write_all(fd, trash_info(info_path));
        const bool closed = ::close(fd) == 0;
        if (!written || !closed) {
            *problem =
                QStringLiteral("%1 cannot be written: %2").arg(infos, qt_error_string(errno));
            ::unlink(info_file.constData());
            return {};
        }
        // A file without its info file, left by someone: passed over.
        struct stat there {};
        if (::lstat(native(files + name).constData(), &there) == 0) {
            ::unlink(info_file.constData());
            continue;
        }
        return name;
    }
    *problem = QStringLiteral("no free name in %1").arg(trash);
    return {};
}

} // namespace

TrashOutcome move_to_trash(const QString& path, const std::optional<FileIdentity>& expected,
                           const TrashPlaces& places)
{
    TrashOutcome outcome;
    const QString source = QDir::cleanPath(path);
    struct stat own {};
    if (!source.startsWith(u'/') || ::lstat(native(source).constData(), &own) != 0) {
        outcome.problem = QStringLiteral("it is no longer there");
        return outcome;
    }
    if (expected && identity_of(source) != expected) {
        outcome.problem = QStringLiteral("it is no longer the file that was encoded");
        return outcome;
    }
    // Its own folder with every link resolved: the trash is the one of the
    // file system the file really is on.
    const QFileInfo info(source);
    const QString folder = QFileInfo(info.path()).canonicalFilePath();
    if (folder.isEmpty()) {
        outcome.problem = QStringLiteral("its folder cannot be looked at");
        return outcome;
    }
    QString trash;
    QString info_path;
    outcome.problem = trash_for(QDir::cleanPath(folder + u'/' + info.fileName()), folder,
                                own.st_dev, places, &trash, &info_path);
    if (!outcome.problem.isEmpty())
        return outcome;
    const QString name = reserve_name(trash, info.fileName(), info_path, &outcome.problem);
    if (name.isEmpty())
        return outcome;

    const QString target = trash + QStringLiteral("/files/") + name;
    const auto undo_info = [&] {
        ::unlink(native(trash + QStringLiteral("/info/") + name + QStringLiteral(".trashinfo"))
                     .constData());
    };
    if (const QString error = rename_no_replace(source, target); !error.isEmpty()) {
        undo_info();
        outcome.problem = QStringLiteral("it cannot be moved to %1: %2").arg(trash, error);
        return outcome;
    }
    // The move is looked at: the name in the trash must be the file that
    // was there, and still the one that was encoded.
    const std::optional<NameIdentity> moved = name_identity(target);
    const bool same_name = moved && moved->device == own.st_dev && moved->inode == own.st_ino;
    if (!same_name || (expected && identity_of(target) != expected)) {
        if (moved && rename_no_replace(target, source).isEmpty())
            undo_info();
        outcome.problem = QStringLiteral("it changed while it was moved to the trash");
        return outcome;
    }
    outcome.moved = true;
    outcome.trash = trash;
    return outcome;
}

#else

TrashOutcome move_to_trash(const QString& path, const std::optional<FileIdentity>& expected,
                           const TrashPlaces&)
{
    TrashOutcome outcome;
    if (expected && identity_of(path) != expected) {
        outcome.problem = QStringLiteral("it is no longer the file that was encoded");
        return outcome;
    }
    QString went;
    if (!QFile::moveToTrash(path, &went)) {
        outcome.problem = QStringLiteral("it cannot be moved to a trash here");
        return outcome;
    }
    outcome.moved = true;
    outcome.trash = QFileInfo(went).path();
    return outcome;
}

#endif

} // namespace kestu
