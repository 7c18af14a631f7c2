#pragma once

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

#include "base/settings.h"

namespace kestu {

// Settings addressed by name and written from text, for front ends whose
// input is text (the command line). The values accepted are the ones the
// window's controls can produce.

// "text", "boolean", "whole number", "decimal number"
QString kind_name(SettingKind kind);

// The setting's value as text: booleans as true/false, the volume and other
// decimals in their shortest form.
QString setting_text(const SettingBase& setting);

// What a setting offers, for its current state (the speed list follows the
// encoder). An empty list means free text or any number of its kind.
struct OfferedValues {
    QStringList values;
    // True when only these values are accepted; false when they are the
    // usual choices but others of the kind are taken as well.
    bool only = false;
};
OfferedValues offered_values(const EncodeSettings& settings, const QString& name);

// One line of a settings listing: name, kind, default, offered values.
struct SettingDescription {
    QString name;
    SettingKind kind;
    QString default_text;
    OfferedValues offered;
};
// Every setting, in the order of the settings model, with its default on
// the given platform.
std::vector<SettingDescription> describe_settings(Platform platform = CURRENT_PLATFORM);

// Writes the setting named `name` from text. Returns nothing on success, or
// a message naming the setting, its kind and its offered values; nothing is
// written then.
std::optional<QString> set_setting_from_text(EncodeSettings& settings, const QString& name,
                                             const QString& text);

} // namespace kestu
