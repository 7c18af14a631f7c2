/*
 * Builds the dialog that shows an item's details, and the read-only text area inside it.
 * create_details_box gets its area from create_details_text_area, then measures that area's font
 * to choose an opening size, so the font must be set first. Neither function shows anything. Qt
 * parents own the widgets; a box made without a parent is the caller's to delete.
 */
#include "ui/details_text_view.h"

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QScreen>
#include <QStyle>
#include <QVBoxLayout>

namespace kestu::ui {

QPlainTextEdit* create_details_text_area(QWidget* parent, const QString& text)
{
    auto* area = new QPlainTextEdit(parent);
    area->setObjectName(QStringLiteral("details_text"));
    area->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    area->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    area->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    area->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    area->setPlainText(text);
    area->setReadOnly(true);
    return area;
}

QDialog* create_details_box(QWidget* parent, const QString& title, const QString& text)
{
    auto* box = new QDialog(parent);
    box->setObjectName(QStringLiteral("details_box"));
    box->setWindowTitle(title);
    box->setModal(true);
    auto* layout = new QVBoxLayout(box);
    auto* row = new QHBoxLayout;
    auto* icon = new QLabel(box);
    // The style decides the size, so the icon matches the platform's message boxes.
    const int icon_size = box->style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, box);
    icon->setPixmap(box->style()
                        ->standardIcon(QStyle::SP_MessageBoxInformation, nullptr, box)
                        .pixmap(icon_size));
    row->addWidget(icon, 0, Qt::AlignTop);
    QPlainTextEdit* area = create_details_text_area(box, text);
    row->addWidget(area, 1);
    layout->addLayout(row, 1);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, box);
    QObject::connect(buttons, &QDialogButtonBox::accepted, box, &QDialog::accept);
    layout->addWidget(buttons);

    // Room for 80 columns and the whole text where the screen allows;
    // longer lines wrap and more lines scroll.
    const QFontMetrics metrics(area->font());
    // The extra 80 pixels allow for margins, scroll bar and buttons. With a line spacing of 17
    // pixels the height is 44 * 17 + 80 = 828.
    QSize size(metrics.horizontalAdvance(QString(80, u'M')) + icon_size + 80,
               metrics.lineSpacing() * 44 + 80);
    const QScreen* screen = parent ? parent->screen() : QGuiApplication::primaryScreen();
    // At most nine tenths of the screen: 1080 free pixels allow 972. Without a screen the size
    // stays uncut.
    if (screen)
        size = size.boundedTo(screen->availableGeometry().size() * 9 / 10);
    box->resize(size);
    return box;
}

} // namespace kestu::ui
