/*
 * Builds the pages of the options panel: video, upscaling, audio, subtitles, delay, append, skip
 * rules and cleanup. Each builder creates a page without a parent, binds its controls to the
 * settings through context.bindings, and returns the page for the caller to place and own.
 * Settings are the shared state, so a control on one page can affect another: the audio codec
 * picked on the audio page is part of what the video page's compatibility warning checks. Some
 * builders also store widgets in context.handles, which are filled only once that page has been
 * built. Callbacks in the context are copied while a page is built, so they must be set
 * beforehand. ScrollingPage wraps a page so that it can be shown lower than its full height.
 */
#include "ui/option_tabs.h"

#include <QAbstractItemView>
#include <QButtonGroup>
#include <QCheckBox>
#include <QFontMetrics>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QSlider>
#include <QVBoxLayout>

#include "base/settings.h"
#include "encode/compat.h"
#include "ui/bindings.h"
#include "ui/main_window.h"
#include "ui/theme.h"

namespace kestu::ui {

namespace {
QWidget* new_page()
{
    auto* page = new QWidget;
    return page;
}

// The name becomes the object name by which the box can be found, so it has to be Latin-1 text.
// Boxes created here with an empty list are the ones handed to bindings.choice; the others pass
// their entries in and use one of the combo bindings. The box has no parent until a layout that
// belongs to a page takes it.
ValueComboBox* combo(const char* name, const QStringList& entries)
{
    auto* box = new ValueComboBox;
    box->setObjectName(QString::fromLatin1(name));
    box->addItems(entries);
    return box;
}

// The object name comes from the setting, so renaming a setting also renames its box for anything
// that looks it up by name.
QCheckBox* check(OptionTabsContext& context, const QString& text, Setting<bool>& setting)
{
    auto* box = new QCheckBox(text);
    box->setObjectName(setting.name());
    context.bindings.check(box, setting);
    return box;
}

QLineEdit* entry(OptionTabsContext& context, Setting<QString>& setting)
{
    auto* line = new QLineEdit;
    line->setObjectName(setting.name());
    context.bindings.text(line, setting);
    return line;
}

// A wrapping label whose natural width is that of its longest line, so it
// wraps only when its panel is narrower than the text.
class WarningLabel : public QLabel {
public:
    using QLabel::QLabel;
    QSize sizeHint() const override
    {
        // With an empty rectangle and no word-wrap flag, the text breaks only at its own newlines,
        // so the measured width is that of the longest line. Both kinds of margin are added
        // because the label takes them out of the space for text. With a longest line of 300 and a
        // margin of 2 on each side the hint is 304 wide, and heightForWidth then finds the height
        // for unbroken lines.
        const QMargins margins = contentsMargins();
        const int width = fontMetrics().boundingRect(QRect(), Qt::AlignLeft, text()).width()
                          + 2 * margin() + margins.left() + margins.right();
        return {width, heightForWidth(width)};
    }
};

QLabel* warning_label(const QString& text)
{
    auto* label = new WarningLabel(text);
    label->setProperty(WARNING_LABEL_PROPERTY, true);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // Two lines where there is room; more, rather than cut, in a narrow panel.
    label->setWordWrap(true);
    return label;
}
} // namespace

// Fixes the width to that many digits plus 16 pixels for what surrounds the text: with a digit 7
// pixels wide, 40 characters give 7 * 40 + 16 = 296. The font is measured at the time of the call,
// so a later change of font does not resize the widget.
void set_width_chars(QWidget* widget, int chars)
{
    const QFontMetrics metrics(widget->font());
    widget->setFixedWidth(metrics.horizontalAdvance(QLatin1Char('0')) * chars + 16);
}

// Takes ownership of the page through setWidget. natural_lines caps the height the area asks for,
// counted in lines of its own font. The page needs its object name before it is wrapped, since the
// area's name is derived from it once, here; a nameless page gives a nameless area.
ScrollingPage::ScrollingPage(QWidget* page, int natural_lines) : m_natural_lines(natural_lines)
{
    setObjectName(page->objectName().isEmpty() ? QString()
                                               : page->objectName() + QStringLiteral("_scroll"));
    setFrameShape(QFrame::NoFrame);
    // Lets the page follow the width of the area. Without it the page would stay at its own size,
    // and its stretching columns and wrapping labels would not react to the panel.
    setWidgetResizable(true);
    setWidget(page);
    // The page's controls take the focus, and the area scrolls to them.
    setFocusPolicy(Qt::NoFocus);
    // With no horizontal bar, anything cut off at the right could not be reached by scrolling;
    // minimumSizeHint therefore asks for the page's full least width.
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
}

// Asks for the page's natural size, cut to m_natural_lines lines. With a line spacing of 16 and 20
// lines the limit is 320: a page 300 high keeps its height, while one 400 high is cut to 320 and
// made wider by the scroll bar.
QSize ScrollingPage::sizeHint() const
{
    const QWidget* page = widget();
    // The larger of the two hints in each direction, so the area never asks for less than the
    // page's layout needs.
    QSize hint = page->sizeHint().expandedTo(page->minimumSizeHint());
    const int most = fontMetrics().lineSpacing() * m_natural_lines;
    if (hint.height() > most) {
        hint.setHeight(most);
        // Room for the scroll bar that the cut page shows.
        hint.rwidth() += verticalScrollBar()->sizeHint().width();
    }
    const int frame = 2 * frameWidth();
    return hint + QSize(frame, frame);
}

// The least width always includes the scroll bar, because at the least height of four lines the
// page will usually need it. A page 220 wide with a bar of 14 and no frame gives 234; with a line
// spacing of 16 the height is 64.
QSize ScrollingPage::minimumSizeHint() const
{
    const QWidget* page = widget();
    // minimumSizeHint does not take account of a minimum set directly on the page, so both are
    // consulted and the wider one wins.
    const int least = page->minimumSizeHint().expandedTo(page->minimumSize()).width();
    const int frame = 2 * frameWidth();
    return {least + verticalScrollBar()->sizeHint().width() + frame,
            fontMetrics().lineSpacing() * 4 + frame};
}

// ------------------------------------------------------------------ Video tab

namespace {
// Captions on the left, controls on the right, one row after another.
struct CaptionRows {
    QGridLayout* grid;
    // The next free row. Code that places something without a caption must take its row from here
    // and advance it, as build_video_tab does, or the next caption lands on top of it.
    int row = 0;

    void add(const QString& caption, QWidget* control)
    {
        grid->addWidget(new QLabel(caption), row, 0);
        // The caption has already used this row, so the counter may move on only with the control,
        // the second of the pair.
        grid->addWidget(control, row++, 1);
    }
    void add(const QString& caption, QLayout* controls)
    {
        grid->addWidget(new QLabel(caption), row, 0);
        grid->addLayout(controls, row++, 1);
    }
};

// "Preset Profile" and the warning below it.
QVBoxLayout* profile_column(OptionTabsContext& context)
{
    auto* left = new QVBoxLayout;
    left->addWidget(new QLabel(QStringLiteral("Preset Profile")));
    ValueComboBox* profile = combo("video_preset", {});
    profile->set_width_chars(20);
    context.bindings.choice(profile, context.settings.video_preset);
    left->addWidget(profile, 0, Qt::AlignLeft);
    QLabel* warning = warning_label(QStringLiteral("CPU = Slower Speeds / Smaller File Sizes\n"
                                                   "GPU = Faster Speeds / Larger File Sizes"));
    // Overrides the wide size hint of the warning label: in this column the text wraps at 200
    // pixels instead of pushing the settings grid aside.
    warning->setMaximumWidth(200);
    context.handles.warning_label_preset = warning;
    left->addWidget(warning);
    left->addStretch(1);
    return left;
}

ValueComboBox* encoder_box(OptionTabsContext& context)
{
    ValueComboBox* encoder =
        combo("encoder", options::encoders(context.platform, context.av1_encoder));
    encoder->set_entry_labels(encoder_label);
    // Sized as the other boxes; its list opens as wide as its longest name.
    encoder->set_width_chars(10);
    // Measured after the entries and their labels are in place; taken earlier, the width would not
    // reflect the names shown. The 24 pixels are added on top of the widest row.
    encoder->view()->setMinimumWidth(encoder->view()->sizeHintForColumn(0) + 24);
    context.bindings.combo(encoder, context.settings.encoder);
    // Connected after the binding, so the setting is written (and notified) first.
    QObject::connect(encoder, &QComboBox::activated, encoder,
                     [callback = context.on_encoder_picked] {
                         // The activated signal comes only from a pick by the user, so a change of
                         // the setting from elsewhere does not run the callback. The lambda holds
                         // its own copy, which stays valid after the context is gone, and an empty
                         // callback is allowed.
                         if (callback)
                             callback();
                     });
    context.handles.encoder_cb = encoder;
    return encoder;
}

// Says, before a run, why the chosen format, encoder and audio codec cannot
// go together; hidden while they can.
QLabel* compat_warning_label(OptionTabsContext& context)
{
    EncodeSettings& settings = context.settings;
    auto* compat_warning = new QLabel;
    compat_warning->setObjectName(QStringLiteral("compat_warning"));
    compat_warning->setProperty(WARNING_LABEL_PROPERTY, true);
    compat_warning->setWordWrap(true);
    compat_warning->setVisible(false);
    // Copied, so the check goes on using the AV1 encoder known when the page was built. The
    // settings are captured by reference instead and must outlive the label.
    const QString av1 = context.av1_encoder;
    const auto show_compat = [compat_warning, &settings, av1] {
        // An empty refusal means that the combination works; the text is then cleared and the
        // label hidden, so it takes no room in the grid.
        const QString refusal =
            combination_refusal(settings.output_format.get(), settings.encoder.get(),
                                settings.remove_audio.get(), settings.audio_codec.get(), av1);
        compat_warning->setText(refusal.isEmpty() ? QString()
                                                  : QStringLiteral("⚠️ ") + refusal);
        compat_warning->setVisible(!refusal.isEmpty());
    };
    // These four are exactly the settings that show_compat reads. A setting added to the check has
    // to be added here too, or the warning would go stale when it changes.
    for (SettingBase* setting :
         std::initializer_list<SettingBase*>{&settings.output_format, &settings.encoder,
                                             &settings.audio_codec, &settings.remove_audio})
        context.bindings.custom(compat_warning, *setting, show_compat);
    return compat_warning;
}

// The CRF slider with its number beside it.
QHBoxLayout* quality_row(OptionTabsContext& context)
{
    auto* slider = new QSlider(Qt::Horizontal);
    slider->setObjectName(QStringLiteral("crf_slider"));
    // Each whole CRF covers QUALITY_SLIDER_SCALE positions, which lets the handle glide between
    // whole numbers. Were the scale 100, the range would be 1600 to 3200 and every position from
    // 2300 to 2399 would mean CRF 23.
    slider->setRange(16 * QUALITY_SLIDER_SCALE, 32 * QUALITY_SLIDER_SCALE);
    // An arrow key moves a quarter of a CRF step, so it takes about four presses to change the
    // number; Page Up and Page Down move a whole one.
    slider->setSingleStep(QUALITY_SLIDER_SCALE / 4);
    slider->setPageStep(QUALITY_SLIDER_SCALE);
    auto* quality_label = new QLabel;
    quality_label->setObjectName(QStringLiteral("quality_label"));
    // Reserves room for three digits, so the slider beside the label does not change its length as
    // the number changes.
    quality_label->setMinimumWidth(QFontMetrics(quality_label->font()).horizontalAdvance("000"));
    context.handles.quality_slider = slider;
    context.handles.quality_label = quality_label;
    Setting<int>& quality = context.settings.quality;
    // The way from slider to setting; the custom binding below is the way back. The setting is
    // written before the callback runs, so the callback can read the new quality from it.
    QObject::connect(slider, &QSlider::valueChanged, slider,
                     [&quality, callback = context.on_quality_moved](int position) {
                         // The fraction of the position is dropped.
                         quality.set(position / QUALITY_SLIDER_SCALE);
                         if (callback)
                             callback();
                     });
    context.bindings.custom(slider, quality, [slider, quality_label, &quality] {
        // With a scale of 100, a drag to 2375 stores 23; the test below then compares 2375 / 100
        // with 23 and leaves the handle alone. Without that test an update would put the handle
        // back to 2300, and quarter steps could never add up to the next number.
        const int value = quality.get();
        // A drag within the same whole number keeps its fine position.
        if (slider->value() / QUALITY_SLIDER_SCALE != value) {
            // Keeps setValue from emitting valueChanged, which would write the setting again and
            // report a move the user did not make. It also protects values outside the range: for
            // a stored 40 the handle stops at 32, but the setting stays 40 and the label shows 40.
            const QSignalBlocker blocker(slider);
            slider->setValue(value * QUALITY_SLIDER_SCALE);
        }
        quality_label->setText(QString::number(value));
    });
    auto* slider_row = new QHBoxLayout;
    slider_row->setSpacing(8);
    slider_row->addWidget(slider, 1);
    slider_row->addWidget(quality_label);
    return slider_row;
}

// A quality target finds each output's CRF on samples, starting from the
// slider's; the target is offered only then.
QHBoxLayout* rate_control_row(OptionTabsContext& context)
{
    EncodeSettings& settings = context.settings;
    ValueComboBox* rate_control = combo("rate_control", {});
    // The setting drives two widgets: this box selects it, and the custom binding below enables
    // the target by it. The target therefore also follows a rate control that was changed
    // elsewhere.
    context.bindings.choice(rate_control, settings.rate_control);
    ValueComboBox* target_ssim = combo("target_ssim", options::target_ssims());
    context.bindings.decimal_combo(target_ssim, settings.target_ssim);
    auto* target_label = new QLabel(QStringLiteral("Target SSIM"));
    context.bindings.custom(
        target_ssim, settings.rate_control, [target_ssim, target_label, &settings] {
            const bool target = settings.rate_control.get() == RateControl::TargetQuality;
            // Only disables the box; the chosen target stays in its setting and is there again
            // when target quality is selected.
            target_ssim->setEnabled(target);
            target_label->setEnabled(target);
        });
    auto* rate_row = new QHBoxLayout;
    rate_row->setSpacing(8);
    rate_row->addWidget(rate_control, 1);
    rate_row->addWidget(target_label);
    rate_row->addWidget(target_ssim, 1);
    return rate_row;
}
} // namespace

// Two columns of equal stretch: the preset profile on the left, the captioned settings on the
// right. Building it fills the handles for the preset warning, encoder, speed, quality slider and
// quality label.
QWidget* build_video_tab(OptionTabsContext& context)
{
    EncodeSettings& settings = context.settings;
    QWidget* page = new_page();
    auto* columns = new QGridLayout(page);
    columns->setColumnStretch(0, 1);
    columns->setColumnStretch(1, 1);
    columns->setHorizontalSpacing(16);
    columns->addLayout(profile_column(context), 0, 0);

    auto* grid = new QGridLayout;
    grid->setColumnStretch(1, 1);
    CaptionRows rows{grid};
    ValueComboBox* target = combo("hardware_target", {});
    context.bindings.choice(target, settings.hardware_target);
    rows.add(QStringLiteral("Hardware Target"), target);
    ValueComboBox* format = combo("output_format", {});
    context.bindings.choice(format, settings.output_format);
    rows.add(QStringLiteral("Format"), format);
    rows.add(QStringLiteral("Encoder"), encoder_box(context));
    // Spans both columns directly under the encoder. The row number is used up even while the
    // label is hidden, so showing the warning moves the rows below it down without renumbering
    // them.
    grid->addWidget(compat_warning_label(context), rows.row++, 0, 1, 2);

    // The list starts with the presets of libx264, whichever encoder the setting holds. The box is
    // published as handles.preset_cb, through which other code can reach it when the encoder
    // changes.
    ValueComboBox* speed = combo("preset", encoder_presets(QStringLiteral("libx264")));
    context.bindings.combo(speed, settings.preset);
    context.handles.preset_cb = speed;
    rows.add(QStringLiteral("Speed"), speed);
    ValueComboBox* resolution = combo("resolution", options::resolutions());
    context.bindings.combo(resolution, settings.resolution);
    rows.add(QStringLiteral("Resolution"), resolution);
    ValueComboBox* framerate = combo("framerate", options::framerates());
    context.bindings.combo(framerate, settings.framerate);
    rows.add(QStringLiteral("Framerate"), framerate);
    rows.add(QStringLiteral("CRF Quality"), quality_row(context));
    rows.add(QStringLiteral("Rate Control"), rate_control_row(context));
    grid->addWidget(check(context, QStringLiteral("Measure quality"), settings.measure_quality),
                    rows.row++, 1);
    // rows.row is now one past the last row used: ten rows, 0 to 9, have been placed, so the empty
    // row 10 takes the spare height and the controls stay together at the top.
    grid->setRowStretch(rows.row, 1);

    columns->addLayout(grid, 0, 1);
    return page;
}

// -------------------------------------------------------------- Upscaling tab

QWidget* build_upscaling_tab(OptionTabsContext& context)
{
    EncodeSettings& settings = context.settings;
    QWidget* page = new_page();
    auto* grid = new QGridLayout(page);
    // Column 0 serves as an indent of 16 pixels: items that span both columns start at the left
    // edge, while the AI group, placed in column 1 alone, is set in.
    grid->setColumnMinimumWidth(0, 16);
    grid->setColumnStretch(1, 1);

    auto* caption = new QLabel(QStringLiteral("Upscaling Mode"));
    // Size 10 like every themed label; only the weight is its own.
    caption->setStyleSheet(QStringLiteral("QLabel { font-weight: bold; font-size: 10pt; }"));
    grid->addWidget(caption, 0, 0, 1, 2);

    auto* none = new QRadioButton(label_text(UpscaleMode::None));
    auto* basic = new QRadioButton(label_text(UpscaleMode::FfmpegBasic));
    auto* enhanced = new QRadioButton(label_text(UpscaleMode::FfmpegEnhanced));
    grid->addWidget(none, 1, 0, 1, 2);
    grid->addWidget(basic, 2, 0, 1, 2);
    grid->addWidget(enhanced, 3, 0, 1, 2);

    auto* filters = new QGroupBox(QStringLiteral("Enhanced FFmpeg filters"));
    auto* filter_box = new QVBoxLayout(filters);
    filter_box->addWidget(check(context, QStringLiteral("Use Lanczos scaler (sharper upscale)"),
                                settings.upscale_enhanced_lanczos));
    filter_box->addWidget(check(context, QStringLiteral("Denoise low-quality sources"),
                                settings.upscale_enhanced_denoise));
    filter_box->addWidget(check(context, QStringLiteral("Deblock (reduce blocky compression)"),
                                settings.upscale_enhanced_deblock));
    filter_box->addWidget(check(context, QStringLiteral("Deband (smooth banding in gradients)"),
                                settings.upscale_enhanced_deband));
    filter_box->addWidget(check(context, QStringLiteral("Apply mild sharpen after upscaling"),
                                settings.upscale_sharpen));
    grid->addWidget(filters, 4, 0, 1, 2);

    auto* ai = new QGroupBox(QStringLiteral("AI Upscaling (experimental)"));
    auto* ai_grid = new QGridLayout(ai);
    // Sits inside the group box and so has a different parent from the other three mode buttons.
    // Qt makes radio buttons exclusive by themselves only among siblings; the button group below
    // joins all four.
    auto* ai_mode = new QRadioButton(label_text(UpscaleMode::Ai));
    ai_grid->addWidget(ai_mode, 0, 0, 1, 2);

    ai_grid->addWidget(new QLabel(QStringLiteral("AI Profile:")), 1, 0);
    ValueComboBox* profile = combo("upscale_ai_profile", {});
    profile->set_width_chars(18);
    context.bindings.choice(profile, settings.upscale_ai_profile);
    ai_grid->addWidget(profile, 1, 1, Qt::AlignLeft);

    ai_grid->addWidget(new QLabel(QStringLiteral("AI Model:")), 2, 0);
    ValueComboBox* model = combo("upscale_ai_model", {});
    model->set_width_chars(24);
    // Its start value, a model's file name, is not one of the entries: the
    // box shows it as it is.
    context.bindings.choice(model, settings.upscale_ai_model);
    ai_grid->addWidget(model, 2, 1, Qt::AlignLeft);

    ai_grid->addWidget(
        new QLabel(QStringLiteral("You must download the AI engine once per machine.")), 3, 0, 1,
        2);
    auto* download = new QPushButton(QStringLiteral("Download / Update AI Engine…"));
    download->setObjectName(QStringLiteral("download_ai_engine"));
    // The callable is copied into the connection here, so replacing it in the context later has no
    // effect on this button.
    QObject::connect(download, &QPushButton::clicked, download, context.download_ai_engine);
    ai_grid->addWidget(download, 4, 0, 1, 2, Qt::AlignLeft);
    ai_grid->setColumnStretch(1, 1);
    grid->addWidget(ai, 5, 1);
    grid->setRowStretch(6, 1);

    // Makes the four modes exclusive across the group box's border and ties them to one setting.
    // The page owns the group. A new mode needs its button both in a layout and in the list below,
    // or it would be visible but not bound.
    auto* group = new QButtonGroup(page);
    group->setObjectName(QStringLiteral("upscale_mode"));
    context.bindings.radio<UpscaleMode>(group,
                                        {{none, UpscaleMode::None},
                                         {basic, UpscaleMode::FfmpegBasic},
                                         {enhanced, UpscaleMode::FfmpegEnhanced},
                                         {ai_mode, UpscaleMode::Ai}},
                                        settings.upscale_mode);
    return page;
}

// ------------------------------------------------------------------ Audio tab

QWidget* build_audio_tab(OptionTabsContext& context)
{
    EncodeSettings& settings = context.settings;
    QWidget* page = new_page();
    auto* layout = new QVBoxLayout(page);
    auto* grid = new QGridLayout;
    grid->setColumnStretch(1, 1);

    ValueComboBox* bitrate = combo("audio_bitrate", options::audio_bitrate_options());
    context.bindings.combo(bitrate, settings.audio_bitrate);
    ValueComboBox* codec = combo("audio_codec", {});
    // The audio codec and Remove Audio further down are both read by the video page's
    // compatibility warning, so a change here can show or hide that warning.
    context.bindings.choice(codec, settings.audio_codec);
    ValueComboBox* rate = combo("sample_rate", options::sample_rates());
    context.bindings.combo(rate, settings.sample_rate);
    ValueComboBox* channels = combo("audio_channels", options::audio_channels());
    context.bindings.combo(channels, settings.audio_channels);
    ValueComboBox* volume = combo("audio_volume", options::audio_volumes());
    volume->set_width_chars(5);
    context.bindings.decimal_combo(volume, settings.audio_volume);

    grid->addWidget(new QLabel(QStringLiteral("Bitrate")), 0, 0);
    grid->addWidget(bitrate, 0, 1);
    grid->addWidget(new QLabel(QStringLiteral("Codec")), 1, 0);
    grid->addWidget(codec, 1, 1);
    grid->addWidget(new QLabel(QStringLiteral("Sample Rate")), 2, 0);
    grid->addWidget(rate, 2, 1);
    grid->addWidget(new QLabel(QStringLiteral("Channels")), 3, 0);
    grid->addWidget(channels, 3, 1);
    grid->addWidget(new QLabel(QStringLiteral("Volume (1.0 = 100%  1.5 = 150%  2.0 = 200%)")), 4,
                    0);
    grid->addWidget(volume, 4, 1, Qt::AlignLeft);
    // The grid had no parent until now; adding it to the page's layout is what makes the page the
    // parent, and so the owner, of the controls placed in it.
    layout->addLayout(grid);

    layout->addWidget(check(context, QStringLiteral("Normalize Volume"), settings.normalize_audio));
    layout->addWidget(check(context, QStringLiteral("Remove Audio"), settings.remove_audio));
    layout->addStretch(1);
    return page;
}

// -------------------------------------------------------------- Subtitles tab

QWidget* build_subtitles_tab(OptionTabsContext& context)
{
    EncodeSettings& settings = context.settings;
    QWidget* page = new_page();
    auto* layout = new QVBoxLayout(page);
    layout->addWidget(new QLabel(QStringLiteral("Additional Subtitle Handling (choose one):")));

    auto* none = new QRadioButton(label_text(SubtitleMode::None));
    auto* remove = new QRadioButton(label_text(SubtitleMode::Remove));
    auto* embed = new QRadioButton(label_text(SubtitleMode::Embed));
    auto* burn = new QRadioButton(label_text(SubtitleMode::Burn));
    auto* none_row = new QHBoxLayout;
    // The None choice is set in by 24 pixels and the three below it by 8, so it stands apart
    // although all four belong to the same group.
    none_row->addSpacing(24);
    none_row->addWidget(none);
    none_row->addStretch(1);
    layout->addLayout(none_row);
    for (QRadioButton* button : {remove, embed, burn}) {
        auto* row = new QHBoxLayout;
        row->addSpacing(8);
        row->addWidget(button);
        row->addStretch(1);
        layout->addLayout(row);
    }
    layout->addStretch(1);

    // The page's child, so it is deleted with the page. The order of the pairs below need not
    // match the layout, because each button is named together with its mode.
    auto* group = new QButtonGroup(page);
    group->setObjectName(QStringLiteral("subtitle_mode"));
    context.bindings.radio<SubtitleMode>(group,
                                         {{none, SubtitleMode::None},
                                          {remove, SubtitleMode::Remove},
                                          {embed, SubtitleMode::Embed},
                                          {burn, SubtitleMode::Burn}},
                                         settings.subtitle_mode);
    return page;
}

// ------------------------------------------------------------------ Delay tab

QWidget* build_delay_tab(OptionTabsContext& context)
{
    QWidget* page = new_page();
    auto* layout = new QVBoxLayout(page);
    auto* row = new QHBoxLayout;
    row->addWidget(new QLabel(QStringLiteral("Delay before each file (sec)")));
    ValueComboBox* delay = combo("delay", options::delays());
    delay->set_width_chars(5);
    context.bindings.whole_number_combo(delay, context.settings.delay);
    row->addWidget(delay);
    // Takes up the spare width, so that the box stays right beside its caption.
    row->addStretch(1);
    layout->addLayout(row);
    layout->addStretch(1);
    return page;
}

// --------------------------------------------------------- Append Options tab

QWidget* build_append_tab(OptionTabsContext& context)
{
    EncodeSettings& settings = context.settings;
    QWidget* page = new_page();
    auto* grid = new QGridLayout(page);
    grid->setColumnStretch(1, 1);
    grid->addWidget(check(context, QStringLiteral("Append text to converted folder name"),
                          settings.append_folder),
                    0, 0);
    QLineEdit* folder_text = entry(context, settings.folder_suffix);
    // The caption belongs to the check box, not to a label of this field, so the field needs a
    // spoken name of its own. The file name field below is treated the same way.
    folder_text->setAccessibleName(QStringLiteral("Text appended to the folder name"));
    grid->addWidget(folder_text, 0, 1);
    grid->addWidget(
        check(context, QStringLiteral("Append text to output file name"), settings.append_filename),
        1, 0);
    QLineEdit* file_text = entry(context, settings.filename_suffix);
    file_text->setAccessibleName(QStringLiteral("Text appended to the file name"));
    grid->addWidget(file_text, 1, 1);
    // Row 2 holds no widget; it is the gap between the fields and the warning in row 3.
    grid->setRowMinimumHeight(2, 12);
    QLabel* warning = warning_label(
        QStringLiteral("⚠️ Warning: Disabling suffix options may cause DATA LOSS\n"
                       "if you have also selected Delete After Conversion Options."));
    context.handles.warning_label_append = warning;
    grid->addWidget(warning, 3, 0, 1, 2);
    grid->setRowStretch(4, 1);
    return page;
}

// ------------------------------------------------------------- Skip Rules tab

QWidget* build_skip_rules_tab(OptionTabsContext& context)
{
    EncodeSettings& settings = context.settings;
    QWidget* page = new_page();
    auto* layout = new QVBoxLayout(page);
    auto* grid = new QGridLayout;
    grid->setColumnStretch(1, 1);
    // The two word fields are separate from the conditions further down: the line about all
    // selected conditions applies to the three check boxes directly under it.
    grid->addWidget(new QLabel(QStringLiteral("Skip if folder name contains")), 0, 0);
    grid->addWidget(entry(context, settings.skip_folder_words), 0, 1);
    grid->addWidget(new QLabel(QStringLiteral("Skip if file name contains")), 1, 0);
    grid->addWidget(entry(context, settings.skip_file_words), 1, 1);
    layout->addLayout(grid);
    layout->addWidget(new QLabel(QStringLiteral("Skip if all selected conditions are met:")));
    layout->addWidget(
        check(context, QStringLiteral("Skip if codec is HEVC"), settings.skip_if_hevc));
    layout->addWidget(check(context, QStringLiteral("Skip if bitrate is low (<1.5 Mbps)"),
                            settings.skip_if_low_bitrate));
    layout->addWidget(check(context, QStringLiteral("Skip if resolution won't change"),
                            settings.skip_if_same_resolution));
    // Decided on its own, from samples encoded before the full encode.
    auto* larger = new QHBoxLayout;
    larger->addWidget(check(context, QStringLiteral("Skip when the output would be larger than"),
                            settings.skip_if_larger));
    ValueComboBox* percent = combo("skip_if_larger_percent", options::skip_if_larger_percents());
    context.bindings.whole_number_combo(percent, settings.skip_if_larger_percent);
    // On screen the sentence is split between the check box before this box and the label after
    // it; a screen reader landing on the box alone would hear just a number.
    percent->setAccessibleName(QStringLiteral("Largest output, percent of the source"));
    larger->addWidget(percent);
    larger->addWidget(new QLabel(QStringLiteral("% of the source")));
    larger->addStretch(1);
    layout->addSpacing(8);
    layout->addLayout(larger);
    layout->addStretch(1);
    return page;
}

// ---------------------------------------------------------------- Cleanup tab

QWidget* build_cleanup_tab(OptionTabsContext& context)
{
    EncodeSettings& settings = context.settings;
    QWidget* page = new_page();
    auto* layout = new QVBoxLayout(page);
    // The counterpart of the warning on the append page: each names the other page's options,
    // because the risk of data loss comes from the two together. Changing what either option does
    // means checking both texts.
    QLabel* warning = warning_label(QStringLiteral(
        "⚠️ Warning: Enabling Delete After Conversion options may cause DATA LOSS\n"
        "if you have also unselected Append Folders."));
    context.handles.warning_label_cleanup = warning;
    layout->addWidget(warning);
    layout->addWidget(check(context,
                            QStringLiteral("Delete original folder after successful conversion"),
                            settings.delete_original));
    layout->addWidget(check(context,
                            QStringLiteral("Delete input file after successful conversion"),
                            settings.delete_input_file));
    auto* not_smaller = new QHBoxLayout;
    not_smaller->addWidget(new QLabel(QStringLiteral("If the output is not smaller:")));
    ValueComboBox* keep = combo("if_output_not_smaller", {});
    context.bindings.choice(keep, settings.if_output_not_smaller);
    not_smaller->addWidget(keep);
    not_smaller->addStretch(1);
    layout->addLayout(not_smaller);
    layout->addSpacing(12);

    // Adds a caption and a field below whatever the layout holds last, so each call has to follow
    // directly after the check box it belongs to. The left margin of 24 shows that connection. It
    // captures the local variables by reference and must not be kept beyond this function.
    auto indented = [&](const QString& caption, Setting<QString>& setting) {
        auto* box = new QVBoxLayout;
        box->setContentsMargins(24, 0, 0, 0);
        box->addWidget(new QLabel(caption));
        QLineEdit* line = entry(context, setting);
        set_width_chars(line, 40);
        // Aligned, so that its fixed width does not cap the page's.
        box->addWidget(line, 0, Qt::AlignLeft);
        layout->addLayout(box);
    };
    layout->addWidget(check(context,
                            QStringLiteral("Remove suffixes from filenames (e.g. '_converted')"),
                            settings.cleanup_rename_files));
    indented(QStringLiteral("Filename suffixes to remove (comma-separated):"),
             settings.cleanup_file_suffix_input);
    layout->addWidget(check(context,
                            QStringLiteral("Remove suffixes from folder names (e.g. '_converted')"),
                            settings.cleanup_rename_folders));
    indented(QStringLiteral("Folder name suffixes to remove (comma-separated):"),
             settings.cleanup_folder_suffix_input);

    auto* run = new QPushButton(QStringLiteral("🧹 Run Cleanup Now"));
    run->setObjectName(QStringLiteral("run_manual_cleanup"));
    // As with the download button, the callable is copied at this point and has to be set before
    // the page is built.
    QObject::connect(run, &QPushButton::clicked, run, context.run_manual_cleanup);
    // The alignment keeps the button at its natural width; without it the vertical layout would
    // stretch it across the page.
    layout->addWidget(run, 0, Qt::AlignLeft);
    layout->addStretch(1);
    return page;
}

} // namespace kestu::ui
