#include <gtest/gtest.h>

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QDialog>
#include <QFontDatabase>
#include <QFontInfo>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextLayout>
#include <QTimer>

#include <memory>

#include "report/details.h"
#include "ui/details_text_view.h"
#include "ui/qt_dialogs.h"
#include "ui/queue_view.h"
#include "ui/ui_helpers.h"

using namespace kestu;
using namespace kestu::test;

namespace {
const QString LONG_PATH =
    QStringLiteral("/media/archive/") + QString(30, u'x') + QStringLiteral("/")
    + QStringLiteral("holiday_2024_camera_one_").repeated(8) + QStringLiteral("converted.mp4");

QString details_text()
{
    QueueItem item;
    item.src_path = QStringLiteral("/media/a.mp4");
    item.status = ItemStatus::Done;
    item.attempts = 1;
    item.output_path = LONG_PATH;
    item.src_info = SourceInfo{};
    item.plan_info = EncodePlan{};
    return format_details_text(item, SkipRules{});
}

// Where the "=" of a line starts, in pixels, in the area's font.
int equals_offset(const QPlainTextEdit* area, const QString& line)
{
    return QFontMetrics(area->font()).horizontalAdvance(line.left(line.indexOf(u'=')));
}

void expect_readable(QPlainTextEdit* area)
{
    EXPECT_TRUE(QFontInfo(area->font()).fixedPitch()) << area->font().family().toStdString();
    EXPECT_EQ(area->font().family(), QFontDatabase::systemFont(QFontDatabase::FixedFont).family());

    // The "=" columns line up whatever the labels' letters.
    const QStringList lines = area->toPlainText().split(u'\n');
    const QString status = lines.filter(QStringLiteral("  status     =")).value(0);
    const QString sample = lines.filter(QStringLiteral("  sample rate=")).value(0);
    ASSERT_FALSE(status.isEmpty());
    ASSERT_FALSE(sample.isEmpty());
    EXPECT_EQ(equals_offset(area, status), equals_offset(area, sample));

    // The long output path wraps inside the area instead of running off it.
    const QTextBlock output = area->document()->findBlock(
        static_cast<int>(area->toPlainText().indexOf(QStringLiteral("  output     ="))));
    ASSERT_TRUE(output.isValid());
    ASSERT_NE(output.layout(), nullptr);
    EXPECT_GT(output.layout()->lineCount(), 1);
    EXPECT_EQ(area->horizontalScrollBar()->maximum(), 0);
}
} // namespace

TEST(DetailsView, WindowUsesFixedWidthFontAndWrapsLongPaths)
{
    QWidget parent;
    std::unique_ptr<QDialog> window(ui::create_details_window(
        &parent, "Details – a.mp4", details_text(), "#1e1e1e", "#ffffff"));
    window->show();
    QApplication::processEvents();
    auto* area = window->findChild<QPlainTextEdit*>("details_text");
    ASSERT_NE(area, nullptr);
    expect_readable(area);
}

TEST(DetailsView, InformationBoxUsesFixedWidthFontAndWrapsLongPaths)
{
    QWidget parent;
    parent.resize(800, 600);
    ui::QtDialogs dialogs(&parent);
    bool inspected = false;
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!box) {
            ADD_FAILURE() << "no modal box";
            return;
        }
        EXPECT_EQ(box->objectName(), "details_box");
        EXPECT_EQ(box->windowTitle(), "Details – a.mp4");
        auto* area = box->findChild<QPlainTextEdit*>("details_text");
        if (area) {
            EXPECT_TRUE(area->isReadOnly());
            expect_readable(area);
        } else {
            ADD_FAILURE() << "no text area";
        }
        inspected = true;
        box->accept();
    });
    dialogs.details("Details – a.mp4", details_text());
    EXPECT_TRUE(inspected);
}
