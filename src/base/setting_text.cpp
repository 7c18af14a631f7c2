/*
 * Turns settings into text and text back into settings, addressed by name. offered_values works
 * out what a setting offers in its present state, accepted_value tests a text against that list
 * and the setting's kind, and set_setting_from_text joins the two and writes through set_variant.
 * describe_settings draws on the same offered_values, so a listing and the check agree. The speeds
 * follow the encoder held at that moment, so when both change, the encoder has to be written
 * before the preset.
 */
#include "base/setting_text.h"

#include <cmath>

#include "base/file_names.h"

namespace kestu {

namespace {
// Both bounds are inclusive and serve the offered list as well as the check in accepted_value,
// which keeps the two in step.
constexpr int QUALITY_MIN = 16;
constexpr int QUALITY_MAX = 32;

QStringList number_range(int from, int to)
{
    QStringList list;
    for (int value = from; value <= to; ++value)
        list << QString::number(value);
    return list;
}

// Case and outer spaces do not count, so " Yes " is true. An unknown word gives nothing rather
// than false, which lets the caller refuse it.
std::optional<bool> parse_boolean(const QString& text)
{
    const QString word = text.trimmed().toLower();
    for (const char* yes : {"true", "1", "yes", "on"}) {
        if (word == QLatin1String(yes))
            return true;
    }
    for (const char* no : {"false", "0", "no", "off"}) {
        if (word == QLatin1String(no))
            return false;
    }
    return std::nullopt;
}

std::optional<double> parse_decimal(const QString& text)
{
    bool ok = false;
    const double value = text.trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(value))
        return std::nullopt;
    return value;
}

// Takes no fraction and nothing beyond the range of int: "8.0" gives nothing here.
std::optional<int> parse_whole(const QString& text)
{
    bool ok = false;
    const int value = text.trimmed().toInt(&ok);
    if (!ok)
        return std::nullopt;
    return value;
}

QString refusal(const SettingBase& setting, const OfferedValues& offered, const QString& text)
{
    // The three-argument arg fills all places in one pass, so a "%2" inside the typed text stays
    // as it was typed.
    QString message = QStringLiteral("invalid value \"%1\" for %2 (%3")
                          .arg(text, setting.name(), kind_name(setting.kind()));
    if (!offered.values.isEmpty())
        message += (offered.only ? QStringLiteral("; one of: ") : QStringLiteral("; usually: "))
                   + offered.values.join(QStringLiteral(", "));
    return message + u')';
}

// The value the text stands for, or nothing when the setting refuses it.
std::optional<QVariant> accepted_value(const SettingBase& setting, const OfferedValues& offered,
                                       const QString& text)
{
    const QString& name = setting.name();
    switch (setting.kind()) {
    case SettingKind::Boolean:
        if (const auto value = parse_boolean(text))
            return QVariant(*value);
        return std::nullopt;
    case SettingKind::WholeNumber: {
        // The CRF slider is continuous; its position counts with the fraction dropped.
        if (name == QLatin1String("quality")) {
            // The range is tested before the fraction is dropped: 22.9 becomes 22, but 32.5 is
            // refused and not cut down to 32.
            const auto value = parse_decimal(text);
            if (!value || *value < QUALITY_MIN || *value > QUALITY_MAX)
                return std::nullopt;
            return QVariant(static_cast<int>(std::trunc(*value)));
        }
        // The retries field takes typed text as its own rule says.
        if (name == QLatin1String("max_retries")) {
            // The 0 to 10 in offered_values are only the usual choices, so the number is not
            // checked against them here.
            if (const auto value = parse_max_retries_text(text))
                return QVariant(*value);
            return std::nullopt;
        }
        if (name == QLatin1String("skip_if_larger_percent")) {
            // The list for this setting is not binding either, so the limits stand here, 1 and
            // 1000 included.
            const auto value = parse_whole(text);
            if (!value || *value < 1 || *value > 1000)
                return std::nullopt;
            return QVariant(*value);
        }
        const auto value = parse_whole(text);
        // The parsed number is turned back into text before the lookup, so "08" finds the entry
        // "8".
        if (!value || (offered.only && !offered.values.contains(QString::number(*value))))
            return std::nullopt;
        return QVariant(*value);
    }
    case SettingKind::DecimalNumber: {
        const auto value = parse_decimal(text);
        if (!value)
            return std::nullopt;
        // An SSIM below 1: 1 itself only a lossless encode reaches.
        if (name == QLatin1String("target_ssim") && !(*value > 0.0 && *value < 1.0))
            return std::nullopt;
        if (offered.only) {
            bool listed = false;
            // Entries are compared as numbers, so "1.50" would match an entry written "1.5".
            for (const QString& entry : offered.values)
                listed = listed || entry.toDouble() == *value;
            if (!listed)
                return std::nullopt;
        }
        return QVariant(*value);
    }
    case SettingKind::Text:
        // A choice is offered by its command-line spelling; its kept text
        // (settings.json, manifests) names the same value.
        if (setting.cli_spelling()) {
            // Both spellings of a choice come back as the command-line one, the form in which
            // offered.values lists them.
            const std::optional<QString> spelled = setting.cli_spelling_of(text);
            if (!spelled || (offered.only && !offered.values.contains(*spelled)))
                return std::nullopt;
            // The text goes on as typed, because set_variant puts it through choice_from_cli
            // itself.
            return QVariant(text);
        }
        // Free text must match an entry exactly; unlike numbers and booleans it is neither trimmed
        // nor folded to lower case.
        if (offered.only && !offered.values.contains(text))
            return std::nullopt;
        return QVariant(text);
    }
    return std::nullopt;
}
} // namespace

QString kind_name(SettingKind kind)
{
    switch (kind) {
    case SettingKind::Text:
        return QStringLiteral("text");
    case SettingKind::Boolean:
        return QStringLiteral("boolean");
    case SettingKind::WholeNumber:
        return QStringLiteral("whole number");
    case SettingKind::DecimalNumber:
        return QStringLiteral("decimal number");
    }
    return {};
}

// A choice appears in its stored spelling, as variant() gives it, which may differ from
// cli_spelling().
QString setting_text(const SettingBase& setting)
{
    const QVariant value = setting.variant();
    switch (setting.kind()) {
    case SettingKind::Boolean:
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case SettingKind::WholeNumber:
        return QString::number(value.toInt());
    case SettingKind::DecimalNumber:
        return format_decimal(value.toDouble());
    case SettingKind::Text:
        return value.toString();
    }
    return {};
}

// Choices and booleans are answered from the setting itself, the rest from the table of names
// below. A name that no branch knows gets an empty list with only false, so accepted_value then
// goes by kind and its own limits. A new setting with a fixed list of texts or numbers needs a
// branch here, or any value of its kind is taken.
OfferedValues offered_values(const EncodeSettings& settings, const QString& name)
{
    const auto only = [](QStringList values) { return OfferedValues{std::move(values), true}; };
    // No control offers these; each holds its one value.
    if (name == QLatin1String("upscale_ai_engine") || name == QLatin1String("upscale_ai_scale"))
        return {};
    for (const SettingBase* setting : settings.all()) {
        if (setting->name() != name)
            continue;
        if (const QStringList choices = setting->offered_cli_spellings(); !choices.isEmpty())
            return only(choices);
        // Spelled true/false; 1/0, yes/no and on/off are read as well.
        if (setting->kind() == SettingKind::Boolean)
            return only({QStringLiteral("true"), QStringLiteral("false")});
    }
    if (name == QLatin1String("encoder"))
        return only(options::encoders(settings.platform()));
    // The same speed can be accepted under one encoder and refused under another.
    if (name == QLatin1String("preset"))
        return only(encoder_presets(settings.encoder.get()));
    if (name == QLatin1String("resolution"))
        return only(options::resolutions());
    if (name == QLatin1String("framerate"))
        return only(options::framerates());
    if (name == QLatin1String("quality"))
        return only(number_range(QUALITY_MIN, QUALITY_MAX));
    if (name == QLatin1String("target_ssim"))
        return {options::target_ssims(), false};
    if (name == QLatin1String("skip_if_larger_percent"))
        return {options::skip_if_larger_percents(), false};
    if (name == QLatin1String("audio_bitrate"))
        return only(options::audio_bitrate_options());
    if (name == QLatin1String("sample_rate"))
        return only(options::sample_rates());
    if (name == QLatin1String("audio_channels"))
        return only(options::audio_channels());
    if (name == QLatin1String("audio_volume"))
        return only(options::audio_volumes());
    if (name == QLatin1String("delay"))
        return only(options::delays());
    if (name == QLatin1String("max_retries"))
        return {number_range(0, 10), false};
    if (name == QLatin1String("threads"))
        return only(number_range(0, 256));
    if (name == QLatin1String("jobs"))
        return only(options::jobs());
    return {};
}

std::vector<SettingDescription> describe_settings(Platform platform)
{
    // A fresh object, so the listing shows defaults and not anyone's current values; the speeds
    // listed are those of the default encoder.
    const EncodeSettings defaults(platform);
    std::vector<SettingDescription> list;
    for (const SettingBase* setting : defaults.all())
        list.push_back({setting->name(), setting->kind(),
                        setting->cli_spelling().value_or(setting_text(*setting)),
                        offered_values(defaults, setting->name())});
    return list;
}

// Each check can end the call before anything is written. Text equal to the value already held
// succeeds without a write, so set_variant is not reached and no listener hears of it.
std::optional<QString> set_setting_from_text(EncodeSettings& settings, const QString& name,
                                             const QString& text)
{
    SettingBase* setting = settings.find(name);
    if (!setting)
        return QStringLiteral("unknown setting \"%1\"").arg(name);
    // The value it holds is always taken back as it is, even one outside the
    // offered list (a default such as the AI model's file name), so that a
    // listing of the settings reads back unchanged.
    if (text == setting_text(*setting) || text == setting->cli_spelling())
        return std::nullopt;
    // A suffix is part of a name, never a path.
    if (name == QLatin1String("filename_suffix") || name == QLatin1String("folder_suffix")) {
        // The suffix settings have no offered list, so accepted_value would take any text for
        // them; this is where a bad one is stopped.
        if (const QString problem = suffix_problem(text); !problem.isEmpty())
            return QStringLiteral("invalid value \"%1\" for %2: %3").arg(text, name, problem);
    }
    const OfferedValues offered = offered_values(settings, name);
    const std::optional<QVariant> value = accepted_value(*setting, offered, text);
    // set_variant runs only on an accepted value, and a refusal of its own ends in the same
    // message.
    if (!value || !setting->set_variant(*value))
        return refusal(*setting, offered, text);
    return std::nullopt;
}

} // namespace kestu
