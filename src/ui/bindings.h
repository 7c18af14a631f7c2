#pragma once

#include <QComboBox>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>
#include <utility>
#include <vector>

#include "base/settings.h"

class QAbstractButton;
class QPainter;
class QButtonGroup;
class QLineEdit;

namespace kestu::ui {

// A read-only combo box that can also show a text outside its list: the
// program may set any value, the user can only pick an entry.
class ValueComboBox : public QComboBox {
public:
    explicit ValueComboBox(QWidget* parent = nullptr);

    // Replaces the list; the shown value stays and is re-matched against it.
    void set_entries(const QStringList& entries);
    // The values of the list (what the setting holds), in order.
    QStringList entries() const;
    // Shows each entry under a name of its own (the value goes into the
    // entry's tooltip); the values stay what the box reads and writes.
    void set_entry_labels(const std::function<QString(const QString&)>& label);
    // The value of the entry at index.
    QString value_at(int index) const;
    // The entry holding this value; -1 when none does.
    int index_of(const QString& value) const;
    // Greys an entry out (the user cannot pick it) with the reason in its
    // tooltip; enabled again with an empty reason.
    void set_entry_unavailable(const QString& value, const QString& reason);
    // Selects the matching entry, or shows the text as it is.
    void set_value(const QString& text);
    QString shown_text() const;
    // Natural width of about this many characters.
    void set_width_chars(int chars);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_outside;
    bool m_showing_outside = false;
    std::function<QString(const QString&)> m_label;
};

// A small filled arrow in the middle of an area, for the flat themed look.
void draw_down_arrow(QPainter& painter, const QRect& area, const QColor& colour);
void draw_arrow(QPainter& painter, const QRect& area, const QColor& colour, bool up);

// Two-way bindings between controls and settings. A user change writes the
// setting at once; any write of the setting (from a control or from code)
// shows in its control. Listeners may fire on another thread, so the control
// is updated on the UI thread.
class Bindings {
public:
    void combo(ValueComboBox* box, Setting<QString>& setting);
    void whole_number_combo(ValueComboBox* box, Setting<int>& setting);
    void decimal_combo(ValueComboBox* box, Setting<double>& setting);
    void check(QAbstractButton* box, Setting<bool>& setting);
    // A box of a choice's offered values, each shown by its label.
    template <ChoiceValue T> void choice(ValueComboBox* box, Setting<T>& setting);
    // One button per value of a choice, each named after its kept text.
    template <ChoiceValue T>
    void radio(QButtonGroup* group, const std::vector<std::pair<QAbstractButton*, T>>& buttons,
               Setting<T>& setting);
    void text(QLineEdit* entry, Setting<QString>& setting);
    // A binding the caller builds itself: show() puts the setting's value on
    // the control; it is run now and after every write.
    void custom(QObject* control, SettingBase& setting, std::function<void()> show);

    // Shows the current value again in every control bound to the setting;
    // needed after writes made while its notifications were held.
    void refresh(const SettingBase& setting) const;

private:
    void add(QObject* control, SettingBase& setting, std::function<void()> show);
    // The buttons by kept text: `value` tells which one the setting holds now.
    void radio_texts(QButtonGroup* group,
                     const std::vector<std::pair<QAbstractButton*, QString>>& buttons,
                     SettingBase& setting, std::function<void(const QString&)> pick,
                     std::function<QString()> value);

    std::vector<std::pair<const SettingBase*, std::function<void()>>> m_shows;
};

template <ChoiceValue T> void Bindings::choice(ValueComboBox* box, Setting<T>& setting)
{
    const auto label = [](const QString& kept) {
        const std::optional<T> value = choice_from_stored<T>(kept);
        return value ? label_text(*value) : kept;
    };
    QStringList kept;
    bool labelled = false;
    for (const T& value : offered_choices<T>()) {
        kept << stored_text(value);
        labelled = labelled || label_text(value) != stored_text(value);
    }
    box->set_entries(kept);
    // Entries whose label is their kept text are shown as they are.
    if (labelled)
        box->set_entry_labels(label);
    QObject::connect(box, &QComboBox::activated, box, [box, &setting](int index) {
        if (const std::optional<T> value = choice_from_stored<T>(box->value_at(index)))
            setting.set(*value);
    });
    add(box, setting, [box, &setting] { box->set_value(stored_text(setting.get())); });
}

template <ChoiceValue T>
void Bindings::radio(QButtonGroup* group,
                     const std::vector<std::pair<QAbstractButton*, T>>& buttons,
                     Setting<T>& setting)
{
    std::vector<std::pair<QAbstractButton*, QString>> texts;
    for (const auto& [button, value] : buttons)
        texts.emplace_back(button, stored_text(value));
    radio_texts(
        group, texts, setting,
        [&setting](const QString& kept) {
            if (const std::optional<T> value = choice_from_stored<T>(kept))
                setting.set(*value);
        },
        [&setting] { return stored_text(setting.get()); });
}

} // namespace kestu::ui
