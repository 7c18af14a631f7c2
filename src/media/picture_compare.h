#pragma once

#include <QString>

#include <chrono>
#include <functional>
#include <optional>
#include <vector>

#include "media/quality_figures.h"

namespace kestu {

// Two files' pictures compared in this process with FFmpeg's own `ssim` and
// `psnr` filters: both decoded with the libraries, stretch by stretch,
// brought onto one frame grid and the reference scaled to the distorted
// picture's size. No tool is started, so a short file's measurement costs
// its decoding and little else. Safe on any thread: nothing is shared
// between calls.

// A stretch of a side's pictures: from `start` seconds, `length` seconds.
struct PictureSpan {
    double start = 0.0;
    double length = 0.0;
    bool operator==(const PictureSpan&) const = default;
};

// One side of a comparison. Its times count from `offset` seconds after the
// file's start, as a seek before an input names them; a picture belongs to
// the grid's slot nearest its time.
struct PictureSide {
    QString file;
    double offset = 0.0;
    std::vector<PictureSpan> spans; // one at least
    QString filters;                // a chain the side's pictures go through first; "" none
};

struct PictureComparison {
    PictureSide distorted; // the output, or samples of one
    PictureSide reference; // the source
    // The grid both sides are put on ("30000/1001", "25"), so that pictures
    // pair by their place in time although each container rounds times its
    // own way; "" the distorted stream's own rate.
    QString frame_rate;
    bool deep = false; // compare in 10 bits
    int threads = 0;   // 0: the libraries' choice
};

// How the caller steers a comparison that runs: asked between pictures.
struct CompareSteering {
    std::function<bool()> stop;              // true: give up now
    std::function<void()> wait_while_paused; // returns once the run may go on
};

struct PictureQuality {
    std::optional<QualityReading> reading;
    bool stopped = false; // given up when asked to
    QString problem;      // why there is no reading
};

// SSIM (all planes, as the filter's "All") and PSNR (the average over the
// pictures' mean squared errors, as the filter's "average") of the
// distorted side against the reference. Each side's spans follow one
// another on the grid, so one span of samples joined end to end pairs with
// the source's stretches they were cut from.
PictureQuality compare_pictures(const PictureComparison& comparison,
                                const CompareSteering& steering = {});

// For each time (seconds after the file's start, as a seek names it), where
// a seek to it starts decoding: the key frame of the first video stream at
// or before it, in the same seconds. Nothing for a time the file's index
// does not tell, or for any when the file cannot be read.
std::vector<std::optional<double>> key_frames_before(const QString& file,
                                                     const std::vector<double>& times,
                                                     std::chrono::milliseconds timeout);

} // namespace kestu
