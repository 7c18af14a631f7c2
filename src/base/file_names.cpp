/*
 * Builds and recognises the file names that go with an output, and holds the path helpers they
 * need. Partial and claim names both come from hidden_name, which puts them beside the output as
 * dot files and keeps them within the name limit. A partial name also carries a tag of host and
 * process id, so processes writing the same output get different names. The recognising functions
 * depend on the exact layout built here, so both sides must change together.
 */
#include "base/file_names.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSysInfo>

namespace kestu {

namespace {
const QString PARTIAL_MARK = QStringLiteral(".kestu-partial");
const QString CLAIM_MARK = QStringLiteral(".kestu-claim");
// Most file systems allow names of 255 bytes.
constexpr qsizetype NAME_LIMIT = 255;

// "." + stem + mark + extension, the stem shortened (with a short hash of
// the whole of it, so that names stay apart) until the name fits the limit.
QString hidden_name(const QString& stem, const QString& mark, const QString& extension)
{
    QString name = u'.' + stem + mark + extension;
    // The limit counts bytes, not characters: a letter such as "é" takes two in UTF-8.
    if (name.toUtf8().size() <= NAME_LIMIT)
        return name;
    // Taken from the full stem, so two long names that differ only in the part cut off still get
    // different results.
    const QString hash = QString::fromLatin1(
        QCryptographicHash::hash(stem.toUtf8(), QCryptographicHash::Sha256).toHex().left(8));
    QString shortened = stem;
    while (!shortened.isEmpty()) {
        shortened.chop(1);
        // Never half a surrogate pair.
        if (!shortened.isEmpty() && shortened.back().isHighSurrogate())
            shortened.chop(1);
        name = u'.' + shortened + u'~' + hash + mark + extension;
        if (name.toUtf8().size() <= NAME_LIMIT)
            return name;
    }
    return u'.' + hash + mark + extension;
}

QString sanitized_host()
{
    QString host = QSysInfo::machineHostName();
    // Leaves only characters that the tag part of the pattern in is_partial_output_name accepts.
    host.replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9-]")), QStringLiteral("-"));
    return host.left(32).isEmpty() ? QStringLiteral("host") : host.left(32);
}
} // namespace

FileNameParts split_file_name(const QString& name)
{
    // Leading dots belong to the stem: ".profile" has no extension, while "a.tar.gz" splits into
    // "a.tar" and ".gz". A name without a dot gives -1 below and stays whole too.
    qsizetype first_non_dot = 0;
    while (first_non_dot < name.size() && name[first_non_dot] == u'.')
        ++first_non_dot;
    const qsizetype dot = name.lastIndexOf(u'.');
    if (dot < first_non_dot)
        return {name, QString()};
    return {name.left(dot), name.mid(dot)};
}

QString path_in(const QString& folder, const QString& name)
{
    // Joining with a slash here would turn a relative name into one at the root.
    if (folder.isEmpty())
        return name;
    return folder.endsWith(u'/') ? folder + name : folder + u'/' + name;
}

bool is_absolute_path(const QString& path)
{
#ifdef Q_OS_WIN
    return QDir::isAbsolutePath(path);
#else
    return path.startsWith(u'/');
#endif
}

QString absolute_path(const QString& path, const QString& working_dir)
{
    if (is_absolute_path(path))
        return QDir::cleanPath(path);
    return QDir::cleanPath(path_in(working_dir, path));
}

QString absolute_path(const QString& path)
{
    return absolute_path(path, QDir::currentPath());
}

const QString& process_tag()
{
    static const QString tag = process_tag(QCoreApplication::applicationPid());
    return tag;
}

QString process_tag(long long pid)
{
    return sanitized_host() + u'-' + QString::number(pid);
}

QString partial_output_path(const QString& output_file, const QString& tag)
{
    const QFileInfo info(output_file);
    const FileNameParts parts = split_file_name(info.fileName());
    return path_in(info.path(),
                   hidden_name(parts.stem, PARTIAL_MARK + u'-' + tag, parts.extension));
}

QString partial_output_path(const QString& output_file)
{
    return partial_output_path(output_file, process_tag());
}

bool is_partial_output_name(const QString& file_name)
{
    // Tag and extension are both optional: ".film.kestu-partial" matches, and so does
    // ".film.kestu-partial-host-42.mp4".
    static const QRegularExpression partial(
        QStringLiteral("^\\..+\\.kestu-partial(-[A-Za-z0-9-]+)?(\\.[^.]+)?$"));
    return partial.match(file_name).hasMatch();
}

bool is_partial_output_of(const QString& file_name, const QString& output_file)
{
    const FileNameParts parts = split_file_name(QFileInfo(output_file).fileName());
    // No tag is included, so a partial left by another process or host matches as well.
    const QString start = hidden_name(parts.stem, PARTIAL_MARK, QString());
    return is_partial_output_name(file_name) && file_name.startsWith(start)
           && file_name.endsWith(parts.extension);
}

QString claim_path(const QString& output_file)
{
    const QFileInfo info(output_file);
    // The whole name goes in, extension included, so "film.mp4" and "film.mkv" have separate
    // claims.
    return path_in(info.path(), hidden_name(info.fileName(), CLAIM_MARK, QString()));
}

bool is_claim_name(const QString& file_name)
{
    // The size check asks for at least one character between the leading dot and the mark.
    return file_name.startsWith(u'.') && file_name.endsWith(CLAIM_MARK)
           && file_name.size() > CLAIM_MARK.size() + 1;
}

QString suffix_problem(const QString& suffix)
{
    const QString trimmed = suffix.trimmed();
    if (trimmed.contains(u'/') || trimmed.contains(u'\\'))
        return QStringLiteral("it holds a path separator");
    // An empty suffix is accepted; without the first test its zero dots would equal its zero
    // length and it would be refused.
    if (!trimmed.isEmpty() && trimmed.count(u'.') == trimmed.size())
        return QStringLiteral("it is only dots");
    return {};
}

} // namespace kestu
