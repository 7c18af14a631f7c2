/*
 * Runs the modal dialog that edits the custom theme. The colours being edited live in m_values, a
 * working copy keyed by role. Picking a colour or resetting changes that copy, then repaints the
 * swatches, the sample and the readability warning from it, the last two through edited(). The
 * store's entry receives these colours only in apply_theme(), which also saves them and runs the
 * caller's callback. Cancelling therefore drops the picks, though roles the constructor filled in
 * stay in the entry in memory.
 */
#include "ui/theme_editor.h"

#include <QFontMetrics>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTabBar>
#include <QVBoxLayout>

#include "base/dialogs.h"

namespace kestu::ui {

// The store and the dialogs object are held by reference and must outlive the editor. The colours
// passed in paint the dialog itself once, here; later picks change the swatches, the sample and
// the warning's text, not the dialog's own look.
ThemeEditor::ThemeEditor(ThemeStore& store, const Theme& current, const ThemeColors& colors,
                         Dialogs& dialogs, std::function<void()> on_apply, QWidget* parent)
    : QDialog(parent), m_store(store), m_dialogs(dialogs), m_on_apply(std::move(on_apply))
{
    setWindowTitle(QStringLiteral("Edit Custom Theme"));
    resize(400, 500);
    setModal(true);
    // The window is coloured through its palette, because the style table reaches only widgets
    // inside the area it names, here the preview.
    QPalette window_palette = palette();
    window_palette.setColor(QPalette::Window, QColor(colors.bg));
    setPalette(window_palette);
    setAutoFillBackground(true);

    // Roles the entry lacks are added now, from the theme in force.
    Theme& custom = m_store.custom();
    // After this loop each role has a value in the entry, which the unchecked dereference below
    // depends on. White is the last resort when the theme in force lacks the role too.
    for (const QString& role : theme_roles()) {
        if (!custom.get(role))
            custom.set(role, current.get(role).value_or(QStringLiteral("#ffffff")));
    }

    auto* grid = new QGridLayout(this);
    grid->setVerticalSpacing(3);
    int row = 0;
    // m_values gets the role before its row is built, since add_role_row() paints the swatch from
    // it at once.
    for (const QString& role : theme_roles()) {
        m_values.insert(role, *custom.get(role));
        add_role_row(grid, row++, role, colors);
    }
    // With ten roles in rows 0 to 9, this gap is row 10, the preview 11, the warning 12, the next
    // gap 13, the buttons 14 and the stretching filler 15.
    grid->setRowMinimumHeight(row++, 8);
    grid->addWidget(build_preview(), row++, 0, 1, 3);
    // Needs the finished preview and all of m_values, so it can't move above build_preview() or
    // into the role loop.
    update_preview();
    m_contrast_warning = new QLabel(this);
    m_contrast_warning->setObjectName(QStringLiteral("contrast_warning"));
    m_contrast_warning->setWordWrap(true);
    QPalette warning_palette = m_contrast_warning->palette();
    warning_palette.setColor(QPalette::WindowText, QColor(colors.fg));
    m_contrast_warning->setPalette(warning_palette);
    grid->addWidget(m_contrast_warning, row++, 0, 1, 3);
    // Must follow the creation of the label, which update_warning() uses without a null check.
    update_warning();
    grid->setRowMinimumHeight(row++, 20);
    grid->addLayout(build_buttons(), row++, 0, 1, 3);
    grid->setRowMinimumHeight(row, 20);
    // The empty last row takes the spare height, so enlarging the dialog doesn't pull the role
    // rows apart.
    grid->setRowStretch(row, 1);
    grid->setColumnStretch(0, 1);
}

void ThemeEditor::add_role_row(QGridLayout* grid, int row, const QString& role,
                               const ThemeColors& colors)
{
    auto* label = new QLabel(theme_role_label(role), this);
    QPalette label_palette = label->palette();
    label_palette.setColor(QPalette::WindowText, QColor(colors.fg));
    label_palette.setColor(QPalette::Window, QColor(colors.bg));
    label->setPalette(label_palette);
    grid->addWidget(label, row, 0);

    auto* swatch = new QLabel(this);
    swatch->setObjectName(QStringLiteral("swatch_") + role);
    swatch->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    swatch->setLineWidth(2);
    swatch->setAutoFillBackground(true);
    // Room for six digits plus 8 pixels: with a digit 7 pixels wide, 7 * 6 + 8 = 50.
    swatch->setFixedWidth(QFontMetrics(swatch->font()).horizontalAdvance(QLatin1Char('0')) * 6 + 8);
    // Registered before show_colour(), which looks the swatch up by role and would get a null
    // pointer otherwise.
    m_swatches.insert(role, swatch);
    grid->addWidget(swatch, row, 1);
    show_colour(role);

    auto* choose_button = new QPushButton(QStringLiteral("Choose"), this);
    // Ten buttons of one text: each says whose colour it picks.
    choose_button->setAccessibleName(
        QStringLiteral("Choose %1 colour").arg(theme_role_label(role)));
    swatch->setAccessibleName(QStringLiteral("%1 colour").arg(theme_role_label(role)));
    label->setBuddy(choose_button);
    // The role is captured by value, so a later click doesn't depend on the reference parameter.
    connect(choose_button, &QPushButton::clicked, this, [this, role] { choose(role); });
    m_buttons.insert(role, choose_button);
    grid->addWidget(choose_button, row, 2);
}

QHBoxLayout* ThemeEditor::build_buttons()
{
    auto* buttons = new QHBoxLayout;
    auto* apply = new QPushButton(QStringLiteral("Apply Theme"), this);
    apply->setObjectName(QStringLiteral("apply_theme"));
    // Enter applies the theme unless another auto-default button, such as a focused "Choose",
    // takes the key.
    apply->setDefault(true);
    connect(apply, &QPushButton::clicked, this, [this] { apply_theme(); });
    auto* reset = new QPushButton(QStringLiteral("Reset"), this);
    reset->setObjectName(QStringLiteral("reset_theme"));
    reset->setToolTip(QStringLiteral("Puts the built-in custom colours back in the editor"));
    connect(reset, &QPushButton::clicked, this, [this] { reset_colours(); });
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
    cancel->setObjectName(QStringLiteral("cancel_theme"));
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    buttons->addWidget(apply);
    buttons->addStretch(1);
    buttons->addWidget(reset);
    buttons->addWidget(cancel);
    // The layout has no parent yet; addLayout() in the constructor gives it one.
    return buttons;
}

void ThemeEditor::show_colour(const QString& role)
{
    QLabel* swatch = m_swatches.value(role);
    QPalette swatch_palette = swatch->palette();
    swatch_palette.setColor(QPalette::Window, QColor(m_values.value(role)));
    swatch->setPalette(swatch_palette);
}

void ThemeEditor::choose(const QString& role)
{
    // The picker opens on the role's present colour; an empty result leaves everything as it was.
    const std::optional<QString> picked = m_dialogs.pick_color(
        QStringLiteral("Pick color for %1").arg(theme_role_label(role)), m_values.value(role));
    if (!picked)
        return;
    // Stored first, because the three refreshes below all read m_values.
    m_values.insert(role, *picked);
    show_colour(role);
    update_preview();
    update_warning();
}

void ThemeEditor::reset_colours()
{
    // Each role is dereferenced unchecked, so the built-in custom record has to hold every name in
    // theme_roles().
    const Theme builtin = builtin_theme(CUSTOM_THEME);
    for (const QString& role : theme_roles()) {
        m_values.insert(role, *builtin.get(role));
        show_colour(role);
    }
    // Refreshed once after the loop, so the sample never shows a mix of old and built-in colours.
    update_preview();
    update_warning();
}

// Starts from an empty theme, so set() appends each role and the result is in record order with no
// role missing.
Theme ThemeEditor::edited() const
{
    Theme theme;
    for (const QString& role : theme_roles())
        theme.set(role, m_values.value(role));
    return theme;
}

void ThemeEditor::update_warning()
{
    const QStringList weak = hard_to_read_pairs(edited());
    // One weak pair gives, for example, "⚠️ Hard to read, below 4.5:1: Text Color on Button
    // Background (1.08:1)"; further pairs follow after "; ".
    m_contrast_warning->setText(weak.isEmpty()
                                    ? QString()
                                    : QStringLiteral("⚠️ Hard to read, below %1:1: %2")
                                          .arg(QString::number(READABLE_CONTRAST, 'f', 1),
                                               weak.join(QStringLiteral("; "))));
    m_contrast_warning->setVisible(!weak.isEmpty());
}

namespace {
// A name of its own keeps the sample's style sheet from being tied to the main window's content
// area.
const QString PREVIEW_AREA = QStringLiteral("kestu_theme_preview");
} // namespace

// Only builds the sample widgets; they get their colours from update_preview(), which must run
// afterwards.
QWidget* ThemeEditor::build_preview()
{
    m_preview = new QWidget(this);
    m_preview->setObjectName(PREVIEW_AREA);
    // Painted by the style sheet: a plain widget does not draw its background.
    m_preview->setAttribute(Qt::WA_StyledBackground);
    auto* layout = new QVBoxLayout(m_preview);
    layout->setContentsMargins(6, 6, 6, 6);
    layout->setSpacing(4);

    auto* tabs = new QTabBar(m_preview);
    tabs->addTab(QStringLiteral("Active Tab"));
    tabs->addTab(QStringLiteral("Inactive Tab"));
    tabs->setFocusPolicy(Qt::NoFocus);
    layout->addWidget(tabs);

    auto* controls = new QHBoxLayout;
    controls->addWidget(new QLabel(QStringLiteral("Text"), m_preview));
    auto* entry = new QLineEdit(QStringLiteral("Input field"), m_preview);
    entry->setReadOnly(true);
    controls->addWidget(entry, 1);
    auto* button = new QPushButton(QStringLiteral("Button"), m_preview);
    button->setFocusPolicy(Qt::NoFocus);
    controls->addWidget(button);
    layout->addLayout(controls);

    auto* progress_row = new QHBoxLayout;
    auto* bar = new QProgressBar(m_preview);
    bar->setRange(0, 100);
    // A part-filled bar shows the filled and the empty part together.
    bar->setValue(60);
    bar->setTextVisible(false);
    progress_row->addWidget(bar, 1);
    auto* info = new QLabel(QStringLiteral("⚠️ Information text"), m_preview);
    // Set before the first style sheet is applied, so a rule selecting on this property matches
    // without restyling the label.
    info->setProperty(WARNING_LABEL_PROPERTY, true);
    progress_row->addWidget(info);
    layout->addLayout(progress_row);

    auto* rows = new QHBoxLayout;
    rows->setSpacing(0);
    const QString texts[3] = {QStringLiteral("Queue row"), QStringLiteral("Odd row"),
                              QStringLiteral("Retry row")};
    // The index is shared with row_colors in update_preview() and with preview_row(): 0 plain, 1
    // odd, 2 retry. Reorder them together.
    for (int kind = 0; kind < 3; ++kind) {
        m_preview_rows[kind] = new QLabel(texts[kind], m_preview);
        m_preview_rows[kind]->setAlignment(Qt::AlignCenter);
        rows->addWidget(m_preview_rows[kind], 1);
    }
    layout->addLayout(rows);
    return m_preview;
}

void ThemeEditor::update_preview()
{
    const ThemeColors colors = theme_colors(edited());
    m_preview->setStyleSheet(theme_style_sheet(colors, theme_font_family(), PREVIEW_AREA));
    const std::pair<QString, QString> row_colors[3] = {
        {colors.even_row_bg, colors.even_row_fg},
        {colors.odd_row_bg, colors.odd_row_fg},
        {colors.retry_row_bg, colors.retry_row_fg},
    };
    for (int kind = 0; kind < 3; ++kind) {
        // A widget's own style sheet wins over one inherited from its parent, so these row colours
        // hold against the area's label rules.
        m_preview_rows[kind]->setStyleSheet(
            QStringLiteral("QLabel { background-color: %1; color: %2; padding: 3px; }")
                .arg(row_colors[kind].first, row_colors[kind].second));
    }
}

// The order matters: the entry is filled before it is saved, and the callback runs after both, so
// it finds the new colours in the store. An empty callback is skipped, since calling one would
// throw.
void ThemeEditor::apply_theme()
{
    Theme& custom = m_store.custom();
    for (const QString& role : theme_roles())
        custom.set(role, m_values.value(role));
    m_store.save_custom_theme();
    if (m_on_apply)
        m_on_apply();
    accept();
}

} // namespace kestu::ui
