/*
 * Checks how command-line arguments become a list of videos and how that list is divided into
 * shards. Each gathering test builds a tree of empty files, makes it the working folder and
 * compares gather_batch with a table of expected items, which sources_of turns into BatchSource
 * values. The shard test takes its share by place in a sorted list but expects the result in walk
 * order, so it keeps both orders as constants. parse_shard is tested on text alone.
 */
#include <gtest/gtest.h>

#include <QDir>

#include <algorithm>
#include <map>
#include <optional>
#include <ostream>
#include <vector>

#include "queue/batch.h"
#include "support/temp_folder.h"

using namespace kestu;
using kestu::test::TempFolder;

namespace kestu {
// GoogleTest finds this through the namespace of its argument, so it has to stay in kestu; failed
// comparisons then show readable items.
void PrintTo(const BatchSource& source, std::ostream* out)
{
    *out << '{' << source.path.toStdString() << " #" << source.argument << " \""
         << source.relative.toStdString() << "\"" << (source.from_folder ? " folder" : "") << '}';
}
} // namespace kestu

namespace {

// Makes the folder the working folder while it lives, so that arguments can
// be spelled relative to it as on a command line.
class WorkingFolder {
public:
    // The old folder is read before the change. An object of this class has to be declared after
    // its TempFolder, so that the process leaves the folder before it is removed.
    explicit WorkingFolder(const QString& folder) : m_old(QDir::currentPath())
    {
        QDir::setCurrent(folder);
    }
    ~WorkingFolder() { QDir::setCurrent(m_old); }
    // A copy would restore the old folder a second time, possibly in the middle of another test.
    WorkingFolder(const WorkingFolder&) = delete;
    WorkingFolder& operator=(const WorkingFolder&) = delete;

private:
    QString m_old;
};

// An expected item: its path below the tree, the argument it came from, and
// its path below that argument's folder.
struct Item {
    const char* path;
    int argument;
    const char* relative; // empty for a file argument
};

// A tree of empty files: the batch goes by names and never opens a file.
void make_tree(const TempFolder& tree, const QStringList& files)
{
    for (const QString& name : files)
        tree.write(name);
}

// "/name" spells a path of the tree absolutely; anything else is passed as
// written, relative to the tree.
QStringList spelled(const QString& root, const QStringList& arguments)
{
    // With the root /tmp/t, "/v" becomes /tmp/t/v, while "v/" and "./v/../v/sub" stay relative and
    // are left for gather_batch to resolve.
    QStringList paths;
    for (const QString& argument : arguments)
        paths << (argument.startsWith(u'/') ? root + argument : argument);
    return paths;
}

// An empty relative path marks a file that was named itself, so the from_folder flag follows from
// it: {"c.mp4", 1, ""} gives root/c.mp4 without the flag, {"v/a.mp4", 2, "a.mp4"} gives
// root/v/a.mp4 with it.
std::vector<BatchSource> sources_of(const QString& root, const std::vector<Item>& items)
{
    std::vector<BatchSource> sources;
    for (const Item& item : items)
        sources.push_back({root + u'/' + QString::fromUtf8(item.path), item.argument,
                           QString::fromUtf8(item.relative), *item.relative != '\0'});
    return sources;
}

// Files in the order the walk meets them (a folder's own files, then its
// subfolders) differ from their sorted order (by argument, then path below it).
const QStringList SHARD_TREE{"w/z.mp4",   "w/b/c.mp4", "w/a/d.mp4", "x.mp4",
                             "v/a10.mp4", "v/a2.mp4",  "v/a1.mp4"};
// The position in this list is the argument number in the items below: w is 0, x.mp4 is 1 and v is
// 2.
const QStringList SHARD_ARGUMENTS{"w", "x.mp4", "v"};
// z.mp4 comes first because it lies directly in w, ahead of the subfolders a and b.
const std::vector<Item> SHARD_WALK{{"w/z.mp4", 0, "z.mp4"},     {"w/a/d.mp4", 0, "a/d.mp4"},
                                   {"w/b/c.mp4", 0, "b/c.mp4"}, {"x.mp4", 1, ""},
                                   {"v/a1.mp4", 2, "a1.mp4"},   {"v/a2.mp4", 2, "a2.mp4"},
                                   {"v/a10.mp4", 2, "a10.mp4"}};
// Here a/d.mp4 and b/c.mp4 move ahead of z.mp4. Numbers still compare by value, so a2 stands
// before a10, which a plain text sort would turn round.
const std::vector<Item> SHARD_SORTED{{"w/a/d.mp4", 0, "a/d.mp4"}, {"w/b/c.mp4", 0, "b/c.mp4"},
                                     {"w/z.mp4", 0, "z.mp4"},     {"x.mp4", 1, ""},
                                     {"v/a1.mp4", 2, "a1.mp4"},   {"v/a2.mp4", 2, "a2.mp4"},
                                     {"v/a10.mp4", 2, "a10.mp4"}};

} // namespace

TEST(Batch, GathersEachVideoOnceInWalkOrder)
{
    // Natural order ignores case and compares numbers by value: a2 comes before a10, and sub
    // before Sub2. The ending is matched without regard to case too, so z.MOV is a video.
    const struct {
        const char* name;
        QStringList files;
        QStringList arguments;
        // In the case that uses these, "converted" drops what lies in old_converted and "sample"
        // drops "Sample clip.mp4" despite its capital. A file directly in .thumbs is dropped as
        // well, yet the walk still goes down into .thumbs/deeper. Naming a file as an argument
        // overrides the skip words.
        SkipWords words;
        // A video reached twice keeps the argument that reached it first: after "v/a.mp4" and "v",
        // a.mp4 belongs to argument 0 with no relative path, and only b.mp4 belongs to argument 1.
        // Repeated or passed-over arguments still use up their number.
        std::vector<Item> sources;
        // Only a file named as an argument earns a line when it is no video; notes.txt found
        // inside a folder is passed over silently.
        QStringList lines; // "%1" is the tree
    } cases[] = {
        {"a folder's files in natural order, then its subfolders",
         {"v/b.mp4", "v/a10.mp4", "v/a2.mp4", "v/Sub2/d.mp4", "v/sub/c.mkv", "v/z.MOV"},
         {"v"},
         {},
         {{"v/a2.mp4", 0, "a2.mp4"},
          {"v/a10.mp4", 0, "a10.mp4"},
          {"v/b.mp4", 0, "b.mp4"},
          {"v/z.MOV", 0, "z.MOV"},
          {"v/sub/c.mkv", 0, "sub/c.mkv"},
          {"v/Sub2/d.mp4", 0, "Sub2/d.mp4"}},
         {}},
        {"arguments in the order given",
         {"v/a.mp4", "w/b.mp4", "c.mp4"},
         {"w", "c.mp4", "v"},
         {},
         {{"w/b.mp4", 0, "b.mp4"}, {"c.mp4", 1, ""}, {"v/a.mp4", 2, "a.mp4"}},
         {}},
        {"skip words and hidden folders, but not for a file named itself",
         {"v/a.mp4", "v/old_converted/b.mp4", "v/.thumbs/c.mp4", "v/.thumbs/deeper/e.mp4",
          "v/Sample clip.mp4", "v/notes.txt"},
         {"v", "v/old_converted/b.mp4"},
         {{"converted"}, {"sample"}},
         {{"v/a.mp4", 0, "a.mp4"},
          {"v/.thumbs/deeper/e.mp4", 0, ".thumbs/deeper/e.mp4"},
          {"v/old_converted/b.mp4", 1, ""}},
         {}},
        {"a file and then its folder",
         {"v/a.mp4", "v/b.mp4"},
         {"v/a.mp4", "v"},
         {},
         {{"v/a.mp4", 0, ""}, {"v/b.mp4", 1, "b.mp4"}},
         {}},
        {"a folder and then a file in it",
         {"v/a.mp4", "v/b.mp4"},
         {"v", "v/b.mp4"},
         {},
         {{"v/a.mp4", 0, "a.mp4"}, {"v/b.mp4", 0, "b.mp4"}},
         {}},
        {"the same folder and file twice",
         {"v/a.mp4", "v/sub/b.mp4"},
         {"v", "v", "v/sub/b.mp4", "v/sub/b.mp4"},
         {},
         {{"v/a.mp4", 0, "a.mp4"}, {"v/sub/b.mp4", 0, "sub/b.mp4"}},
         {}},
        {"relative and absolute spellings of one folder and file",
         {"v/a.mp4", "v/sub/b.mp4"},
         {"v/", "/v", "./v/../v/sub", "/v/sub/b.mp4", "v/sub//b.mp4"},
         {},
         {{"v/a.mp4", 0, "a.mp4"}, {"v/sub/b.mp4", 0, "sub/b.mp4"}},
         {}},
        {"a file that is not a video",
         {"notes.txt", "v/a.mp4"},
         {"notes.txt", "v"},
         {},
         {{"v/a.mp4", 1, "a.mp4"}},
         {"⚠️ Not a video file, passed over: %1/notes.txt"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder tree;
        make_tree(tree, c.files);
        const WorkingFolder here(tree.path());
        // Read back from the system rather than taken from tree.path(), because the two can be
        // spelled differently when the temporary folder is reached through a symbolic link.
        const QString root = QDir::currentPath();
        const Batch batch = gather_batch(spelled(root, c.arguments), c.words);
        EXPECT_EQ(batch.error, QString());
        EXPECT_EQ(batch.sources, sources_of(root, c.sources));
        QStringList lines;
        for (const QString& line : c.lines)
            lines << line.arg(root);
        EXPECT_EQ(batch.lines, lines);
    }
}

TEST(Batch, AnArgumentThatNamesNothingIsAnErrorWithNoSources)
{
    TempFolder tree;
    make_tree(tree, {"v/a.mp4", "b.mp4"});
    const WorkingFolder here(tree.path());
    // The bad argument stands alone, between good ones or last, so sources already found before it
    // have to be dropped as well.
    const struct {
        QStringList arguments;
        QString missing;
    } cases[] = {
        {{"missing.mp4"}, "missing.mp4"},
        {{"v", "gone", "b.mp4"}, "gone"},
        {{"b.mp4", "v/missing.mp4"}, "v/missing.mp4"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.join(u' ').toStdString());
        const Batch batch = gather_batch(c.arguments, {});
        EXPECT_TRUE(batch.sources.empty());
        // Only the name as the user typed it is required; the rest of the wording is free.
        EXPECT_TRUE(batch.error.contains(c.missing)) << batch.error.toStdString();
    }
}

TEST(Batch, ShardsTakeEveryItemOnceByItsPlaceInTheSortedList)
{
    TempFolder tree;
    make_tree(tree, SHARD_TREE);
    const WorkingFolder here(tree.path());
    const QString root = QDir::currentPath();
    const Batch batch = gather_batch(SHARD_ARGUMENTS, {});
    // Asserted, since the shard checks below mean nothing if the list they start from is wrong.
    ASSERT_EQ(batch.sources, sources_of(root, SHARD_WALK));
    const std::vector<BatchSource> sorted = sources_of(root, SHARD_SORTED);

    // Two shards, spelled out: every other item of the sorted list, each
    // shard in walk order.
    EXPECT_EQ(take_shard(batch.sources, {1, 2}), sources_of(root, {{"w/z.mp4", 0, "z.mp4"},
                                                                   {"w/a/d.mp4", 0, "a/d.mp4"},
                                                                   {"v/a1.mp4", 2, "a1.mp4"},
                                                                   {"v/a10.mp4", 2, "a10.mp4"}}));
    // The sorted list holds seven items, at places 0 to 6. The first shard of two took places 0,
    // 2, 4 and 6; this one gets 1, 3 and 5, which are b/c.mp4, x.mp4 and a2.mp4.
    EXPECT_EQ(take_shard(batch.sources, {2, 2}), sources_of(root, {{"w/b/c.mp4", 0, "b/c.mp4"},
                                                                   {"x.mp4", 1, ""},
                                                                   {"v/a2.mp4", 2, "a2.mp4"}}));

    // Any number of shards, more than items included.
    for (int count = 1; count <= 9; ++count) {
        // Counts how often each path is handed out over all shards of one count.
        std::map<QString, int> taken;
        for (int index = 1; index <= count; ++index) {
            SCOPED_TRACE(QStringLiteral("%1/%2").arg(index).arg(count).toStdString());
            const std::vector<BatchSource> mine = take_shard(batch.sources, {index, count});
            std::vector<BatchSource> expected;
            for (const BatchSource& source : batch.sources) {
                // Shards are numbered from 1 and places from 0, hence the index - 1 below. With
                // three shards, the second takes places 1 and 4: b/c.mp4 and a1.mp4. With nine
                // shards, the eighth and ninth get nothing, as there are only seven items.
                const auto place = std::find(sorted.begin(), sorted.end(), source) - sorted.begin();
                if (place % count == index - 1)
                    expected.push_back(source);
            }
            // Looping over the batch and not over the sorted list leaves the expected items in
            // walk order, so this compares the order as well as the choice.
            EXPECT_EQ(mine, expected);
            for (const BatchSource& source : mine)
                ++taken[source.path];
        }
        // As many different paths as there are items means none was left out; the counts of 1
        // below mean none was given to two shards.
        EXPECT_EQ(taken.size(), batch.sources.size()) << count;
        for (const auto& [path, times] : taken)
            EXPECT_EQ(times, 1) << path.toStdString() << " in " << count << " shards";
    }
}

TEST(Batch, ShardIsKOfNWithKFromOneToN)
{
    const struct {
        const char* text;
        // Empty where the text must be refused: an index below 1 or above the count, a count of
        // zero or less, a missing or additional part, or anything but whole numbers around a
        // forward slash.
        std::optional<std::pair<int, int>> shard;
    } cases[] = {
        {"1/1", {{1, 1}}},
        {"1/2", {{1, 2}}},
        {"2/2", {{2, 2}}},
        {"3/7", {{3, 7}}},
        {"10/12", {{10, 12}}},
        {"0/2", {}},
        {"3/2", {}},
        {"1/0", {}},
        {"0/0", {}},
        {"-1/2", {}},
        {"2/-3", {}},
        {"", {}},
        {"1", {}},
        {"/", {}},
        {"1/", {}},
        {"/2", {}},
        {"1/2/3", {}},
        {"a/2", {}},
        {"1/b", {}},
        {"1.5/2", {}},
        {"1,2", {}},
        {"1\\2", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const std::optional<Shard> shard = parse_shard(QString::fromUtf8(c.text));
        // Has to stop the test on a mismatch: with a shard parsed where none was expected, the
        // checks below would read an empty optional.
        ASSERT_EQ(shard.has_value(), c.shard.has_value());
        if (shard) {
            EXPECT_EQ(shard->index, c.shard->first);
            EXPECT_EQ(shard->count, c.shard->second);
        }
    }
}
