#pragma once

#include <QScrollArea>

#include <QString>

#include <functional>

#include "base/constants.h"

class QWidget;

namespace kestu {
class EncodeSettings;
}

namespace kestu::ui {

class Bindings;
struct WindowHandles;

// What the option tabs need from the window that holds them.
struct OptionTabsContext {
    EncodeSettings& settings;
    Platform platform;
    // The AV1 encoder this ffmpeg offers, or "".
    QString av1_encoder;
    Bindings& bindings;
    WindowHandles& handles;
    // The user picked an entry of the Encoder box (after the setting is written).
    std::function<void()> on_encoder_picked;
    // The CRF slider moved.
    std::function<void()> on_quality_moved;
    // "Download / Update AI Engine…" and "Run Cleanup Now".
    std::function<void()> download_ai_engine;
    std::function<void()> run_manual_cleanup;
};

// The tabs of the codec panel (except Clip / Trim) and of the options panel,
// every control bound to its setting.
QWidget* build_video_tab(OptionTabsContext& context);
QWidget* build_upscaling_tab(OptionTabsContext& context);
QWidget* build_audio_tab(OptionTabsContext& context);
QWidget* build_subtitles_tab(OptionTabsContext& context);
QWidget* build_delay_tab(OptionTabsContext& context);
QWidget* build_append_tab(OptionTabsContext& context);
QWidget* build_skip_rules_tab(OptionTabsContext& context);
QWidget* build_cleanup_tab(OptionTabsContext& context);

// Slider steps per CRF unit: the slider is continuous, the setting whole.
inline constexpr int QUALITY_SLIDER_SCALE = 100;

// Fixes a control's natural width to about this many characters.
void set_width_chars(QWidget* widget, int chars);

// A tab page that scrolls up and down when its panel is lower than the page.
// Its natural height is the page's, up to a number of text lines, so that a
// tall page does not make the whole window taller than small screens allow.
// It is never narrower than the page: captions are not cut, the window's
// other column gives up width first (and the window scrolls at last).
class ScrollingPage : public QScrollArea {
public:
    ScrollingPage(QWidget* page, int natural_lines);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

private:
    int m_natural_lines;
};

} // namespace kestu::ui
