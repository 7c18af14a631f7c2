#include <gtest/gtest.h>

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QDialog>
#include <QFontDatabase>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextLayout>
#include <QTimer>

#include <map>
#include <memory>
#include <vector>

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

// Where the "=" of each "  label   = value" line is drawn, in pixels from
// the left of its line as laid out in the area, by its place in the text.
std::map<int, std::vector<qreal>> equals_positions(const QPlainTextEdit* area)
{
    static const QRegularExpression LABELLED(QStringLiteral("^  [A-Za-z][A-Za-z0-9.' ]*="));
    std::map<int, std::vector<qreal>> positions;
    for (QTextBlock block = area->document()->begin(); block.isValid(); block = block.next()) {
        const QRegularExpressionMatch match = LABELLED.match(block.text());
        if (!match.hasMatch() || !block.layout())
            continue;
        const int at = static_cast<int>(match.capturedEnd()) - 1;
        const QTextLine line = block.layout()->lineForTextPosition(at);
        if (line.isValid())
            positions[at].push_back(line.cursorToX(at));
    }
    return positions;
}

// What a reader needs of the details: the columns line up, whatever the
// labels' letters and whatever font the machine gives for fixed width, and
// long paths wrap.
void expect_readable(QPlainTextEdit* area)
{
    EXPECT_EQ(area->font().family(), QFontDatabase::systemFont(QFontDatabase::FixedFont).family());

    // Each section's labels ("status", "sample rate", "attempts", ...; the
    // skip rules' longer ones) are padded to one width: their "=" signs, one
    // column each, are drawn one under the other.
    const std::map<int, std::vector<qreal>> columns = equals_positions(area);
    ASSERT_EQ(columns.size(), 2u) << area->toPlainText().toStdString();
    for (const auto& [column, positions] : columns) {
        SCOPED_TRACE(column);
        ASSERT_GE(positions.size(), 4u);
        for (const qreal position : positions)
            EXPECT_DOUBLE_EQ(position, positions.front());
    }

    // The long output path wraps inside the area instead of running off it.
    const QTextBlock output = area->document()->findBlock(
        static_cast<int>(area->toPlainText().indexOf(QStringLiteral("  output     ="))));
    ASSERT_TRUE(output.isValid());
    ASSERT_NE(output.layout(), nullptr);
    EXPECT_GT(output.layout()->lineCount(), 1);
    EXPECT_EQ(area->horizontalScrollBar()->maximum(), 0);
}
} // namespace

TEST(DetailsView, WindowLinesUpItsColumnsAndWrapsLongPaths)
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

TEST(DetailsView, InformationBoxLinesUpItsColumnsAndWrapsLongPaths)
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
