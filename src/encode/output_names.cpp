#include "encode/output_names.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>

#include "base/constants.h"
#include "encode/command_builder.h"

namespace kestu {

namespace {
QString key(const QString& name)
{
    return name.toCaseFolded();
}
} // namespace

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
