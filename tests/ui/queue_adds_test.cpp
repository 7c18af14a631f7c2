#include <gtest/gtest.h>

#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QLabel>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>
#include <QUrl>

#include "queue_helpers.h"
#include "support/fake_tools.h"
#include "support/temp_folder.h"
#include "support/wait.h"
#include "ui/queue_view.h"
#include "ui_helpers.h"
#include "window_fixture.h"

using namespace kestu;
using kestu::test::file_column;
using kestu::test::queue_with;
using kestu::test::TempFolder;
using kestu::test::wait_for_adds;
using kestu::test::WindowFixture;

namespace {
QStringList status_lines(WindowFixture& f)
{
    return f.handles().status_tab->toPlainText().split('\n', Qt::SkipEmptyParts);
}

QMimeData* urls_of(const QList<QUrl>& urls)
{
    auto* data = new QMimeData;
    data->setUrls(urls);
    return data;
}

// Whether the view takes a drag of these URLs when it enters.
bool drag_accepted(QWidget* view, const QList<QUrl>& urls)
{
    std::unique_ptr<QMimeData> data(urls_of(urls));
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, data.get(), Qt::LeftButton,
                          Qt::NoModifier);
    enter.ignore();
    QApplication::sendEvent(view, &enter);
    return enter.isAccepted();
}

// A drag that enters the view and is dropped there, as the file manager does
// it (a drop goes to the widget that took the drag when it entered).
void drop(QWidget* view, const QList<QUrl>& urls)
{
    std::unique_ptr<QMimeData> data(urls_of(urls));
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, data.get(), Qt::LeftButton,
                          Qt::NoModifier);
    QApplication::sendEvent(view, &enter);
    QDropEvent event(QPointF(10, 10), Qt::CopyAction, data.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(view, &event);
}

// Replaces the window's ffprobe with a script answering every summary probe
// after a pause.
void slow_ffprobe(WindowFixture& f, const QString& pause)
{
    QFile::remove(f.app->ffprobe_path());
    test::fake_tool::script(
        f.dir.path(), QFileInfo(f.app->ffprobe_path()).fileName(),
        QStringLiteral("sleep %1\nprintf '{\"streams\":[{\"codec_name\":\"h264\",\"width\":64,"
                       "\"height\":48}],\"format\":{\"format_name\":\"mov\"}}'")
            .arg(pause));
}
} // namespace

TEST(QueueAdds, DroppedFoldersAreWalkedAndDroppedFilesNeedAVideoName)
{
    WindowFixture f;
    ui::QueueView* view = f.window->queue_view();
    TempFolder media;
    for (const char* name :
         {"f/v10.mp4", "f/v2.MTS", "f/sample.mp4", "f/notes.txt", "Sample clip.mkv", "readme.txt"})
        media.write(name);
    const QUrl folder = QUrl::fromLocalFile(media.file("f"));
    const QUrl clip = QUrl::fromLocalFile(media.file("Sample clip.mkv"));
    const QUrl text = QUrl::fromLocalFile(media.file("readme.txt"));
    const QUrl web("https://example.invalid/v.mp4");

    EXPECT_TRUE(drag_accepted(view, {clip}));
    EXPECT_TRUE(drag_accepted(view, {web, folder}));
    EXPECT_FALSE(drag_accepted(view, {web}));

    // A file dropped by itself is taken by its name alone, skip words or not;
    // inside a dropped folder the skip words apply. Order is the drop's.
    drop(view, {clip, text, web, folder});
    wait_for_adds(f);
    EXPECT_EQ(file_column(view->queue_list()),
              QStringList({"Sample clip.mkv", "v2.MTS", "v10.mp4"}));
    EXPECT_EQ(status_lines(f).last(), "➕ Added 3 file(s) from folder.");

    // Non-videos alone add nothing and say nothing; the same folder again is
    // all duplicates.
    const QStringList before = status_lines(f);
    drop(view, {text, web});
    wait_for_adds(f);
    EXPECT_EQ(status_lines(f), before);
    drop(view, {folder});
    wait_for_adds(f);
    EXPECT_EQ(
        status_lines(f).mid(before.size()),
        QStringList({"⏭ Skipped 2 file(s) already queued.", "➕ Added 0 file(s) from folder."}));
    EXPECT_EQ(view->queue_list()->topLevelItemCount(), 3);
}

// The window keeps turning while a slow probe runs for each of many files:
// the add shows its progress, and the longest gap between ticks of a timer on
// the UI thread stays far below the time of the probes one after another.
TEST(QueueAdds, WindowKeepsRespondingDuringALongAdd)
{
    WindowFixture f;
    slow_ffprobe(f, "0.05");
    ui::QueueView* view = f.window->queue_view();
    TempFolder media;
    constexpr int FILES = 120;
    for (int n = 1; n <= FILES; ++n)
        media.write(QStringLiteral("clip %1.mp4").arg(n), "not a video");

    QElapsedTimer clock;
    qint64 last_tick = 0;
    qint64 longest_gap = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        longest_gap = std::max(longest_gap, now - last_tick);
        last_tick = now;
    });
    QStringList shown;
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        if (view->adding_label()->isVisibleTo(view)
            && shown.value(shown.size() - 1) != view->adding_label()->text())
            shown << view->adding_label()->text();
    });

    f.dialogs.folders.push_back(media.path());
    clock.start();
    ticker.start(5);
    view->queue_add_folder();
    EXPECT_TRUE(view->cancel_add_button()->isVisibleTo(view));
    wait_for_adds(f);
    const qint64 total = clock.elapsed();
    ticker.stop();

    EXPECT_EQ(view->queue_list()->topLevelItemCount(), FILES);
    EXPECT_EQ(view->queue_list()->topLevelItem(1)->text(0), "clip 2.mp4");
    EXPECT_EQ(status_lines(f).last(), QStringLiteral("➕ Added %1 file(s) from folder.").arg(FILES));
    EXPECT_FALSE(view->adding_label()->isVisibleTo(view));
    // Progress was shown on the way.
    const bool partway = std::any_of(shown.begin(), shown.end(), [](const QString& text) {
        return text.startsWith("Adding… ") && !text.startsWith("Adding… 0 ")
               && !text.endsWith(QStringLiteral(" %1 / %1").arg(FILES));
    });
    EXPECT_TRUE(partway) << shown.join(" | ").toStdString();
    // One probe after another would take at least FILES × 50 ms on the UI thread.
    EXPECT_LT(total, FILES * 50);
    EXPECT_LT(longest_gap, 500) << "longest stall of the UI thread in ms";
}

TEST(QueueAdds, CancelButtonStopsTheAddAndKeepsItsRows)
{
    WindowFixture f;
    slow_ffprobe(f, "0.1");
    ui::QueueView* view = f.window->queue_view();
    TempFolder media;
    for (int n = 1; n <= 60; ++n)
        media.write(QStringLiteral("v%1.mp4").arg(n), "not a video");
    f.dialogs.folders.push_back(media.path());
    view->queue_add_folder();
    ASSERT_TRUE(test::wait_until([&] { return view->queue_list()->topLevelItemCount() > 0; }));
    view->cancel_add_button()->click();
    EXPECT_FALSE(view->cancel_add_button()->isEnabled());
    wait_for_adds(f);

    const int kept = view->queue_list()->topLevelItemCount();
    EXPECT_LT(kept, 60);
    EXPECT_EQ(static_cast<int>(f.app->queue().items().size()), kept);
    EXPECT_EQ(view->queue_list()->topLevelItem(kept - 1)->text(0),
              QStringLiteral("v%1.mp4").arg(kept));
    EXPECT_EQ(status_lines(f).last(),
              QStringLiteral("➕ Added %1 file(s) from folder. Cancelled: %2 file(s) not added.")
                  .arg(kept)
                  .arg(60 - kept));
    EXPECT_FALSE(view->adding_label()->isVisibleTo(view));
    EXPECT_TRUE(view->cancel_add_button()->isEnabled());
}
