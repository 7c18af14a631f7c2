/*
 * Checks that choices made in the window survive a restart, by building and tearing down the whole
 * application several times over one preferences file. Each start lives in its own block, so
 * closing the block saves the window state and ends that program before the file is read or the
 * next start begins. The second test works on the preferences store alone, first with a symbolic
 * link at its path and then with a file that does not parse.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSpinBox>

#include <memory>

#include "app/my_app.h"
#include "app/user_prefs.h"
#include "support/app_environment.h"
#include "support/file_tree.h"
#include "support/loopback_server.h"
#include "support/scripted_dialogs.h"
#include "support/temp_folder.h"
#include "support/wait.h"
#include "ui/main_window.h"
#include "ui/queue_view.h"
#include "window_fixture.h"

using namespace kestu;
using kestu::test::read_json;

namespace {
// One start of the window that remembers its choices in prefs_path, and its
// end, as the program has them.
struct RememberingStart {
    // Declared first and therefore destroyed last, because the window is handed a pointer to it.
    test::ScriptedDialogs dialogs;
    std::unique_ptr<ui::MainWindow> window;
    std::unique_ptr<MyApp> app;

    // The window must exist before the app, which is built on a reference to it. The scripted
    // dialogs are installed before startup(), so a question asked there would already meet them.
    RememberingStart(const test::TempFolder& dir, const QString& prefs_path)
    {
        AppEnvironment env = test::environment_in(dir.path());
        env.remember_settings = true;
        env.prefs_path = prefs_path;
        env.saved_queue_path = dir.file(QStringLiteral("saved_queue.json"));
        window = std::make_unique<ui::MainWindow>();
        app = std::make_unique<MyApp>(*window, env);
        window->set_dialogs(&dialogs);
        app->startup();
    }
    // The order matters: the window state is saved while both objects are alive, then the app goes
    // before the window it refers to. Left to the compiler, the members would go in the same
    // order, but without the save.
    ~RememberingStart()
    {
        window->save_window_state();
        app.reset();
        window.reset();
    }
};
} // namespace

TEST(Remembered, SettingsPlaceAndUsageChoiceComeBackAtTheNextStartUntilReset)
{
    test::TempFolder dir;
    test::ConfigHomeOverride config_home(dir.file(QStringLiteral("config")));
    QFile::link(test::system_ffprobe(), dir.file(QStringLiteral("ffprobe")));
    const QString prefs = dir.file(QStringLiteral("settings.json"));
    {
        RememberingStart first(dir, prefs);
        // The format, retries and threads chosen here differ from the values expected after the
        // reset below (Mp4, 2 and 0), so a default cannot pass for a remembered choice.
        first.app->settings().output_format.set(OutputFormat::Mkv);
        first.app->settings().quality.set(27);
        first.window->queue_view()->retries_box()->setValue(5);
        first.window->queue_view()->threads_box()->setValue(4);
        first.window->menu_action(QStringLiteral("Send Usage Report"))->setChecked(false);
        first.window->show();
        first.window->move(30, 40);
        // A window system may apply a move late. The position has to be in place before the block
        // ends, since the destructor saves it.
        ASSERT_TRUE(test::wait_until([&] { return first.window->pos() == QPoint(30, 40); }));
        // The thread count was entered in the spin box, so this shows that the control writes
        // through to the settings.
        EXPECT_EQ(first.app->settings().threads.get(), 4);
    }
    const QJsonObject kept = read_json(prefs);
    EXPECT_EQ(kept.value("settings").toObject().value("output_format").toString(), "mkv");
    // The number is kept as text: toString() on a JSON number would give an empty string and fail
    // here.
    EXPECT_EQ(kept.value("settings").toObject().value("threads").toString(), "4");
    EXPECT_FALSE(kept.value("window").toObject().value("geometry").toString().isEmpty());
    EXPECT_FALSE(usage_report_enabled(prefs));

    {
        RememberingStart second(dir, prefs);
        EncodeSettings& settings = second.app->settings();
        EXPECT_EQ(settings.output_format.get(), OutputFormat::Mkv);
        EXPECT_EQ(settings.quality.get(), 27);
        EXPECT_EQ(settings.max_retries.get(), 5);
        EXPECT_EQ(settings.threads.get(), 4);
        // The controls show them too.
        EXPECT_EQ(second.window->findChild<ui::ValueComboBox*>("output_format")->shown_text(),
                  "mkv");
        EXPECT_EQ(second.window->queue_view()->threads_box()->value(), 4);
        EXPECT_FALSE(second.window->menu_action(QStringLiteral("Send Usage Report"))->isChecked());
        second.window->show();
        EXPECT_EQ(second.window->pos(), QPoint(30, 40));

        // The answer is queued before the action is triggered, ready for the question the reset
        // asks.
        second.dialogs.yes_no.push_back(true);
        second.window->menu_action(QStringLiteral("Reset Settings to Defaults"))->trigger();
        // The reference taken before the reset is still used, so the reset has to change the same
        // settings object in place.
        EXPECT_EQ(settings.output_format.get(), OutputFormat::Mp4);
        EXPECT_EQ(settings.threads.get(), 0);
        EXPECT_EQ(second.window->queue_view()->threads_box()->value(), 0);
        EXPECT_EQ(second.window->queue_view()->retries_box()->value(), 2);
    }
    {
        // A further start proves that the reset reached the file and did not only change the
        // running program.
        RememberingStart third(dir, prefs);
        EXPECT_EQ(third.app->settings().output_format.get(), OutputFormat::Mp4);
        EXPECT_EQ(third.app->settings().max_retries.get(), 2);
    }
    // The usage choice is not a setting: a reset leaves it.
    EXPECT_FALSE(usage_report_enabled(prefs));
}

TEST(Remembered, ALinkAtThePrefsPathIsNeitherFollowedNorReplaced)
{
    test::TempFolder dir;
    const QString target = dir.write(QStringLiteral("elsewhere.txt"), "keep me");
    const QString prefs = dir.file(QStringLiteral("settings.json"));
    ASSERT_TRUE(QFile::link(target, prefs));
    {
        UserPrefs kept(prefs);
        EXPECT_FALSE(kept.persistent());
        EXPECT_EQ(kept.problem(), "it is a symbolic link");
        kept.set_value(QStringLiteral("settings/encoder"), QStringLiteral("libx264"));
        // Still remembered for this run.
        EXPECT_EQ(kept.value(QStringLiteral("settings/encoder")).toString(), "libx264");
    }
    // Looked at after the store is destroyed, so a write made as late as its destructor would show
    // as well.
    EXPECT_TRUE(QFileInfo(prefs).isSymLink());
    QFile file(target);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), "keep me");

    // A spoilt file is read as empty and replaced by the next change.
    const QString spoilt = dir.write(QStringLiteral("spoilt.json"), "{not json");
    {
        UserPrefs kept(spoilt);
        EXPECT_TRUE(kept.persistent());
        // An invalid QVariant means the key is absent, which differs from a stored empty text.
        EXPECT_FALSE(kept.value(QStringLiteral("settings/encoder")).isValid());
        kept.set_value(QStringLiteral("settings/encoder"), QStringLiteral("libx264"));
        kept.sync();
    }
    // The slash in the key becomes nesting in the file: settings/encoder is the member encoder
    // inside the object settings.
    EXPECT_EQ(read_json(spoilt).value("settings").toObject().value("encoder").toString(),
              "libx264");
}
