/*
 * Lets the user pick a time range on a sample video with two half-second sliders and play that
 * range in ffplay. Browsing measures the file's duration, writes it to the shared settings and
 * only then sets up the sliders. A later slider move writes one end of the range to the settings
 * and runs update_clip_labels, which repairs an empty range and redraws the times. The settings
 * hold exact values and the sliders whole steps, so moves made by the program block signals. The
 * preview takes its range from the settings, not from the sliders.
 */
#include "ui/clip_tab.h"

#include <QCheckBox>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QVBoxLayout>

#include <cmath>

#include "base/clip_range.h"
#include "base/dialogs.h"
#include "base/settings.h"
#include "media/probe.h"
#include "media/tool_runner.h"
#include "ui/bindings.h"

namespace kestu::ui {

namespace {
const QString TITLE = QStringLiteral("Clip Preview");
const QString ZERO_TIME = QStringLiteral("00:00:00");

double number_or_zero(const QString& text)
{
    bool ok = false;
    const double value = text.trimmed().toDouble(&ok);
    return ok && std::isfinite(value) ? value : 0.0;
}

// Pads but does not cut: 7 becomes "07", while 120 hours stay "120".
QString two_digits(long long value)
{
    return QString::number(value).rightJustified(2, u'0');
}
} // namespace

QString format_hms(double seconds)
{
    // Infinity fails the finite test as well, so it shows as 00:00:00 rather than as a huge time.
    long long whole = 0;
    if (std::isfinite(seconds) && seconds > 0) {
        // Far beyond any real duration; keeps the conversion defined.
        whole = seconds >= 9.0e15 ? 9'000'000'000'000'000LL
                                  : static_cast<long long>(std::trunc(seconds));
    }
    // For 3725.9 seconds whole is 3725: 3725 / 3600 is 1, the remaining 125 / 60 is 2 and 3725 %
    // 60 is 5, which gives "01:02:05".
    return two_digits(whole / 3600) + u':' + two_digits(whole % 3600 / 60) + u':'
           + two_digits(whole % 60);
}

QStringList clip_preview_command(const QString& ffplay, const QString& source, double start,
                                 double end)
{
    const ClipRange range = normalized_clip_range(start, end);
    // A length of 0 stands for "no end given": "-t" is then left out and ffplay runs on to the end
    // of the file.
    const double length = range.end > range.start ? range.end - range.start : 0.0;
    QStringList command{ffplay, QStringLiteral("-autoexit")};
    if (range.start > 0)
        command << QStringLiteral("-ss") << QString::number(range.start, 'f', 3);
    // ffplay takes a length here, not an end time: a range of 12.5 to 20 gives "-ss 12.500 -t
    // 7.500".
    if (length > 0)
        command << QStringLiteral("-t") << QString::number(length, 'f', 3);
    command << source;
    return command;
}

ClipTab::ClipTab(ClipTabParts parts, Bindings& bindings, QWidget* parent)
    : QWidget(parent), m_parts(std::move(parts))
{
    EncodeSettings& settings = m_parts.settings;
    auto* layout = new QVBoxLayout(this);

    auto* enabled =
        new QCheckBox(QStringLiteral("Enable clip / trim (keep only selected time range)"), this);
    enabled->setObjectName(QStringLiteral("clip_enabled"));
    bindings.check(enabled, settings.clip_enabled);
    layout->addWidget(enabled);

    auto* source_row = new QHBoxLayout;
    source_row->addWidget(new QLabel(QStringLiteral("Preview video for trimming:"), this));
    clip_source_entry = new QLineEdit(this);
    clip_source_entry->setObjectName(QStringLiteral("clip_source_file"));
    bindings.text(clip_source_entry, settings.clip_source_file);
    source_row->addWidget(clip_source_entry, 1);
    auto* browse = new QPushButton(QStringLiteral("Browse..."), this);
    browse->setObjectName(QStringLiteral("browse_clip_source"));
    connect(browse, &QPushButton::clicked, this, [this] { browse_clip_source(); });
    source_row->addWidget(browse);
    layout->addLayout(source_row);

    clip_info_label =
        new QLabel(QStringLiteral("No video loaded. (Browse a file to see duration.)"), this);
    layout->addWidget(clip_info_label);

    // The range 0 to 0 keeps a slider still until a file is loaded. A page step is 10 * 2 = 20
    // positions, or 10 seconds.
    auto make_slider = [this](const char* name) {
        auto* slider = new QSlider(Qt::Horizontal, this);
        slider->setObjectName(QString::fromLatin1(name));
        slider->setRange(0, 0);
        slider->setSingleStep(1);
        slider->setPageStep(10 * STEPS_PER_SECOND);
        return slider;
    };
    // Takes the label and slider members by reference and fills them in. Both rows must be added
    // before the connects below, which use the slider pointers.
    auto add_range_row = [&](const QString& caption, QLabel*& time_label, QSlider*& slider,
                             const char* name) {
        auto* grid = new QGridLayout;
        grid->addWidget(new QLabel(caption, this), 0, 0);
        time_label = new QLabel(ZERO_TIME, this);
        grid->addWidget(time_label, 0, 1, Qt::AlignRight);
        slider = make_slider(name);
        grid->addWidget(slider, 1, 0, 1, 2);
        layout->addLayout(grid);
    };
    add_range_row(QStringLiteral("Start time (keep from):"), clip_start_label, clip_start_scale,
                  "clip_start_scale");
    add_range_row(QStringLiteral("End time (keep until):"), clip_end_label, clip_end_scale,
                  "clip_end_scale");
    // The cast keeps the half second: position 7 gives 3.5, where an integer division would give
    // 3.
    connect(clip_start_scale, &QSlider::valueChanged, this, [this](int position) {
        on_clip_start_changed(QString::number(double(position) / STEPS_PER_SECOND));
    });
    connect(clip_end_scale, &QSlider::valueChanged, this, [this](int position) {
        on_clip_end_changed(QString::number(double(position) / STEPS_PER_SECOND));
    });

    auto* preview = new QPushButton(QStringLiteral("Preview selected range in ffplay"), this);
    preview->setObjectName(QStringLiteral("preview_clip_in_ffplay"));
    connect(preview, &QPushButton::clicked, this, [this] { preview_clip_in_ffplay(); });
    layout->addWidget(preview, 0, Qt::AlignLeft);
    layout->addStretch(1);
}

void ClipTab::set_slider_ranges(int whole_seconds)
{
    for (QSlider* slider : {clip_start_scale, clip_end_scale}) {
        // A smaller range can push the slider's value down, which would emit valueChanged and
        // overwrite the stored time. For 90 seconds the range is 0 to 180.
        const QSignalBlocker blocker(slider);
        slider->setRange(0, whole_seconds * STEPS_PER_SECOND);
    }
}

// Moves a slider from the program; its change handler does not run, so the
// stored value stays exact (the whole duration, not its whole seconds).
void ClipTab::place(QSlider* slider, double seconds)
{
    const QSignalBlocker blocker(slider);
    // The slider limits the value to its range, so the range must be set first. 12.3 seconds lands
    // on position 25 (12.5 seconds) while the setting keeps 12.3.
    slider->setValue(static_cast<int>(std::lround(seconds * STEPS_PER_SECOND)));
}

void ClipTab::browse_clip_source()
{
    const QString path = m_parts.dialogs().open_file(
        QStringLiteral("Select video for trimming preview"), video_file_filters());
    // A cancelled dialog leaves the file, the range and the sliders as they were.
    if (path.isEmpty())
        return;
    EncodeSettings& settings = m_parts.settings;
    // Stored before the duration is known, so a file whose length cannot be read stays chosen and
    // can still be previewed.
    settings.clip_source_file.set(path);

    const std::optional<double> duration =
        MediaProbe(m_parts.ffprobe_path, m_parts.debug).get_video_duration(path);
    if (!duration || !std::isfinite(*duration) || *duration <= 0) {
        settings.clip_duration.set(0.0);
        settings.clip_start.set(0.0);
        settings.clip_end.set(0.0);
        clip_info_label->setText(QStringLiteral("Unable to detect duration for this file."));
        // Signals are blocked while the ranges shrink, so no handler redraws the labels; they are
        // set by hand.
        set_slider_ranges(0);
        clip_start_label->setText(ZERO_TIME);
        clip_end_label->setText(ZERO_TIME);
        return;
    }
    settings.clip_duration.set(*duration);
    clip_info_label->setText(QStringLiteral("Duration: %1 (%2 seconds)")
                                 .arg(format_hms(*duration), QString::number(*duration, 'f', 1)));
    settings.clip_start.set(0.0);
    settings.clip_end.set(*duration);
    // Capped because a larger double may not fit an int, and set_slider_ranges doubles the value:
    // 100,000,000 seconds become 200,000,000 positions, which still fit.
    const int whole = *duration >= 1.0e8 ? 100'000'000 : static_cast<int>(std::trunc(*duration));
    set_slider_ranges(whole);
    place(clip_start_scale, 0.0);
    // For 90.7 seconds whole is 90, so the slider stands at 180, its maximum, while the stored end
    // stays 90.7 until the user moves the slider.
    place(clip_end_scale, whole);
    update_clip_labels();
}

void ClipTab::on_clip_start_changed(const QString& value)
{
    // Stored first, because update_clip_labels reads both ends back from the settings and may
    // change them again.
    m_parts.settings.clip_start.set(number_or_zero(value));
    update_clip_labels();
}

void ClipTab::on_clip_end_changed(const QString& value)
{
    m_parts.settings.clip_end.set(number_or_zero(value));
    update_clip_labels();
}

// An end of 0.0 means "until the file ends", so it is left out of the repair and its label shows
// the full duration.
void ClipTab::update_clip_labels()
{
    EncodeSettings& settings = m_parts.settings;
    double start = settings.clip_start.get();
    double end = settings.clip_end.get();
    // The end stays after the start, one step at least: a range that holds
    // nothing cannot be encoded. With no room after the start, the start
    // gives way.
    if (end != 0.0 && end <= start) {
        constexpr double STEP = 1.0 / STEPS_PER_SECOND;
        const double last = static_cast<double>(clip_end_scale->maximum()) / STEPS_PER_SECOND;
        // Sliders without room for one step, as for a file under a second, cannot hold a range;
        // the end falls back to 0.0.
        if (last < STEP) {
            end = 0.0;
        } else if (start + STEP <= last) {
            // With sliders up to 90 seconds, start 30 and end 20, the end becomes 30.5.
            end = start + STEP;
        } else {
            // With sliders up to 90 seconds and the start at 90 there is no later step: the start
            // becomes 89.5 and the end 90.
            start = last - STEP;
            end = last;
            settings.clip_start.set(start);
            place(clip_start_scale, start);
        }
        settings.clip_end.set(end);
        // place blocks the slider's signal, so this correction does not come back in through
        // on_clip_end_changed.
        place(clip_end_scale, end);
    }
    clip_start_label->setText(format_hms(start));
    clip_end_label->setText(format_hms(end != 0.0 ? end : settings.clip_duration.get()));
}

void ClipTab::preview_clip_in_ffplay()
{
    EncodeSettings& settings = m_parts.settings;
    Dialogs& dialogs = m_parts.dialogs();
    const QString source = settings.clip_source_file.get().trimmed();
    if (source.isEmpty()) {
        dialogs.warning(TITLE, QStringLiteral("Please choose a video to preview first."));
        return;
    }
    if (!QFileInfo(source).isFile()) {
        dialogs.error(TITLE, QStringLiteral("File not found:\n%1").arg(source));
        return;
    }
    const QString ffplay = m_parts.ffplay_path;
    if (!QFileInfo(ffplay).isFile()) {
        dialogs.error(TITLE, QStringLiteral("ffplay not found at:\n%1\n\nMake sure ffplay is in "
                                            "the app folder next to ffmpeg.")
                                 .arg(ffplay));
        return;
    }
    // The checks above return early, so the command is built only for an existing source and an
    // existing ffplay. Its first entry is the program, split off again below.
    const QStringList command =
        clip_preview_command(ffplay, source, settings.clip_start.get(), settings.clip_end.get());
    QString error;
    if (!start_detached(command.first(), command.mid(1), QString(), ConsoleMode::Hidden, &error))
        dialogs.error(TITLE, QStringLiteral("Failed to launch ffplay:\n%1").arg(error));
}

} // namespace kestu::ui
