/*
 * Tests how themes are stored, shown and edited. A ThemeStore reads two files from its folder, one
 * with the name of the chosen theme and one with the colours of the custom theme, and falls back
 * to built-in values when a file cannot be used. Tests of the store alone collect its messages in
 * a list; tests with a window read them from the debug pane, and read colours from row brushes,
 * widget palettes or grabbed pixels. The store's custom entry is shared state: the theme editor
 * and direct edits change it, and applying the custom theme puts it in force.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QFontDatabase>
#include <QImage>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSet>
#include <QSlider>
#include <QTabWidget>
#include <QTreeWidget>

#include <sys/stat.h>

#include "support/small_disk.h"
#include "support/temp_folder.h"
#include "ui/clip_tab.h"
#include "ui/queue_view.h"
#include "ui/theme.h"
#include "ui/theme_editor.h"
#include "ui_helpers.h"
#include "window_fixture.h"

using namespace kestu;
using kestu::test::TempFolder;
using kestu::test::WindowFixture;
using kestu::ui::Theme;
using kestu::ui::ThemeStore;

namespace {
// A file that cannot be opened gives a marker text, so it is not mistaken for an empty file and
// fails a comparison with the expected content.
QByteArray read_bytes(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return "<unreadable>";
    return file.readAll();
}

// A store on a fresh folder of its own. The member order matters: the folder's path is needed to
// build the store, and the list must exist before the store that reports into it. The callback
// holds this, so an instance has to stay where it was built.
struct StoreInFolder {
    TempFolder dir;
    QStringList debug_lines;
    ThemeStore store{dir.path(), [this](const QString& line) { debug_lines << line; }};
};

// Numbering restarts at 0 with each call, so a second call queues /v/0.mp4 again; that duplicate
// is expected to get a row of its own.
void add_rows(WindowFixture& f, int count)
{
    for (int i = 0; i < count; ++i) {
        QueueItemPtr item = f.app->queue().add_file(QStringLiteral("/v/%1.mp4").arg(i), {});
        f.window->queue_view()->insert_row(item);
    }
}

QString debug_pane(WindowFixture& f)
{
    return f.handles().debug_tab->toPlainText();
}
} // namespace

TEST(Themes, SavedThemeNameIsReadExactly)
{
    // Surrounding white space is dropped, but the name must otherwise match exactly, case
    // included: "light theme" gives the dark theme. An unknown or empty name is an ordinary
    // fallback and logs nothing.
    const struct {
        QByteArray content;
        QString theme;
    } cases[] = {
        {"Light Theme\n", "Light Theme"},
        {"light theme", "Dark Theme"},
        {"  Custom Theme \r\n", "Custom Theme"},
        {"Dark Theme", "Dark Theme"},
        {"Blue Theme", "Dark Theme"},
        {"", "Dark Theme"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.content.toStdString());
        StoreInFolder s;
        s.dir.write(ui::THEME_CONFIG_FILE, c.content);
        EXPECT_EQ(s.store.load_saved_theme(), c.theme);
        EXPECT_TRUE(s.debug_lines.isEmpty());
    }

    StoreInFolder missing;
    EXPECT_EQ(missing.store.load_saved_theme(), "Dark Theme");
    EXPECT_TRUE(missing.debug_lines.isEmpty());

    // Here something exists under the name but cannot be read as text: first a folder, then bytes
    // that are not valid UTF-8. Unlike a missing file, each must leave one message.
    for (bool as_folder : {true, false}) {
        StoreInFolder unreadable;
        if (as_folder)
            unreadable.dir.make_dir(ui::THEME_CONFIG_FILE);
        else
            unreadable.dir.write(ui::THEME_CONFIG_FILE, "Light Theme\xff\xfe");
        EXPECT_EQ(unreadable.store.load_saved_theme(), "Dark Theme");
        ASSERT_EQ(unreadable.debug_lines.size(), 1);
        EXPECT_TRUE(unreadable.debug_lines[0].startsWith("Failed to load theme config: "));
    }
}

TEST(Themes, CustomThemeFileReplacesTheEntryWhenUsable)
{
    {
        StoreInFolder s;
        s.store.load_custom_theme();
        EXPECT_EQ(s.store.custom(), ui::builtin_theme("Light Theme"));
        EXPECT_TRUE(s.debug_lines.isEmpty());
    }
    // The first text is cut off before its closing brace; the other two are valid JSON but not
    // objects. In each case the entry keeps its starting colours, those of the light theme.
    for (const QByteArray& broken :
         {QByteArray("{\"bg\": \"#101010\""), QByteArray("[1, 2]"), QByteArray("\"#101010\"")}) {
        SCOPED_TRACE(broken.toStdString());
        StoreInFolder s;
        s.dir.write(ui::CUSTOM_THEME_FILE, broken);
        s.store.load_custom_theme();
        EXPECT_EQ(s.store.custom(), ui::builtin_theme("Light Theme"));
        ASSERT_EQ(s.debug_lines.size(), 1);
        EXPECT_TRUE(s.debug_lines[0].startsWith("❌ Failed to load custom theme: "));
    }
    {
        StoreInFolder s;
        const QString path =
            s.dir.write(ui::CUSTOM_THEME_FILE,
                        R"({"bg": "#101010", "fg": "#eeeeee", "btn": "#202020", "progress": "red",
                "tab_active_bg": "#303030", "tab_inactive_bg": "#404040", "tab_active_fg": "#fff",
                "tab_inactive_fg": "#aaaaaa", "entry_bg": "#050505", "info_text": "#ffd479"})");
        s.store.load_custom_theme();
        EXPECT_EQ(s.debug_lines, QStringList({"✅ Loaded custom theme from " + path}));
        const ui::ThemeColors colors = ui::theme_colors(s.store.custom());
        EXPECT_EQ(colors.bg, "#101010");
        EXPECT_EQ(colors.progress, "red");
        EXPECT_EQ(colors.info_text, "#ffd479");
    }
}

TEST(Themes, PartialCustomThemeKeepsEarlierColoursAndIgnoresExtraKeys)
{
    StoreInFolder s;
    // Here fg is not a colour, btn is a number and progress is absent, so the second message names
    // all three, and fg and btn are checked to keep their light theme values. The extra key holds
    // a valid colour but is no known role, so it is dropped.
    s.dir.write(ui::CUSTOM_THEME_FILE,
                R"({"extra": "#123456", "fg": "no colour", "bg": "#101010", "btn": 5})");
    s.store.load_custom_theme();
    const Theme& custom = s.store.custom();
    EXPECT_EQ(custom.get("bg"), "#101010");
    EXPECT_EQ(custom.get("fg"), "#000000");
    EXPECT_EQ(custom.get("btn"), "#dddddd");
    EXPECT_EQ(custom.get("extra"), std::nullopt);
    // A file without the information colour leaves it to the text colour.
    EXPECT_EQ(custom.get("info_text"), std::nullopt);
    // The entry itself stays without info_text; the set of colours derived from it fills the gap,
    // here with the #000000 of fg.
    EXPECT_EQ(ui::theme_colors(custom).info_text, "#000000");
    ASSERT_EQ(s.debug_lines.size(), 2);
    EXPECT_TRUE(s.debug_lines[0].startsWith("✅ Loaded custom theme from "));
    EXPECT_TRUE(s.debug_lines[1].contains("fg, btn, progress"));
}

TEST(Themes, CustomThemeTextIsOneLineWithEscapes)
{
    EXPECT_EQ(ui::custom_theme_json(ui::builtin_theme("Custom Theme")),
              R"({"bg": "whitesmoke", "fg": "#000000", "btn": "#dddddd", "progress": "#0078d7", )"
              R"("tab_active_bg": "#e0e0e0", "tab_inactive_bg": "#cccccc", "tab_active_fg": )"
              R"("#000000", "tab_inactive_fg": "#333333", "entry_bg": "#ffffff", "info_text": )"
              R"("#000000"})");
    Theme odd;
    odd.set("bg", QStringLiteral("café \"q\" \\ \U0001F3A8"));
    EXPECT_EQ(ui::custom_theme_json(odd), R"({"bg": "caf\u00e9 \"q\" \\ \ud83c\udfa8"})");
    EXPECT_EQ(ui::custom_theme_json(Theme{}), "{}");
}

TEST(Themes, StartUpAppliesTheSavedThemeAndWritesItsName)
{
    {
        WindowFixture f;
        EXPECT_EQ(f.window->current_theme(), "Dark Theme");
        EXPECT_EQ(read_bytes(f.dir.file(ui::THEME_CONFIG_FILE)), "Dark Theme");
        EXPECT_EQ(f.window->colors().bg, "#1e1e1e");
    }
    {
        // The false leaves start-up to the test, so that the file can be in place before startup
        // reads it.
        WindowFixture f(CURRENT_PLATFORM, false);
        f.dir.write(ui::THEME_CONFIG_FILE, "Light Theme\n");
        f.app->startup();
        EXPECT_EQ(f.window->current_theme(), "Light Theme");
        EXPECT_EQ(read_bytes(f.dir.file(ui::THEME_CONFIG_FILE)), "Light Theme");
        EXPECT_EQ(f.window->colors().bg, "whitesmoke");
        // The theme's messages before the window exist went to standard output only.
        EXPECT_FALSE(debug_pane(f).contains("theme"));
    }
}

// Stripes and the retry colours from the start, in the theme of the start,
// and after every choice of a theme.
TEST(Themes, RowsAreStripedFromTheStart)
{
    WindowFixture f;
    add_rows(f, 3);
    QTreeWidget* tree = f.handles().queue_list;
    // Even rows take the theme's own background, while odd rows are #111111 in each of the themes
    // tried here.
    EXPECT_EQ(tree->topLevelItem(0)->background(0).color().name(), "#1e1e1e");
    EXPECT_EQ(tree->topLevelItem(1)->background(0).color().name(), "#111111");

    // The light and custom themes name their background whitesmoke, which reads back from a brush
    // as #f5f5f5.
    const struct {
        QString theme;
        QString bg;
    } cases[] = {
        {"Light Theme", "#f5f5f5"},
        {"Dark Theme", "#1e1e1e"},
        {"Custom Theme", "#f5f5f5"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.theme.toStdString());
        f.window->menu_action(c.theme)->trigger();
        EXPECT_EQ(read_bytes(f.dir.file(ui::THEME_CONFIG_FILE)), c.theme.toUtf8());
        for (int column = 0; column < tree->columnCount(); ++column) {
            EXPECT_EQ(tree->topLevelItem(1)->background(column).color().name(), "#111111");
            EXPECT_EQ(tree->topLevelItem(0)->background(column).color().name(), c.bg);
        }
        EXPECT_EQ(tree->topLevelItem(2)->background(0).color().name(), c.bg);
    }

    // A retry row shows its colour, stripe or not: red once failed, amber
    // while waiting for another attempt, blue once done after all.
    const QueueItemPtr second = f.app->queue().items()[1];
    // The colours come from the custom theme, the last one chosen by the loop above. Status and
    // attempts decide together which one applies. Row 1 is an odd row, so each colour also has to
    // win over the dark stripe.
    const struct {
        ItemStatus status;
        int attempts;
        QString bg;
    } retries[] = {
        {ItemStatus::Failed, 3, f.window->colors().failed_row_bg},
        {ItemStatus::Pending, 2, f.window->colors().retry_row_bg},
        {ItemStatus::Done, 2, f.window->colors().retried_row_bg},
    };
    // Starts with both stripe colours, so each retry colour has to differ from the stripes as well
    // as from the retry colours before it.
    QSet<QString> seen{"#111111", "#f5f5f5"};
    for (const auto& r : retries) {
        f.app->queue().with_item(second, [&r](QueueItem& item) {
            item.status = r.status;
            item.attempts = r.attempts;
        });
        f.window->updates().refresh_item(second->id);
        EXPECT_EQ(tree->topLevelItem(1)->background(0).color().name(), r.bg);
        EXPECT_FALSE(seen.contains(r.bg)) << r.bg.toStdString();
        seen.insert(r.bg);
    }
    // New rows take the tag colours at once.
    add_rows(f, 1);
    EXPECT_EQ(tree->topLevelItem(3)->background(0).color().name(), "#111111");
}

TEST(Themes, ContrastFollowsTheWcagFormula)
{
    // The ratio is (lighter + 0.05) / (darker + 0.05) on relative luminance: black and white give
    // 1.05 / 0.05 = 21, the largest possible, and a colour with itself gives 1.
    EXPECT_DOUBLE_EQ(ui::contrast_ratio(QColor("#000000"), QColor("#ffffff")), 21.0);
    EXPECT_DOUBLE_EQ(ui::contrast_ratio(QColor("#123456"), QColor("#123456")), 1.0);
    EXPECT_NEAR(ui::contrast_ratio(QColor("#777777"), QColor("#ffffff")), 4.48, 0.01);
    EXPECT_NEAR(ui::contrast_ratio(QColor("#ffffff"), QColor("#111111")), 18.88, 0.01);

    // The preferred colour stays if it reaches 4.5 on the background. Otherwise the text becomes
    // black or white: on #777777 black gives about 4.69 and white 4.48, so black is taken. A
    // preferred text that is no colour is replaced as well.
    const struct {
        QString background, preferred, text;
    } cases[] = {
        {"#111111", "#000000", "#ffffff"}, // the light theme's text on an odd row
        {"#111111", "#ffffff", "#ffffff"},      {"whitesmoke", "#000000", "#000000"},
        {"#1e1e1e", "#888888", "#888888"}, // readable enough: the theme's own colour stays
        {"#ffffff", "#777777", "#000000"}, // just short of 4.5
        {"#777777", "#777777", "#000000"},      {"#0000ff", "#0000ff", "#ffffff"},
        {"#ffff00", "not a colour", "#000000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE((c.background + " " + c.preferred).toStdString());
        EXPECT_EQ(ui::readable_text_color(c.background, c.preferred), c.text);
    }
}

TEST(Themes, EveryQueueRowIsReadableAndRetryRowsStandOut)
{
    WindowFixture f;
    add_rows(f, 4);
    // Rows 2 and 3 needed more than one attempt: one on each stripe.
    for (int row : {2, 3}) {
        const QueueItemPtr item = f.app->queue().items()[row];
        f.app->queue().with_item(item, [](QueueItem& data) { data.attempts = 2; });
        f.window->updates().refresh_item(item->id);
    }
    QTreeWidget* tree = f.handles().queue_list;

    // Rows 0 and 1 are plain and give the two stripes to compare with. Text must reach 4.5 in
    // every column. A retry row must reach 1.4 against both stripes, not just the one it replaces,
    // since its neighbours are of the other stripe.
    auto check_rows = [&] {
        const QColor even = tree->topLevelItem(0)->background(0).color();
        const QColor odd = tree->topLevelItem(1)->background(0).color();
        for (int row = 0; row < tree->topLevelItemCount(); ++row) {
            SCOPED_TRACE(row);
            for (int column = 0; column < tree->columnCount(); ++column) {
                const QColor bg = tree->topLevelItem(row)->background(column).color();
                const QColor fg = tree->topLevelItem(row)->foreground(column).color();
                EXPECT_GE(ui::contrast_ratio(fg, bg), 4.5)
                    << fg.name().toStdString() << " on " << bg.name().toStdString();
            }
            if (row >= 2) {
                const QColor retry = tree->topLevelItem(row)->background(0).color();
                EXPECT_GE(ui::contrast_ratio(retry, even), 1.4) << retry.name().toStdString();
                EXPECT_GE(ui::contrast_ratio(retry, odd), 1.4) << retry.name().toStdString();
            }
        }
    };
    for (const QString& theme : ui::theme_names()) {
        SCOPED_TRACE(theme.toStdString());
        f.window->menu_action(theme)->trigger();
        check_rows();
    }
    // The odd rows of the light theme show white text on their near-black.
    f.window->menu_action("Light Theme")->trigger();
    EXPECT_EQ(tree->topLevelItem(1)->foreground(0).color().name(), "#ffffff");
    EXPECT_EQ(tree->topLevelItem(0)->foreground(0).color().name(), "#000000");

    // Custom themes whose own colours would hide the text or the retry rows.
    const QStringList extremes[] = {
        {"#111111", "#121212", "#111111"}, // background equal to the odd stripe
        {"#ffffff", "#ffffff", "#ffff00"}, // white on white, yellow tabs
        {"#777777", "#777777", "#7a5200"}, // mid grey, tabs of the dark retry amber
        {"#f2c14e", "#f2c14e", "#f2c14e"}, // everything the light retry amber
        {"#000000", "#000000", "#000000"},
    };
    for (const QStringList& colours : extremes) {
        SCOPED_TRACE(colours.join(' ').toStdString());
        // Each list sets bg, fg and tab_inactive_bg, in that order, in the store's own entry. The
        // other roles keep their values, and the window takes the colours up when the entry is
        // applied.
        Theme& custom = f.window->theme_store().custom();
        custom.set("bg", colours[0]);
        custom.set("fg", colours[1]);
        custom.set("tab_inactive_bg", colours[2]);
        f.window->apply_theme("Custom Theme");
        check_rows();
    }
}

TEST(Themes, ClipSlidersStandOutFromTheBackground)
{
    WindowFixture f;
    f.window->show();
    // The clip tab has to be the current one in a shown window, so that the slider is laid out at
    // its real size before it is grabbed.
    f.handles().codec_tabs->setCurrentIndex(4);
    QSlider* slider = f.window->clip_tab()->clip_start_scale;
    for (const QString& theme : ui::theme_names()) {
        SCOPED_TRACE(theme.toStdString());
        f.window->menu_action(theme)->trigger();
        QApplication::processEvents();
        const QImage image = slider->grab().toImage();
        const QColor bg(f.window->colors().bg);
        // The groove, well right of the handle that sits at the start.
        const QColor groove = image.pixelColor(image.width() * 3 / 4, image.height() / 2);
        EXPECT_GE(ui::contrast_ratio(groove, bg), 2.5) << groove.name().toStdString();
        // The handle's middle.
        const QColor handle = image.pixelColor(8, image.height() / 2);
        EXPECT_GE(ui::contrast_ratio(handle, bg), 4.5) << handle.name().toStdString();
    }
}

TEST(Themes, ThemesMenuChecksTheThemeInForce)
{
    WindowFixture f(CURRENT_PLATFORM, false);
    f.dir.write(ui::THEME_CONFIG_FILE, "Light Theme");
    f.app->startup();
    // Collects every checked name, so two themes checked at once would show up just as none would.
    auto checked = [&] {
        QStringList names;
        for (const QString& name : ui::theme_names()) {
            QAction* action = f.window->menu_action(name);
            EXPECT_TRUE(action->isCheckable());
            if (action->isChecked())
                names << name;
        }
        return names;
    };
    EXPECT_EQ(checked(), QStringList({"Light Theme"}));
    f.window->menu_action("Dark Theme")->trigger();
    EXPECT_EQ(checked(), QStringList({"Dark Theme"}));
    // Choosing the entry in force again keeps it checked.
    f.window->menu_action("Dark Theme")->trigger();
    // Left to itself, a checkable action flips at each trigger, and the list would be empty here.
    EXPECT_EQ(checked(), QStringList({"Dark Theme"}));
    std::unique_ptr<ui::ThemeEditor> editor = f.window->make_theme_editor();
    editor->apply_theme();
    EXPECT_EQ(checked(), QStringList({"Custom Theme"}));
    EXPECT_FALSE(f.window->menu_action("Edit Custom Theme...")->isCheckable());
}

TEST(Themes, EditorPreviewFollowsThePickedColours)
{
    WindowFixture f;
    std::unique_ptr<ui::ThemeEditor> editor = f.window->make_theme_editor();
    // The preview fits in the editor's size.
    const QSize least = editor->minimumSizeHint();
    // 400 by 500 is the size the editor opens with; a layout that needed more would not fit in it.
    EXPECT_LE(least.width(), 400);
    EXPECT_LE(least.height(), 500);
    editor->show();

    auto preview_pixel = [&] {
        QApplication::processEvents();
        return editor->preview()->grab().toImage().pixelColor(2, 2).name();
    };
    // It starts in the custom entry's colours, not those of the theme in force.
    EXPECT_EQ(preview_pixel(), "#f5f5f5");

    f.dialogs.colors.push_back(QStringLiteral("#123456"));
    editor->choose("bg");
    EXPECT_EQ(preview_pixel(), "#123456");
    f.dialogs.colors.push_back(QStringLiteral("#ffffff"));
    editor->choose("tab_inactive_bg");
    for (int kind = 0; kind < 3; ++kind) {
        SCOPED_TRACE(kind);
        QLabel* row = editor->preview_row(kind);
        // A style sheet reaches a widget's palette when the widget is polished, so that is forced
        // before the palette is read.
        row->ensurePolished();
        const QColor bg = row->palette().color(QPalette::Window);
        const QColor fg = row->palette().color(QPalette::WindowText);
        EXPECT_GE(ui::contrast_ratio(fg, bg), 4.5)
            << fg.name().toStdString() << " on " << bg.name().toStdString();
    }
    // Row 0 follows the picked background, while row 1 shows the fixed odd stripe, as in the queue
    // list.
    EXPECT_EQ(editor->preview_row(0)->palette().color(QPalette::Window).name(), "#123456");
    EXPECT_EQ(editor->preview_row(1)->palette().color(QPalette::Window).name(), "#111111");
    // Nothing is applied or saved until "Apply Theme".
    EXPECT_EQ(f.window->colors().bg, "#1e1e1e");
    EXPECT_FALSE(QFile::exists(f.dir.file(ui::CUSTOM_THEME_FILE)));
}

TEST(Themes, ThemeFilesGoWhereTheUserMayWrite)
{
    TempFolder dir;
    const QString user = dir.make_dir("user");
    const QString missing = dir.file("no such folder");
    auto user_folder = [&] { return std::optional<QString>(user); };
    auto no_folder = [] { return std::optional<QString>(); };
    // The first folder wins if it can be used. A missing one gives way to the user folder, and
    // with no user folder either, the first is returned all the same, though it does not exist.
    EXPECT_EQ(ui::theme_files_folder(dir.path(), user_folder), dir.path());
    EXPECT_EQ(ui::theme_files_folder(missing, user_folder), user);
    EXPECT_EQ(ui::theme_files_folder(missing, no_folder), missing);
}

TEST(Themes, ChoosingTheCustomThemeRereadsItsFile)
{
    WindowFixture f;
    // Written after start-up, so the window still has the built-in custom entry when the menu is
    // used.
    const QString path = f.dir.write(
        ui::CUSTOM_THEME_FILE, R"({"bg": "#101010", "fg": "#eeeeee", "info_text": "#ffd479"})");
    f.window->menu_action("Custom Theme")->trigger();
    EXPECT_TRUE(debug_pane(f).contains("✅ Loaded custom theme from " + path));
    // The colours in force are those of the entry before the reread...
    EXPECT_EQ(f.window->colors().bg, "whitesmoke");
    // ...and the reread entry counts from the next application on.
    f.window->apply_theme("Custom Theme");
    EXPECT_EQ(f.window->colors().bg, "#101010");
    EXPECT_EQ(f.window->colors().info_text, "#ffd479");

    QLabel* warning = f.handles().warning_label_append;
    warning->ensurePolished();
    EXPECT_EQ(warning->palette().color(QPalette::WindowText).name(), "#ffd479");
    QPlainTextEdit* pane = f.handles().status_tab;
    pane->ensurePolished();
    // The pane takes its base from bg: the file leaves out entry_bg, whose built-in value is
    // #ffffff.
    EXPECT_EQ(pane->palette().color(QPalette::Base).name(), "#101010");
    EXPECT_EQ(pane->palette().color(QPalette::Text).name(), "#eeeeee");
}

TEST(Themes, EditorFillsMissingRolesAndAppliesPickedColours)
{
    WindowFixture f;
    // Written without the information colour; the dark theme is in force.
    f.dir.write(ui::CUSTOM_THEME_FILE, R"({"bg": "#101010", "fg": "#eeeeee"})");
    // The load leaves the entry without info_text, and the assertion confirms that there is a gap
    // for the editor to fill.
    f.window->theme_store().load_custom_theme();
    ASSERT_FALSE(f.window->theme_store().custom().get("info_text").has_value());

    std::unique_ptr<ui::ThemeEditor> editor = f.window->make_theme_editor();
    EXPECT_EQ(editor->windowTitle(), "Edit Custom Theme");
    EXPECT_EQ(editor->size(), QSize(400, 500));
    EXPECT_TRUE(editor->isModal());
    EXPECT_EQ(editor->value("info_text"), "#ffffff");
    EXPECT_EQ(editor->value("bg"), "#101010");
    // The gap is filled with #ffffff, the value under the dark theme in force, and it is written
    // into the store's own entry, not just shown in the editor.
    EXPECT_EQ(f.window->theme_store().custom().get("info_text"), "#ffffff");

    f.dialogs.colors.push_back(QStringLiteral("#123456"));
    editor->choose_button("bg")->click();
    EXPECT_EQ(f.dialogs.shown.last(), "pick_color|Pick color for Background|#101010");
    EXPECT_EQ(editor->value("bg"), "#123456");
    EXPECT_EQ(editor->swatch("bg")->palette().color(QPalette::Window).name(), "#123456");
    // An empty answer stands for a cancelled dialog: fg keeps its colour.
    f.dialogs.colors.push_back(std::nullopt);
    editor->choose("fg");
    EXPECT_EQ(f.dialogs.shown.last(), "pick_color|Pick color for Text Color|#eeeeee");
    EXPECT_EQ(editor->value("fg"), "#eeeeee");

    editor->apply_theme();
    EXPECT_EQ(editor->result(), QDialog::Accepted);
    // All ten roles are written in their fixed order, with the filled-in info_text last. Roles
    // missing from the loaded file carry the values the entry had before the load.
    EXPECT_EQ(read_bytes(f.dir.file(ui::CUSTOM_THEME_FILE)),
              R"({"bg": "#123456", "fg": "#eeeeee", "btn": "#dddddd", "progress": "#0078d7", )"
              R"("tab_active_bg": "#e0e0e0", "tab_inactive_bg": "#cccccc", "tab_active_fg": )"
              R"("#000000", "tab_inactive_fg": "#333333", "entry_bg": "#ffffff", "info_text": )"
              R"("#ffffff"})");
    EXPECT_EQ(read_bytes(f.dir.file(ui::THEME_CONFIG_FILE)), "Custom Theme");
    EXPECT_EQ(f.window->current_theme(), "Custom Theme");
    EXPECT_EQ(f.window->colors().bg, "#123456");
    EXPECT_TRUE(
        debug_pane(f).contains("✅ Saved custom theme to " + f.dir.file(ui::CUSTOM_THEME_FILE)));
}

TEST(Themes, FailedSavesAreLoggedAndTheThemeStillApplies)
{
    WindowFixture f;
    // A folder under a file's name cannot be opened for writing, which makes the save fail.
    // Start-up has already written the name file, so that one is removed before a folder can take
    // its place.
    f.dir.make_dir(ui::CUSTOM_THEME_FILE);
    QFile::remove(f.dir.file(ui::THEME_CONFIG_FILE));
    f.dir.make_dir(ui::THEME_CONFIG_FILE);

    std::unique_ptr<ui::ThemeEditor> editor = f.window->make_theme_editor();
    f.dialogs.colors.push_back(QStringLiteral("#abcdef"));
    editor->choose("bg");
    editor->apply_theme();
    EXPECT_EQ(editor->result(), QDialog::Accepted);
    EXPECT_TRUE(debug_pane(f).contains("❌ Failed to save custom theme: "));
    EXPECT_TRUE(debug_pane(f).contains("Failed to save theme config: "));
    EXPECT_EQ(f.window->current_theme(), "Custom Theme");
    EXPECT_EQ(f.window->colors().bg, "#abcdef");
}

TEST(Themes, FontFallsBackToTheDefaultSansSerif)
{
    // The result depends on the fonts installed, so the test makes the same choice: the named font
    // if present, else the system's general font.
    const QString family = ui::theme_font_family();
    if (QFontDatabase::hasFamily("Segoe UI"))
        EXPECT_EQ(family, "Segoe UI");
    else
        EXPECT_EQ(family, QFontDatabase::systemFont(QFontDatabase::GeneralFont).family());
    const QString sheet =
        ui::theme_style_sheet(ui::theme_colors(ui::builtin_theme("Dark Theme")), family);
    EXPECT_TRUE(sheet.contains("font-family: \"" + family + "\"; font-size: 10pt;"));
    EXPECT_TRUE(sheet.contains("#888888"));
}

// The theme files are kept files: on a full disk each keeps what it held
// and the failure is said; and only a plain file of their own is read, so
// that a pipe, a link to a device or a huge file neither hangs nor floods
// the start.
TEST(Themes, ThemeFilesSurviveAFullDiskAndAreReadOnlyAsPlainFiles)
{
    TempFolder dir;
    // A file system of its own with 64 KiB can be filled without using up the rest of the disk.
    // Where it cannot be mounted, the test is skipped.
    const kestu::test::TmpfsMount disk(dir.file("app"), "size=64k");
    if (!disk.error().empty())
        GTEST_SKIP() << disk.error();
    QStringList debug_lines;
    ThemeStore store{disk.folder(), [&](const QString& line) { debug_lines << line; }};
    const QString name_file = QDir(disk.folder()).filePath(ui::THEME_CONFIG_FILE);
    const QString custom_file = QDir(disk.folder()).filePath(ui::CUSTOM_THEME_FILE);
    // save_theme_name reports through its return value, empty on success, while save_custom_theme
    // reports through the callback. These first saves give both files a content that must survive
    // the later failures.
    ASSERT_EQ(store.save_theme_name("Light Theme"), "");
    store.custom().set("bg", "#123456");
    store.save_custom_theme();
    const QByteArray old_name = read_bytes(name_file);
    const QByteArray old_custom = read_bytes(custom_file);
    ASSERT_TRUE(disk.fill());

    EXPECT_TRUE(store.save_theme_name("Dark Theme").contains("No space left on device"));
    // The old bytes must still be there, so a save may not cut the file short before the new
    // content is known to be written.
    EXPECT_EQ(read_bytes(name_file), old_name);
    store.custom().set("bg", "#654321");
    // Drops the lines of the first save, so that the count below covers the failing one alone.
    debug_lines.clear();
    store.save_custom_theme();
    ASSERT_EQ(debug_lines.size(), 1);
    EXPECT_TRUE(debug_lines[0].startsWith("❌ Failed to save custom theme: "));
    EXPECT_TRUE(debug_lines[0].contains("No space left on device"));
    EXPECT_EQ(read_bytes(custom_file), old_custom);

    // Each of the three would defeat a plain read to the end: opening a pipe with no writer
    // blocks, /dev/zero never ends, and the third has 3 GiB to load.
    for (const char* planted : {"pipe", "device", "huge"}) {
        SCOPED_TRACE(planted);
        StoreInFolder s;
        for (const QString& file : {ui::THEME_CONFIG_FILE, ui::CUSTOM_THEME_FILE}) {
            const QString path = s.dir.file(file);
            if (QByteArray(planted) == "pipe")
                ::mkfifo(QFile::encodeName(path).constData(), 0600);
            else if (QByteArray(planted) == "device")
                QFile::link("/dev/zero", path);
            else {
                QFile huge(path);
                ASSERT_TRUE(huge.open(QIODevice::WriteOnly));
                // resize sets the length without writing data, so on a file system with sparse
                // files this takes almost no space.
                ASSERT_TRUE(huge.resize(3LL * 1024 * 1024 * 1024));
            }
        }
        EXPECT_EQ(s.store.load_saved_theme(), "Dark Theme");
        s.store.load_custom_theme();
        ASSERT_EQ(s.debug_lines.size(), 2);
        EXPECT_TRUE(s.debug_lines[0].startsWith("Failed to load theme config: "));
        EXPECT_TRUE(s.debug_lines[1].startsWith("❌ Failed to load custom theme: "));
    }
}
