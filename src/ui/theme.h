#pragma once

#include <QByteArray>
#include <QColor>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace kestu::ui {

// Colour roles of a theme, each a colour text ("#rrggbb" or a colour name),
// kept in record order. A custom theme read from its file may lack roles.
struct Theme {
    std::vector<std::pair<QString, QString>> roles;

    std::optional<QString> get(const QString& role) const;
    // Replaces the role's value where it stands, or adds it at the end.
    void set(const QString& role, const QString& colour);
    bool operator==(const Theme&) const = default;
};

// The ten roles in record order, and their labels in the editor.
const QStringList& theme_roles();
QString theme_role_label(const QString& role);

inline const QString DARK_THEME = QStringLiteral("Dark Theme");
inline const QString LIGHT_THEME = QStringLiteral("Light Theme");
inline const QString CUSTOM_THEME = QStringLiteral("Custom Theme");
inline const QString THEME_CONFIG_FILE = QStringLiteral("video_encoder_theme.cfg");
inline const QString CUSTOM_THEME_FILE = QStringLiteral("custom_theme.json");
// Colours no theme changes.
inline const QString ODD_ROW_COLOR = QStringLiteral("#111111");
inline const QString DISABLED_TEXT_COLOR = QStringLiteral("#888888");

// "Dark Theme", "Light Theme", "Custom Theme", in menu order.
QStringList theme_names();
// The built-in record of a theme name; the dark theme for any other name.
Theme builtin_theme(const QString& name);

// WCAG 2 relative luminance, from 0 (black) to 1 (white).
double relative_luminance(const QColor& colour);
// WCAG 2 contrast ratio of two colours, from 1 (equal) to 21 (black on white).
double contrast_ratio(const QColor& a, const QColor& b);

// Text that reaches this ratio against its background counts as readable.
inline constexpr double READABLE_CONTRAST = 4.5;
// Retry rows stand this far, in contrast ratio, from both stripe colours.
inline constexpr double RETRY_ROW_CONTRAST = 1.4;
// Selected rows stand at least this far from both stripe colours.
inline constexpr double SELECTED_ROW_CONTRAST = 1.5;
// A focus indicator stands this far from what surrounds it.
inline constexpr double FOCUS_CONTRAST = 3.0;

// The first candidate that stands FOCUS_CONTRAST from every background;
// failing that, the one whose weakest contrast is the strongest.
QString contrasting_color(const QStringList& candidates, const QStringList& backgrounds);

// The pairs of a theme whose text falls below READABLE_CONTRAST, each as
// "Text Color on Button Background (1.08:1)".
QStringList hard_to_read_pairs(const Theme& theme);

// Text colour for a background: the preferred colour when it is readable
// there, else black or white, whichever stands out more.
QString readable_text_color(const QString& background, const QString& preferred);
// Background of retry rows: the inactive tab colour tinted amber, or a plain
// amber light or dark enough to stand apart from both stripe backgrounds.
QString retry_row_background(const QString& tab_inactive_bg, const QString& row_bg);

// The colours in force after a theme is applied. The queue row colours are
// derived from the roles: stripes and retry rows on their backgrounds, each
// with a text colour readable there.
struct ThemeColors {
    QString bg, fg, btn, progress, tab_active_bg, tab_inactive_bg, tab_active_fg, tab_inactive_fg,
        entry_bg, info_text;
    QString even_row_bg, even_row_fg, odd_row_bg, odd_row_fg, retry_row_bg, retry_row_fg;
    // Failed rows (red), and rows done after more than one attempt, which
    // are no warning any more (blue).
    QString failed_row_bg, failed_row_fg, retried_row_bg, retried_row_fg;
    // Selected rows: apart from the stripes in every theme.
    QString selected_row_bg, selected_row_fg;
    // The focus ring: at least 3:1 against the window and every control face.
    QString focus;
    // Text of disabled controls and menu entries.
    QString disabled_text;
    bool operator==(const ThemeColors&) const = default;
};
// info_text falls back to fg; any other missing role to the built-in custom value.
ThemeColors theme_colors(const Theme& theme);

// The theme name kept in the name file: the trimmed text when it is exactly
// one of the three names, else the dark theme.
QString theme_name_from_text(const QString& text);

// The custom theme file's text: one line, ", " and ": " separators, keys in
// record order, characters outside ASCII as \uXXXX, no line end.
QByteArray custom_theme_json(const Theme& theme);

// Result of reading a custom theme file over the entry it replaces.
struct CustomThemeRead {
    std::optional<Theme> theme; // nothing: the file is unusable, see error
    QString error;
    QStringList kept_roles; // roles the file lacked or gave no colour for
};
// Takes every role the file gives a valid colour for. A role it lacks or
// spoils keeps the previous value (info_text is left out instead, so that the
// text colour stands in for it as for files written before that role
// existed); keys that are no role are ignored. Anything but a JSON object is
// an error.
CustomThemeRead read_custom_theme(const QByteArray& bytes, const Theme& previous);

// "Segoe UI" where installed, else the platform's default sans-serif family.
QString theme_font_family();

// Object name of the window's content area: the style table applies inside it
// only, so menus, message boxes and the theme editor keep the plain look.
inline const QString THEMED_AREA = QStringLiteral("kestu_content");
// Dynamic property that marks the three warning labels.
inline const char* const WARNING_LABEL_PROPERTY = "kestuWarning";

// The style table as a Qt style sheet for the widgets inside the area with
// the given object name (the window's content area, or the editor's preview).
QString theme_style_sheet(const ThemeColors& colors, const QString& font_family,
                          const QString& area = THEMED_AREA);

// Folder of the two theme files: the application folder when this user may
// write there; otherwise (a copy installed in a system folder) the per-user
// folder that user_folder gives, so that the choice is still remembered. The
// application folder when there is no per-user folder either.
QString theme_files_folder(const QString& app_dir,
                           const std::function<std::optional<QString>()>& user_folder);

using ThemeDebugFn = std::function<void(const QString&)>;

// The theme table and the two theme files in the application folder.
class ThemeStore {
public:
    ThemeStore(const QString& app_dir, ThemeDebugFn debug);

    // Theme name to use at start-up.
    QString load_saved_theme() const;
    // Reads the custom theme file (if any) into the "Custom Theme" entry.
    void load_custom_theme();
    // Writes the "Custom Theme" entry to its file.
    void save_custom_theme();
    // Overwrites the name file with the name; returns the error text, or "".
    QString save_theme_name(const QString& name) const;

    // The table entry of a name (one of the three).
    Theme& theme(const QString& name);
    Theme& custom() { return m_custom; }

    QString current_theme = DARK_THEME;

private:
    QString m_config_path;
    QString m_custom_path;
    ThemeDebugFn m_debug;
    Theme m_dark;
    Theme m_light;
    Theme m_custom;
};

} // namespace kestu::ui
