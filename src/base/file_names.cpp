#include "base/file_names.h"

#include <QDir>
#include <QFileInfo>

namespace kestu {

namespace {
const QString PARTIAL_MARK = QStringLiteral(".kestu-partial");
} // namespace

FileNameParts split_file_name(const QString& name)
{
    qsizetype first_non_dot = 0;
    while (first_non_dot < name.size() && name[first_non_dot] == u'.')
        ++first_non_dot;
    const qsizetype dot = name.lastIndexOf(u'.');
    if (dot < first_non_dot)
        return {name, QString()};
    return {name.left(dot), name.mid(dot)};
}

QString partial_output_path(const QString& output_file)
{
    const QFileInfo info(output_file);
    const FileNameParts parts = split_file_name(info.fileName());
    return info.dir().filePath(u'.' + parts.stem + PARTIAL_MARK + parts.extension);
}

bool is_partial_output_name(const QString& file_name)
{
    if (!file_name.startsWith(u'.'))
        return false;
    // The mark ends the stem, or the whole name when the output had no extension.
    const auto marked = [](const QString& text) {
        return text.size() > PARTIAL_MARK.size() + 1 && text.endsWith(PARTIAL_MARK);
    };
    return marked(name_without_extension(file_name)) || marked(file_name);
}

} // namespace kestu
