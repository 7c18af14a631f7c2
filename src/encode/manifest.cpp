/*
 * Writes a batch as JSON Lines text, reads such text back, and settles a whole batch's outputs in
 * advance. read_manifest splits a file into lines and hands each object to a ManifestLines, which
 * judges it against the lines before it. manifest_text and the reader must agree on field names
 * and on the announced item count. Planning and reading both compare case-folded clean paths, so
 * neither lets two items share an output.
 */
#include "encode/manifest.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

#include <memory>

namespace kestu {

namespace {
// For comparing only: "/Out/x/../A.mp4" gives "/out/a.mp4". Paths that are stored or shown keep
// their own case.
QString key(const QString& path)
{
    return QDir::cleanPath(path).toCaseFolded();
}

// The compact form puts no line break inside an object, and a break within a string is escaped, so
// each '\n' ends one record. read_manifest relies on that when it splits.
QByteArray json_line(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
}
} // namespace

QByteArray manifest_text(const Manifest& manifest)
{
    QJsonObject settings;
    for (const auto& [name, text] : manifest.settings)
        settings.insert(name, text);
    QJsonObject header;
    header.insert("kestu_manifest", MANIFEST_VERSION);
    header.insert("created", QDateTime::currentDateTimeUtc().toString(Qt::ISODate));
    // The count lets finish() notice a file that lost whole lines, which would otherwise parse
    // without error.
    header.insert("items", static_cast<qint64>(manifest.items.size()));
    header.insert("settings", settings);
    QByteArray text = json_line(header);
    text.reserve(text.size() + static_cast<qsizetype>(manifest.items.size()) * 160);
    for (const ManifestItem& item : manifest.items) {
        QJsonObject line;
        line.insert("source", item.source);
        line.insert("output", item.output);
        line.insert("size", static_cast<qint64>(item.size));
        line.insert("length", item.length ? QJsonValue(*item.length) : QJsonValue());
        text += json_line(line);
    }
    return text;
}

namespace {
// A manifest's lines in turn: its header, then its items. Each says why it
// is wrong, or "".
class ManifestLines {
public:
    QString take(const QJsonObject& object)
    {
        // A negative count means the header is still to come. A header without "items" leaves it
        // at -1, so the next line is read as a header again.
        return m_announced < 0 ? take_header(object) : take_item(object);
    }
    // Why the lines, once all are read, do not make a manifest, or "".
    QString finish() const
    {
        if (m_announced < 0)
            return QStringLiteral("no manifest header");
        if (m_announced != static_cast<long long>(manifest.items.size()))
            return QStringLiteral("%1 items announced, %2 listed (cut short?)")
                .arg(m_announced)
                .arg(manifest.items.size());
        return {};
    }

    Manifest manifest;

private:
    QString take_header(const QJsonObject& object)
    {
        // toInt() gives 0 for a missing or non-numeric field, so an unrelated JSON object fails
        // here just like another version.
        if (object.value("kestu_manifest").toInt() != MANIFEST_VERSION)
            return QStringLiteral("not a manifest of this program (version %1)")
                .arg(MANIFEST_VERSION);
        m_announced = object.value("items").toInteger(-1);
        if (m_announced > 0) {
            manifest.items.reserve(static_cast<std::size_t>(m_announced));
            m_outputs.reserve(static_cast<qsizetype>(m_announced));
            m_sources.reserve(static_cast<qsizetype>(m_announced));
        }
        const QJsonObject settings = object.value("settings").toObject();
        for (auto it = settings.begin(); it != settings.end(); ++it) {
            if (!it.value().isString())
                return QStringLiteral("setting %1 is not text").arg(it.key());
            manifest.settings.emplace_back(it.key(), it.value().toString());
        }
        return {};
    }

    QString take_item(const QJsonObject& object)
    {
        ManifestItem item;
        item.source = QDir::cleanPath(object.value("source").toString());
        item.output = QDir::cleanPath(object.value("output").toString());
        // A missing field reads as "", which is not absolute, so it is refused here too. A
        // relative path would mean different files to processes started in different folders.
        if (!QDir::isAbsolutePath(item.source) || !QDir::isAbsolutePath(item.output))
            return QStringLiteral("an item needs an absolute source and output");
        item.size = object.value("size").toInteger();
        if (object.value("length").isDouble())
            item.length = object.value("length").toDouble();
        // Decided once for every process: no output is shared or is a source.
        QString output_key = item.output.toCaseFolded();
        QString source_key = item.source.toCaseFolded();
        // Each item is checked both ways against those before it, so a clash is found whatever the
        // order of the lines. After "/a/x.mkv" to "/a/x.mp4", an item with the source "/a/X.mp4"
        // is refused below. One source listed twice with different outputs passes.
        if (m_outputs.contains(output_key) || m_sources.contains(output_key))
            return QStringLiteral("the output %1 is another item's").arg(item.output);
        if (m_outputs.contains(source_key) || source_key == output_key)
            return QStringLiteral("the source %1 is another item's output").arg(item.source);
        m_outputs.insert(std::move(output_key));
        m_sources.insert(std::move(source_key));
        manifest.items.push_back(std::move(item));
        return {};
    }

    long long m_announced = -1;
    // Case-folded paths: outputs may land on a file system that ignores case.
    QSet<QString> m_outputs;
    QSet<QString> m_sources;
};
} // namespace

// Reading stops at the first wrong line. The manifest is filled in only at the end, so an error
// never comes with half a list.
ManifestRead read_manifest(const QString& path)
{
    ManifestRead read;
    QFile file(path);
    QByteArray text;
    if (file.open(QIODevice::ReadOnly))
        text = file.readAll();
    // readAll() returns what it got when a read fails midway, so the error state is checked as
    // well as the opening.
    if (!file.isOpen() || file.error() != QFileDevice::NoError) {
        read.error =
            QStringLiteral("cannot read the manifest %1: %2").arg(path, file.errorString());
        return read;
    }
    const auto wrong = [&](long long line, const QString& why) {
        read.error = QStringLiteral("%1, line %2: %3").arg(path).arg(line).arg(why);
        return read;
    };
    ManifestLines lines;
    long long number = 0;
    for (qsizetype at = 0; at < text.size();) {
        qsizetype end = text.indexOf('\n', at);
        if (end < 0)
            end = text.size();
        const QByteArray line = text.mid(at, end - at).trimmed();
        at = end + 1;
        // Blank lines are counted though skipped, so the number in a message matches what an
        // editor shows.
        ++number;
        if (line.isEmpty())
            continue;
        QJsonParseError error{};
        const QJsonDocument document = QJsonDocument::fromJson(line, &error);
        if (error.error != QJsonParseError::NoError || !document.isObject())
            return wrong(number, QStringLiteral("not a JSON object"));
        if (const QString why = lines.take(document.object()); !why.isEmpty())
            return wrong(number, why);
    }
    if (const QString why = lines.finish(); !why.isEmpty())
        return wrong(number, why);
    read.manifest = std::move(lines.manifest);
    return read;
}

// The result has one entry per peer, in the same order, with either an output or a refusal. Where
// two peers want one file, the earlier keeps it; a refused peer claims nothing.
std::vector<PlannedOutput> plan_batch_outputs(const EncodeSnapshot& snapshot,
                                              const std::vector<OutputPeer>& peers)
{
    const std::shared_ptr<const BatchOutputs> batch = index_batch_outputs(snapshot, peers);
    // Each source folder's names, and whether a destination is that folder.
    QHash<QString, std::shared_ptr<FolderOutputNames>> names_by_place;
    std::vector<PlannedOutput> planned;
    planned.reserve(peers.size());
    QSet<QString> taken;
    for (const OutputPeer& peer : peers) {
        const QFileInfo source(peer.src_file);
        const QString folder = source.path();
        // Whether the destination is the source folder depends on both parts. The separator keeps
        // "/a" with "/b/c" apart from "/a/b" with "/c".
        const QString place_key = folder + u'\n' + peer.dest_base;
        // A new pair starts as a null pointer, so its folder is listed only once. The reference
        // stays valid because nothing else is inserted during this pass.
        std::shared_ptr<FolderOutputNames>& names = names_by_place[place_key];
        if (!names) {
            const QString dest = destination_folder(folder, peer.dest_base, snapshot.append_folder,
                                                    snapshot.folder_suffix);
            // Canonical paths see through symbolic links. A path that does not exist gives "", so
            // a destination still to be created does not count as the existing source folder.
            const bool beside =
                QFileInfo(dest).canonicalFilePath() == QFileInfo(folder).canonicalFilePath();
            names = std::make_shared<FolderOutputNames>(
                QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot),
                output_name_options(snapshot, beside));
        }
        const OutputPlace place = output_place(snapshot, peer.src_file, peer.dest_base,
                                               names->name_of(source.fileName()), batch.get());
        PlannedOutput out;
        if (place.own_output)
            out.refusal = QStringLiteral("⏭ Skipping %1 – it would be its own output; choose a "
                                         "suffix or another folder to encode it")
                              .arg(source.fileName());
        else if (!place.replaces.isEmpty())
            out.refusal = QStringLiteral("❌ %1: its output would replace another source, %2; "
                                         "choose a suffix or another folder.")
                              .arg(source.fileName(), place.replaces);
        else if (taken.contains(key(place.file)))
            out.refusal = QStringLiteral("❌ %1: its output %2 is another source's; choose a "
                                         "suffix or another folder.")
                              .arg(source.fileName(), place.file);
        else {
            out.output = place.file;
            taken.insert(key(place.file));
        }
        planned.push_back(std::move(out));
    }
    return planned;
}

} // namespace kestu
