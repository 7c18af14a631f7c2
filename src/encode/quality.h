#pragma once

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

#include "encode/tool_job.h"
#include "media/picture_compare.h"
#include "media/quality_figures.h"

namespace kestu {

// Measuring how close an output stays to its source: SSIM and PSNR from
// ffmpeg's own filters, in one pass, on a few stretches of the file. The
// rules are pure functions; measure_quality is the one effect. Nothing
// here is shared between calls, so several items may be measured at once.

// A stretch of a file: from `start`, `length` seconds.
struct SampleWindow {
    double start = 0.0;
    double length = 0.0;
    bool operator==(const SampleWindow&) const = default;
};

// `count` stretches of `each` seconds spread evenly over `length` seconds,
// each centred in its share of the file.
std::vector<SampleWindow> evenly_spaced(double length, int count, double each);

// What a receipt measures on an output that long: the whole of a short one,
// else a few stretches of at most 3 s covering a fifth of it at most.
std::vector<SampleWindow> receipt_windows(double length);

// Evenly spaced windows moved onto key frames, so that the seek to each
// decodes only the window's own pictures (it starts a few pictures after
// its key frame, where ffmpeg's seek lands on that key frame too, just
// before a picture). A window keeps to its share of the file: it moves to
// the key frame at or before its start when that is in its share, else to
// the latest key frame that leaves room for it there, else it stays.
// key_frame_questions gives the times to ask the file about (two per
// window, in the windows' order); on_key_frames takes the answers (the key
// frame at or before each time, when known). `frame_rate` is the file's
// (0 when not known).
std::vector<double> key_frame_questions(const std::vector<SampleWindow>& windows, double length,
                                        double frame_rate);
std::vector<SampleWindow> on_key_frames(const std::vector<SampleWindow>& windows, double length,
                                        const std::vector<std::optional<double>>& answers,
                                        double frame_rate);

// How the source is brought to the output's terms before the comparison:
// what the encode did to its fields and timing, and the depth to compare in.
// Its size is brought to the output's by the comparison itself.
struct QualityRecipe {
    QString reference_filters; // "" or a chain: the deinterlacing
    // The output's frame rate ("30000/1001", "25"): both sides are put on
    // its grid, so that frames pair by their place in time although each
    // container rounds their times its own way. "" leaves them as they are.
    QString frame_rate;
    bool deep = false; // compare in 10 bits
    int threads = 0;   // 0: ffmpeg's choice
    bool operator==(const QualityRecipe&) const = default;
};

// One side of a comparison: a file and the stretches of it that count, in
// its own time after `offset` seconds (the clip range's start for a source).
struct CompareSide {
    QString file;
    double offset = 0.0;
    std::vector<SampleWindow> windows; // one window at least
};

// The ffmpeg run that compares the distorted side (an output, or samples of
// one) with the reference (the source): each side's stretches decoded with
// a fast seek and joined, the reference scaled to the distorted picture's
// size, SSIM and PSNR in one pass, nothing written.
QStringList quality_command(const QString& ffmpeg_path, const CompareSide& distorted,
                            const CompareSide& reference, const QualityRecipe& recipe);

// The readings from the lines ffmpeg ends such a run with ("SSIM ... All:0.98
// (17.0)", "PSNR ... average:41.2 ..."); nothing unless both are there.
std::optional<QualityReading> parse_quality_lines(const QStringList& lines);

struct MeasureOutcome {
    std::optional<QualityReading> reading;
    bool killed = false; // by a force stop
    QString problem;     // why there is no reading
};

// The same comparison as quality_command's, made in this process.
PictureComparison quality_comparison(const CompareSide& distorted, const CompareSide& reference,
                                     const QualityRecipe& recipe);

// Makes a comparison in this process as a step of an attempt: it waits
// while the run is paused, gives up on force stop, and says its reading in
// the Debug Log.
MeasureOutcome measure_quality(const EncodeEnv& env, const PictureComparison& comparison);

} // namespace kestu
