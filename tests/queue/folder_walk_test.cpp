/*
 * Builds small real folder trees in a temporary directory and checks which videos the walk finds,
 * in what order, and what it leaves out. The name rules (skipped folders, skip words, natural
 * order) are tested first as plain tables, without touching the disk. The later tests run
 * walk_folder, walk_top_down and collect_videos on trees with links, pipes and odd names. Results
 * pass through relative(), so the expected lists don't depend on where the temporary folder lies.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#if defined(Q_OS_UNIX)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "queue/folder_walk.h"
#include "support/temp_folder.h"

using namespace kestu;
using kestu::test::TempFolder;

namespace {
// Keeps the order of the paths, so a comparison with the result checks order as well as content.
// Names are relative to the tree, even when the walk began in a subfolder.
QStringList relative(const TempFolder& tree, const QStringList& paths)
{
    QStringList names;
    for (const QString& path : paths)
        names << QDir(tree.path()).relativeFilePath(path);
    return names;
}

#if defined(Q_OS_UNIX)
void make_fifo(const QString& path)
{
    // A failed ASSERT leaves just this helper; the calling test runs on.
    ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
}

// A file whose name is not valid UTF-8: Latin-1 "é" as one byte.
QByteArray write_latin1_named(const TempFolder& tree, const QByteArray& name)
{
    // Joined as bytes, since a QString can't carry a lone 0xE9 byte through to the file name.
    const QByteArray path = QFile::encodeName(tree.path()) + '/' + name;
    const int fd = ::open(path.constData(), O_CREAT | O_WRONLY, 0600);
    EXPECT_GE(fd, 0);
    ::close(fd);
    return path;
}
#endif
} // namespace

TEST(FolderWalk, SkipsFoldersByWordsSystemNamesAndLeadingDot)
{
    // Words and system names match as part of the path, whatever the case: "lip" hits "clips", and
    // Holiday_CONVERTED/x is skipped for its parent. The leading dot counts in the last folder
    // name alone, so .thumbs and .thumbs/ are skipped but .thumbs/old is not.
    const struct {
        QString path;
        QStringList words;
        bool skipped;
    } cases[] = {
        {"/media/Holiday", {"converted"}, false},
        {"/media/Holiday_CONVERTED/x", {"converted"}, true},
        {"D:/Media/Windows Clips", {}, true},
        {"/data/$Recycle.Bin/1", {}, true},
        {"/mnt/System Volume Information", {}, true},
        {"/home/u/AppData/Local", {}, true},
        {"/srv/ProgramData", {}, true},
        {"C:/Program Files/Videos", {}, true},
        {"/home/u/.thumbs", {}, true},
        {"/home/u/.thumbs/", {}, true},
        {"/home/u/.thumbs/old", {}, false},
        {"/home/u/ÄRGER", {"ärger"}, true},
        {"/home/u/clips", {"lip"}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        EXPECT_EQ(should_skip_folder(c.path, c.words), c.skipped);
    }
    // Words are trimmed and lower-cased, and blanks are dropped. A blank word kept in the list
    // would be part of any path and so match every folder.
    EXPECT_EQ(split_skip_words(" Sample, ,CONVERTED ,"), QStringList({"sample", "converted"}));
    EXPECT_TRUE(split_skip_words(" , ,, ").isEmpty());
}

TEST(FolderWalk, NaturalOrderIgnoresCaseAndReadsNumbersByValue)
{
    // Digit runs compare by value, so 9 comes before 010. Names that are otherwise equal still get
    // a fixed order: "A" before "a", "09" before "9". The 20 and 21 digit numbers are too large
    // for 64 bits, so a conversion to an integer would fail here.
    const struct {
        QStringList given;
        QStringList sorted;
    } cases[] = {
        {{"v10.mp4", "v2.mp4", "v1.mp4"}, {"v1.mp4", "v2.mp4", "v10.mp4"}},
        {{"b.mp4", "A.mp4", "a.mp4", "B.mp4"}, {"A.mp4", "a.mp4", "B.mp4", "b.mp4"}},
        {{"clip 010.mkv", "clip 9.mkv", "clip 09.mkv"},
         {"clip 09.mkv", "clip 9.mkv", "clip 010.mkv"}},
        {{"x2y10", "x2y9", "x10y1"}, {"x2y9", "x2y10", "x10y1"}},
        {{"99999999999999999999b", "100000000000000000000a"},
         {"99999999999999999999b", "100000000000000000000a"}},
        {{"abc", "ab", "ab1"}, {"ab", "ab1", "abc"}},
        {{"Ärger2", "ärger10"}, {"Ärger2", "ärger10"}},
    };
    for (const auto& c : cases) {
        QStringList names = c.given;
        natural_sort(names);
        EXPECT_EQ(names, c.sorted) << c.given.join(',').toStdString();
        // The same names from the opposite end must give the same list. If the order treated
        // "A.mp4" and "a.mp4" as equal, the result would depend on the input.
        std::reverse(names.begin(), names.end());
        natural_sort(names);
        EXPECT_EQ(names, c.sorted) << "reversed input";
    }
}

TEST(FolderWalk, TopDownInNaturalOrderWithoutFollowingFolderLinks)
{
    TempFolder tree;
    for (const char* name : {"v10.mp4", "v2.mp4", "V1.mkv", "notes.txt", "b/three.mp4", "a/one.mp4",
                             "a/deeper/two.mp4", "a10/x.mp4", "a9/y.mp4"})
        tree.write(name);
    // Following this link would list the videos of "a" twice. Links to files are different:
    // b/link.mp4 is taken, while the dangling one is left out.
    QFile::link(tree.file("a"), tree.file("link_to_a"));
    QFile::link(tree.file("b/three.mp4"), tree.file("b/link.mp4"));
    QFile::link(tree.file("gone.mp4"), tree.file("b/dangling.mp4"));

    const WalkResult found = walk_folder(tree.path(), {});
    // A folder's own files come first, then its subfolders, each finished before the next: a,
    // a/deeper, a9, a10, b.
    EXPECT_EQ(relative(tree, found.videos),
              QStringList({"V1.mkv", "v2.mp4", "v10.mp4", "a/one.mp4", "a/deeper/two.mp4",
                           "a9/y.mp4", "a10/x.mp4", "b/link.mp4", "b/three.mp4"}));
    EXPECT_TRUE(found.unreadable.isEmpty());

    // The visitor sees every regular file, videos or not, folder by folder.
    QStringList visited;
    walk_top_down(tree.path(),
                  [&](const QString& folder, const QStringList& files, const QStringList&) {
                      visited << QDir(tree.path()).relativeFilePath(folder) + ":" + files.join('|');
                  });
    EXPECT_EQ(visited,
              QStringList({".:notes.txt|V1.mkv|v2.mp4|v10.mp4", "a:one.mp4", "a/deeper:two.mp4",
                           "a9:y.mp4", "a10:x.mp4", "b:link.mp4|three.mp4"}));

    // Cancelled before it starts: nothing.
    std::atomic<bool> cancelled{true};
    EXPECT_TRUE(walk_folder(tree.path(), {}, &cancelled).videos.isEmpty());
}

TEST(FolderWalk, SkipWordsApplyToFoldersAndFileNamesOnly)
{
    TempFolder tree;
    for (const char* name : {"a.mp4", "My Sample Video.mp4", "old_converted/b.mp4", ".thumbs/c.mp4",
                             ".thumbs/old/d.mp4", "Windows Clips/e.mp4", "sub/f.MKV",
                             "sub/deeper/g.webm", "sample_dir/h.mp4"})
        tree.write(name);
    // The first list is for folder names, the second for file names. So sample_dir/h.mp4 stays,
    // while "My Sample Video.mp4" goes. Skipping a folder drops its own files but the walk still
    // goes below it, which is how .thumbs/old/d.mp4 is found.
    const SkipWords words{{"converted"}, {"sample"}};
    EXPECT_EQ(relative(tree, walk_folder(tree.path(), words).videos),
              QStringList({"a.mp4", ".thumbs/old/d.mp4", "sample_dir/h.mp4", "sub/f.MKV",
                           "sub/deeper/g.webm"}));
    // The words look only below the folder chosen: a root whose own path
    // holds one (a share mounted at /srv/converted-media) is walked.
    EXPECT_EQ(relative(tree, walk_folder(tree.file("old_converted"), words).videos),
              QStringList({"old_converted/b.mp4"}));
    // The leading dot is forgiven in the chosen root too.
    EXPECT_EQ(relative(tree, walk_folder(tree.file(".thumbs"), words).videos),
              QStringList({".thumbs/c.mp4", ".thumbs/old/d.mp4"}));
}

TEST(FolderWalk, PartialOutputsAreNeverSources)
{
    TempFolder tree;
    tree.write("a.mp4");
    tree.write(".a.kestu-partial.mp4");
    EXPECT_EQ(relative(tree, walk_folder(tree.path(), {}).videos), QStringList({"a.mp4"}));
    // Picking the partial file directly doesn't let it in either, though its extension is that of
    // a video.
    EXPECT_EQ(relative(tree, collect_videos({tree.file(".a.kestu-partial.mp4")}, {}).videos),
              QStringList());
}

#if defined(Q_OS_UNIX)
TEST(FolderWalk, SpecialFilesAreNeverTaken)
{
    TempFolder tree;
    tree.write("a.mp4");
    make_fifo(tree.file("x.mp4"));
    // The check has to look at what the link leads to: opening a pipe to read blocks until a
    // writer comes.
    QFile::link(tree.file("x.mp4"), tree.file("link_to_pipe.mp4"));
    EXPECT_FALSE(is_regular_file(tree.file("x.mp4")));
    EXPECT_FALSE(is_regular_file(tree.file("link_to_pipe.mp4")));
    EXPECT_TRUE(is_regular_file(tree.file("a.mp4")));
    EXPECT_EQ(relative(tree, walk_folder(tree.path(), {}).videos), QStringList({"a.mp4"}));
    EXPECT_EQ(relative(tree, collect_videos({tree.file("x.mp4"), tree.file("a.mp4")}, {}).videos),
              QStringList({"a.mp4"}));
}

TEST(FolderWalk, UndecodableNamesAreReportedNotDropped)
{
    TempFolder tree;
    tree.write("good.mp4");
    // A hex escape swallows all hex digits after it; here the dot, and below the "j", end it.
    write_latin1_named(tree, "caf\xe9.mp4");
    write_latin1_named(tree, "caf\xe9.txt"); // not a video: nothing to say about it
    ASSERT_EQ(::mkdir((QFile::encodeName(tree.path()) + "/d\xe9j\xe0").constData(), 0700), 0);

    const WalkResult found = walk_folder(tree.path(), {});
    EXPECT_EQ(relative(tree, found.videos), QStringList({"good.mp4"}));
    ASSERT_EQ(found.unreadable.size(), 2);
    // U+FFFD stands for each byte that could not be decoded. The folder is reported too, though it
    // is empty.
    EXPECT_EQ(relative(tree, found.unreadable),
              QStringList({QStringLiteral("caf\uFFFD.mp4"), QStringLiteral("d\uFFFDj\uFFFD")}));
    const QString line = unreadable_names_line(found.unreadable);
    EXPECT_TRUE(line.startsWith("⚠️ 2 name(s) could not be read and were left out: "))
        << line.toStdString();
    EXPECT_TRUE(line.contains(QStringLiteral("caf\uFFFD.mp4")));
    EXPECT_EQ(unreadable_names_line({}), "");

    QStringList many;
    // Ten names are spelled out, /v/0 to /v/9, and the other 13 - 10 = 3 are just counted.
    for (int i = 0; i < 13; ++i)
        many << QStringLiteral("/v/%1").arg(i);
    EXPECT_TRUE(unreadable_names_line(many).endsWith("/v/9 and 3 more"));
}
#endif

TEST(FolderWalk, CollectsFilesAndFoldersInTheOrderGiven)
{
    TempFolder tree;
    for (const char* name : {"f/b.mp4", "f/a.mp4", "one.MTS", "two.txt", "f/skip_me/c.mp4"})
        tree.write(name);
    // The folder is expanded at its place in the list, while the text file and the missing path
    // drop out without an error. The walk of "f" passes over skip_me, so c.mp4 comes once, from
    // the direct pick.
    const WalkResult found =
        collect_videos({tree.file("one.MTS"), tree.file("two.txt"), tree.file("f"),
                        tree.file("missing.mp4"), tree.file("f/skip_me/c.mp4")},
                       {{"skip_me"}, {}});
    // Words apply inside folders, not to files picked one by one.
    EXPECT_EQ(relative(tree, found.videos),
              QStringList({"one.MTS", "f/a.mp4", "f/b.mp4", "f/skip_me/c.mp4"}));
}
