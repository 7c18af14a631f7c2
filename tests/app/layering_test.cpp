// The folders below src/ are layers. A file includes headers of its own
// layer and of the layers below it only, so the core never reaches up into
// the composition root or a front end, and the two front ends stay apart.

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>

#include <map>
#include <optional>
#include <set>
#include <vector>

namespace {

// Every folder below src/ and its layer, lowest first. A new folder goes
// here, or the check fails.
const std::map<QString, int> LAYERS = {
    {"base", 0},                                      // ground floor
    {"media", 1},  {"queue", 1},  {"report", 1},      //
    {"encode", 2}, {"online", 2}, {"maintenance", 2}, //
    {"app", 3},                                       // composition root
    {"ui", 4},     {"cli", 4},                        // front ends
};
// The front ends share the top layer but never include each other.
const std::set<QString> FRONT_ENDS = {"ui", "cli"};
// The program's entry point stands above everything; so does the program
// the build links each layer's library into to prove it needs nothing above.
const std::set<QString> ENTRY_POINTS = {"main.cpp", "layer_check.cpp"};
// Who may include the composition root: itself and the front ends.
const QString MY_APP = "app/my_app.h";
const std::set<QString> MY_APP_INCLUDERS = {"app", "ui", "cli"};

struct SourceFile {
    QString path; // relative to src/
    QString text;
};

struct Include {
    QString file; // relative to src/
    int line = 0;
    QString header;
};

QString folder_of(const QString& path)
{
    return path.contains(u'/') ? path.section(u'/', 0, 0) : QString();
}

QString where(const Include& include)
{
    return QStringLiteral("%1:%2 includes \"%3\"")
        .arg(include.file)
        .arg(include.line)
        .arg(include.header);
}

// The quoted includes that name a folder ("queue/queue.h"); a header beside
// the file or generated into the build ("build_config.h") names none.
std::vector<Include> folder_includes(const std::vector<SourceFile>& files)
{
    static const QRegularExpression INCLUDE(QStringLiteral(R"re(^\s*#\s*include\s*"([^"]+)")re"));
    std::vector<Include> found;
    for (const SourceFile& file : files) {
        const QStringList lines = file.text.split(u'\n');
        for (int i = 0; i < lines.size(); ++i) {
            const QRegularExpressionMatch match = INCLUDE.match(lines[i]);
            if (match.hasMatch() && match.captured(1).contains(u'/'))
                found.push_back({file.path, i + 1, match.captured(1)});
        }
    }
    return found;
}

// One line for each file outside the table and each include that reaches up
// or across the front ends.
QStringList layering_offences(const std::vector<SourceFile>& files)
{
    const int above_all = LAYERS.rbegin()->second + 1;
    const auto layer_of_file = [&](const QString& path) -> std::optional<int> {
        if (ENTRY_POINTS.count(path))
            return above_all;
        const auto layer = LAYERS.find(folder_of(path));
        return layer == LAYERS.end() ? std::nullopt : std::optional(layer->second);
    };
    QStringList offences;
    for (const SourceFile& file : files) {
        if (!layer_of_file(file.path))
            offences << file.path + QStringLiteral(" is in no layer of the table");
    }
    for (const Include& include : folder_includes(files)) {
        const std::optional<int> own = layer_of_file(include.file);
        if (!own)
            continue; // said above
        const QString own_folder = folder_of(include.file);
        const QString folder = folder_of(include.header);
        const auto layer = LAYERS.find(folder);
        if (layer == LAYERS.end())
            offences << where(include) + QStringLiteral(": a folder in no layer of the table");
        else if (layer->second > *own)
            offences
                << where(include)
                       + QStringLiteral(": layer %1 above its own %2").arg(layer->second).arg(*own);
        else if (folder != own_folder && FRONT_ENDS.count(folder) && FRONT_ENDS.count(own_folder))
            offences << where(include) + QStringLiteral(": one front end includes the other");
    }
    return offences;
}

QStringList my_app_offences(const std::vector<SourceFile>& files)
{
    QStringList offences;
    for (const Include& include : folder_includes(files)) {
        if (include.header == MY_APP && !MY_APP_INCLUDERS.count(folder_of(include.file)))
            offences << where(include);
    }
    return offences;
}

std::vector<SourceFile> source_tree()
{
    const QString root = QStringLiteral(KESTU_SOURCE_DIR);
    std::vector<SourceFile> files;
    QDirIterator it(root, {"*.h", "*.cpp"}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile file(it.next());
        EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << file.fileName().toStdString();
        files.push_back(
            {QDir(root).relativeFilePath(file.fileName()), QString::fromUtf8(file.readAll())});
    }
    return files;
}

} // namespace

TEST(Layering, EverySourceFileIncludesOnlyItsOwnLayerAndThoseBelow)
{
    const std::vector<SourceFile> files = source_tree();
    // A wrong source folder would pass with nothing to look at.
    ASSERT_GT(files.size(), 50u);
    ASSERT_GT(folder_includes(files).size(), 100u);
    const QStringList offences = layering_offences(files);
    EXPECT_TRUE(offences.isEmpty()) << offences.join(u'\n').toStdString();
    const QStringList my_app = my_app_offences(files);
    EXPECT_TRUE(my_app.isEmpty()) << my_app.join(u'\n').toStdString();
}

TEST(Layering, CheckNamesEachKindOfOffence)
{
    const struct {
        const char* path;
        const char* text;
        QStringList offences;
        QStringList my_app;
    } cases[] = {
        // Own layer, the layers below, and across folders of one layer.
        {"encode/a.cpp",
         "#include \"encode/a.h\"\n#include \"queue/q.h\"\n#include \"base/b.h\"\n",
         {},
         {}},
        {"queue/q.cpp", "#include \"media/probe.h\"\n#include \"report/r.h\"\n", {}, {}},
        {"ui/w.cpp",
         "#include <QWidget>\n#include \"build_config.h\"\n#include \"app/my_app.h\"\n",
         {},
         {}},
        {"main.cpp", "#include \"ui/program.h\"\n#include \"cli/x.h\"\n", {}, {}},
        // Reaching up, from the ground floor and from one layer to the next.
        {"base/b.cpp",
         "#include \"base/b.h\"\n  #  include \"encode/e.h\"\n",
         {"base/b.cpp:2 includes \"encode/e.h\": layer 2 above its own 0"},
         {}},
        {"media/m.h",
         "#include \"queue/q.h\"\n#include \"online/o.h\"\n",
         {"media/m.h:2 includes \"online/o.h\": layer 2 above its own 1"},
         {}},
        {"online/o.cpp",
         "#include \"app/my_app.h\"\n",
         {"online/o.cpp:1 includes \"app/my_app.h\": layer 3 above its own 2"},
         {"online/o.cpp:1 includes \"app/my_app.h\""}},
        {"app/a.cpp",
         "#include \"ui/main_window.h\"\n",
         {"app/a.cpp:1 includes \"ui/main_window.h\": layer 4 above its own 3"},
         {}},
        // The front ends apart.
        {"cli/c.cpp",
         "#include \"ui/queue_view.h\"\n",
         {"cli/c.cpp:1 includes \"ui/queue_view.h\": one front end includes the other"},
         {}},
        {"ui/u.cpp",
         "#include \"cli/cli_options.h\"\n",
         {"ui/u.cpp:1 includes \"cli/cli_options.h\": one front end includes the other"},
         {}},
        // Folders and files the table does not place.
        {"plugins/p.cpp",
         "#include \"base/b.h\"\n",
         {"plugins/p.cpp is in no layer of the table"},
         {}},
        {"helpers.cpp", "", {"helpers.cpp is in no layer of the table"}, {}},
        {"queue/q.cpp",
         "#include \"../ui/w.h\"\n#include \"extra/x.h\"\n",
         {"queue/q.cpp:1 includes \"../ui/w.h\": a folder in no layer of the table",
          "queue/q.cpp:2 includes \"extra/x.h\": a folder in no layer of the table"},
         {}},
        // The entry point may include anything but the composition root.
        {"main.cpp", "#include \"app/my_app.h\"\n", {}, {"main.cpp:1 includes \"app/my_app.h\""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const std::vector<SourceFile> files{{c.path, c.text}};
        EXPECT_EQ(layering_offences(files), c.offences);
        EXPECT_EQ(my_app_offences(files), c.my_app);
    }
}
