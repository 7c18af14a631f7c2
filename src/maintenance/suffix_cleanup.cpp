/*
 * Cuts the configured suffixes off file and folder names throughout a folder tree. The rule
 * functions work on text alone: the comma-separated setting becomes a list, and a name becomes its
 * shorter form, or nothing when it stays. The two walkers list folders from disk, put each name to
 * those rules and rename through rename_entry; a failed rename goes to debug and the walk carries
 * on. Both keep an explicit stack in place of recursion, so a deep tree does not use up the call
 * stack.
 */
#include "maintenance/suffix_cleanup.h"

#include <QDir>
#include <QFileInfo>

#include <vector>

#include "base/dialogs.h"
#include "base/file_names.h"
#include "base/file_system.h"
#include "base/settings.h"

namespace kestu {

// ---------------------------------------------------------------- rules

QStringList parse_suffix_list(const QString& text)
{
    QStringList suffixes;
    for (const QString& part : text.split(u',')) {
        // Because of the trimming a suffix cannot begin or end with a space: "_a, ,_b " gives "_a"
        // and "_b".
        const QString suffix = part.trimmed();
        if (!suffix.isEmpty())
            suffixes << suffix;
    }
    return suffixes;
}

QString quote_suffix(const QString& suffix)
{
    const QChar quote = suffix.contains(u'\'') && !suffix.contains(u'"') ? u'"' : u'\'';
    QString escaped = suffix;
    escaped.replace(u'\\', QStringLiteral("\\\\"));
    return quote + escaped + quote;
}

QString format_suffix_list(const QStringList& suffixes)
{
    QStringList quoted;
    quoted.reserve(suffixes.size());
    for (const QString& suffix : suffixes)
        quoted << quote_suffix(suffix);
    return u'[' + quoted.join(QStringLiteral(", ")) + u']';
}

std::optional<QString> strip_first_suffix(const QString& name_part, const QStringList& suffixes)
{
    // List order decides, not length: with "_b" before "_a_b", "x_a_b" becomes "x_a", while the
    // other order gives "x". The empty check matters because every name ends with an empty suffix,
    // which would count as a match that cuts nothing.
    for (const QString& suffix : suffixes) {
        if (!suffix.isEmpty() && name_part.endsWith(suffix, Qt::CaseSensitive))
            return name_part.chopped(suffix.size());
    }
    return std::nullopt;
}

std::optional<QString> cleaned_file_name(const QString& name, const QStringList& suffixes)
{
    const FileNameParts parts = split_file_name(name);
    // Only the stem is matched: "clip_old.mp4", split into "clip_old" and ".mp4", becomes
    // "clip.mp4" with "_old". The extension goes back as it was split off, with no dot added here.
    const std::optional<QString> stem = strip_first_suffix(parts.stem, suffixes);
    if (!stem)
        return std::nullopt;
    return *stem + parts.extension;
}

std::optional<QString> cleaned_folder_name(const QString& name, const QStringList& suffixes)
{
    return strip_first_suffix(name, suffixes);
}

// ---------------------------------------------------------------- walking

namespace {

QFileInfoList list_folder(const QString& folder)
{
    // An unreadable folder lists as empty, which passes it over silently.
    return QDir(folder).entryInfoList(
        QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Unsorted);
}

// A link to a folder counts as a folder name but is never walked into.
bool is_folder(const QFileInfo& entry)
{
    // isDir() follows links, so a link to a folder gives true, while a link whose target is gone
    // gives false and is renamed as a file.
    return entry.isDir();
}

bool walks_into(const QFileInfo& entry)
{
    // Following links could lead out of the chosen folder, or round in a circle when a link points
    // to a folder above it.
    return entry.isDir() && !entry.isSymLink() && !entry.isJunction();
}

QString join(const QString& folder, const QString& name)
{
    return path_in(folder, name);
}

QString shown(const QString& path)
{
    return QDir::toNativeSeparators(path);
}

// Why a computed name cannot be used, or empty when it can.
QString unusable_name_reason(const QString& name)
{
    if (name.isEmpty())
        return QStringLiteral("the new name would be empty");
    // A cut can leave one of these: the folder ".._old" without "_old" is "..", which means the
    // parent folder.
    if (name == u"." || name == u"..")
        return QStringLiteral("the new name \"%1\" is not a usable name").arg(name);
    return {};
}

// Renames one entry; returns the new path on success, the error otherwise.
struct RenameOutcome {
    QString new_path;
    QString error;
};

RenameOutcome rename_entry(const QString& folder, const QString& new_name, const QString& old_path)
{
    const QString reason = unusable_name_reason(new_name);
    if (!reason.isEmpty())
        return {{}, reason};
    const QString new_path = join(folder, new_name);
    // An empty error text means success. new_path is filled in even when the rename failed, so
    // callers look at error first.
    return {new_path, rename_no_replace(old_path, new_path)};
}

} // namespace

void clean_filenames(const QString& folder_path, const QStringList& suffixes,
                     const CleanupLineFn& log, const CleanupLineFn& debug)
{
    std::vector<QString> pending{folder_path};
    while (!pending.empty()) {
        const QString folder = pending.back();
        pending.pop_back();
        // The whole folder is listed before any rename, so a renamed file is
        // never met again and cut a second time.
        const QFileInfoList entries = list_folder(folder);
        std::vector<QString> subfolders;
        for (const QFileInfo& entry : entries) {
            if (is_folder(entry)) {
                if (walks_into(entry))
                    subfolders.push_back(join(folder, entry.fileName()));
                // Folder names do not change in this pass, so the paths waiting in pending stay
                // valid.
                continue;
            }
            const std::optional<QString> new_name = cleaned_file_name(entry.fileName(), suffixes);
            if (!new_name)
                continue;
            const QString old_path = join(folder, entry.fileName());
            const RenameOutcome outcome = rename_entry(folder, *new_name, old_path);
            // Both texts go into one arg() call, so a "%2" inside a file name is not taken for a
            // placeholder.
            if (outcome.error.isEmpty())
                log(QStringLiteral("✅ Renamed file: %1 -> %2")
                        .arg(shown(old_path), shown(outcome.new_path)));
            else
                debug(QStringLiteral("⚠️ Failed to rename file %1: %2")
                          .arg(shown(old_path), outcome.error));
        }
        // Reversed onto the stack so that sub-folders are visited in listed order.
        pending.insert(pending.end(), subfolders.rbegin(), subfolders.rend());
    }
}

void clean_folders(const QString& parent_folder, const QStringList& suffixes,
                   const CleanupLineFn& log, const CleanupLineFn& debug)
{
    // Depth first, renaming a folder's sub-folders only once everything below
    // them is done: a rename then never moves a folder still to be handled.
    struct Frame {
        QString path;
        QFileInfoList subfolders;
        qsizetype next = 0;
    };
    const auto open_frame = [](const QString& path) {
        Frame frame{path, {}, 0};
        for (const QFileInfo& entry : list_folder(path))
            if (is_folder(entry))
                frame.subfolders << entry;
        return frame;
    };

    std::vector<Frame> stack;
    stack.push_back(open_frame(parent_folder));
    while (!stack.empty()) {
        Frame& top = stack.back();
        if (top.next < top.subfolders.size()) {
            // next moves on before the push, since top cannot be used after it; when this frame is
            // on top again, the following sub-folder is taken.
            const QFileInfo& entry = top.subfolders[top.next++];
            if (walks_into(entry)) {
                const QString below = join(top.path, entry.fileName());
                stack.push_back(open_frame(below)); // invalidates top
            }
            continue;
        }
        // Reached when everything below these sub-folders is done. For "p/a_old/b_old", the frame
        // of "p/a_old" renames "b_old" first and the frame of "p" then renames "a_old"; the other
        // way round, the path "p/a_old/b_old" would no longer exist.
        for (const QFileInfo& entry : top.subfolders) {
            const std::optional<QString> new_name = cleaned_folder_name(entry.fileName(), suffixes);
            if (!new_name)
                continue;
            const QString old_path = join(top.path, entry.fileName());
            const RenameOutcome outcome = rename_entry(top.path, *new_name, old_path);
            if (outcome.error.isEmpty())
                log(QStringLiteral("✅ Renamed folder: %1 -> %2")
                        .arg(shown(old_path), shown(outcome.new_path)));
            else
                debug(QStringLiteral("⚠️ Failed to rename folder %1: %2")
                          .arg(shown(old_path), outcome.error));
        }
        stack.pop_back();
    }
}

// ---------------------------------------------------------------- command

void run_manual_cleanup(const EncodeSettings& settings, Dialogs& dialogs, const CleanupLineFn& log,
                        const CleanupLineFn& debug)
{
    const QStringList file_suffixes = parse_suffix_list(settings.cleanup_file_suffix_input.get());
    const QStringList folder_suffixes =
        parse_suffix_list(settings.cleanup_folder_suffix_input.get());

    const QString folder = dialogs.choose_folder(QStringLiteral("Select folder to clean"));
    // An empty path has to stop here: QDir takes it as the current working folder, which would
    // then be cleaned.
    if (folder.isEmpty()) {
        log(QStringLiteral("⚠️ Cleanup cancelled: no folder selected."));
        return;
    }

    if (settings.cleanup_rename_files.get()) {
        log(QStringLiteral("🧽 Cleaning filenames using suffixes: %1")
                .arg(format_suffix_list(file_suffixes)));
        clean_filenames(folder, file_suffixes, log, debug);
    }
    if (settings.cleanup_rename_folders.get()) {
        log(QStringLiteral("🧽 Cleaning folder names using suffixes: %1")
                .arg(format_suffix_list(folder_suffixes)));
        clean_folders(folder, folder_suffixes, log, debug);
    }
    log(QStringLiteral("✅ Manual cleanup complete."));
}

} // namespace kestu
