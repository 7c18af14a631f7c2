/*
 * Finds the videos among chosen files and folders, in an order people expect (2 before 10), and
 * notes names that cannot be decoded. collect_videos takes a picked file directly and sends a
 * folder through walk_folder, which supplies the filters, while walk_top_down lists, sorts and
 * visits one folder at a time. A folder that the skip words match is still descended into, as the
 * filtering happens at each visit. A cancel flag, when given, ends the walk early with what was
 * found so far.
 */
#include "queue/folder_walk.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QSet>
#include <QStringDecoder>

#include <algorithm>
#include <vector>

#if defined(Q_OS_UNIX)
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "base/constants.h"
#include "base/file_names.h"

namespace kestu {

namespace {

// Looked for in a lower-cased path, so these must be lower case themselves.
const QStringList SYSTEM_FOLDER_WORDS = {
    QStringLiteral("$recycle.bin"),  QStringLiteral("system volume information"),
    QStringLiteral("windows"),       QStringLiteral("programdata"),
    QStringLiteral("program files"), QStringLiteral("appdata")};

bool is_separator(QChar ch)
{
    // A backslash is an ordinary character in a Unix file name, so it separates only on Windows.
    return ch == u'/' || (IS_WINDOWS && ch == u'\\');
}

// The last component as the path is written (trailing separators ignored).
QString last_component(const QString& path)
{
    // For example, "/a/b//" gives "b", while "/" has no component and gives an empty string.
    qsizetype end = path.size();
    while (end > 0 && is_separator(path[end - 1]))
        --end;
    qsizetype start = end;
    while (start > 0 && !is_separator(path[start - 1]))
        --start;
    return path.mid(start, end - start);
}

QString join(const QString& folder, const QString& name)
{
    if (!folder.isEmpty() && is_separator(folder.back()))
        return folder + name;
    return folder + u'/' + name;
}

// Compares digit by digit instead of converting, so a long run cannot overflow. "007" is cut to
// "7" and is less than "12" by length; the last digit is kept even when zero, so "0" and "000" are
// equal.
int compare_digit_runs(const QString& a, qsizetype a_start, qsizetype a_end, const QString& b,
                       qsizetype b_start, qsizetype b_end)
{
    // Leading zeros carry no value; the longer remaining run is the larger number.
    while (a_start < a_end - 1 && a[a_start].digitValue() == 0)
        ++a_start;
    while (b_start < b_end - 1 && b[b_start].digitValue() == 0)
        ++b_start;
    if (a_end - a_start != b_end - b_start)
        return a_end - a_start < b_end - b_start ? -1 : 1;
    for (; a_start < a_end; ++a_start, ++b_start) {
        const int da = a[a_start].digitValue();
        const int db = b[b_start].digitValue();
        if (da != db)
            return da < db ? -1 : 1;
    }
    return 0;
}

int natural_compare(const QString& a, const QString& b)
{
    qsizetype i = 0;
    qsizetype j = 0;
    while (i < a.size() && j < b.size()) {
        if (a[i].isDigit() && b[j].isDigit()) {
            const qsizetype a_start = i;
            const qsizetype b_start = j;
            while (i < a.size() && a[i].isDigit())
                ++i;
            while (j < b.size() && b[j].isDigit())
                ++j;
            // Equal runs leave both indexes just past the digits, possibly at different places:
            // "a01b" and "a1b" go on at 3 and 2.
            if (const int order = compare_digit_runs(a, a_start, i, b, b_start, j))
                return order;
            continue;
        }
        const char16_t ca = a[i].toCaseFolded().unicode();
        const char16_t cb = b[j].toCaseFolded().unicode();
        if (ca != cb)
            return ca < cb ? -1 : 1;
        ++i;
        ++j;
    }
    if (i < a.size())
        return 1;
    if (j < b.size())
        return -1;
    return 0;
}

// One folder's entries: regular files (links to them included), real
// subfolders, and names that could not be decoded.
struct Listing {
    // Stays false when the folder could not be opened, which sets that apart from an empty folder.
    bool listed = false;
    QStringList files;
    QStringList folders;
    // Decoded with replacement characters, so fit for showing but not for opening the file.
    QStringList unreadable_files;
    QStringList unreadable_folders;
};

#if defined(Q_OS_UNIX)
// Read with the system's own calls: Qt's listing turns a name that is not
// valid UTF-8 into one that no longer names the file, with no sign of it.
Listing list_folder(const QString& folder)
{
    Listing listing;
    DIR* dir = ::opendir(QFile::encodeName(folder).constData());
    if (!dir)
        return listing;
    listing.listed = true;
    // Owned by dir and closed by closedir. Entries are looked up relative to it, so no full path
    // has to be built.
    const int fd = ::dirfd(dir);
    while (const dirent* entry = ::readdir(dir)) {
        const char* raw = entry->d_name;
        if (qstrcmp(raw, ".") == 0 || qstrcmp(raw, "..") == 0)
            continue;
        struct stat own {};
        // Not following links here keeps a link to a folder from looking like a folder, so the
        // walk cannot loop through links. An entry gone since readdir is passed over.
        if (::fstatat(fd, raw, &own, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        bool is_dir = S_ISDIR(own.st_mode);
        bool is_file = S_ISREG(own.st_mode);
        if (S_ISLNK(own.st_mode)) {
            // A link counts as what it points to when that is a regular file;
            // links to folders are not followed.
            struct stat target {};
            is_file = ::fstatat(fd, raw, &target, 0) == 0 && S_ISREG(target.st_mode);
        }
        if (!is_dir && !is_file)
            continue;
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        const QString name = decoder(QByteArrayView(raw));
        // The name must also encode back to the same bytes, since later calls reach the file
        // through encodeName.
        const bool decodable = !decoder.hasError() && QFile::encodeName(name) == raw;
        if (is_dir)
            (decodable ? listing.folders : listing.unreadable_folders) << name;
        else
            (decodable ? listing.files : listing.unreadable_files) << name;
    }
    ::closedir(dir);
    return listing;
}
#else
Listing list_folder(const QString& folder)
{
    Listing listing;
    const QFileInfo info(folder);
    if (!info.isDir() || !info.isReadable())
        return listing;
    listing.listed = true;
    // Hidden and system entries are listed too, so that leaving them out is up to the filters.
    QDirIterator entries(folder,
                         QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    while (entries.hasNext()) {
        entries.next();
        const QFileInfo entry = entries.fileInfo();
        if (entry.isDir()) {
            // isDir() follows links, so a linked folder needs its own test to stay out of the
            // walk.
            if (!entry.isSymLink())
                listing.folders << entry.fileName();
        } else if (entry.isFile()) {
            listing.files << entry.fileName();
        }
    }
    return listing;
}
#endif

bool contains_any(const QString& text, const QStringList& words)
{
    return std::any_of(words.begin(), words.end(),
                       [&](const QString& word) { return text.contains(word); });
}

bool cancelled_now(const std::atomic<bool>* cancelled)
{
    // Relaxed is enough: the flag only asks the walk to stop, and nothing here reads other data on
    // the strength of it.
    return cancelled && cancelled->load(std::memory_order_relaxed);
}

void append(WalkResult& into, WalkResult&& from)
{
    into.videos += std::move(from.videos);
    into.unreadable += std::move(from.unreadable);
}

} // namespace

bool should_skip_folder(const QString& path, const QStringList& user_skip_keywords)
{
    // Words match anywhere in the path, so a match on a folder also covers the folders below it.
    // Only the path is lowered here: user words must come in lower case, as split_skip_words gives
    // them.
    const QString lower = path.toLower();
    if (contains_any(lower, user_skip_keywords) || contains_any(lower, SYSTEM_FOLDER_WORDS))
        return true;
    return last_component(path).startsWith(u'.');
}

QStringList split_skip_words(const QString& text)
{
    QStringList words;
    for (const QString& part : text.split(u',')) {
        const QString word = part.trimmed().toLower();
        // An empty word is contained in every text and would skip everything, so "a,,b" gives two
        // words.
        if (!word.isEmpty())
            words << word;
    }
    return words;
}

bool natural_less(const QString& a, const QString& b)
{
    if (const int order = natural_compare(a, b))
        return order < 0;
    // Breaks ties such as "a01" and "a1", or names differing only in case, so that std::sort,
    // which is not stable, still gives one fixed order.
    return a < b;
}

void natural_sort(QStringList& names)
{
    std::sort(names.begin(), names.end(), natural_less);
}

void walk_top_down(
    const QString& root,
    const std::function<void(const QString&, const QStringList&, const QStringList&)>& visit,
    const std::atomic<bool>* cancelled)
{
    // Depth first, a folder before its subfolders: a stack with each folder's
    // subfolders pushed in reverse order.
    std::vector<QString> stack{root};
    // Cancelling is looked at between folders; a listing under way is finished first.
    while (!stack.empty() && !cancelled_now(cancelled)) {
        const QString folder = stack.back();
        stack.pop_back();
        Listing listing = list_folder(folder);
        if (!listing.listed)
            continue;
        natural_sort(listing.files);
        natural_sort(listing.folders);
        QStringList unreadable = listing.unreadable_files;
        // The slash marks a folder for visit; an entry's own name cannot contain one.
        for (const QString& name : std::as_const(listing.unreadable_folders))
            unreadable << name + u'/';
        natural_sort(unreadable);
        visit(folder, listing.files, unreadable);
        // With subfolders a and b, b goes on first, so a comes off next and everything below a is
        // visited before b.
        for (auto it = listing.folders.crbegin(); it != listing.folders.crend(); ++it)
            stack.push_back(join(folder, *it));
    }
}

WalkResult walk_folder(const QString& root, const SkipWords& words,
                       const std::atomic<bool>* cancelled)
{
    WalkResult result;
    auto wanted = [&](const QString& name) {
        return is_video(name) && !contains_any(name.toLower(), words.file_words)
               && !is_partial_output_name(name);
    };
    // The words look only below the folder chosen: the path above it (a
    // mount point, a user's own folder names) is not the user's to filter.
    const auto below_root = [&root](const QString& path) {
        return path.size() > root.size() ? path.mid(root.size()) : QString();
    };
    walk_top_down(
        root,
        [&](const QString& folder, const QStringList& files, const QStringList& unreadable) {
            // The root gives an empty path here, so its own name, even one starting with a dot,
            // does not skip it.
            const bool skipped = should_skip_folder(below_root(folder), words.folder_words);
            for (const QString& name : unreadable) {
                const bool is_folder = name.endsWith(u'/');
                const QString path = join(folder, name);
                // A folder that cannot be entered may hold videos; a file
                // counts only when it would have been taken.
                if (is_folder
                        ? !should_skip_folder(below_root(path.chopped(1)), words.folder_words)
                        : !skipped && wanted(name))
                    result.unreadable << path;
            }
            if (skipped)
                return;
            for (const QString& name : files) {
                if (wanted(name))
                    result.videos << join(folder, name);
            }
        },
        cancelled);
    return result;
}

WalkResult collect_videos(const QStringList& paths, const SkipWords& words,
                          const std::atomic<bool>* cancelled)
{
    WalkResult result;
    for (const QString& path : paths) {
        if (cancelled_now(cancelled))
            break;
        const QFileInfo info(path);
        // A folder the user picked is walked even when reached through a link.
        if (info.isDir()) {
            append(result, walk_folder(path, words, cancelled));
        } else if (is_video(path) && is_regular_file(path)
                   && !is_partial_output_name(last_component(path))) {
            // File words are not applied to a file picked by itself. A path given twice stays
            // twice here; gather_batch drops the repeats.
            result.videos << path;
        }
    }
    return result;
}

bool is_regular_file(const QString& path)
{
#if defined(Q_OS_UNIX)
    struct stat target {};
    // stat follows links, so a link to a regular file passes, while a link to a folder, a pipe or
    // a missing file does not.
    return ::stat(QFile::encodeName(path).constData(), &target) == 0 && S_ISREG(target.st_mode);
#else
    return QFileInfo(path).isFile();
#endif
}

QString unreadable_names_line(const QStringList& unreadable)
{
    if (unreadable.isEmpty())
        return {};
    // Named one by one up to a point; a tree full of them must not flood the log.
    constexpr qsizetype NAMED = 10;
    QString names = unreadable.mid(0, NAMED).join(QStringLiteral(", "));
    if (unreadable.size() > NAMED)
        names += QStringLiteral(" and %1 more").arg(unreadable.size() - NAMED);
    // The names go in last, so a "%1" within a file name is not taken for a placeholder. Twelve
    // names show the first ten, then "and 2 more".
    return QStringLiteral("⚠️ %1 name(s) could not be read and were left out: %2")
        .arg(unreadable.size())
        .arg(names);
}

} // namespace kestu
