#pragma once

#include <QDateTime>
#include <QString>
#include <optional>

namespace kestu {

// Summary of a file's first video stream and its container.
struct MediaSummary {
    QString codec; // "" when the stream has no codec_name
    long long width = 0;
    long long height = 0;
    long long bitrate = 0;                      // container bit rate, bits per second
    QString format = QStringLiteral("Unknown"); // ffprobe's comma-separated names
    std::optional<double> duration;             // container length in seconds
    QString pix_fmt;                            // "" when the stream does not tell

    bool operator==(const MediaSummary&) const = default;
};

// Short source description kept with each queue item; "?" where the probe
// told nothing.
struct SourceInfo {
    QString codec = QStringLiteral("?");
    QString res = QStringLiteral("?x?");
    std::optional<long long> bitrate_k; // absent means "?"
    QString format = QStringLiteral("?");
    // Length in seconds, for estimating how long the queue will take.
    std::optional<double> duration;

    QString bitrate_k_text() const
    {
        return bitrate_k ? QString::number(*bitrate_k) : QStringLiteral("?");
    }
    bool operator==(const SourceInfo&) const = default;
};

} // namespace kestu
