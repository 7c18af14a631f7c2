#pragma once

#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>

class QLabel;
class QLineEdit;
class QSlider;

namespace kestu {
class Dialogs;
class EncodeSettings;
} // namespace kestu

namespace kestu::ui {

class Bindings;

// Seconds as hours:minutes:seconds, each at least two digits; the value is
// cut toward zero, and negative or not-a-number values count as 0.
QString format_hms(double seconds);

// The ffplay command of a range preview: the program first, "-autoexit",
// "-ss" when the start is above 0, "-t" with the length when there is one,
// then the file. The end is pulled up to the start when it lies below it.
QStringList clip_preview_command(const QString& ffplay, const QString& source, double start,
                                 double end);

// What the clip tab works with.
struct ClipTabParts {
    EncodeSettings& settings;
    // The sample file's length is asked of ffprobe; ffplay plays the range.
    QString ffprobe_path;
    QString ffplay_path;
    // The window's dialogs at the moment of asking.
    std::function<Dialogs&()> dialogs;
    std::function<void(const QString&)> debug;
};

// The "Clip / Trim" tab: a range chosen on a sample file and previewed.
class ClipTab : public QWidget {
public:
    ClipTab(ClipTabParts parts, Bindings& bindings, QWidget* parent = nullptr);

    void browse_clip_source();
    void on_clip_start_changed(const QString& value);
    void on_clip_end_changed(const QString& value);
    void update_clip_labels();
    void preview_clip_in_ffplay();

    // Slider positions are in steps of 0.5 s.
    static constexpr int STEPS_PER_SECOND = 2;

    QLabel* clip_info_label = nullptr;
    QLabel* clip_start_label = nullptr;
    QLabel* clip_end_label = nullptr;
    QSlider* clip_start_scale = nullptr;
    QSlider* clip_end_scale = nullptr;
    QLineEdit* clip_source_entry = nullptr;

private:
    void set_slider_ranges(int whole_seconds);
    void place(QSlider* slider, double seconds);

    ClipTabParts m_parts;
};

} // namespace kestu::ui
