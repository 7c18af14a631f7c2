/*
 * Connects controls to settings in both directions and supplies the combo box and arrow drawing
 * for them. A user's change goes from the control's signal into Setting::set; a listener
 * registered by add() then runs the binding's show function, which puts the value on the control.
 * The show functions built here raise no signal that would write the value again. The lambdas hold
 * the setting by reference, so it must outlive the controls bound to it.
 */
#include "ui/bindings.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QButtonGroup>
#include <QLineEdit>
#include <QMetaObject>
#include <QSignalBlocker>
#include <QStandardItemModel>
#include <QStyleOptionComboBox>
#include <QStylePainter>
#include <QThread>

#include <algorithm>

namespace kestu::ui {

// -------------------------------------------------------------- ValueComboBox

ValueComboBox::ValueComboBox(QWidget* parent) : QComboBox(parent)
{
    setEditable(false);
    // A pick from the list always replaces a text shown from outside it.
    connect(this, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (index >= 0)
            m_showing_outside = false;
    });
}

namespace {
constexpr int VALUE_ROLE = Qt::UserRole + 10;
} // namespace

void ValueComboBox::set_entries(const QStringList& entries)
{
    // Read before clear() loses the selection. If "mkv" is shown and the new list is "mp4" and
    // "webm", set_value() below finds no match and keeps "mkv" as outside text.
    const QString shown = shown_text();
    const QSignalBlocker blocker(this);
    clear();
    addItems(entries);
    if (m_label)
        set_entry_labels(m_label);
    set_value(shown);
}

QStringList ValueComboBox::entries() const
{
    QStringList list;
    for (int i = 0; i < count(); ++i)
        list << value_at(i);
    return list;
}

QString ValueComboBox::value_at(int index) const
{
    const QVariant value = itemData(index, VALUE_ROLE);
    return value.isValid() ? value.toString() : itemText(index);
}

int ValueComboBox::index_of(const QString& value) const
{
    for (int i = 0; i < count(); ++i) {
        if (value_at(i) == value)
            return i;
    }
    return -1;
}

void ValueComboBox::set_entry_labels(const std::function<QString(const QString&)>& label)
{
    m_label = label;
    const QSignalBlocker blocker(this);
    for (int i = 0; i < count(); ++i) {
        const QString value = value_at(i);
        // Stored before the text changes, since value_at() falls back to the text: without this,
        // "mp4" labelled "MP4 video" would next read as "MP4 video".
        setItemData(i, value, VALUE_ROLE);
        setItemText(i, label(value));
        setItemData(i, value, Qt::ToolTipRole);
    }
    update();
}

void ValueComboBox::set_entry_unavailable(const QString& value, const QString& reason)
{
    auto* items = qobject_cast<QStandardItemModel*>(model());
    const int index = index_of(value);
    if (!items || index < 0)
        return;
    QStandardItem* item = items->item(index);
    item->setEnabled(reason.isEmpty());
    item->setToolTip(reason.isEmpty() ? value : QStringLiteral("%1: %2").arg(value, reason));
    if (!reason.isEmpty())
        item->setText(QStringLiteral("%1 (unavailable)").arg(m_label ? m_label(value) : value));
    else
        item->setText(m_label ? m_label(value) : value);
    view()->setMinimumWidth(std::max(view()->minimumWidth(), view()->sizeHintForColumn(0) + 24));
}

void ValueComboBox::set_value(const QString& text)
{
    const QSignalBlocker blocker(this);
    const int index = index_of(text);
    if (index >= 0) {
        setCurrentIndex(index);
        m_showing_outside = false;
    } else {
        // With no index selected, a pick of any entry changes the index and so clears the flag.
        // Had the old index stayed, picking that same entry would leave the outside text showing.
        setCurrentIndex(-1);
        m_outside = text;
        m_showing_outside = true;
    }
    // Going from one outside text to another leaves the index at -1, so the repaint must be asked
    // for.
    update();
}

QString ValueComboBox::shown_text() const
{
    if (m_showing_outside)
        return m_outside;
    return currentIndex() >= 0 ? value_at(currentIndex()) : currentText();
}

void ValueComboBox::set_width_chars(int chars)
{
    setMinimumContentsLength(chars);
    setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
}

void ValueComboBox::paintEvent(QPaintEvent*)
{
    QStylePainter painter(this);
    painter.setPen(palette().color(QPalette::Text));
    QStyleOptionComboBox option;
    initStyleOption(&option);
    if (m_showing_outside)
        option.currentText = m_label ? m_label(m_outside) : m_outside;
    painter.drawComplexControl(QStyle::CC_ComboBox, option);
    painter.drawControl(QStyle::CE_ComboBoxLabel, option);
    // The themed look draws a flat arrow area; the arrow itself is drawn
    // here in the text colour, so no image file is needed per theme.
    const QRect area =
        style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxArrow, this);
    draw_down_arrow(painter, area, palette().color(QPalette::Text));
}

void draw_down_arrow(QPainter& painter, const QRect& area, const QColor& colour)
{
    draw_arrow(painter, area, colour, false);
}

void draw_arrow(QPainter& painter, const QRect& area, const QColor& colour, bool up)
{
    if (area.width() < 6 || area.height() < 4)
        return;
    // The triangle is 2 × half wide and half tall, at most half the area each way: 20 by 10 gives
    // half = 5, so 10 wide and 5 tall.
    const qreal half = std::min(area.width(), area.height() * 2) / 4.0;
    const QPointF centre = QRectF(area).center();
    // y grows downwards, so a positive tip puts the point below the base; up swaps them.
    const qreal tip = up ? -half / 2 : half / 2;
    const QPolygonF triangle{QPointF(centre.x() - half, centre.y() - tip),
                             QPointF(centre.x() + half, centre.y() - tip),
                             QPointF(centre.x(), centre.y() + tip)};
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(colour);
    painter.drawPolygon(triangle);
    painter.restore();
}

// ------------------------------------------------------------------- Bindings

void Bindings::add(QObject* control, SettingBase& setting, std::function<void()> show)
{
    // m_shows keeps the function after the control is gone; the pointer turns null on destruction
    // and show is skipped.
    QPointer<QObject> guard(control);
    auto guarded = [guard, show] {
        if (guard)
            show();
    };
    m_shows.emplace_back(&setting, guarded);
    // The worker may write a setting; its control is still only touched on
    // the thread that owns it.
    setting.add_listener([guard, guarded] {
        if (!guard)
            return;
        // The shows built in this class read the setting when they run, so a queued one displays
        // the latest value, not the one that queued it.
        if (QThread::currentThread() == guard->thread())
            guarded();
        else
            QMetaObject::invokeMethod(guard.data(), guarded, Qt::QueuedConnection);
    });
    // This first display runs on the calling thread without the check above, so bindings must be
    // made on the control's thread.
    guarded();
}

// add() blocks no signals: a show whose control writes on change must block them itself.
void Bindings::custom(QObject* control, SettingBase& setting, std::function<void()> show)
{
    add(control, setting, std::move(show));
}

void Bindings::refresh(const SettingBase& setting) const
{
    for (const auto& [bound, show] : m_shows) {
        if (bound == &setting)
            show();
    }
}

void Bindings::combo(ValueComboBox* box, Setting<QString>& setting)
{
    // activated comes from user picks, not from setCurrentIndex(), so set_value() causes no write.
    QObject::connect(box, &QComboBox::activated, box,
                     [box, &setting](int index) { setting.set(box->value_at(index)); });
    add(box, setting, [box, &setting] { box->set_value(setting.get()); });
}

void Bindings::whole_number_combo(ValueComboBox* box, Setting<int>& setting)
{
    // textActivated passes the displayed text, so the entries must read as numbers: "4" is
    // written, while "4.5" or a word leaves the setting as it was.
    QObject::connect(box, &QComboBox::textActivated, box, [&setting](const QString& text) {
        bool ok = false;
        const int value = text.toInt(&ok);
        if (ok)
            setting.set(value);
    });
    add(box, setting, [box, &setting] { box->set_value(QString::number(setting.get())); });
}

void Bindings::decimal_combo(ValueComboBox* box, Setting<double>& setting)
{
    QObject::connect(box, &QComboBox::textActivated, box, [&setting](const QString& text) {
        bool ok = false;
        const double value = text.toDouble(&ok);
        if (ok)
            setting.set(value);
    });
    // Matching is by text: an entry spelled differently from format_decimal()'s result is not
    // selected, and the number shows as outside text.
    add(box, setting, [box, &setting] { box->set_value(format_decimal(setting.get())); });
}

void Bindings::check(QAbstractButton* box, Setting<bool>& setting)
{
    QObject::connect(box, &QAbstractButton::toggled, box,
                     [&setting](bool checked) { setting.set(checked); });
    add(box, setting, [box, &setting] {
        // setChecked() emits toggled, which would write the shown value back.
        const QSignalBlocker blocker(box);
        box->setChecked(setting.get());
    });
}

void Bindings::radio_texts(QButtonGroup* group,
                           const std::vector<std::pair<QAbstractButton*, QString>>& buttons,
                           SettingBase& setting, std::function<void(const QString&)> pick,
                           std::function<QString()> value)
{
    for (const auto& [button, kept] : buttons) {
        group->addButton(button);
        if (button->objectName().isEmpty())
            button->setObjectName(setting.name() + u'_' + kept);
        QObject::connect(button, &QAbstractButton::toggled, button,
                         [pick, kept = kept](bool checked) {
                             // A switch toggles two buttons, the old one off and the new one on;
                             // just the new one writes.
                             if (checked)
                                 pick(kept);
                         });
    }
    add(group, setting, [group, buttons, value] {
        const QString current = value();
        QAbstractButton* match = nullptr;
        for (const auto& [button, kept] : buttons) {
            if (kept == current)
                match = button;
        }
        // Checking one button unchecks another and both would emit toggled, so all stay blocked
        // until the function returns by either path.
        std::vector<std::unique_ptr<QSignalBlocker>> blockers;
        for (const auto& entry : buttons)
            blockers.push_back(std::make_unique<QSignalBlocker>(entry.first));
        if (match) {
            match->setChecked(true);
            return;
        }
        // A value no button stands for: none is selected.
        group->setExclusive(false);
        // An exclusive group refuses to uncheck its checked button, so exclusivity is off during
        // this loop.
        for (const auto& entry : buttons)
            entry.first->setChecked(false);
        group->setExclusive(true);
    });
}

void Bindings::text(QLineEdit* entry, Setting<QString>& setting)
{
    QObject::connect(entry, &QLineEdit::textEdited, entry,
                     [&setting](const QString& text) { setting.set(text); });
    add(entry, setting, [entry, &setting] {
        const QString value = setting.get();
        // setText() moves the cursor to the end. A key press comes back here through the setting,
        // so rewriting an equal text would throw the cursor out of the middle of a word.
        if (entry->text() != value) {
            const QSignalBlocker blocker(entry);
            entry->setText(value);
        }
    });
}

} // namespace kestu::ui
