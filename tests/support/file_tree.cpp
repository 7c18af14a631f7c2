/*
 * Lists and reads the files a test leaves behind, in forms that compare directly with expected
 * values.
 */
#include "support/file_tree.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonDocument>

namespace kestu::test {

QStringList files_below(const QString& root)
{
    QStringList files;
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << QDir(root).relativeFilePath(it.next());
    // The iterator promises no order, so sorting keeps comparisons stable.
    files.sort();
    return files;
}

QByteArray read_file(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

QJsonObject read_json(const QString& path)
{
    // The "<missing>" text is not valid JSON, so an unreadable file ends as an empty object.
    return QJsonDocument::fromJson(read_file(path)).object();
}

} // namespace kestu::test
