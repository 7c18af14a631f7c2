/*
 * Downloads, verifies and unpacks the vendor archives of the AI engines and works out where an
 * installed engine lives. AiEngineInstaller::download drives the file-local helpers in a fixed
 * order: pick the archive name, stream the archive to disk, compare its SHA-256, unpack it, then
 * set execute permission. Each helper tells the user about its own failure and returns false or
 * nothing, so the caller just stops. The ZIP code throws ArchiveError instead, which
 * unpack_archive turns into a box and a log line. Entry names pass through relative_entry_path
 * before they become paths on disk.
 */
#include "online/ai_engine.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <zip.h>

#include <memory>

#include "base/choices.h"
#include "base/dialogs.h"
#include "base/paths.h"
#include "online/http_client.h"
#include "online/vendor.h"

namespace kestu {

namespace {

constexpr std::chrono::seconds DOWNLOAD_TIMEOUT{15};
// Serves both as the most asked of the network at a time and as the size of the buffer for
// unpacking: 256 * 1024 = 262144 bytes.
constexpr qint64 CHUNK = 256 * 1024;
// The longest wait for data before the download loop looks at Cancel again, so it bounds how late
// a click is noticed.
constexpr std::chrono::milliseconds PROGRESS_POLL{100};

// The engine whose archive holds a program: the RealESRGAN engine.
const QString ENGINE_WITH_BINARY = stored_text(AiEngine::RealEsrgan);

// A failure while the body is read or written.
struct DownloadFailure {
    // Shown to the user after "Download failed: " and repeated in the log.
    QString message;
    bool discard = false; // the partial archive is of no use to a next try
};

// A failed zip_open gives back only a number and no archive to ask for its message, so a temporary
// zip_error_t is built from the code. Its text belongs to that object and has to be copied into
// the QString before zip_error_fini frees it.
QString libzip_error(int code)
{
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    const QString text = QString::fromUtf8(zip_error_strerror(&error));
    zip_error_fini(&error);
    return text;
}

// Lets unique_ptr release the archive when an ArchiveError is thrown halfway. zip_discard closes
// without writing anything back, which suits an archive opened read-only.
struct ArchiveCloser {
    void operator()(zip_t* archive) const { zip_discard(archive); }
};
// The entry is held inside write_entry, so it is closed before the archive it was opened from,
// also when an exception leaves that function.
struct EntryCloser {
    void operator()(zip_file_t* entry) const { zip_fclose(entry); }
};

// Creates the folders of parts below root one by one, refusing to go through
// a symbolic link or a file that is in the way.
QString make_folders(const QString& root, const QStringList& parts)
{
    // With root "/e" and parts "bin", "x" this visits "/e/bin" and then "/e/bin/x". Root itself is
    // not checked, and with no parts it is returned unchanged, as for a file at the top level of
    // the archive.
    QString current = root;
    for (const QString& part : parts) {
        current = QDir(current).filePath(part);
        const QFileInfo info(current);
        // The link test has to come first: exists() and isDir() follow links, so a link to a
        // folder elsewhere would otherwise pass as an ordinary folder.
        if (info.isSymLink())
            throw ArchiveError(
                QStringLiteral("refusing to write through the symbolic link %1").arg(current));
        if (info.exists()) {
            if (!info.isDir())
                throw ArchiveError(
                    QStringLiteral("cannot create folder %1: a file is in the way").arg(current));
            continue;
        }
        // mkdir creates a single level and relies on the parent made or checked in the previous
        // round. mkpath would create the whole chain without the link test at each level.
        if (!QDir().mkdir(current))
            throw ArchiveError(QStringLiteral("cannot create folder %1").arg(current));
    }
    return current;
}

// The parent folder must already exist; the caller gets it from make_folders.
void write_entry(zip_t* archive, zip_uint64_t index, const QString& target)
{
    const QFileInfo info(target);
    // A link in place of the file is replaced, never written through.
    if (info.isSymLink() && !QFile::remove(target))
        throw ArchiveError(QStringLiteral("cannot replace the symbolic link %1").arg(target));
    std::unique_ptr<zip_file_t, EntryCloser> entry(zip_fopen_index(archive, index, 0));
    if (!entry)
        throw ArchiveError(QString::fromUtf8(zip_strerror(archive)));
    QFile out(target);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw ArchiveError(QStringLiteral("%1: %2").arg(target, out.errorString()));
    // Left uninitialised because only the first count bytes, just filled by zip_fread, are ever
    // written out.
    QByteArray buffer(CHUNK, Qt::Uninitialized);
    for (;;) {
        const zip_int64_t count = zip_fread(entry.get(), buffer.data(), CHUNK);
        if (count < 0)
            throw ArchiveError(QString::fromUtf8(zip_file_strerror(entry.get())));
        // Zero marks the end of the entry. An entry without content ends here in the first round
        // and leaves an empty file.
        if (count == 0)
            break;
        if (out.write(buffer.constData(), count) != count)
            throw ArchiveError(QStringLiteral("%1: %2").arg(target, out.errorString()));
    }
    // QFile buffers its writes, so a full disk may show only now; the destructor would close the
    // file without reporting it.
    if (!out.flush())
        throw ArchiveError(QStringLiteral("%1: %2").arg(target, out.errorString()));
}

} // namespace

// These names are the keys for the platform in the archive and digest tables, and in lower case
// the last folder of engine_dir. Changing one would break the lookups and hide engines already
// installed.
QString ai_engine_platform_name(Platform platform)
{
    if (platform == Platform::Windows)
        return QStringLiteral("Windows");
    if (platform == Platform::Mac)
        return QStringLiteral("Darwin");
    return QStringLiteral("Linux");
}

QString relative_entry_path(const QString& entry_name, Platform platform)
{
    // On Windows "C:\bin\..\x.exe" becomes "C:/bin/../x.exe", loses "C:", splits into "", "bin",
    // "..", "x.exe" and comes out as "bin/x.exe". A ".." is dropped, not resolved, so it can't
    // climb above the engine folder.
    QString name = entry_name;
    if (platform == Platform::Windows)
        name.replace(u'\\', u'/');
    // "C:" or "C:rest": a drive letter leads nowhere inside the engine folder.
    if (name.size() >= 2 && name[1] == u':' && name[0].isLetter())
        name = name.mid(2);
    QStringList kept;
    for (const QString& part : name.split(u'/')) {
        if (part.isEmpty() || part == QLatin1String(".") || part == QLatin1String(".."))
            continue;
        // On Windows a ":" past the leading drive ("x/C:/evil.dll") names a
        // drive or an alternate data stream: the entry is refused whole.
        if (platform == Platform::Windows && part.contains(u':'))
            return QString();
        kept << part;
    }
    // Joining no parts gives an empty string, which extract_zip_archive takes as "skip this
    // entry".
    return kept.join(u'/');
}

void extract_zip_archive(const QString& archive_path, const QString& destination, Platform platform)
{
    int code = 0;
    // libzip takes UTF-8 names on Windows (it converts them for the wide
    // file API itself); elsewhere the file system's own encoding.
#if defined(Q_OS_WIN)
    const QByteArray native_name = archive_path.toUtf8();
#else
    const QByteArray native_name = QFile::encodeName(archive_path);
#endif
    // ZIP_CHECKCONS makes libzip do extra consistency checks on the archive and fail the open if
    // they don't hold. The reason lands in code.
    std::unique_ptr<zip_t, ArchiveCloser> archive(
        zip_open(native_name.constData(), ZIP_RDONLY | ZIP_CHECKCONS, &code));
    if (!archive)
        throw ArchiveError(libzip_error(code));
    const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        const auto index = static_cast<zip_uint64_t>(i);
        const char* raw_name = zip_get_name(archive.get(), index, 0);
        if (!raw_name)
            throw ArchiveError(QString::fromUtf8(zip_strerror(archive.get())));
        const QString name = QString::fromUtf8(raw_name);
        // Read from the raw name, because relative_entry_path drops the trailing separator that
        // marks a folder.
        const bool folder =
            name.endsWith(u'/') || (platform == Platform::Windows && name.endsWith(u'\\'));
        const QString relative = relative_entry_path(name, platform);
        if (relative.isEmpty())
            continue;
        QStringList parts = relative.split(u'/');
        if (folder) {
            make_folders(destination, parts);
            continue;
        }
        // Taking the file name off leaves just the folders in parts: "bin/x.exe" creates "bin" and
        // writes "x.exe" into it. Archives need not list a folder before its files.
        const QString file_name = parts.takeLast();
        const QString parent = make_folders(destination, parts);
        write_entry(archive.get(), index, QDir(parent).filePath(file_name));
    }
}

std::optional<QByteArray> sha256_of_file(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QCryptographicHash hash(QCryptographicHash::Sha256);
    // addData reads the device to its end piece by piece, so a large archive isn't loaded whole;
    // false means the end was not reached.
    if (!hash.addData(&file))
        return std::nullopt;
    return hash.result().toHex();
}

// ------------------------------------------------------- AiEngineInstaller

QString AiEngineInstaller::root_dir() const
{
    return QDir(m_setup.start_dir).filePath(QStringLiteral("ai_engines"));
}

QString AiEngineInstaller::engine_dir(const QString& engine_name) const
{
    // For an engine "X" on macOS this gives "ai_engines/X/darwin" below the start folder, so
    // builds for different platforms can sit side by side.
    return QDir(QDir(root_dir()).filePath(engine_name)).filePath(platform_name().toLower());
}

std::optional<QString> AiEngineInstaller::binary_path(const QString& engine_name) const
{
    if (engine_name != ENGINE_WITH_BINARY)
        return std::nullopt;
    return QDir(engine_dir(engine_name))
        .filePath(m_setup.platform == Platform::Windows
                      ? QStringLiteral("realesrgan-ncnn-vulkan.exe")
                      : QStringLiteral("realesrgan-ncnn-vulkan"));
}

bool AiEngineInstaller::installed(const QString& engine_name) const
{
    return installed_binary(engine_name).has_value();
}

// An engine counts as installed when its program is there and executable. For any engine other
// than ENGINE_WITH_BINARY there is no path to test, so the answer is nothing even after a
// download.
std::optional<QString> AiEngineInstaller::installed_binary(const QString& engine_name) const
{
    const std::optional<QString> binary = binary_path(engine_name);
    if (binary && is_executable_file(*binary, m_setup.platform))
        return binary;
    return std::nullopt;
}

namespace {
using LineFn = AiEngineInstaller::LineFn;

// The archive named for the engine and this platform; nothing, with the box
// that says why, when there is none.
std::optional<QString> archive_name_for(const QString& engine, const QString& platform_name,
                                        Dialogs& dialogs)
{
    const auto archives = AI_ENGINE_ARCHIVES.constFind(engine);
    if (archives == AI_ENGINE_ARCHIVES.constEnd()) {
        dialogs.error(QStringLiteral("AI Engine"),
                      QStringLiteral("No archive mapping defined for engine: %1").arg(engine));
        return std::nullopt;
    }
    // value() gives an empty string for a platform without an entry, which is how a known engine
    // with no archive here is told from an unknown engine above.
    const QString archive_name = archives->value(platform_name);
    if (archive_name.isEmpty()) {
        dialogs.error(QStringLiteral("AI Engine"),
                      QStringLiteral("No archive available for platform: %1").arg(platform_name));
        return std::nullopt;
    }
    return archive_name;
}

// The response's body streamed to the file, never held in memory whole;
// true when the user cancelled. Throws DownloadFailure.
bool stream_to_file(UrlResponse& response, const QString& archive_path, qint64 max_bytes,
                    Progress& progress)
{
    const std::optional<qint64> announced = response.content_length();
    const auto too_large = [&] {
        return DownloadFailure{QStringLiteral("the archive is larger than %1 bytes").arg(max_bytes),
                               true};
    };
    // Refuses early, before the file is opened, when the server announces too much. The count in
    // the loop is still needed, as the length may be missing or differ from what arrives.
    if (announced && *announced > max_bytes)
        throw too_large();
    QFile out(archive_path);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw DownloadFailure{QStringLiteral("%1: %2").arg(archive_path, out.errorString())};
    qint64 received = 0;
    progress.set_progress(0, announced);
    for (;;) {
        // Short waits, so that Cancel is taken while the server is slow.
        const std::optional<QByteArray> chunk = response.try_read(CHUNK, PROGRESS_POLL);
        progress.set_progress(received, announced);
        if (progress.cancelled())
            return true;
        // No value means that nothing arrived within the poll time; an empty chunk, tested next,
        // means that the body is complete.
        if (!chunk)
            continue;
        if (chunk->isEmpty())
            break;
        received += chunk->size();
        // Checked before the write, so the file never grows past the limit: with a limit of 100,
        // 90 received and a chunk of 20, it stops at 110 with 90 bytes on disk.
        if (received > max_bytes)
            throw too_large();
        if (out.write(*chunk) != chunk->size())
            throw DownloadFailure{QStringLiteral("%1: %2").arg(archive_path, out.errorString())};
    }
    if (!out.flush())
        throw DownloadFailure{QStringLiteral("%1: %2").arg(archive_path, out.errorString())};
    return false;
}

// The archive fetched into archive_path under a progress window; false,
// said to the user, when it was not (a failure, or Cancel).
bool fetch_archive(const QString& address, const QString& archive_path, qint64 max_bytes,
                   std::unique_ptr<Progress> progress, Dialogs& dialogs, const LineFn& log)
{
    // The progress window goes before any box about the outcome is shown.
    const auto download_failed = [&](const QString& box_text, const QString& error) {
        progress.reset();
        dialogs.error(QStringLiteral("AI Engine Download"), box_text);
        log(QStringLiteral("❌ AI engine download failed: %1").arg(error));
        return false;
    };
    bool cancelled = false;
    try {
        UrlResponse response = safe_urlopen(address, DOWNLOAD_TIMEOUT);
        cancelled = stream_to_file(response, archive_path, max_bytes, *progress);
    } catch (const ServerUnavailable& error) {
        return download_failed(QStringLiteral("Server error: %1").arg(error.message()),
                               error.message());
    } catch (const TransferError& error) {
        return download_failed(QStringLiteral("Download failed: %1").arg(error.message()),
                               error.message());
    } catch (const DownloadFailure& error) {
        // The QFile in stream_to_file was closed as the exception left it, which matters on
        // Windows, where an open file usually can't be deleted.
        if (error.discard)
            QFile::remove(archive_path);
        return download_failed(QStringLiteral("Download failed: %1").arg(error.message),
                               error.message);
    }
    progress.reset();
    if (cancelled) {
        QFile::remove(archive_path);
        log(QStringLiteral("⚠️ AI engine download cancelled; nothing was installed."));
        return false;
    }
    return true;
}

// Only an archive whose digest was published with this build is unpacked;
// any other is deleted, and the user told why.
bool archive_is_published(const QString& archive_path, const QString& archive_name,
                          const QString& expected, Dialogs& dialogs, const LineFn& log)
{
    const std::optional<QByteArray> actual = sha256_of_file(archive_path);
    // An exact text comparison: the computed digest is lower-case hex, so expected must come
    // trimmed and in lower case, as download() prepares it. A missing digest counts as a refusal,
    // not as a check to skip.
    if (!expected.isEmpty() && actual && QString::fromLatin1(*actual) == expected)
        return true;
    QFile::remove(archive_path);
    QString reason;
    if (expected.isEmpty())
        reason = QStringLiteral("no SHA-256 digest is configured for %1").arg(archive_name);
    else if (!actual)
        reason = QStringLiteral("%1 could not be read back").arg(archive_name);
    else
        reason = QStringLiteral("SHA-256 of %1 is %2, expected %3")
                     .arg(archive_name, QString::fromLatin1(*actual), expected);
    dialogs.error(QStringLiteral("AI Engine Download"),
                  QStringLiteral("Integrity check failed: %1.\n\nThe archive was deleted and "
                                 "nothing was installed.")
                      .arg(reason));
    log(QStringLiteral("❌ AI engine integrity check failed: %1").arg(reason));
    return false;
}

// The archive unpacked into the engine's folder, and removed either way.
bool unpack_archive(const QString& archive_path, const QString& engine_dir, Platform platform,
                    Dialogs& dialogs, const LineFn& log)
{
    log(QStringLiteral("📦 Extracting %1 ...").arg(archive_path));
    try {
        // extract_zip_archive needs an existing destination; mkpath also succeeds when the folder
        // is already there, as on an update.
        if (!QDir().mkpath(engine_dir))
            throw ArchiveError(QStringLiteral("cannot create folder %1").arg(engine_dir));
        extract_zip_archive(archive_path, engine_dir, platform);
    } catch (const ArchiveError& error) {
        dialogs.error(QStringLiteral("AI Engine Download"),
                      QStringLiteral("Extract failed: %1").arg(error.message()));
        log(QStringLiteral("❌ AI engine extract failed: %1").arg(error.message()));
        QFile::remove(archive_path);
        return false;
    }
    QFile::remove(archive_path);
    return true;
}

// Unpacking doesn't apply the archive's permission bits, so the program needs its execute bits set
// here. They are added to the present permissions, and a failure is only logged.
void make_executable(const QString& binary, const LineFn& log)
{
    QFile file(binary);
    QString error;
    if (!QFileInfo::exists(binary))
        error = QStringLiteral("No such file or directory: %1").arg(binary);
    else if (!file.setPermissions(file.permissions() | QFileDevice::ExeOwner | QFileDevice::ExeGroup
                                  | QFileDevice::ExeOther))
        error = file.errorString();
    if (!error.isEmpty())
        log(QStringLiteral("⚠️ Could not chmod AI engine binary: %1").arg(error));
}
} // namespace

void AiEngineInstaller::download(const QString& engine, Dialogs& dialogs, const LineFn& log,
                                 const LineFn& debug)
{
    const QString platform_name = this->platform_name();
    const std::optional<QString> archive_name = archive_name_for(engine, platform_name, dialogs);
    if (!archive_name)
        return;
    const QString address = ai_engine_base_url(m_setup.vendor_base_url) + u'/' + *archive_name;
    const QString root = root_dir();
    if (!QDir().mkpath(root)) {
        debug(QStringLiteral("AI engine folder could not be created: %1").arg(root));
        return;
    }
    const QString archive_path = QDir(root).filePath(*archive_name);
    log(QStringLiteral("⬇️ Downloading AI engine (%1) from:\n%2").arg(engine, address));
    const qint64 max_bytes = m_setup.archive_max_bytes.value_or(AI_ENGINE_ARCHIVE_MAX_BYTES);
    // The progress window is handed over for good, so that fetch_archive can close it before it
    // opens a box.
    if (!fetch_archive(
            address, archive_path, max_bytes,
            dialogs.show_progress(QStringLiteral("AI Engine Download"),
                                  QStringLiteral("Downloading %1 ...").arg(*archive_name)),
            dialogs, log))
        return;
    const AiEngineTable digests = m_setup.archive_sha256.value_or(AI_ENGINE_ARCHIVE_SHA256);
    // An engine or platform absent from the table yields an empty string here, which
    // archive_is_published refuses.
    const QString expected = digests.value(engine).value(platform_name).trimmed().toLower();
    if (!archive_is_published(archive_path, *archive_name, expected, dialogs, log))
        return;
    const QString engine_dir = this->engine_dir(engine);
    if (!unpack_archive(archive_path, engine_dir, m_setup.platform, dialogs, log))
        return;
    const std::optional<QString> binary = binary_path(engine);
    if (binary && m_setup.platform != Platform::Windows)
        make_executable(*binary, log);
    // An engine without a known program is reported by its folder instead.
    log(QStringLiteral("✅ AI engine installed at: %1").arg(binary.value_or(engine_dir)));
    dialogs.information(QStringLiteral("AI Engine"),
                        QStringLiteral("AI engine downloaded and installed successfully."));
}

} // namespace kestu
