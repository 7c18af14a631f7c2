#include "ui/theme_editor.h"

#include <QFontMetrics>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>

#include "app/dialogs.h"

namespace kestu::ui {

ThemeEditor::ThemeEditor(ThemeStore& store, const Theme& current, const ThemeColors& colors,
                         Dialogs& dialogs, std::function<void()> on_apply, QWidget* parent)
    : QDialog(parent), m_store(store), m_dialogs(dialogs), m_on_apply(std::move(on_apply))
{
    setWindowTitle(QStringLiteral("Edit Custom Theme"));
    resize(400, 500);
    setModal(true);
    QPalette window_palette = palette();
    window_palette.setColor(QPalette::Window, QColor(colors.bg));
    setPalette(window_palette);
    setAutoFillBackground(true);

    // Roles the entry lacks are added now, from the theme in force.
    Theme& custom = m_store.custom();
    for (const QString& role : theme_roles()) {
        if (!custom.get(role))
            custom.set(role, current.get(role).value_or(QStringLiteral("#ffffff")));
    }

    auto* grid = new QGridLayout(this);
    int row = 0;
    for (const QString& role : theme_roles()) {
        m_values.insert(role, *custom.get(role));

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
        swatch->setFixedWidth(QFontMetrics(swatch->font()).horizontalAdvance(QLatin1Char('0')) * 6
                              + 8);
        m_swatches.insert(role, swatch);
        grid->addWidget(swatch, row, 1);
        show_colour(role);

        auto* choose_button = new QPushButton(QStringLiteral("Choose"), this);
        connect(choose_button, &QPushButton::clicked, this, [this, role] { choose(role); });
        m_buttons.insert(role, choose_button);
        grid->addWidget(choose_button, row, 2);
        ++row;
    }
    grid->setRowMinimumHeight(row++, 20);
    auto* apply = new QPushButton(QStringLiteral("Apply Theme"), this);
    connect(apply, &QPushButton::clicked, this, [this] { apply_theme(); });
    grid->addWidget(apply, row++, 0, 1, 3);
    grid->setRowMinimumHeight(row, 20);
    grid->setRowStretch(row, 1);
    grid->setColumnStretch(0, 1);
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
    const std::optional<QString> picked = m_dialogs.pick_color(
        QStringLiteral("Pick color for %1").arg(theme_role_label(role)), m_values.value(role));
    if (!picked)
        return;
    m_values.insert(role, *picked);
    show_colour(role);
}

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
