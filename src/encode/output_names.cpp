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

namespace {
QString plain_name(const QString& name, const OutputNameOptions& options)
{
    return output_file_name(name, options.append_filename, options.filename_suffix,
                            options.output_format);
}

// A video that is its own output is never encoded, so it takes no name from
// the others; this also keeps an earlier output written beside its source
// from changing that source's name at the next run.
bool is_own_output(const QString& name, const OutputNameOptions& options)
{
    return options.beside_sources && key(plain_name(name, options)) == key(name);
}

QString whole_output_name(const QString& source_name, const OutputNameOptions& options)
{
    QString name = source_name;
    if (options.append_filename)
        name += effective_suffix(options.filename_suffix);
    return name + u'.' + extension_of(options.output_format);
}

// The videos among the folder's files that keep their whole name.
QSet<QString> whole_name_videos(const QStringList& folder_files, const QString& extra_source,
                                const OutputNameOptions& options)
{
    QStringList videos;
    for (const QString& name : folder_files) {
        if (is_video(name) && !is_partial_output_name(name) && !is_own_output(name, options))
            videos << name;
    }
    if (!extra_source.isEmpty() && !videos.contains(extra_source))
        videos << extra_source;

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
    return whole;
}

OutputName name_from(const QString& source_name, const QSet<QString>& whole,
                     const OutputNameOptions& options)
{
    if (is_own_output(source_name, options) || !whole.contains(source_name))
        return {plain_name(source_name, options), false};
    return {whole_output_name(source_name, options), true};
}
} // namespace

OutputName distinct_output_name(const QString& source_name, const QStringList& folder_files,
                                const OutputNameOptions& options)
{
    if (is_own_output(source_name, options))
        return {plain_name(source_name, options), false};
    return name_from(source_name, whole_name_videos(folder_files, source_name, options), options);
}

FolderOutputNames::FolderOutputNames(QStringList folder_files, OutputNameOptions options)
    : m_files(std::move(folder_files)), m_options(std::move(options)),
      m_whole(whole_name_videos(m_files, QString(), m_options))
{
    for (const QString& name : std::as_const(m_files))
        m_listed.insert(name);
}

OutputName FolderOutputNames::name_of(const QString& source_name) const
{
    if (!m_listed.contains(source_name))
        return distinct_output_name(source_name, m_files, m_options);
    return name_from(source_name, m_whole, m_options);
}

} // namespace kestu
