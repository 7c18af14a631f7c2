#pragma once

#include <QString>

namespace kestu {

struct AiModel {
    QString display_name;
    QString model_name; // the engine's -n value
    int scale = 4;      // the engine's -s value
};

// The model the pipeline runs for the AI Model setting: a display name from
// the list ("AnimeVideo v3 (2×)" when empty); any other text runs
// realesrgan-x4plus at 4×, which is also what the box's start value means.
AiModel ai_model_for_setting(const QString& setting);

// The model shown in an item's details: display names as the pipeline reads
// them, engine model names as themselves, anything else as RealESRGAN x4plus.
AiModel ai_model_for_details(const QString& plan_value);

// Scale factor that belongs to an engine model name.
int ai_scale_for_model(const QString& model_name);

// FFmpeg filter applied while frames are extracted, or "" for none. The
// profile is trimmed and lower-cased; empty counts as "balanced (B)".
QString ai_prefilter_for_profile(const QString& profile);

// The profile as the pipeline reports it: trimmed, lower case, empty as
// "balanced (b)".
QString normalized_ai_profile(const QString& profile);

// Short description of the pre-filter for the item details, from the plan's
// profile text lower-cased as it stands.
QString ai_prefilter_description(const QString& profile);

} // namespace kestu
