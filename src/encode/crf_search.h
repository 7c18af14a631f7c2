#pragma once

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

#include "encode/quality.h"
#include "encode/tool_job.h"
#include "media/quality_figures.h"

namespace kestu {

// Samples encoded before the full encode: to find the CRF that meets a
// quality target, and to foresee an output that would not shrink enough.
// The rules are pure functions over plain values; run_samples carries a
// plan out.

// An encoder's own CRF scale, as the search walks it.
struct CrfScale {
    double min = 0.0;
    double max = 51.0;
    double step = 1.0;  // the finest difference the search tells apart
    double slope = 0.6; // dB of SSIM lost per CRF step up, to begin with
    bool operator==(const CrfScale&) const = default;
};

// The scale of a software encoder; nothing for encoders whose quality is
// not a CRF (the hardware ones).
std::optional<CrfScale> crf_scale_of(const QString& encoder);

// The quality slider's value (x264's scale) on the encoder's own scale: where
// a search starts.
double native_crf(const QString& encoder, int slider_crf);

// At most this many sample rounds per item.
constexpr int MOST_SAMPLE_ROUNDS = 5;

// The stretches the samples take of a source that long (seconds after the
// clip range's start): the whole of a short one, else a few 1-s stretches.
std::vector<SampleWindow> search_windows(double length);

// One round: the samples encoded at a CRF, what they read and weighed.
struct SampleRound {
    double crf = 0.0;
    std::optional<double> ssim; // none when only the size was asked for
    long long bytes = 0;
};

// The CRF of the next round, or nothing when the rounds so far settle it:
// one meets the target closely enough, the bracket cannot narrow, or the
// scale's end fell short. Interpolates in SSIM's decibels, which follow
// the CRF nearly in a straight line.
std::optional<double> next_crf(const std::vector<SampleRound>& rounds, double target_ssim,
                               const CrfScale& scale);

// The highest CRF whose samples met the target; the lowest tried when none
// did.
CrfChoice choose_crf(const std::vector<SampleRound>& rounds, double target_ssim);

// What a plan asks of its samples.
struct SamplePlan {
    std::vector<SampleWindow> windows; // in the source's time, clip start included
    double sampled_seconds = 0.0;
    QString sample_file; // hidden, beside the output, in the partial names' scheme
    // The samples' encode, its CRF argument at crf_index.
    QStringList encode_cmd;
    int crf_index = -1;
    QString start_crf; // the CRF text a size check alone encodes at
    // A quality target: its search.
    std::optional<double> target_ssim;
    CrfScale scale;
    double search_start = 0.0;
    PictureComparison measure; // the sample file against the source's stretches
    // The size check: the output may be at most this many bytes.
    std::optional<int> larger_than_percent;
    long long size_limit = 0;
    long long source_share = 0;  // the bytes of the source the output stands for
    double output_seconds = 0.0; // the output's expected length
    long long audio_bytes = 0;   // its audio, foreseen from the settings
};

// The samples' ffmpeg run: the source's stretches joined, then the encode's
// own picture filters, encoder and frame rate; no audio, no subtitles.
struct SampleEncode {
    QString ffmpeg_path;
    QStringList device_args;
    int threads = 0;
    QString src_file;
    std::vector<SampleWindow> windows;
    QString video_filters;
    QStringList video_args; // from "-c:v" on
    QString framerate;
    QString sample_file;
};
QStringList sample_encode_command(const SampleEncode& encode);

// The output's size foreseen from the samples' weight.
long long predicted_output_size(long long sample_bytes, double sampled_seconds,
                                double output_seconds, long long audio_bytes);

// How the samples came out.
struct SampleOutcome {
    enum class Verdict { Encode, Skip, Fail } verdict = Verdict::Encode;
    QString crf_text; // the CRF the full encode takes
    std::optional<CrfChoice> choice;
    long long predicted_size = 0;
    int predicted_percent = 0;
    bool killed = false; // by a force stop
};

// Encodes (and measures) the samples as the plan says, round after round,
// each run obeying pause and force stop; the sample file is gone when it
// returns, whatever happened. `file` is the source's name for the messages.
SampleOutcome run_samples(const EncodeEnv& env, const SamplePlan& plan, const QString& file);

} // namespace kestu
