/*
 * Tests the text rules behind the suffix cleanup without touching the disk: reading a typed list,
 * printing it, splitting a file name, and cutting a suffix from a file or folder name. Each test
 * walks a table of inputs and expected results. The split matters to the cutting, because a file's
 * suffix is sought before its extension and a folder's at the end of its whole name.
 */
#include <gtest/gtest.h>

#include "base/file_names.h"
#include "maintenance/suffix_cleanup.h"

using namespace kestu;

TEST(SuffixRules, ListIsSplitAtCommasTrimmedWithEmptyPartsDropped)
{
    // Only the ends of a part are trimmed, so "_a b" keeps its inner space. Order and duplicates
    // survive.
    const struct {
        QString text;
        QStringList expected;
    } cases[] = {
        {" _converted , ,_old", {"_converted", "_old"}},
        {"_converted", {"_converted"}},
        {"", {}},
        {" , ,, ", {}},
        {"\t_a b\t,_c,", {"_a b", "_c"}},
        {"_old,_converted,_old", {"_old", "_converted", "_old"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parse_suffix_list(c.text), c.expected) << c.text.toStdString();
}

TEST(SuffixRules, ListTextQuotesEachSuffix)
{
    // Single quotes are the default. Double quotes are used when a suffix holds a single quote but
    // no double one; with both present, single quotes return and nothing inside is escaped.
    // Backslashes are doubled in either style.
    const struct {
        QStringList suffixes;
        QString expected;
    } cases[] = {
        {{}, "[]"},
        {{"_converted"}, "['_converted']"},
        {{"_converted", "_old"}, "['_converted', '_old']"},
        {{"_it's"}, "[\"_it's\"]"},
        {{"_say\"hi\""}, "['_say\"hi\"']"},
        {{"_it's \"x\""}, "['_it's \"x\"']"},
        {{"_a\\b"}, "['_a\\\\b']"},
        {{"_it's\\"}, "[\"_it's\\\\\"]"},
        {{"_ü 🎬"}, "['_ü 🎬']"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(format_suffix_list(c.suffixes), c.expected);
}

TEST(SuffixRules, ExtensionIsTheLastDotNotCountingLeadingDots)
{
    // In "..a.b" the two leading dots are passed over and the last dot starts the extension,
    // whereas "..." has no extension at all.
    const struct {
        QString name;
        QString stem;
        QString extension;
    } cases[] = {
        {"movie.mp4", "movie", ".mp4"},
        {"a_converted.tar.gz", "a_converted.tar", ".gz"},
        {".hidden", ".hidden", ""},
        {".hidden.mp4", ".hidden", ".mp4"},
        {"..a.b", "..a", ".b"},
        {"...", "...", ""},
        {"name.", "name", "."},
        {"plain", "plain", ""},
        {"_converted.mp4", "_converted", ".mp4"},
    };
    for (const auto& c : cases) {
        const FileNameParts parts = split_file_name(c.name);
        EXPECT_EQ(parts.stem, c.stem) << c.name.toStdString();
        EXPECT_EQ(parts.extension, c.extension) << c.name.toStdString();
    }
}

TEST(SuffixRules, FirstMatchingSuffixInListOrderIsCutOnce)
{
    const QStringList converted{"_converted"};
    const struct {
        QString name;
        QStringList suffixes;
        // No value means that no suffix matched, while an empty string means that the suffix was
        // the entire name. For "Show_converted.S01" the file rule sees the stem "Show_converted"
        // and gives "Show.S01"; the folder rule sees a name ending in ".S01" and gives no value.
        std::optional<QString> file_name;
        std::optional<QString> folder_name;
    } cases[] = {
        {"movie_converted_converted.mp4", converted, "movie_converted.mp4", std::nullopt},
        {"clip_converted.mp4", {"_converted", "ed"}, "clip.mp4", std::nullopt},
        {"clip_converted.mp4", {"ed", "_converted"}, "clip_convert.mp4", std::nullopt},
        {"clip_CONVERTED.mp4", converted, std::nullopt, std::nullopt},
        {"a_converted.tar.gz", converted, std::nullopt, std::nullopt},
        {"_converted.mp4", converted, ".mp4", std::nullopt},
        {"_converted", converted, "", ""},
        {".hidden_converted", converted, ".hidden", ".hidden"},
        {"Show.S01_converted", converted, std::nullopt, "Show.S01"},
        {"Show_converted.S01", converted, "Show.S01", std::nullopt},
        {"clip_old_converted.mkv", {"_old", "_converted"}, "clip_old.mkv", std::nullopt},
        {"clip.mp4", {}, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(cleaned_file_name(c.name, c.suffixes), c.file_name) << c.name.toStdString();
        EXPECT_EQ(cleaned_folder_name(c.name, c.suffixes), c.folder_name) << c.name.toStdString();
    }
}
