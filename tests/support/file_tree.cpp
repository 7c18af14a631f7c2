#include "support/file_tree.h"

#include <QDir>
#include <QDirIterator>

namespace kestu::test {

QStringList files_below(const QString& root)
{
    QStringList files;
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << QDir(root).relativeFilePath(it.next());
    files.sort();
    return files;
}

} // namespace kestu::test
