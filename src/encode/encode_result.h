#pragma once

#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <optional>

#include "media/media_types.h"
#include "media/quality_figures.h"
#include "media/source_details.h"

namespace kestu {

// Outcome of one encode attempt: done with an output path, skipped (success
// without a path), or failed (refused when retrying cannot help).
struct EncodeResult {
    bool success = false;
    std::optional<QString> output_path;
    // A failure that no retry can mend (the settings cannot work for this
    // item): the item is given up at once.
    bool no_retry = false;
    // Refused: the settings or the source rule the item out (not a failure of
    // the tools or the file system).
    bool refusal = false;
    // Refused because AI upscaling was asked for without an installed engine.
    bool ai_engine_missing = false;
    // Size of the source when the attempt looked at it, and the share of it
    // the output stands for (less than all of it when a clip range is on).
    long long source_size = 0;
    long long source_share = 0;
    // Why the attempt was skipped ("skip rules", "output exists", ...).
    QString skip_reason;
    // Why it failed: the Status Log line that said so.
    QString error;
    // The output decoded to its end and lasts as long as it should: its
    // source may go.
    bool verified = false;
    // The full probe of a freshly encoded output, when one was taken; a
    // by-product for History, not part of the outcome.
    QJsonObject output_probe;
    // The source's summary and details as the attempt probed them, likewise
    // for History.
    std::optional<MediaSummary> source_summary;
    std::optional<SourceDetails> source_details;
    // The last lines the failed tool wrote (progress lines left out), kept
    // with the item for its details.
    QStringList tool_output;
    // The CRF a quality target found and the output's measured quality.
    QualityFigures quality;
    // Skipped by the size check: the output size its samples foresaw.
    long long predicted_size = 0;

    static EncodeResult done(const QString& path) { return with(true, path, false); }
    static EncodeResult skipped() { return with(true, std::nullopt, false); }
    static EncodeResult failed() { return with(false, std::nullopt, false); }
    static EncodeResult refused()
    {
        EncodeResult result = with(false, std::nullopt, true);
        result.refusal = true;
        return result;
    }
    bool operator==(const EncodeResult& other) const
    {
        return success == other.success && output_path == other.output_path
               && no_retry == other.no_retry;
    }

private:
    static EncodeResult with(bool success, std::optional<QString> path, bool no_retry)
    {
        EncodeResult result;
        result.success = success;
        result.output_path = std::move(path);
        result.no_retry = no_retry;
        return result;
    }
};

} // namespace kestu
