#pragma once

#include <QString>

#include <cmath>
#include <limits>
#include <optional>

namespace kestu {

// SSIM (all planes, 0..1) and PSNR (average, dB; infinity for identical
// pictures) of one comparison.
struct QualityReading {
    double ssim = 0.0;
    double psnr = 0.0;
};

// What a measurement of an output against its source found: SSIM (all
// planes, 0..1) and PSNR (average, dB), over `samples` stretches of
// `sample_seconds` each (one stretch: the whole output).
struct QualityReceipt {
    double ssim = 0.0;
    double psnr = 0.0; // infinity for identical pictures
    int samples = 0;
    double sample_seconds = 0.0;
    bool operator==(const QualityReceipt&) const = default;
};

// The CRF a quality target chose for an output, on its encoder's own scale.
struct CrfChoice {
    double crf = 0.0;
    double target_ssim = 0.0;
    double sample_ssim = 0.0; // what the samples read at that CRF
    int rounds = 0;           // sample rounds it took
    bool target_met = true;   // false: the best CRF tried fell short
    bool operator==(const CrfChoice&) const = default;
};

// What an item's output is known to be worth: the CRF its target chose and
// the receipt of its measurement, each when there was one.
struct QualityFigures {
    std::optional<CrfChoice> crf;
    std::optional<QualityReceipt> receipt;
    // Why a measurement asked for gave no receipt; "" when it gave one.
    QString not_measured;
    bool operator==(const QualityFigures&) const = default;
};

// SSIM as decibels, as ffmpeg writes it beside the value: -10·log10(1 - SSIM).
inline double ssim_decibels(double ssim)
{
    if (ssim >= 1.0)
        return std::numeric_limits<double>::infinity();
    return -10.0 * std::log10(1.0 - ssim);
}

inline double ssim_from_decibels(double decibels)
{
    return 1.0 - std::pow(10.0, -decibels / 10.0);
}

} // namespace kestu
