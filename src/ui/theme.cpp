/*
 * Holds the colour themes and turns them into what the widgets use. A theme is a list of role and
 * colour pairs; theme_colors fills its gaps and derives the row, focus, selection and disabled
 * colours by measuring contrast, and theme_style_sheet writes the result into a Qt style sheet.
 * ThemeStore keeps the dark, light and custom themes in memory. The custom one is saved as JSON
 * and the name of the chosen theme goes into a second file. Input that can't be used when loading
 * leaves a complete theme in place instead of stopping the program.
 */
#include "ui/theme.h"

#include "base/safe_open.h"
#include "base/safe_write.h"
#include "base/text_format.h"

#include <QColor>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QStringDecoder>

#include <algorithm>
#include <cmath>

namespace kestu::ui {

// ---------------------------------------------------------------------- Theme

std::optional<QString> Theme::get(const QString& role) const
{
    // A plain scan is enough for about ten roles, and a list keeps them in the order they were
    // added.
    for (const auto& [name, colour] : roles) {
        if (name == role)
            return colour;
    }
    return std::nullopt;
}

// Replaces the colour in place, so a role keeps its position and is never listed twice; a new role
// goes to the end. The colour is stored as given, without a check that it is valid.
void Theme::set(const QString& role, const QString& colour)
{
    for (auto& entry : roles) {
        if (entry.first == role) {
            entry.second = colour;
            return;
        }
    }
    roles.emplace_back(role, colour);
}

// The order matters: theme_role_label and make_theme pair their own lists with this one by index.
// A role added here needs its label and its built-in colours at the same position in those lists.
const QStringList& theme_roles()
{
    static const QStringList roles{"bg",
                                   "fg",
                                   "btn",
                                   "progress",
                                   "tab_active_bg",
                                   "tab_inactive_bg",
                                   "tab_active_fg",
                                   "tab_inactive_fg",
                                   "entry_bg",
                                   "info_text"};
    return roles;
}

QString theme_role_label(const QString& role)
{
    static const QStringList labels{"Background",      "Text Color",        "Button Background",
                                    "Progress Bar",    "Active Tab BG",     "Inactive Tab BG",
                                    "Active Tab Text", "Inactive Tab Text", "Input Field BG",
                                    "Information Text"};
    const qsizetype index = theme_roles().indexOf(role);
    // A role that isn't in the list is shown under its own name, which also keeps the index of -1
    // away from the labels.
    return index >= 0 ? labels[index] : role;
}

// These are also the only names theme_name_from_text accepts from the saved file.
QStringList theme_names()
{
    return {DARK_THEME, LIGHT_THEME, CUSTOM_THEME};
}

namespace {
// Expects one colour for each role, in the order of theme_roles; a shorter list would be read past
// its end.
Theme make_theme(const QStringList& colours)
{
    Theme theme;
    for (qsizetype i = 0; i < theme_roles().size(); ++i)
        theme.roles.emplace_back(theme_roles()[i], colours[i]);
    return theme;
}
} // namespace

// The custom theme starts out with the light colours, and a name that is neither light nor custom
// gives the dark ones. The result holds every role, which theme_colors and read_custom_theme
// depend on when they dereference a fallback without testing it.
Theme builtin_theme(const QString& name)
{
    if (name == LIGHT_THEME || name == CUSTOM_THEME)
        return make_theme({"whitesmoke", "#000000", "#dddddd", "#0078d7", "#e0e0e0", "#cccccc",
                           "#000000", "#333333", "#ffffff", "#000000"});
    return make_theme({"#1e1e1e", "#ffffff", "#333333", "#4caf50", "#555555", "#2c2c2c", "#ffffff",
                       "#cccccc", "#2a2a2a", "#ffffff"});
}

namespace {
// A colour part way from one colour to another, as "#rrggbb".
QString blend(const QString& from, const QString& to, double share)
{
    const QColor a(from);
    const QColor b(to);
    // With either colour invalid there is nothing to mix, so the target comes back exactly as it
    // was spelled.
    if (!a.isValid() || !b.isValid())
        return to;
    // Adding 0.5 before the cut to int rounds to the nearest value, as channels are never
    // negative. Mixing #2c2c2c with #e0a000 at a share of 0.45 gives red 44 + 180 × 0.45 = 125,
    // green 96 and blue 24, so "#7d6018".
    auto mix = [share](int x, int y) { return static_cast<int>(x + (y - x) * share + 0.5); };
    return QColor(mix(a.red(), b.red()), mix(a.green(), b.green()), mix(a.blue(), b.blue()))
        .name(QColor::HexRgb);
}

// Also the last resort for text and focus colours, since one of the two contrasts well with
// whatever lies behind it.
const QString BLACK = QStringLiteral("#000000");
const QString WHITE = QStringLiteral("#ffffff");
// Amber marks rows that needed more than one attempt, in every theme.
const QString RETRY_TINT = QStringLiteral("#e0a000");
// Each hue comes as a set of three: the tint is mixed into the theme's own colour, while the dark
// and light shades replace that mix when it comes too close to a stripe.
const QString RETRY_DARK = QStringLiteral("#7a5200");
const QString RETRY_LIGHT = QStringLiteral("#f2c14e");
// Red marks failed rows; blue the rows done after a retry.
const QString FAILED_TINT = QStringLiteral("#d03030");
const QString FAILED_DARK = QStringLiteral("#7a1c1c");
const QString FAILED_LIGHT = QStringLiteral("#f4a3a3");
const QString RETRIED_TINT = QStringLiteral("#3a86c8");
const QString RETRIED_DARK = QStringLiteral("#1d4f7a");
const QString RETRIED_LIGHT = QStringLiteral("#a9cdef");

// Undoes the sRGB curve for one channel in the range 0 to 1, giving linear light; the stretch near
// black is a straight line instead of a power.
double channel_luminance(double value)
{
    return value <= 0.04045 ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4);
}

// The smaller contrast of a colour against the two stripe backgrounds.
double stripe_contrast(const QString& colour, const QString& row_bg)
{
    // Only the even stripe follows the theme; the odd one is the same fixed colour in all themes,
    // so it isn't a parameter.
    return std::min(contrast_ratio(QColor(colour), QColor(row_bg)),
                    contrast_ratio(QColor(colour), QColor(ODD_ROW_COLOR)));
}
} // namespace

double relative_luminance(const QColor& colour)
{
    // Converting first lets a colour given in another model, such as HSV, be measured too.
    const QColor rgb = colour.toRgb();
    // The weights add up to 1, so black gives 0 and white gives 1.
    return 0.2126 * channel_luminance(rgb.redF()) + 0.7152 * channel_luminance(rgb.greenF())
           + 0.0722 * channel_luminance(rgb.blueF());
}

// The order of the two colours makes no difference. The ratio runs from 1 for equal luminance to
// 1.05 / 0.05 = 21 for black against white.
double contrast_ratio(const QColor& a, const QColor& b)
{
    const double la = relative_luminance(a);
    const double lb = relative_luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// Keeps the preferred colour whenever it is readable on the background, so a theme's own choice
// gives way only when it has to. An empty or invalid preference leads straight to black or white,
// which theme_style_sheet uses for the slider groove.
QString readable_text_color(const QString& background, const QString& preferred)
{
    const QColor bg(background);
    if (QColor(preferred).isValid() && contrast_ratio(bg, QColor(preferred)) >= READABLE_CONTRAST)
        return preferred;
    // The contrasts with black and with white multiply to 21, so the better one is at least about
    // 4.58 on any background. A tie goes to black.
    return contrast_ratio(bg, QColor(BLACK)) >= contrast_ratio(bg, QColor(WHITE)) ? BLACK : WHITE;
}

namespace {
// A row background of one hue that stands apart from both stripes: the base
// tinted, else a plain dark or light shade of the hue.
QString tinted_row_background(const QString& base, const QString& row_bg, const QString& tint,
                              const QString& dark, const QString& light)
{
    // A share of just under half keeps the row related to the theme while its hue still shows.
    const QString tinted = blend(base, tint, 0.45);
    // The weaker of the two stripe contrasts decides, because a marked row can sit next to either
    // stripe.
    if (stripe_contrast(tinted, row_bg) >= RETRY_ROW_CONTRAST)
        return tinted;
    // One of the two always stands apart: their luminance bands that fall
    // short of the ratio do not overlap.
    return stripe_contrast(dark, row_bg) >= stripe_contrast(light, row_bg) ? dark : light;
}
} // namespace

QString retry_row_background(const QString& tab_inactive_bg, const QString& row_bg)
{
    return tinted_row_background(tab_inactive_bg, row_bg, RETRY_TINT, RETRY_DARK, RETRY_LIGHT);
}

// Candidates come in order of preference, and the first that reaches the focus limit on all the
// backgrounds wins even if a later one contrasts more. If none does, the one with the best weakest
// contrast is taken. The result is empty only when no candidate is a valid colour.
QString contrasting_color(const QStringList& candidates, const QStringList& backgrounds)
{
    QString best;
    // Below any real ratio, so the first valid candidate is always remembered.
    double best_weakest = -1;
    for (const QString& candidate : candidates) {
        const QColor colour(candidate);
        if (!colour.isValid())
            continue;
        // The highest ratio there is, so the first background compared sets the real value.
        double weakest = 21.0;
        for (const QString& background : backgrounds)
            weakest = std::min(weakest, contrast_ratio(colour, QColor(background)));
        if (weakest >= FOCUS_CONTRAST)
            return candidate;
        // A strict comparison leaves the earlier, preferred candidate in place on a tie.
        if (weakest > best_weakest) {
            best_weakest = weakest;
            best = candidate;
        }
    }
    return best;
}

// Works on the resolved colours, so a role the theme lacks is judged by the colour that will
// really be shown. The role names in the table serve only to build the labels in the message, as
// in "Text Color on Background (2.10:1)".
QStringList hard_to_read_pairs(const Theme& theme)
{
    const ThemeColors c = theme_colors(theme);
    const struct {
        const char* text_role;
        QString text;
        const char* background_role;
        QString background;
    } pairs[] = {
        {"fg", c.fg, "bg", c.bg},
        {"fg", c.fg, "btn", c.btn},
        {"fg", c.fg, "entry_bg", c.entry_bg},
        {"tab_active_fg", c.tab_active_fg, "tab_active_bg", c.tab_active_bg},
        {"tab_inactive_fg", c.tab_inactive_fg, "tab_inactive_bg", c.tab_inactive_bg},
        {"info_text", c.info_text, "bg", c.bg},
    };
    QStringList weak;
    for (const auto& pair : pairs) {
        const double ratio = contrast_ratio(QColor(pair.text), QColor(pair.background));
        // The limit is tested on the exact ratio; the two decimals are only for display.
        if (ratio < READABLE_CONTRAST)
            weak << QStringLiteral("%1 on %2 (%3:1)")
                        .arg(theme_role_label(QString::fromLatin1(pair.text_role)),
                             theme_role_label(QString::fromLatin1(pair.background_role)),
                             QString::number(ratio, 'f', 2));
    }
    return weak;
}

// Resolves the stored roles first, as the rest is derived from them: row backgrounds, then the
// text on each, then focus, selection and disabled text. Moving a step up would make it measure
// colours that are still empty.
ThemeColors theme_colors(const Theme& theme)
{
    const Theme fallback = builtin_theme(CUSTOM_THEME);
    auto role = [&](const char* name) {
        // The argument of value_or is evaluated even when the theme has the role, so each name
        // passed in must exist in the built-in theme.
        return theme.get(QString::fromLatin1(name))
            .value_or(*fallback.get(QString::fromLatin1(name)));
    };
    ThemeColors colors;
    colors.bg = role("bg");
    colors.fg = role("fg");
    colors.btn = role("btn");
    colors.progress = role("progress");
    colors.tab_active_bg = role("tab_active_bg");
    colors.tab_inactive_bg = role("tab_inactive_bg");
    colors.tab_active_fg = role("tab_active_fg");
    colors.tab_inactive_fg = role("tab_inactive_fg");
    colors.entry_bg = role("entry_bg");
    // Falls back to this theme's own text colour, not to the built-in one, so that a theme without
    // the role keeps its information text in step with the rest.
    colors.info_text = theme.get(QStringLiteral("info_text")).value_or(colors.fg);

    // Even rows take the window background and so blend into the list; stripe_contrast relies on
    // the same pair of stripes.
    colors.even_row_bg = colors.bg;
    colors.odd_row_bg = ODD_ROW_COLOR;
    colors.retry_row_bg = retry_row_background(colors.tab_inactive_bg, colors.bg);
    colors.failed_row_bg = tinted_row_background(colors.tab_inactive_bg, colors.bg, FAILED_TINT,
                                                 FAILED_DARK, FAILED_LIGHT);
    colors.retried_row_bg = tinted_row_background(colors.tab_inactive_bg, colors.bg, RETRIED_TINT,
                                                  RETRIED_DARK, RETRIED_LIGHT);
    // Each text is checked against its own row background, so a light retry row can get black text
    // in a theme whose text is white.
    colors.even_row_fg = readable_text_color(colors.even_row_bg, colors.fg);
    colors.odd_row_fg = readable_text_color(colors.odd_row_bg, colors.fg);
    colors.retry_row_fg = readable_text_color(colors.retry_row_bg, colors.fg);
    colors.failed_row_fg = readable_text_color(colors.failed_row_bg, colors.fg);
    colors.retried_row_fg = readable_text_color(colors.retried_row_bg, colors.fg);

    // The theme's own selection colour where it stands out from the stripes,
    // else the focus colour's family: a selected row never hides.
    const auto apart_from_stripes = [&](const QString& colour) {
        return stripe_contrast(colour, colors.bg) >= SELECTED_ROW_CONTRAST;
    };
    // Measured against the surfaces of the window, buttons, fields and tabs, because one focus
    // colour serves them all. Black and white at the end mean there is always a valid candidate.
    colors.focus = contrasting_color(
        {colors.progress, colors.fg, colors.info_text, BLACK, WHITE},
        {colors.bg, colors.btn, colors.entry_bg, colors.tab_active_bg, colors.tab_inactive_bg});
    colors.selected_row_bg = colors.tab_active_bg;
    if (!apart_from_stripes(colors.selected_row_bg)) {
        // The theme's progress colour goes ahead of the two fixed blues, a darker and a lighter
        // one, and the first that stands apart is taken.
        for (const QString& candidate :
             {colors.progress, QStringLiteral("#0a5fb4"), QStringLiteral("#5aa0e6")}) {
            if (apart_from_stripes(candidate)) {
                colors.selected_row_bg = candidate;
                break;
            }
        }
    }
    // Has to follow the choice above, as the text must be readable on the background finally
    // picked.
    colors.selected_row_fg = readable_text_color(colors.selected_row_bg, colors.tab_active_fg);
    const QString grey = DISABLED_TEXT_COLOR;
    // The grey must differ both from the background, to be legible, and from the normal text, to
    // look disabled. Otherwise the halfway colour is used: white text on #1e1e1e gives 255 -
    // 112.5, rounded to 143, so "#8f8f8f".
    colors.disabled_text = contrast_ratio(QColor(grey), QColor(colors.bg)) >= 2.5
                                   && contrast_ratio(QColor(grey), QColor(colors.fg)) >= 2.0
                               ? grey
                               : blend(colors.fg, colors.bg, 0.5);
    return colors;
}

QString theme_name_from_text(const QString& text)
{
    // Trimming allows for a line break at the end of the file. The name must otherwise match
    // exactly, including case, and anything else means the dark theme.
    const QString name = text.trimmed();
    return theme_names().contains(name) ? name : DARK_THEME;
}

// ------------------------------------------------------------- custom theme

namespace {
bool is_colour(const QJsonValue& value)
{
    // A missing key yields an undefined value, which is no string and so fails here as well. Names
    // such as "whitesmoke" pass just like hex colours.
    return value.isString() && QColor::isValidColorName(value.toString());
}
} // namespace

QByteArray custom_theme_json(const Theme& theme)
{
    // Only roles the theme holds are written, so one without info_text is saved without it and
    // goes on following its text colour after a reload.
    return ascii_json_object(theme.roles);
}

// Returns either an error and no theme, or a theme together with the roles whose colour the file
// didn't supply. One bad colour therefore doesn't discard the others: a file with a good bg, a
// misspelled fg and nothing else takes its bg, and kept_roles lists fg and the seven other absent
// roles, though not info_text.
CustomThemeRead read_custom_theme(const QByteArray& bytes, const Theme& previous)
{
    CustomThemeRead result;
    QJsonParseError parse_error;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &parse_error);
    if (parse_error.error != QJsonParseError::NoError) {
        result.error = QStringLiteral("%1 at offset %2")
                           .arg(parse_error.errorString())
                           .arg(parse_error.offset);
        return result;
    }
    // Valid JSON can also be an array, which has no roles to look up.
    if (!document.isObject()) {
        result.error = QStringLiteral("the file holds no JSON object of colours");
        return result;
    }
    const QJsonObject object = document.object();
    const Theme builtin = builtin_theme(CUSTOM_THEME);
    Theme theme;
    // Going by the known roles and not by the file's keys ignores unknown entries and gives the
    // theme the standard order.
    for (const QString& role : theme_roles()) {
        const QJsonValue value = object.value(role);
        if (is_colour(value)) {
            theme.roles.emplace_back(role, value.toString());
            continue;
        }
        // The one role a theme may lack. Leaving it unset lets theme_colors use the text colour,
        // where an earlier information colour might not suit the new background.
        if (role == QLatin1String("info_text")) {
            // Left out: the text colour stands in for it.
            if (object.contains(role))
                result.kept_roles << role;
            continue;
        }
        result.kept_roles << role;
        // The earlier colour comes first, then the built-in one, so the role is filled even if the
        // previous theme lacks it.
        theme.roles.emplace_back(role, previous.get(role).value_or(*builtin.get(role)));
    }
    // Set only here, so callers can take a theme that is present as the sign of success.
    result.theme = theme;
    return result;
}

// Asks for the system's general font where the preferred family isn't installed, so the style
// sheet names a family the platform itself uses.
QString theme_font_family()
{
    static const QString preferred = QStringLiteral("Segoe UI");
    if (QFontDatabase::hasFamily(preferred))
        return preferred;
    return QFontDatabase::systemFont(QFontDatabase::GeneralFont).family();
}

// ---------------------------------------------------------------- style sheet

namespace {
// Every rule sits under the content area: menus, message boxes and the
// theme editor are outside it and keep the platform look.
// Its {keys} are filled in from the theme's colours.
const QString STYLE_SHEET = QStringLiteral(R"(
QMainWindow { background-color: {bg}; }
#{area}, #{area} QWidget {
    background-color: {bg}; color: {fg};
    font-family: "{font}"; font-size: 10pt;
}
#{area} QLabel { background-color: {bg}; color: {fg}; }
#{area} QLabel[{warning}="true"] { color: {info_text}; }
#{area} QPushButton {
    background-color: {btn}; color: {fg};
    border: 1px solid {tab_inactive_bg}; padding: 6px;
}
#{area} QPushButton:hover, #{area} QPushButton:pressed { background-color: {tab_active_bg}; }
#{area} QPushButton:disabled { color: {disabled}; }
#{area} QPushButton:focus { border: 2px solid {focus}; padding: 5px; }
#{area} QLineEdit {
    background-color: {entry_bg}; color: {fg};
    border: 1px solid {tab_inactive_bg}; padding: 2px;
    selection-background-color: {tab_active_bg}; selection-color: {tab_active_fg};
}
#{area} QComboBox {
    background-color: {entry_bg}; color: {fg};
    border: 1px solid {tab_inactive_bg}; padding: 2px 6px;
}
#{area} QLineEdit:focus, #{area} QComboBox:focus, #{area} QSpinBox:focus {
    border: 2px solid {focus};
}
#{area} QComboBox QAbstractItemView::item:disabled { color: {disabled}; }
#{area} QComboBox::drop-down {
    background-color: {entry_bg}; border: none; width: 18px;
}
#{area} QComboBox::down-arrow { image: none; }
#{area} QComboBox QAbstractItemView {
    background-color: {entry_bg}; color: {fg};
    selection-background-color: {tab_active_bg}; selection-color: {tab_active_fg};
}
#{area} QCheckBox, #{area} QRadioButton {
    background-color: {bg}; color: {fg}; spacing: 6px;
    border: 1px solid transparent; padding: 1px;
}
#{area} QCheckBox:focus, #{area} QRadioButton:focus { border: 1px solid {focus}; }
#{area} QCheckBox::indicator, #{area} QRadioButton::indicator {
    width: 12px; height: 12px; padding: 0px;
    border: 1px solid {fg}; background-color: {entry_bg};
}
#{area} QRadioButton::indicator { border-radius: 7px; }
#{area} QCheckBox::indicator:checked, #{area} QRadioButton::indicator:checked {
    width: 8px; height: 8px; padding: 2px;
    background-color: {fg}; background-clip: content;
}
#{area} QRadioButton::indicator:checked { border-radius: 7px; }
#{area} QProgressBar {
    background-color: {entry_bg}; border: none; min-height: 16px;
}
#{area} QProgressBar::chunk { background-color: {progress}; }
#{area} QTabWidget::pane { background-color: {bg}; border: none; }
#{area} QTabWidget::tab-bar { left: 0px; }
#{area} QTabBar { background-color: {bg}; }
#{area} QTabBar::tab {
    background-color: {tab_inactive_bg}; color: {tab_inactive_fg};
    font-family: "{font}"; font-size: 10pt; font-weight: bold;
    padding: 5px 20px; border: none; margin-right: 1px;
}
#{area} QTabBar::tab:!selected { font-weight: normal; }
#{area} QTabBar::tab:selected { background-color: {tab_active_bg}; color: {tab_active_fg}; }
#{area} QTabBar::tab:selected:focus { border-bottom: 3px solid {focus}; padding-bottom: 2px; }
#{area} QSlider { border: 1px solid transparent; }
#{area} QSlider:focus { border: 1px solid {focus}; }
#{area} QMenu { background-color: {entry_bg}; color: {fg}; border: 1px solid {tab_inactive_bg}; }
#{area} QMenu::item { padding: 4px 24px 4px 12px; background-color: transparent; }
#{area} QMenu::item:selected { background-color: {selected_bg}; color: {selected_row_fg}; }
#{area} QMenu::item:disabled { color: {disabled}; }
#{area} QMenu::separator { height: 1px; background-color: {tab_inactive_bg}; margin: 3px 6px; }
#{area} QSlider#crf_slider { background-color: {bg}; min-height: 17px; }
#{area} QSlider#crf_slider::groove:horizontal {
    background-color: {fg}; height: 15px; border: none;
}
#{area} QSlider#crf_slider::handle:horizontal {
    background-color: {btn}; border: 1px solid {tab_active_bg}; width: 14px; margin: -1px 0;
}
#{area} QSlider#clip_start_scale, #{area} QSlider#clip_end_scale {
    background-color: {bg}; min-height: 20px;
}
#{area} QSlider#clip_start_scale::groove:horizontal,
#{area} QSlider#clip_end_scale::groove:horizontal {
    background-color: {groove}; height: 6px; border: none; border-radius: 3px;
}
#{area} QSlider#clip_start_scale::handle:horizontal,
#{area} QSlider#clip_end_scale::handle:horizontal {
    background-color: {handle}; border: 2px solid {bg}; width: 12px; margin: -6px 0;
    border-radius: 8px;
}
#{area} QTreeView {
    background-color: {bg}; alternate-background-color: {bg}; color: {fg};
    border: 1px solid {bg}; outline: none;
}
#{area} QTreeView::item { height: 24px; }
#{area} QTreeView::item:selected { background-color: {selected_bg}; color: {selected_row_fg}; }
#{area} QTreeView:focus { border: 2px solid {focus}; }
#{area} QHeaderView { background-color: {tab_inactive_bg}; }
#{area} QHeaderView::section {
    background-color: {tab_inactive_bg}; color: {fg};
    border: none; border-right: 1px solid {bg}; padding: 4px 6px;
}
#{area} QHeaderView::section:hover { background-color: {tab_active_bg}; color: {tab_active_fg}; }
#{area} QGroupBox { border: 1px solid {tab_inactive_bg}; margin-top: 12px; padding-top: 6px; }
#{area} QGroupBox::title { subcontrol-origin: margin; left: 8px; padding: 0 4px; }
#{area} QSpinBox {
    background-color: {bg}; color: {fg}; border: 1px solid {tab_inactive_bg};
    padding-right: 16px;
}
#{area} QSpinBox::up-button, #{area} QSpinBox::down-button {
    background-color: {btn}; border: none; width: 16px;
}
#{area} QSpinBox::up-button { subcontrol-origin: border; subcontrol-position: top right; }
#{area} QSpinBox::down-button { subcontrol-origin: border; subcontrol-position: bottom right; }
#{area} QSpinBox::up-button:hover, #{area} QSpinBox::down-button:hover {
    background-color: {tab_active_bg};
}
#{area} QSpinBox::up-arrow, #{area} QSpinBox::down-arrow { image: none; }
#{area} QScrollBar:vertical { background-color: {bg}; width: 14px; margin: 0; border: none; }
#{area} QScrollBar:horizontal { background-color: {bg}; height: 14px; margin: 0; border: none; }
#{area} QScrollBar::handle { background-color: {scroll_handle}; border: 3px solid {bg}; }
#{area} QScrollBar::handle:vertical { min-height: 24px; }
#{area} QScrollBar::handle:horizontal { min-width: 24px; }
#{area} QScrollBar::add-line, #{area} QScrollBar::sub-line { width: 0px; height: 0px; border: none; }
#{area} QScrollBar::add-page, #{area} QScrollBar::sub-page { background: none; }
)");
} // namespace

// Fills the template by plain text replacement. A placeholder added to the sheet needs an entry in
// this table, or it stays in the sheet as literal text and spoils its rule. Colours derived by
// theme_colors may be empty in a ThemeColors filled by other means, and then a basic role stands
// in. On #1e1e1e the groove is mixed 0.4 of the way to white: 30 + 225 × 0.4 = 120, so "#787878".
QString theme_style_sheet(const ThemeColors& c, const QString& font_family, const QString& area)
{
    QString sheet = STYLE_SHEET;
    const std::pair<const char*, QString> values[] = {
        {"{area}", area},
        {"{warning}", QString::fromLatin1(WARNING_LABEL_PROPERTY)},
        {"{font}", font_family},
        {"{bg}", c.bg},
        {"{fg}", c.fg},
        {"{btn}", c.btn},
        {"{progress}", c.progress},
        {"{tab_active_bg}", c.tab_active_bg},
        {"{tab_inactive_bg}", c.tab_inactive_bg},
        {"{tab_active_fg}", c.tab_active_fg},
        {"{tab_inactive_fg}", c.tab_inactive_fg},
        {"{entry_bg}", c.entry_bg},
        {"{info_text}", c.info_text},
        {"{scroll_handle}", blend(c.bg, c.fg, 0.3)},
        // The clip sliders stand out from the background whatever its
        // colours: a groove part way to black or white, a readable handle.
        {"{groove}", blend(c.bg, readable_text_color(c.bg, QString()), 0.4)},
        {"{handle}", readable_text_color(c.bg, c.fg)},
        {"{selected_fg}", readable_text_color(c.tab_active_bg, c.tab_active_fg)},
        {"{selected_bg}", c.selected_row_bg.isEmpty() ? c.tab_active_bg : c.selected_row_bg},
        {"{selected_row_fg}", c.selected_row_fg.isEmpty()
                                  ? readable_text_color(c.tab_active_bg, c.tab_active_fg)
                                  : c.selected_row_fg},
        {"{focus}", c.focus.isEmpty() ? c.fg : c.focus},
        {"{disabled}", c.disabled_text.isEmpty() ? DISABLED_TEXT_COLOR : c.disabled_text},
    };
    // The braces are part of each key, so replacing {bg} leaves {entry_bg} alone. The entries are
    // applied in turn, so an inserted value must not itself contain a later key.
    for (const auto& [key, value] : values)
        sheet.replace(QLatin1String(key), value);
    return sheet;
}

// ----------------------------------------------------------------- ThemeStore

QString theme_files_folder(const QString& app_dir,
                           const std::function<std::optional<QString>()>& user_folder)
{
    // The program's own folder is preferred as long as it can be written to, which keeps the theme
    // files beside the program.
    const QFileInfo info(app_dir);
    if (info.isDir() && info.isWritable())
        return app_dir;
    // The callback is asked only when it is needed. Without a callback, or without an answer from
    // it, the program's folder is used after all, and a save that fails there is reported by the
    // save functions.
    const std::optional<QString> folder = user_folder ? user_folder() : std::nullopt;
    return folder ? *folder : app_dir;
}

// Reads no file: the custom theme has its built-in colours until load_custom_theme is called. The
// debug function is called without a test, so it has to be set.
ThemeStore::ThemeStore(const QString& app_dir, ThemeDebugFn debug)
    : m_config_path(QDir(app_dir).filePath(THEME_CONFIG_FILE)),
      m_custom_path(QDir(app_dir).filePath(CUSTOM_THEME_FILE)), m_debug(std::move(debug)),
      m_dark(builtin_theme(DARK_THEME)), m_light(builtin_theme(LIGHT_THEME)),
      m_custom(builtin_theme(CUSTOM_THEME))
{
}

// Returns the stored theme itself, not a copy, so changes made through the reference are what
// save_custom_theme later writes. It must not outlive the store. An unknown name gives the dark
// theme.
Theme& ThemeStore::theme(const QString& name)
{
    if (name == LIGHT_THEME)
        return m_light;
    if (name == CUSTOM_THEME)
        return m_custom;
    return m_dark;
}

namespace {
// The whole file as UTF-8 text; the error text when it cannot be read.
std::optional<QString> read_text(const QString& path, QString* error)
{
    // Only a plain file of its own: a pipe would hang the start, a device
    // flood it; a theme is a few hundred bytes.
    const FileRead read = read_regular_file(path, 64 * 1024, Links::Refused);
    // The callers have already seen the file exist, so "missing" here means it vanished in
    // between. The error text is written only on failure.
    if (!read.bytes) {
        *error = read.missing ? QStringLiteral("%1 does not exist").arg(path)
                              : QStringLiteral("%1: %2").arg(path, read.problem);
        return std::nullopt;
    }
    QStringDecoder decoder(QStringDecoder::Utf8);
    QString text = decoder(*read.bytes);
    // The flag means something only after the bytes have been decoded, so this test has to follow
    // the conversion above.
    if (decoder.hasError()) {
        *error = QStringLiteral("%1 is not UTF-8 text").arg(path);
        return std::nullopt;
    }
    return text;
}

QString write_file(const QString& path, const QByteArray& bytes)
{
    // Returns an empty text on success and the problem otherwise, which is how save_custom_theme
    // tells the two apart.
    return write_file_safely(path, bytes);
}
} // namespace

QString ThemeStore::load_saved_theme() const
{
    // No file yet is the normal state before a first save, so it isn't logged, unlike a file that
    // exists but can't be read.
    if (!QFileInfo::exists(m_config_path))
        return DARK_THEME;
    QString error;
    const std::optional<QString> text = read_text(m_config_path, &error);
    if (!text) {
        m_debug(QStringLiteral("Failed to load theme config: %1").arg(error));
        return DARK_THEME;
    }
    return theme_name_from_text(*text);
}

// Either replaces the custom theme as a whole or leaves it untouched; each failure returns before
// the assignment and goes to the log only.
void ThemeStore::load_custom_theme()
{
    if (!QFileInfo::exists(m_custom_path))
        return;
    QString error;
    std::optional<QString> text = read_text(m_custom_path, &error);
    if (!text) {
        m_debug(QStringLiteral("❌ Failed to load custom theme: %1").arg(error));
        return;
    }
    // The current custom theme serves as the source for roles the file gets wrong, so a second
    // load builds on the colours of the first.
    const CustomThemeRead read = read_custom_theme(text->toUtf8(), m_custom);
    if (!read.theme) {
        m_debug(QStringLiteral("❌ Failed to load custom theme: %1").arg(read.error));
        return;
    }
    m_custom = *read.theme;
    m_debug(QStringLiteral("✅ Loaded custom theme from %1").arg(m_custom_path));
    if (!read.kept_roles.isEmpty())
        m_debug(QStringLiteral("⚠️ Custom theme file gives no usable colour for: %1 "
                               "(previous colours kept)")
                    .arg(read.kept_roles.join(QStringLiteral(", "))));
}

// Writes the custom theme as it stands in memory. The outcome is only logged, so a caller that
// must know of a failure can't learn it from here, whereas save_theme_name hands the error back.
void ThemeStore::save_custom_theme()
{
    const QString error = write_file(m_custom_path, custom_theme_json(m_custom));
    if (!error.isEmpty()) {
        m_debug(QStringLiteral("❌ Failed to save custom theme: %1").arg(error));
        return;
    }
    m_debug(QStringLiteral("✅ Saved custom theme to %1").arg(m_custom_path));
}

QString ThemeStore::save_theme_name(const QString& name) const
{
    // The name is written unchecked; load_saved_theme is where an unknown one turns into the dark
    // theme.
    return write_file(m_config_path, name.toUtf8());
}

} // namespace kestu::ui
