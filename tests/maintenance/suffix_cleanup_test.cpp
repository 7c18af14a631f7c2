/*
 * Checks the suffix cleanup and the renames beneath it on real files in temporary folders. A tree
 * is written from short text entries, a cleanup pass or rename runs on it, and the tree is read
 * back into the same notation for comparison. Lines collects what the passes report, successes
 * apart from failures. Two tables carry most of the cases, while links and unreadable folders have
 * tests of their own that are built only outside Windows.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <functional>

#ifndef Q_OS_WIN
#include <unistd.h>
#endif

#include "base/file_system.h"
#include "maintenance/suffix_cleanup.h"
#include "support/temp_folder.h"

using namespace kestu;
using kestu::test::TempFolder;

namespace {

// Every entry below root as "dir/" or "file=content", sorted; links as "link@".
QStringList tree_of(const QString& root)
{
    QStringList entries;
    // Hidden is needed for results such as .mp4 and .hidden, which would otherwise be missing from
    // the list. Without the FollowSymlinks flag the iterator lists a link to a folder but does not
    // descend into it.
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo entry(it.next());
        const QString relative = QDir(root).relativeFilePath(entry.filePath());
        // Tested before isDir, which follows links and would report a link to a folder as a
        // folder.
        if (entry.isSymLink()) {
            entries << relative + u'@';
        } else if (entry.isDir()) {
            entries << relative + u'/';
        } else {
            QFile file(entry.filePath());
            file.open(QIODevice::ReadOnly);
            entries << relative + u'=' + QString::fromUtf8(file.readAll());
        }
    }
    // The iterator promises no order, so the expected lists must be written in sorted order.
    // Comparison goes by character code: "A/" comes before "A_converted/", and "clip.mp4=old"
    // before "clip_converted.mp4=new".
    entries.sort();
    return entries;
}

// Creates "dir/" entries as folders and "file=content" entries as files.
void build_tree(const TempFolder& dir, const QString& root, const QStringList& entries)
{
    for (const QString& entry : entries) {
        if (entry.endsWith(u'/')) {
            dir.make_dir(root + u'/' + entry);
        } else {
            // Splits at the first equals sign, so content may contain further ones but a file name
            // may not.
            const qsizetype eq = entry.indexOf(u'=');
            dir.write(root + u'/' + entry.left(eq), entry.mid(eq + 1).toUtf8());
        }
    }
}

// Receives the lines of a cleanup pass. Both callbacks capture this, so the object must stay in
// place and outlive every callback taken from it.
struct Lines {
    QStringList log;
    QStringList debug;
    CleanupLineFn log_fn()
    {
        return [this](const QString& line) { log << line; };
    }
    CleanupLineFn debug_fn()
    {
        return [this](const QString& line) { debug << line; };
    }
};

// Selects which of the two cleanup functions a table case runs.
enum class Pass { Files, Folders };

} // namespace

// Runs one pass per case in a fresh folder and checks three results: the tree, the success lines
// and the failure lines. Cases with an unchanged tree matter as much as the renames. For example,
// "_converted." splits into the stem "_converted" and the extension ".", so cutting the suffix
// would leave ".", which is refused with a debug line.
TEST(SuffixCleanup, RenamesFilesAndFoldersOnRealTrees)
{
    const QStringList converted{"_converted"};
    const struct {
        const char* what;
        Pass pass;
        QStringList suffixes;
        QString root; // name of the chosen folder
        QStringList before;
        // Lists parent folders as entries of their own, even where before only implies them
        // through a file's path.
        QStringList after;
        // Order counts. The file pass reports a folder's own files before those further down,
        // while the folder pass reports B_converted before the A_converted around it, so the
        // logged paths still hold the outer folder's old name.
        QStringList log;   // {root} stands for the chosen folder's path
        QStringList debug; // failure lines, in order; those ending in ": " are
                           // prefixes of a system error text
    } cases[] = {
        {"one suffix, once",
         Pass::Files,
         converted,
         "root",
         {"movie_converted_converted.mp4=m"},
         {"movie_converted.mp4=m"},
         {"✅ Renamed file: {root}/movie_converted_converted.mp4 -> {root}/movie_converted.mp4"},
         {}},
        {"list order: long suffix first",
         Pass::Files,
         {"_converted", "ed"},
         "root",
         {"clip_converted.mp4=c"},
         {"clip.mp4=c"},
         {"✅ Renamed file: {root}/clip_converted.mp4 -> {root}/clip.mp4"},
         {}},
        {"list order: short suffix first",
         Pass::Files,
         {"ed", "_converted"},
         "root",
         {"clip_converted.mp4=c"},
         {"clip_convert.mp4=c"},
         {"✅ Renamed file: {root}/clip_converted.mp4 -> {root}/clip_convert.mp4"},
         {}},
        {"letter case, double extension",
         Pass::Files,
         converted,
         "root",
         {"clip_CONVERTED.mp4=c", "a_converted.tar.gz=a"},
         {"a_converted.tar.gz=a", "clip_CONVERTED.mp4=c"},
         {},
         {}},
        {"name part becomes empty before the extension",
         Pass::Files,
         converted,
         "root",
         {"_converted.mp4=x"},
         {".mp4=x"},
         {"✅ Renamed file: {root}/_converted.mp4 -> {root}/.mp4"},
         {}},
        {"leading dot is not an extension",
         Pass::Files,
         converted,
         "root",
         {".hidden_converted=h"},
         {".hidden=h"},
         {"✅ Renamed file: {root}/.hidden_converted -> {root}/.hidden"},
         {}},
        {"existing target is left untouched",
         Pass::Files,
         converted,
         "root",
         {"clip_converted.mp4=new", "clip.mp4=old"},
         {"clip.mp4=old", "clip_converted.mp4=new"},
         {},
         {"⚠️ Failed to rename file {root}/clip_converted.mp4: "}},
        {"empty new name fails",
         Pass::Files,
         converted,
         "root",
         {"_converted=e"},
         {"_converted=e"},
         {},
         {"⚠️ Failed to rename file {root}/_converted: the new name would be empty"}},
        {"new name naming the folder itself fails",
         Pass::Files,
         converted,
         "root",
         {"_converted.=d"},
         {"_converted.=d"},
         {},
         {"⚠️ Failed to rename file {root}/_converted.: the new name \".\" is not a usable "
          "name"}},
        {"files below, a folder before its sub-folders, folders keep their names",
         Pass::Files,
         converted,
         "root",
         {"top_converted.mkv=t", "sub_converted/deep_converted/low_converted.mkv=l"},
         {"sub_converted/", "sub_converted/deep_converted/",
          "sub_converted/deep_converted/low.mkv=l", "top.mkv=t"},
         {"✅ Renamed file: {root}/top_converted.mkv -> {root}/top.mkv",
          "✅ Renamed file: {root}/sub_converted/deep_converted/low_converted.mkv -> "
          "{root}/sub_converted/deep_converted/low.mkv"},
         {}},
        {"nested folders, inner first",
         Pass::Folders,
         converted,
         "root",
         {"A_converted/B_converted/clip_converted.mp4=c"},
         {"A/", "A/B/", "A/B/clip_converted.mp4=c"},
         {"✅ Renamed folder: {root}/A_converted/B_converted -> {root}/A_converted/B",
          "✅ Renamed folder: {root}/A_converted -> {root}/A"},
         {}},
        {"chosen folder keeps its name",
         Pass::Folders,
         converted,
         "Pick_converted",
         {"Show_converted/"},
         {"Show/"},
         {"✅ Renamed folder: {root}/Show_converted -> {root}/Show"},
         {}},
        {"existing folder target is left untouched, even when empty",
         Pass::Folders,
         converted,
         "root",
         {"A_converted/in=1", "A/"},
         {"A/", "A_converted/", "A_converted/in=1"},
         {},
         {"⚠️ Failed to rename folder {root}/A_converted: "}},
        {"folder name is matched whole",
         Pass::Folders,
         {"_converted", "_old"},
         "root",
         {"Show.S01_converted/", "Show_converted.S01/", "_old/"},
         {"Show.S01/", "Show_converted.S01/", "_old/"},
         {"✅ Renamed folder: {root}/Show.S01_converted -> {root}/Show.S01"},
         {"⚠️ Failed to rename folder {root}/_old: the new name would be empty"}},
    };

    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder dir;
        build_tree(dir, c.root, c.before);
        // The folder already exists when entries were built in it; this call supplies its full
        // path and leaves the contents alone.
        const QString root = dir.make_dir(c.root);
        Lines lines;
        if (c.pass == Pass::Files)
            clean_filenames(root, c.suffixes, lines.log_fn(), lines.debug_fn());
        else
            clean_folders(root, c.suffixes, lines.log_fn(), lines.debug_fn());

        // Holds for the folder pass too: Pick_converted ends in the suffix but must still be there
        // under that name.
        EXPECT_TRUE(QFileInfo(dir.file(c.root)).isDir());
        EXPECT_EQ(tree_of(root), c.after);
        QStringList expected_log = c.log;
        expected_log.replaceInStrings("{root}", root);
        EXPECT_EQ(lines.log, expected_log);
        // Has to stop the test on a mismatch, because the loop below indexes both lists by the
        // same counter.
        ASSERT_EQ(lines.debug.size(), c.debug.size()) << lines.debug.join('\n').toStdString();
        for (qsizetype i = 0; i < c.debug.size(); ++i) {
            const QString prefix = QString(c.debug[i]).replace("{root}", root);
            EXPECT_TRUE(lines.debug[i].startsWith(prefix)) << lines.debug[i].toStdString();
            // A trailing space marks a message whose ending comes from the system. Its wording
            // isn't fixed, so only its presence is checked.
            if (prefix.endsWith(u' ')) {
                EXPECT_GT(lines.debug[i].size(), prefix.size()) << "no reason given";
            }
        }
    }
}

#ifndef Q_OS_WIN
TEST(SuffixCleanup, LinksToFoldersAreRenamedButNeverWalkedInto)
{
    TempFolder dir;
    // Lies outside root and can be reached from there only through the link, so a rename here
    // would mean that a pass had followed it.
    dir.write("outside_converted/film_converted.mp4", "f");
    const QString root = dir.make_dir("root");
    ASSERT_TRUE(QFile::link(dir.file("outside_converted"), dir.file("root/link_converted")));

    Lines lines;
    clean_filenames(root, {"_converted"}, lines.log_fn(), lines.debug_fn());
    clean_folders(root, {"_converted"}, lines.log_fn(), lines.debug_fn());

    // One line for both passes together: the file pass leaves the link alone, and the folder pass
    // treats it as a folder.
    EXPECT_EQ(lines.log,
              QStringList({"✅ Renamed folder: " + root + "/link_converted -> " + root + "/link"}));
    EXPECT_EQ(tree_of(root), QStringList({"link@"}));
    // The path contains both old names, so it covers the link's target folder as well as the file
    // in it.
    EXPECT_TRUE(QFile::exists(dir.file("outside_converted/film_converted.mp4")));
}

TEST(SuffixCleanup, UnlistableFolderIsPassedOverSilently)
{
    if (::geteuid() == 0)
        GTEST_SKIP() << "permissions do not bind the superuser";
    TempFolder dir;
    const QString root = dir.make_dir("root");
    dir.write("root/locked_converted/in_converted.mp4", "x");
    dir.write("root/open_converted.mp4", "y");
    // Without read and execute permission the owner can neither list the folder nor reach the file
    // inside.
    QFile::setPermissions(dir.file("root/locked_converted"), QFileDevice::WriteOwner);

    Lines lines;
    clean_filenames(root, {"_converted"}, lines.log_fn(), lines.debug_fn());
    // Restored before the checks, since the last one must look inside the folder.
    QFile::setPermissions(dir.file("root/locked_converted"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

    EXPECT_EQ(lines.log, QStringList({"✅ Renamed file: " + root + "/open_converted.mp4 -> " + root
                                      + "/open.mp4"}));
    EXPECT_TRUE(lines.debug.isEmpty());
    EXPECT_TRUE(QFile::exists(dir.file("root/locked_converted/in_converted.mp4")));
}
#endif

// The one-step rename and, where it exists, each fallback behave alike: they
// move what is there and refuse any existing target without touching it.
TEST(SuffixCleanup, RenameNeverReplacesAnExistingTarget)
{
    using RenameFn = std::function<QString(const QString&, const QString&)>;
    // One rename function and the kinds of source it is tried with. Both flags default to true, so
    // a way that handles just one kind has to switch the other off.
    struct Way {
        const char* name;
        RenameFn rename;
        bool files = true;
        bool folders = true;
    };
    std::vector<Way> ways{{"one step", rename_no_replace}};
#ifndef Q_OS_WIN
    // Takes part in the file cases only.
    ways.push_back({"link", detail::rename_by_link, true, false});
    // Takes part in the folder cases only.
    ways.push_back({"reservation", detail::rename_folder_over_reservation, false, true});
#endif

    // The refusals are the point of the table. A plain POSIX rename would replace an existing
    // file, and would also replace an empty folder when the source is a folder, so both situations
    // have a case here.
    const struct {
        const char* what;
        bool folder_source;
        QStringList before; // "src" is renamed to "dst"
        QStringList after;
        bool succeeds;
    } cases[] = {
        {"file moves", false, {"src=s"}, {"dst=s"}, true},
        {"file onto file", false, {"src=s", "dst=d"}, {"dst=d", "src=s"}, false},
        {"file onto folder", false, {"src=s", "dst/"}, {"dst/", "src=s"}, false},
        {"folder moves", true, {"src/in=i"}, {"dst/", "dst/in=i"}, true},
        {"folder onto empty folder",
         true,
         {"src/in=i", "dst/"},
         {"dst/", "src/", "src/in=i"},
         false},
        {"folder onto folder", true, {"src/", "dst/keep=k"}, {"dst/", "dst/keep=k", "src/"}, false},
        {"folder onto file", true, {"src/", "dst=d"}, {"dst=d", "src/"}, false},
        {"missing source", true, {}, {}, false},
        {"missing source file", false, {}, {}, false},
    };

    for (const Way& way : ways) {
        for (const auto& c : cases) {
            // Skips source kinds the way does not handle. The missing source is listed once for
            // each kind, so no way goes without it.
            if (c.folder_source ? !way.folders : !way.files)
                continue;
            SCOPED_TRACE(std::string(way.name) + ": " + c.what);
            TempFolder dir;
            build_tree(dir, "t", c.before);
            // Also creates the folder for the cases without entries, where build_tree makes
            // nothing.
            const QString root = dir.make_dir("t");
            const QString error = way.rename(root + "/src", root + "/dst");
            // The rename functions return an error text, and an empty one means success.
            EXPECT_EQ(error.isEmpty(), c.succeeds) << error.toStdString();
            // After a refusal the source must still be in place and the target unchanged, with no
            // leftover entry beside them.
            EXPECT_EQ(tree_of(root), c.after);
        }
    }
}
