// The folders below src/ are layers. A file includes headers of its own
// layer and of the layers below it only, so the core never reaches up into
// the composition root or a front end, and the two front ends stay apart.
// Neither may it name a type of a layer above through a declaration of its
// own ("class MyApp;"), which would tie it upward as surely as an include.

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

// The includes that name a folder of the project: every quoted one with a
// folder ("queue/queue.h"; a header beside the file or generated into the
// build, "build_config.h", names none), and those in angle brackets whose
// first folder is one of the table's (<ui/main_window.h>, not <QtCore/QDir>).
std::vector<Include> folder_includes(const std::vector<SourceFile>& files)
{
    static const QRegularExpression QUOTED(QStringLiteral(R"re(^\s*#\s*include\s*"([^"]+)")re"));
    static const QRegularExpression ANGLED(QStringLiteral(R"re(^\s*#\s*include\s*<([^>]+)>)re"));
    std::vector<Include> found;
    for (const SourceFile& file : files) {
        const QStringList lines = file.text.split(u'\n');
        for (int i = 0; i < lines.size(); ++i) {
            QRegularExpressionMatch match = QUOTED.match(lines[i]);
            if (match.hasMatch() && match.captured(1).contains(u'/')) {
                found.push_back({file.path, i + 1, match.captured(1)});
                continue;
            }
            match = ANGLED.match(lines[i]);
            if (match.hasMatch() && LAYERS.count(folder_of(match.captured(1))))
                found.push_back({file.path, i + 1, match.captured(1)});
        }
    }
    return found;
}

struct Declaration {
    QString file; // relative to src/
    int line = 0;
    QString type;
};

int line_of(const QString& text, qsizetype offset)
{
    return static_cast<int>(text.left(offset).count(u'\n')) + 1;
}

// Types a file defines: classes and structs with a body, enumerations.
std::vector<Declaration> type_definitions(const std::vector<SourceFile>& files)
{
    static const QRegularExpression DEFINITION(QStringLiteral(
        R"re(\b(?:class|struct)\s+(\w+)(?:\s+final)?\s*(?::[^;{()]*)?\{|\benum\s+(?:class\s+|struct\s+)?(\w+)\s*(?::\s*[\w:]+\s*)?\{)re"));
    std::vector<Declaration> found;
    for (const SourceFile& file : files) {
        QRegularExpressionMatchIterator it = DEFINITION.globalMatch(file.text);
        while (it.hasNext()) {
            const QRegularExpressionMatch match = it.next();
            const QString type =
                match.captured(1).isEmpty() ? match.captured(2) : match.captured(1);
            found.push_back({file.path, line_of(file.text, match.capturedStart()), type});
        }
    }
    return found;
}

// Declarations of a type without its body ("class MyApp;"), each on a line
// of its own.
std::vector<Declaration> forward_declarations(const std::vector<SourceFile>& files)
{
    static const QRegularExpression FORWARD(QStringLiteral(
        R"re(^\s*(?:class|struct|enum\s+class|enum\s+struct)\s+(\w+)\s*(?::\s*[\w:]+\s*)?;)re"));
    std::vector<Declaration> found;
    for (const SourceFile& file : files) {
        const QStringList lines = file.text.split(u'\n');
        for (int i = 0; i < lines.size(); ++i) {
            const QRegularExpressionMatch match = FORWARD.match(lines[i]);
            if (match.hasMatch())
                found.push_back({file.path, i + 1, match.captured(1)});
        }
    }
    return found;
}

std::optional<int> layer_of_file(const QString& path)
{
    if (ENTRY_POINTS.count(path))
        return LAYERS.rbegin()->second + 1;
    const auto layer = LAYERS.find(folder_of(path));
    return layer == LAYERS.end() ? std::nullopt : std::optional(layer->second);
}

// Whether a file may use what the folder holds: its own layer or one below,
// and not the other front end.
bool may_use(const QString& file, const QString& folder)
{
    const std::optional<int> own = layer_of_file(file);
    const auto layer = LAYERS.find(folder);
    if (!own || layer == LAYERS.end() || layer->second > *own)
        return false;
    const QString own_folder = folder_of(file);
    return folder == own_folder || !FRONT_ENDS.count(folder) || !FRONT_ENDS.count(own_folder);
}

// One line for each declaration of a type that the project defines only in
// folders the declaring file may not use. Types the project does not define
// (Qt's) are not its business.
QStringList declaration_offences(const std::vector<SourceFile>& files)
{
    std::map<QString, std::vector<Declaration>> defined;
    for (const Declaration& definition : type_definitions(files))
        defined[definition.type].push_back(definition);
    QStringList offences;
    for (const Declaration& declaration : forward_declarations(files)) {
        const auto definitions = defined.find(declaration.type);
        if (definitions == defined.end() || !layer_of_file(declaration.file))
            continue;
        bool usable = false;
        QStringList homes;
        for (const Declaration& definition : definitions->second) {
            usable = usable || may_use(declaration.file, folder_of(definition.file));
            homes << definition.file;
        }
        if (!usable)
            offences << QStringLiteral("%1:%2 declares %3, defined in %4 above its layer")
                            .arg(declaration.file)
                            .arg(declaration.line)
                            .arg(declaration.type, homes.join(QStringLiteral(", ")));
    }
    return offences;
}

// One line for each file outside the table and each include that reaches up
// or across the front ends, then each declaration that does.
QStringList layering_offences(const std::vector<SourceFile>& files)
{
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
    offences << declaration_offences(files);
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
    ASSERT_GT(type_definitions(files).size(), 100u);
    ASSERT_GT(forward_declarations(files).size(), 20u);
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
        // Angle brackets name a project folder as well; other libraries'
        // folders are not the table's business.
        {"ui/w.cpp",
         "#include <ui/queue_view.h>\n#include <QtCore/QDir>\n#include <gtest/gtest.h>\n",
         {},
         {}},
        {"base/b.h",
         "#include <encode/e.h>\n",
         {"base/b.h:1 includes \"encode/e.h\": layer 2 above its own 0"},
         {}},
        {"cli/c.cpp",
         "#  include <ui/main_window.h>\n",
         {"cli/c.cpp:1 includes \"ui/main_window.h\": one front end includes the other"},
         {}},
        {"online/o.cpp",
         "#include <app/my_app.h>\n",
         {"online/o.cpp:1 includes \"app/my_app.h\": layer 3 above its own 2"},
         {"online/o.cpp:1 includes \"app/my_app.h\""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const std::vector<SourceFile> files{{c.path, c.text}};
        EXPECT_EQ(layering_offences(files), c.offences);
        EXPECT_EQ(my_app_offences(files), c.my_app);
    }
}

TEST(Layering, DeclaringATypeOfALayerAboveIsAnOffence)
{
    const std::vector<SourceFile> files{
        {"app/my_app.h", "class MyApp {\n};\n"},
        {"queue/queue.h", "struct QueueItem {\n};\nenum class ItemStatus : int { Pending };\n"},
        {"encode/runner.h", "class QueueRunner final\n    : public Base {\n};\n"},
        {"cli/terminal_output.h", "class TerminalOutput : public WidgetUpdates {\n};\n"},
        // Below: what is theirs to name.
        {"base/updates.h", "class QWidget;\nclass Unknown;\n"},
        {"encode/lane.h", "struct QueueItem;\nclass QueueRunner;\n"},
        {"ui/window.h", "class MyApp;\nstruct QueueItem;\n"},
        {"layer_check.cpp", "class MyApp;\n"},
        // Above or across.
        {"base/shell.h",
         "namespace kestu {\nclass MyApp;\n  struct QueueItem;\nenum class ItemStatus : int;\n}\n"},
        {"media/probe.h", "enum class ItemStatus : int;\nclass QueueRunner;\n"},
        {"ui/view.h", "class TerminalOutput;\n"},
    };
    EXPECT_EQ(layering_offences(files),
              QStringList({
                  "base/shell.h:2 declares MyApp, defined in app/my_app.h above its layer",
                  "base/shell.h:3 declares QueueItem, defined in queue/queue.h above its layer",
                  "base/shell.h:4 declares ItemStatus, defined in queue/queue.h above its layer",
                  "media/probe.h:2 declares QueueRunner, defined in encode/runner.h above its "
                  "layer",
                  "ui/view.h:1 declares TerminalOutput, defined in cli/terminal_output.h above its "
                  "layer",
              }));
}
