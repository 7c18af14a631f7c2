#include <gtest/gtest.h>

#include <QAbstractSpinBox>
#include <QAction>
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QDesktopServices>
#include <QIcon>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QProgressDialog>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSet>
#include <QSlider>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <QTreeWidget>
#include <QUrl>

#include <thread>

#include "queue/queue_store.h"
#include "report/panes.h"
#include "support/wait.h"
#include "ui/option_tabs.h"
#include "ui/qt_dialogs.h"
#include "ui/queue_view.h"
#include "ui/run_helpers.h"
#include "ui/tooltips.h"
#include "ui_helpers.h"
#include "window_fixture.h"

using namespace kestu;
using kestu::test::WindowFixture;
using kestu::ui::ValueComboBox;

namespace {
// Tab and menu texts as shown, the mnemonic marks left out.
QString shown(QString text)
{
    // The parameter is a copy, so the caller's text keeps its marks. "E&xit" becomes "Exit".
    return text.remove(u'&');
}

QStringList tab_texts(const QTabWidget* tabs)
{
    QStringList texts;
    for (int i = 0; i < tabs->count(); ++i)
        texts << shown(tabs->tabText(i));
    return texts;
}

QStringList menu_texts(const QMenu* menu)
{
    QStringList texts;
    // Separators are written as "---", so a comparison with an expected list also fixes where the
    // dividing lines stand.
    for (const QAction* action : menu->actions())
        texts << (action->isSeparator() ? QStringLiteral("---") : shown(action->text()));
    return texts;
}

// Takes over the browser for web addresses, so no browser is started.
class UrlRecorder : public QObject {
    Q_OBJECT
public:
    UrlRecorder()
    {
        // Qt calls the handler by the name "open", which is why that method has to be a slot of a
        // Q_OBJECT class. "file" is taken over as well, because the help page is opened as a local
        // file.
        for (const char* scheme : {"http", "https", "file"})
            QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), this, "open");
    }
    ~UrlRecorder() override
    {
        // URL handlers belong to the whole process. Taking them back keeps one test from changing
        // how addresses are opened in the next.
        for (const char* scheme : {"http", "https", "file"})
            QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
    }
    // Addresses in the order they were opened, so a test can check both their number and their
    // sequence.
    QStringList opened;

public slots:
    void open(const QUrl& url) { opened << url.toString(); }
};
} // namespace

TEST(MainWindow, ShowsTheStartValuesOfEveryPanel)
{
    WindowFixture f;
    const ui::WindowHandles& h = f.handles();
    EXPECT_EQ(f.window->windowTitle(), "Kestu Batch Video Encoder");
    EXPECT_EQ(tab_texts(h.codec_tabs),
              QStringList({"Video", "Upscaling", "Audio", "Subtitles", "Clip / Trim"}));
    EXPECT_EQ(tab_texts(h.options_tabs),
              QStringList({"Delay", "Append Options", "Skip Rules", "Cleanup"}));
    EXPECT_EQ(tab_texts(h.bottom_tabs),
              QStringList({"Queue", "Status Log", "Debug Log", "History", "Progress"}));

    // shown_text() is what the user reads in the box, which can differ from the list entries, as
    // the test for values outside the list shows.
    EXPECT_EQ(f.find<ValueComboBox>("upscale_ai_model")->shown_text(), "realesrgan-x4plus");
    EXPECT_EQ(f.find<ValueComboBox>("upscale_ai_profile")->shown_text(), "balanced (B)");
    EXPECT_EQ(f.find<ValueComboBox>("audio_volume")->shown_text(), "1.0");
    EXPECT_EQ(f.find<ValueComboBox>("video_preset")->shown_text(), "Custom");
    EXPECT_EQ(f.find<ValueComboBox>("video_preset")->count(), 29);
    EXPECT_EQ(h.quality_label->text(), "22");
    // A QSlider holds whole numbers only, so the quality is multiplied by a scale to give
    // positions between two quality values.
    EXPECT_EQ(h.quality_slider->minimum(), 16 * ui::QUALITY_SLIDER_SCALE);
    EXPECT_EQ(h.quality_slider->maximum(), 32 * ui::QUALITY_SLIDER_SCALE);
    EXPECT_EQ(h.preset_cb->entries(),
              QStringList({"ultrafast", "superfast", "veryfast", "faster", "fast", "medium", "slow",
                           "slower", "veryslow"}));
    EXPECT_EQ(h.preset_cb->shown_text(), "fast");
    EXPECT_EQ(h.encoder_cb->shown_text(), "libx265");

    ValueComboBox* delay = f.find<ValueComboBox>("delay");
    EXPECT_EQ(delay->count(), 13);
    EXPECT_EQ(delay->itemText(0), "0");
    EXPECT_EQ(delay->itemText(12), "60");
    EXPECT_EQ(delay->shown_text(), "0");

    EXPECT_EQ(h.current_file_label->text(), "No file encoding yet.");
    EXPECT_EQ(h.progress_percent_label->text(), "0%");
    EXPECT_EQ(h.total_progress_percent_label->text(), "0%");
    EXPECT_EQ(h.progress->value(), 0);
    // Only the first line is compared, so the pane may hold more text below the placeholder.
    EXPECT_EQ(h.history_tab->toPlainText().split('\n').first(), HISTORY_PLACEHOLDER);
    EXPECT_EQ(h.stats_tab->toPlainText().split('\n').first(), PROGRESS_PLACEHOLDER);
    EXPECT_EQ(h.queue_list->topLevelItemCount(), 0);
    EXPECT_EQ(h.warning_label_preset->text(),
              "CPU = Slower Speeds / Smaller File Sizes\nGPU = Faster Speeds / Larger File Sizes");
    EXPECT_TRUE(
        h.warning_label_append->text().startsWith("⚠️ Warning: Disabling suffix options"));
    EXPECT_TRUE(h.warning_label_cleanup->text().startsWith("⚠️ Warning: Enabling Delete"));
    // Building the window handled no preset: the defaults stand.
    EXPECT_EQ(f.settings().video_preset.get(), VideoPreset::custom());
    EXPECT_EQ(f.settings().hardware_target.get(), HardwareTarget::Cpu);
    EXPECT_EQ(f.settings().resolution.get(), "Original");
}

TEST(MainWindow, TakesItsIconFromTheApplicationFolder)
{
    // Checked before a good icon is set: a window without one of its own
    // shows the application's.
    QGuiApplication::setWindowIcon(QIcon());
    {
        // With false the fixture does not start the application, which leaves time to put the icon
        // file in place. The inner block destroys this window before the next fixture is built.
        WindowFixture broken(CURRENT_PLATFORM, false);
        broken.dir.write("icon.png", "not really a picture");
        broken.app->startup();
        // A file that is no picture must leave the icon null, not set an empty image.
        EXPECT_TRUE(broken.window->windowIcon().isNull());
    }
    WindowFixture f(CURRENT_PLATFORM, false);
    ASSERT_TRUE(QFile::copy(QStringLiteral(KESTU_APP_BIN_DIR "/icon.png"), f.dir.file("icon.png")));
    f.app->startup();
    EXPECT_FALSE(f.window->windowIcon().isNull());
    // Loading the icon sets it for the application as well, which was cleared at the top of the
    // test.
    EXPECT_FALSE(QGuiApplication::windowIcon().isNull());
}

TEST(MainWindow, ListsTheEncodersOfEachPlatform)
{
    // VP9 and this ffmpeg's AV1 encoder follow the two x26x encoders everywhere.
    const QStringList cpu{"libx264", "libx265", "libvpx-vp9", "libsvtav1"};
    const struct {
        Platform platform;
        QStringList encoders;
    } cases[] = {
        {Platform::Mac, cpu + QStringList{"h264_videotoolbox", "hevc_videotoolbox"}},
        {Platform::Windows, cpu
                                + QStringList{"h264_nvenc", "hevc_nvenc", "h264_qsv", "hevc_qsv",
                                              "h264_amf", "hevc_amf"}},
        {Platform::Linux, cpu
                              + QStringList{"h264_nvenc", "hevc_nvenc", "h264_vaapi", "hevc_vaapi",
                                            "h264_qsv", "hevc_qsv"}},
        {Platform::Other, cpu},
    };
    for (const auto& c : cases) {
        WindowFixture f(c.platform, false);
        // The link gets the name and place that the platform in question expects, so one machine
        // can play all four. It has to exist before startup(), which is when the encoders are
        // listed.
        QFile::link(test::system_ffmpeg(), get_ffmpeg_paths(f.dir.path(), c.platform).ffmpeg_path);
        f.app->startup();
        EXPECT_EQ(f.handles().encoder_cb->entries(), c.encoders);
    }
    // An ffmpeg without SVT-AV1 (here: none at all) offers libaom.
    WindowFixture bare(Platform::Other);
    // This fixture starts by itself with no ffmpeg in its folder, so the list falls back to the
    // entry without SVT-AV1.
    EXPECT_EQ(bare.handles().encoder_cb->entries(),
              QStringList({"libx264", "libx265", "libvpx-vp9", "libaom-av1"}));
}

TEST(MainWindow, ControlsWriteTheirSettingsAndShowWritesFromCode)
{
    WindowFixture f;
    EncodeSettings& s = f.settings();

    // Combo boxes: a pick writes the entry's text; a write shows in the box.
    const struct {
        const char* name;
        QString picked;
        QString written;
    } combos[] = {
        {"output_format", "mkv", "webm"},
        {"resolution", "1280x720", "854x480"},
        {"framerate", "25", "60"},
        {"audio_bitrate", "192k", "64k"},
        {"audio_codec", "opus", "copy"},
        {"sample_rate", "44100", "96000"},
        {"audio_channels", "6", "1"},
        {"upscale_ai_profile", "fast (A)", "max quality (C)"},
        {"upscale_ai_model", "AnimeVideo v3 (3×)", "RealESRGAN x4plus Anime (4×)"},
    };
    for (const auto& c : combos) {
        SCOPED_TRACE(c.name);
        auto* box = f.find<ValueComboBox>(c.name);
        ASSERT_NE(box, nullptr);
        // Controls and settings share one name, so the same string finds both.
        auto* setting = s.find(c.name);
        // The picked and the written value differ in each row. If they were the same, the second
        // check would pass even when a write from code never reached the box.
        test::user_picks(box, c.picked);
        EXPECT_EQ(setting->variant().toString(), c.picked);
        setting->set_variant(c.written);
        EXPECT_EQ(box->shown_text(), c.written);
    }

    auto* delay = f.find<ValueComboBox>("delay");
    test::user_picks(delay, "35");
    // This setting is a number, so the text of the entry has to be converted: "35" becomes 35.
    EXPECT_EQ(s.delay.get(), 35);
    s.delay.set(60);
    EXPECT_EQ(delay->shown_text(), "60");

    auto* volume = f.find<ValueComboBox>("audio_volume");
    test::user_picks(volume, "0.25");
    EXPECT_DOUBLE_EQ(s.audio_volume.get(), 0.25);
    s.audio_volume.set(2.0);
    // The text keeps its decimal, "2.0" and not "2", to match the spelling of the entries.
    EXPECT_EQ(volume->shown_text(), "2.0");

    // Check boxes, both ways.
    for (const char* name :
         {"upscale_enhanced_lanczos", "remove_audio", "normalize_audio", "append_folder",
          "append_filename", "skip_if_hevc", "skip_if_low_bitrate", "skip_if_same_resolution",
          "delete_original", "delete_input_file", "cleanup_rename_files", "cleanup_rename_folders",
          "clip_enabled", "upscale_sharpen"}) {
        SCOPED_TRACE(name);
        auto* box = f.find<QCheckBox>(name);
        ASSERT_NE(box, nullptr);
        auto* setting = s.find(name);
        // The start value is read, not assumed, so the check holds for boxes that are on by
        // default as well as for those that are off. Writing it back afterwards also tests the way
        // from setting to box.
        const bool before = setting->variant().toBool();
        box->click();
        EXPECT_EQ(setting->variant().toBool(), !before);
        setting->set_variant(before);
        EXPECT_EQ(box->isChecked(), before);
    }

    // Text entries keep exactly what is typed.
    for (const char* name :
         {"folder_suffix", "filename_suffix", "skip_folder_words", "skip_file_words",
          "cleanup_file_suffix_input", "cleanup_folder_suffix_input", "clip_source_file"}) {
        SCOPED_TRACE(name);
        auto* entry = f.find<QLineEdit>(name);
        ASSERT_NE(entry, nullptr);
        // Some entries begin with a default text, and the typed text would be added to it.
        entry->clear();
        // The spaces at both ends and the capital letter would be lost if the entry trimmed its
        // text or made it lower case.
        test::type_text(entry, " a, B ");
        EXPECT_EQ(s.find(name)->variant().toString(), " a, B ");
        s.find(name)->set_variant(QStringLiteral("_done"));
        EXPECT_EQ(entry->text(), "_done");
    }
}

TEST(MainWindow, RadioGroupsHoldOneValue)
{
    WindowFixture f;
    EncodeSettings& s = f.settings();
    auto* modes = f.find<QButtonGroup>("upscale_mode");
    ASSERT_NE(modes, nullptr);
    // Finds a button by the start of its caption, so that longer explanations after it can change.
    // It returns null if none fits, and the callers below use the result without a check.
    auto button = [](QButtonGroup* group, const QString& prefix) -> QAbstractButton* {
        for (QAbstractButton* b : group->buttons()) {
            if (b->text().startsWith(prefix))
                return b;
        }
        return nullptr;
    };
    // The AI button sits in another panel but belongs to the same group.
    button(modes, "Use external AI engine")->click();
    EXPECT_EQ(s.upscale_mode.get(), UpscaleMode::Ai);
    // Choosing one button has to clear the others, including those in a different panel.
    EXPECT_FALSE(button(modes, "Disabled")->isChecked());
    button(modes, "FFmpeg scaling only")->click();
    EXPECT_EQ(s.upscale_mode.get(), UpscaleMode::FfmpegBasic);
    EXPECT_FALSE(button(modes, "Use external AI engine")->isChecked());
    // A write from code goes the other way: the matching button becomes checked without a click.
    s.upscale_mode.set(UpscaleMode::FfmpegEnhanced);
    EXPECT_TRUE(button(modes, "User-selected FFmpeg upscaling")->isChecked());

    auto* subtitles = f.find<QButtonGroup>("subtitle_mode");
    ASSERT_NE(subtitles, nullptr);
    EXPECT_TRUE(button(subtitles, "None")->isChecked());
    button(subtitles, "Burn external")->click();
    EXPECT_EQ(s.subtitle_mode.get(), SubtitleMode::Burn);
    s.subtitle_mode.set(SubtitleMode::Remove);
    EXPECT_TRUE(button(subtitles, "Remove all embedded")->isChecked());
}

TEST(MainWindow, ComboBoxesShowValuesOutsideTheirList)
{
    WindowFixture f(Platform::Linux);
    f.settings().resolution.set("640x480");
    auto* resolution = f.find<ValueComboBox>("resolution");
    EXPECT_EQ(resolution->shown_text(), "640x480");
    // -1 means that no entry is selected: the text is shown although the list does not hold it,
    // and the list is not extended.
    EXPECT_EQ(resolution->currentIndex(), -1);
    // The Linux list does not offer this encoder, but settings may still carry it, so the box has
    // to show it.
    f.settings().encoder.set("hevc_videotoolbox");
    EXPECT_EQ(f.handles().encoder_cb->shown_text(), "hevc_videotoolbox");
    // A later pick from the list replaces the outside text.
    test::user_picks(resolution, "1920x1080");
    EXPECT_EQ(resolution->shown_text(), "1920x1080");
    EXPECT_EQ(f.settings().resolution.get(), "1920x1080");
}

TEST(MainWindow, CrfSliderWritesTheWholeNumberOfItsPosition)
{
    WindowFixture f;
    QSlider* slider = f.handles().quality_slider;
    // Positions between two whole numbers are cut off, not rounded: 31.99 gives 31 and 22.9 gives
    // 22. Positions outside the range stop at its ends, so 10 gives 16 and 40 gives 32.
    const struct {
        double position;
        int quality;
    } cases[] = {{31.99, 31}, {27.5, 27}, {16.0, 16}, {32.0, 32},
                 {22.9, 22},  {10.0, 16}, {40.0, 32}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.position);
        // The product may fall just below a whole step in floating point, and a plain cast would
        // then lose that step. Rounding here keeps the test's own arithmetic out of the result.
        slider->setValue(static_cast<int>(std::lround(c.position * ui::QUALITY_SLIDER_SCALE)));
        EXPECT_EQ(f.settings().quality.get(), c.quality);
        EXPECT_EQ(f.handles().quality_label->text(), QString::number(c.quality));
    }
    f.settings().quality.set(18);
    // A write from code puts the slider exactly on the whole number, with no fraction left from
    // the last drag.
    EXPECT_EQ(slider->value(), 18 * ui::QUALITY_SLIDER_SCALE);
    EXPECT_EQ(f.handles().quality_label->text(), "18");
}

TEST(MainWindow, MenuHoldsEveryEntryInOrder)
{
    WindowFixture f;
    const QMenu* menu = f.handles().menu;
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menu->title(), "&Menu");
    // The labels expected below hold only without a network, so the test stops here if the fixture
    // was online.
    ASSERT_TRUE(f.app->info().offline);
    EXPECT_EQ(menu_texts(menu),
              QStringList({"Themes", "---", "Help", "---", "About", "---", "Donate ❤️", "---",
                           "Update App (offline)", "---", "Current Version Unknown",
                           "Available Version Unavailable (offline)", "---", "Send Usage Report",
                           "Reset Settings to Defaults", "Restore Last Queue", "---", "Exit"}));
    EXPECT_EQ(
        menu_texts(f.window->menu_action("Themes")->menu()),
        QStringList({"Dark Theme", "Light Theme", "Custom Theme", "---", "Edit Custom Theme..."}));
    // Version lines only inform, so they are disabled and cannot be chosen. The check for Alt keys
    // below skips them for the same reason.
    EXPECT_FALSE(f.window->menu_action("Current Version Unknown")->isEnabled());
    EXPECT_FALSE(f.window->menu_action("Available Version Unavailable (offline)")->isEnabled());
    // The offline entry begins with the same words, so a null result also shows that menu_action
    // compares the whole text.
    EXPECT_EQ(f.window->menu_action("Update App"), nullptr);
    // Every entry a command has its Alt key, none taken twice in one menu.
    for (const QMenu* each :
         {menu, static_cast<const QMenu*>(f.window->menu_action("Themes")->menu())}) {
        QSet<QChar> keys;
        for (const QAction* action : each->actions()) {
            if (action->isSeparator() || !action->isEnabled())
                continue;
            // mnemonic() turns "E&xit" into Alt+X, and an entry without a mark gives an empty
            // sequence. The last character of the text form is the letter.
            const QKeySequence key = QKeySequence::mnemonic(action->text());
            ASSERT_FALSE(key.isEmpty()) << action->text().toStdString();
            const QChar letter = key.toString().back();
            EXPECT_FALSE(keys.contains(letter)) << action->text().toStdString();
            keys.insert(letter);
        }
    }
}

TEST(MainWindow, OfflineUpdateEntryGivesTheRealReason)
{
    WindowFixture f;
    f.window->menu_action("Update App (offline)")->trigger();
    ASSERT_EQ(f.dialogs.shown.size(), 1);
    // The middle of the message is the network error itself, which differs between systems, so
    // only the start and the end are compared.
    EXPECT_TRUE(f.dialogs.shown[0].startsWith(
        "information|Offline|Server is currently unavailable (Network error: "))
        << f.dialogs.shown[0].toStdString();
    EXPECT_TRUE(f.dialogs.shown[0].endsWith("). Update is disabled in offline mode."));
    EXPECT_FALSE(f.dialogs.shown[0].contains("502/503/504"));
    // The same text is built here with a fixed reason, which allows the complete sentence to be
    // compared, including how the reason is put in brackets.
    EXPECT_EQ(ui::offline_update_text("Server error 503"),
              "Server is currently unavailable (Server error 503). Update is disabled in "
              "offline mode.");
}

// Help is the page installed with the program and About a box of the
// window: both work without a network. Donate is the vendor's page.
TEST(MainWindow, HelpAndAboutNeedNoNetwork)
{
    WindowFixture f;
    // Has to exist before the first entry is triggered, or a real browser could be started.
    UrlRecorder browser;
    f.window->menu_action("Help")->trigger();
    // The page is not in the folder yet, so the message names the exact path that was looked for
    // and nothing is opened.
    EXPECT_EQ(f.dialogs.shown.last(),
              "error|Help|The help page is missing: " + f.dir.file("help.html"));
    ASSERT_TRUE(
        QFile::copy(QStringLiteral(KESTU_APP_BIN_DIR "/help.html"), f.dir.file("help.html")));
    f.window->menu_action("Help")->trigger();
    f.window->menu_action("About")->trigger();
    EXPECT_TRUE(f.dialogs.shown.last().startsWith(
        "information|About Kestu Video Encoder|Kestu Video Encoder Unknown\n"))
        << f.dialogs.shown.last().toStdString();
    EXPECT_TRUE(f.dialogs.shown.last().contains("Help: " + f.dir.file("help.html")));
    f.window->menu_action("Donate ❤️")->trigger();
    const QString base = f.app->info().vendor_base_url;
    // Exactly two addresses: the failed first try and the About box added none.
    EXPECT_EQ(browser.opened, QStringList({QUrl::fromLocalFile(f.dir.file("help.html")).toString(),
                                           base + "/donate/"}));
}

TEST(MainWindow, OnlineMenuOffersTheUpdaterWhereTheProgramMayBeReplaced)
{
    test::LoopbackServer server;
    // The reply has to be ready before the fixture is built, because the version is asked for
    // during start-up. Its leading space and line end must be stripped, as the menu entry below
    // reads exactly "1.2.0".
    server.set_reply("/latest/kestu_video_encoder/linux/current_version.txt",
                     test::LoopbackReply::text(" 1.2.0\n"));
    // The platform is fixed, since it is part of the path the server answers.
    WindowFixture f(Platform::Linux, true, server.url());
    ASSERT_FALSE(f.app->info().offline);
    const QMenu* menu = f.handles().menu;
    EXPECT_TRUE(menu_texts(menu).contains("Update App"));
    EXPECT_FALSE(menu_texts(menu).contains("Update App (offline)"));
    EXPECT_FALSE(f.window->menu_action("Available Version 1.2.0")->isEnabled());
    // Without an updater beside the program the updater reports it.
    f.window->menu_action("Update App")->trigger();
    ASSERT_FALSE(f.dialogs.shown.isEmpty());
    EXPECT_TRUE(f.dialogs.shown.last().startsWith("error|Updater Not Found|"));
    // A packaged copy is updated by the package manager.
    EXPECT_TRUE(ui::updater_offered(f.dir.path()));
    // A folder that does not exist cannot be written to or replaced, so no updater is offered for
    // it.
    EXPECT_FALSE(ui::updater_offered(f.dir.file("no such folder")));
}

TEST(MainWindow, ExitEndsTheEventLoop)
{
    WindowFixture f;
    QAction* exit = f.window->menu_action("Exit");
    ASSERT_NE(exit, nullptr);
    // Runs once the loop below has started. A quit requested before exec() would have no loop to
    // end.
    QTimer::singleShot(0, exit, &QAction::trigger);
    // Ends only if Exit stops the loop; the test's time-out catches the rest.
    EXPECT_EQ(QApplication::exec(), 0);
}

TEST(MainWindow, QuittingDuringARunAsksFirst)
{
    WindowFixture f;
    const QString question = "yes_no|Exit|An encode is running. Stop it and quit?";
    // Nothing running: the window closes without a word.
    EXPECT_TRUE(f.window->close());
    EXPECT_TRUE(f.dialogs.shown.isEmpty());

    // A run that waits in a pause is a run all the same.
    test::start_lasting_run(f);
    // Pausing must not make queue_running() false, or the question would be skipped and the run
    // lost.
    f.window->toggle_pause();
    ASSERT_TRUE(f.app->queue_running());
    f.dialogs.yes_no = {false};
    // close() returns false when the window refuses to close, which here follows from the answer
    // "No".
    EXPECT_FALSE(f.window->close());
    EXPECT_EQ(f.dialogs.shown, QStringList({question}));
    EXPECT_TRUE(f.app->queue_running()); // "No" keeps it going

    // "Yes" from the menu ends the event loop; shutting down ends the run.
    f.dialogs.yes_no = {true};
    // The trigger waits for the loop started in the next line, as in the plain Exit test.
    QTimer::singleShot(0, f.window->menu_action("Exit"), &QAction::trigger);
    EXPECT_EQ(QApplication::exec(), 0);
    // Two entries for two attempts: leaving through the menu asks once, and the closing window
    // does not ask a second time.
    EXPECT_EQ(f.dialogs.shown, QStringList({question, question}));
    // Leaving the event loop does not end the run by itself. After shutdown() returns, no run may
    // be left.
    f.app->shutdown();
    EXPECT_FALSE(f.app->queue_running());
    // The item never ran to an end.
    EXPECT_NE(f.app->queue().items().front()->status, ItemStatus::Done);
}

TEST(MainWindow, RestoreLastQueuePutsTheKeptItemsIntoTheView)
{
    WindowFixture f(CURRENT_PLATFORM, false);
    SavedItem kept;
    // A real file is written, because the item is added again from its path when the queue is
    // restored.
    kept.src_path = f.dir.write("kept.mp4", "video");
    kept.status = ItemStatus::Failed;
    kept.attempts = 3;
    // Has to be in place before startup(), which reads the saved queue and reports what it found.
    f.dir.write("config/kestu_encoder/saved_queue.json", saved_queue_json({kept}));
    f.app->startup();
    EXPECT_TRUE(f.handles().status_tab->toPlainText().contains(
        "♻️ 1 unfinished item(s) of the last queue were kept."));
    // Start-up only announces the kept items. They enter the view when the user asks for them.
    EXPECT_EQ(f.handles().queue_list->topLevelItemCount(), 0);

    f.window->menu_action("Restore Last Queue")->trigger();
    // Items are added in the background, so the view is read only after that has ended.
    ASSERT_TRUE(test::wait_until([&] { return !f.app->adds().adding(); }));
    ASSERT_EQ(f.handles().queue_list->topLevelItemCount(), 1);
    EXPECT_TRUE(f.handles().status_tab->toPlainText().contains(
        "♻️ Restored 1 item(s) of the last queue."));
    // The status comes from the saved entry: a failed item returns as failed, not as a new pending
    // one.
    EXPECT_EQ(f.app->queue().items().front()->status, ItemStatus::Failed);
}

TEST(MainWindow, DownloadProgressWindowShowsBytesAndTakesCancel)
{
    WindowFixture f;
    ui::QtDialogs real(f.window.get());
    std::unique_ptr<Progress> progress =
        real.show_progress("AI Engine Download", "Downloading x.zip ...");
    auto* dialog = f.window->findChild<QProgressDialog*>();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowTitle(), "AI Engine Download");
    EXPECT_EQ(dialog->labelText(), "Downloading x.zip ...");
    progress->set_progress(0, std::nullopt);
    EXPECT_EQ(dialog->maximum(), 0);              // no size announced: a busy bar
    progress->set_progress(3LL << 30, 4LL << 30); // past what an int holds
    // The byte counts, 3221225472 of 4294967296, do not fit a 32-bit int, so the dialog works in
    // thousandths: 3/4 of 1000 is 750.
    EXPECT_EQ(dialog->value(), 750);
    EXPECT_FALSE(progress->cancelled());
    // The dialog has a single push button, so the search by type finds Cancel.
    auto* cancel = dialog->findChild<QPushButton*>();
    ASSERT_NE(cancel, nullptr);
    cancel->click();
    EXPECT_TRUE(progress->cancelled());
    // The returned object owns the window. Releasing it has to remove the dialog at once and not
    // at some later pass of the event loop, as the next line looks for it directly.
    progress.reset();
    EXPECT_EQ(f.window->findChild<QProgressDialog*>(), nullptr);
}

TEST(MainWindow, AppliesWidgetUpdatesToThePanes)
{
    WindowFixture f;
    const ui::WindowHandles& h = f.handles();
    WidgetUpdates& updates = f.window->updates();

    updates.set_current_file("Now encoding: a.mp4");
    // The bar holds whole numbers and shows 42, while the exact figure travels separately as text.
    updates.set_file_progress(42.4);
    updates.set_file_progress_text("42.4%");
    updates.set_total_progress(50, "50%");
    // History is appended below the placeholder, whereas the statistics text replaces what the
    // pane held.
    updates.append_history("line one\nline two");
    updates.set_stats_text("stats");
    EXPECT_EQ(h.current_file_label->text(), "Now encoding: a.mp4");
    EXPECT_EQ(h.progress->value(), 42);
    EXPECT_EQ(h.progress_percent_label->text(), "42.4%");
    EXPECT_EQ(h.total_progress->value(), 50);
    EXPECT_EQ(h.total_progress_percent_label->text(), "50%");
    EXPECT_EQ(h.history_tab->toPlainText(), HISTORY_PLACEHOLDER + "\nline one\nline two");
    EXPECT_EQ(h.stats_tab->toPlainText(), "stats");

    // Called from the window's own thread, so it has to show the box directly. Waiting for another
    // thread's turn would hang here.
    updates.show_warning_and_wait("AI Engine", "missing");
    EXPECT_EQ(f.dialogs.shown.last(), "warning|AI Engine|missing");
}

TEST(MainWindow, StatusLogScrollsToNewLinesUnlessToldNotTo)
{
    WindowFixture f;
    // The pane needs a real size and its tab in front, or its scroll bar would have no meaningful
    // range.
    f.window->resize(1200, 800);
    f.window->show();
    f.handles().bottom_tabs->setCurrentWidget(f.handles().status_tab);
    WidgetUpdates& updates = f.window->updates();
    QScrollBar* bar = f.handles().status_tab->verticalScrollBar();

    for (int i = 0; i < 300; ++i)
        updates.log(QStringLiteral("line %1").arg(i));
    // Without this, a pane that never scrolls would pass the next check with 0 equal to 0.
    ASSERT_GT(bar->maximum(), 0);
    EXPECT_EQ(bar->value(), bar->maximum());
    EXPECT_TRUE(f.handles().status_tab->toPlainText().endsWith("line 299\n"));

    // Plays a user who has scrolled up to read. The quiet lines must leave the view there, and the
    // next ordinary line moves it back to the end.
    bar->setValue(0);
    for (int i = 0; i < 50; ++i)
        updates.log_without_scroll(QStringLiteral("quiet %1").arg(i));
    EXPECT_EQ(bar->value(), 0);
    updates.log("loud");
    EXPECT_EQ(bar->value(), bar->maximum());
}

TEST(MainWindow, LinesFromAWorkerArriveInOrder)
{
    WindowFixture f;
    WidgetUpdates& updates = f.window->updates();
    const int count = 5000;
    // Calls the updates from outside the window's thread, as an encoder's output reader would. The
    // lines must reach the pane through the event loop, because widgets may be touched only on the
    // GUI thread.
    std::thread worker([&updates] {
        for (int i = 0; i < count; ++i)
            updates.debug(QStringLiteral("frame=%1").arg(i));
    });
    // After the join all lines have been handed over, but they may still be queued. The wait below
    // lets the event loop deliver them.
    worker.join();
    QPlainTextEdit* pane = f.handles().debug_tab;
    ASSERT_TRUE(test::wait_until(
        [&] { return pane->toPlainText().endsWith(QStringLiteral("frame=%1\n").arg(count - 1)); }));
    const QStringList lines = pane->toPlainText().split('\n');
    // Other lines may stand above the first one, so the comparison starts where "frame=0" is found
    // as a complete line.
    const qsizetype first = lines.indexOf("frame=0");
    ASSERT_GE(first, 0);
    // Each line is compared at its own place, so a lost, doubled or swapped line fails at the
    // first number that is off.
    for (int i = 0; i < count; ++i)
        ASSERT_EQ(lines[first + i], QStringLiteral("frame=%1").arg(i));
}

TEST(MainWindow, StatusLogBeginsWithTheCapabilityReport)
{
    // No ffmpeg in the application folder: the report says so first.
    WindowFixture f;
    const QString log = f.handles().status_tab->toPlainText();
    // The reason after the colon depends on the system, so only the fixed start is compared.
    EXPECT_TRUE(log.startsWith("⚠️ Could not verify encoder support: ")) << log.toStdString();
    // Start-up lines issued before the window existed stayed on standard output.
    EXPECT_FALSE(f.handles().debug_tab->toPlainText().contains("Offline mode enabled"));
}

TEST(MainWindow, CleanupButtonRunsTheCleanup)
{
    WindowFixture f;
    QPushButton* run = nullptr;
    // The button is found by its caption, so changing the caption means changing this test as
    // well.
    for (QPushButton* button : f.window->findChildren<QPushButton*>()) {
        if (button->text() == "🧹 Run Cleanup Now")
            run = button;
    }
    ASSERT_NE(run, nullptr);
    run->click();
    // The folder question is the first thing the cleanup does, and its record proves that the
    // click is connected.
    EXPECT_EQ(f.dialogs.shown.last(), "choose_folder|Select folder to clean");
}

#include "main_window_test.moc"

namespace {
// Visible widgets below root that overlap a visible sibling, as "A / B". A
// tab bar's own scroll arrows touch by design and are left out.
QStringList overlapping_siblings(const QWidget* root)
{
    QStringList found;
    if (qobject_cast<const QTabBar*>(root))
        return found;
    QList<const QWidget*> children;
    for (const QObject* child : root->children()) {
        const auto* widget = qobject_cast<const QWidget*>(child);
        // Child windows such as dialogs and menus are left out, because their position is given on
        // the screen and not within the parent.
        if (widget && widget->isVisible() && !widget->isWindow())
            children << widget;
    }
    for (int i = 0; i < children.size(); ++i) {
        // Starting at i + 1 compares each pair once and never a widget with itself.
        for (int j = i + 1; j < children.size(); ++j) {
            // Both rectangles are in the parent's coordinates, so only siblings can be compared
            // directly. Widgets that merely touch do not count: one covering x 0 to 9 and one
            // starting at 10 do not intersect.
            if (children[i]->geometry().intersects(children[j]->geometry()))
                found << QStringLiteral("%1 / %2").arg(
                    children[i]->objectName() + u':' + children[i]->metaObject()->className(),
                    children[j]->objectName() + u':' + children[j]->metaObject()->className());
        }
        // Goes down into each child, so overlaps at any depth are reported together in one list.
        found << overlapping_siblings(children[i]);
    }
    return found;
}

// Visible widgets below root that a layout gave less than their minimum.
QStringList squeezed(const QWidget* root)
{
    QStringList found;
    for (const QWidget* widget : root->findChildren<QWidget*>()) {
        // Only widgets held directly by their parent's own layout are measured. indexOf() gives -1
        // for anything placed by hand or sitting in a nested layout.
        if (!widget->isVisible() || !widget->parentWidget() || !widget->parentWidget()->layout()
            || widget->parentWidget()->layout()->indexOf(widget) < 0)
            continue;
        // Takes the larger value in each direction: a hint of 80x24 with a set minimum of 100x0
        // asks for 100x24.
        const QSize least = widget->minimumSizeHint().expandedTo(widget->minimumSize());
        if (widget->width() < least.width() || widget->height() < least.height())
            found << widget->objectName() + u':' + widget->metaObject()->className();
    }
    return found;
}
} // namespace

TEST(MainWindow, FitsSmallScreensAndShrinksWithoutOverlap)
{
    WindowFixture f;
    ui::MainWindow& window = *f.window;
    window.show();
    QApplication::processEvents();

    // Natural size: a 1280 x 720 screen less the window frame and a panel.
    const QSize natural = window.sizeHint();
    // 1264 leaves 16 of the 1280 pixels for the frame, and 660 leaves 60 of the 720 for the title
    // bar and a panel.
    EXPECT_LE(natural.width(), 1264);
    EXPECT_LE(natural.height(), 660);
    const QSize least = window.minimumSizeHint();
    EXPECT_LE(least.width(), 960);
    EXPECT_LE(least.height(), 600);

    // The option pages scroll instead of making the window taller.
    for (const QTabWidget* tabs : {f.handles().codec_tabs, f.handles().options_tabs}) {
        // Checks the type of each page. Other tests rely on it when they take the content out of
        // the scroll area.
        for (int i = 0; i < tabs->count(); ++i)
            EXPECT_NE(qobject_cast<QScrollArea*>(tabs->widget(i)), nullptr) << i;
    }

    QPushButton* start = f.window->queue_view()->button("Start Queue");
    // The natural size comes first, then the smallest one supported, so the same window also has
    // to survive being shrunk.
    for (const QSize size : {natural, QSize(960, 600)}) {
        SCOPED_TRACE(QStringLiteral("%1x%2").arg(size.width()).arg(size.height()).toStdString());
        window.resize(size);
        // Every page in turn, so that hidden ones are laid out too.
        for (QTabWidget* tabs : {f.handles().codec_tabs, f.handles().options_tabs}) {
            for (int i = 0; i < tabs->count(); ++i) {
                tabs->setCurrentIndex(i);
                // Wrapped rows ask for their height through the event loop.
                test::wait_until(
                    [&] {
                        return overlapping_siblings(&window).isEmpty()
                               && squeezed(&window).isEmpty();
                    },
                    std::chrono::seconds(5));
                // The result of the wait is not used. Asking again here fails with the names of
                // the widgets concerned, where the wait could only say that time ran out.
                EXPECT_EQ(overlapping_siblings(&window), QStringList()) << i;
                EXPECT_EQ(squeezed(&window), QStringList()) << i;
                // The pages are scroll areas, as checked above, so the cast result is used without
                // a null check.
                const auto* page = qobject_cast<QScrollArea*>(tabs->currentWidget());
                // At the natural size nothing needs scrolling sideways.
                if (size == natural) {
                    EXPECT_FALSE(page->horizontalScrollBar()->isVisible()) << i;
                }
            }
        }
        // The button's rectangle is moved into window coordinates first, since its own position is
        // relative to its parent. It has to lie inside the window completely, at both sizes.
        EXPECT_TRUE(
            window.rect().contains(QRect(start->mapTo(&window, QPoint(0, 0)), start->size())));
    }
}

TEST(MainWindow, EveryOptionControlSaysWhatItDoes)
{
    WindowFixture f;
    QStringList named;
    for (const QTabWidget* tabs : {f.handles().codec_tabs, f.handles().options_tabs}) {
        for (int i = 0; i < tabs->count(); ++i) {
            // The scroll area is only the frame. Its widget() holds the controls, and starting
            // there leaves out the scroll bars.
            const QWidget* page = qobject_cast<QScrollArea*>(tabs->widget(i))->widget();
            for (QWidget* control : page->findChildren<QWidget*>()) {
                // Labels, frames and other plain widgets need no tip, so only the kinds a user can
                // operate go on to the checks.
                if (!qobject_cast<QAbstractButton*>(control) && !qobject_cast<QComboBox*>(control)
                    && !qobject_cast<QLineEdit*>(control) && !qobject_cast<QSlider*>(control)
                    && !qobject_cast<QAbstractSpinBox*>(control))
                    continue;
                SCOPED_TRACE((tabs->tabText(i) + ": " + control->objectName()).toStdString());
                const QString tip = control->toolTip();
                // One sentence: a capital, one full stop, at the end.
                ASSERT_FALSE(tip.isEmpty());
                EXPECT_TRUE(tip.front().isUpper()) << tip.toStdString();
                EXPECT_TRUE(tip.endsWith(u'.')) << tip.toStdString();
                // The last full stop is cut off before the search, so a full stop followed by a
                // space can only mean a second sentence. A number such as 0.5 passes, as no space
                // follows its point.
                EXPECT_FALSE(tip.chopped(1).contains(QStringLiteral(". "))) << tip.toStdString();
                named << control->objectName();
            }
        }
    }
    // No text in the table names a control that does not exist.
    QStringList missing = ui::option_tooltip_names();
    // Each control found strikes its name from the table's list. What is left are entries that no
    // control uses, for instance after a control was renamed.
    for (const QString& name : named)
        missing.removeAll(name);
    EXPECT_EQ(missing, QStringList());
    EXPECT_EQ(f.find<QSlider>("crf_slider")->toolTip(),
              "Sets the quality: lower is better quality and a bigger file.");
}

TEST(MainWindow, F1OpensHelp)
{
    WindowFixture f;
    UrlRecorder browser;
    ASSERT_TRUE(
        QFile::copy(QStringLiteral(KESTU_APP_BIN_DIR "/help.html"), f.dir.file("help.html")));
    QAction* help = f.window->menu_action("Help");
    // The shortcut belongs to the menu action, so the key and the menu entry run the same code.
    EXPECT_EQ(help->shortcut(), QKeySequence(Qt::Key_F1));
    f.window->show();
    // Window shortcuts work only while their window is the active one.
    QApplication::setActiveWindow(f.window.get());
    // The key goes to the codec tabs and not to the menu, which shows that F1 works from inside
    // the window's controls.
    test::press_key(f.window->handles().codec_tabs, Qt::Key_F1);
    // One address only: the key press must open the page once, not a second time on release.
    EXPECT_EQ(browser.opened,
              QStringList({QUrl::fromLocalFile(f.dir.file("help.html")).toString()}));
}
