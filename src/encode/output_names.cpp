#include "encode/output_names.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>

#include "app/constants.h"
#include "encode/command_builder.h"

namespace kestu {

namespace {
const QString PARTIAL_MARK = QStringLiteral(".kestu-partial");

// The extension with its dot, "" when the name has none (see name_without_extension).
QString extension_of(const QString& name)
{
    return name.mid(name_without_extension(name).size());
}

QString key(const QString& name)
{
    return name.toCaseFolded();
}
} // namespace

QString partial_output_path(const QString& output_file)
{
    const QFileInfo info(output_file);
    const QString name = info.fileName();
    const QString partial = u'.' + name_without_extension(name) + PARTIAL_MARK + extension_of(name);
    return info.dir().filePath(partial);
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

OutputName distinct_output_name(const QString& source_name, const QStringList& folder_files,
                                const OutputNameOptions& options)
{
    const auto plain = [&](const QString& name) {
        return output_file_name(name, options.append_filename, options.filename_suffix,
                                options.output_format);
    };
    const QString source_plain = plain(source_name);
    // A video that is its own output is never encoded, so it takes no name
    // from the others; this also keeps an earlier output written beside its
    // source from changing that source's name at the next run.
    const auto is_own_output = [&](const QString& name) {
        return options.beside_sources && key(plain(name)) == key(name);
    };
    if (is_own_output(source_name))
        return {source_plain, false};

    QStringList videos;
    for (const QString& name : folder_files) {
        if (is_video(name) && !is_partial_output_name(name) && !is_own_output(name))
            videos << name;
    }
    if (!videos.contains(source_name))
        videos << source_name;

    QHash<QString, int> stems;
    for (const QString& name : std::as_const(videos))
        stems[key(name_without_extension(name))] += 1;

    // A video keeps its whole name when its stem is shared, and also when its
    // plain output name would be the whole-name output of such a video
    // ("b.mkv.mp4" beside "b.mkv" and "b.mp4"). Repeated until nothing changes,
    // since each new whole name may meet another stem.
    QSet<QString> whole;
    QSet<QString> whole_names;
    for (const QString& name : std::as_const(videos)) {
        if (stems.value(key(name_without_extension(name))) > 1) {
            whole.insert(name);
            whole_names.insert(key(name));
        }
    }
    for (bool grew = true; grew;) {
        grew = false;
        for (const QString& name : std::as_const(videos)) {
            if (!whole.contains(name) && whole_names.contains(key(name_without_extension(name)))) {
                whole.insert(name);
                whole_names.insert(key(name));
                grew = true;
            }
        }
    }
    if (!whole.contains(source_name))
        return {source_plain, false};
    QString name = source_name;
    if (options.append_filename)
        name += effective_suffix(options.filename_suffix);
    return {name + u'.' + options.output_format, true};
}

} // namespace kestu
