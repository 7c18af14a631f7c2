#pragma once

#include <QString>

#include "base/choices.h"

namespace kestu {

struct AiModel {
    QString display_name;
    QString model_name; // the engine's -n value
    int scale = 4;      // the engine's -s value
};

// The model of the AI Model setting: a model picked from the list shows its
// display name, one named by its file name (the box's start value) that name.
AiModel ai_model_of(const AiModelPick& pick);

// Scale factor that belongs to an engine model name; 4 for any other name.
int ai_scale_for_model(const QString& model_name);

// FFmpeg filter applied while frames are extracted, or "" for none.
QString ai_prefilter_for_profile(AiProfile profile);

// The profile as the pipeline reports it: its kept text in lower case.
QString normalized_ai_profile(AiProfile profile);

// Short description of the pre-filter for the item details.
QString ai_prefilter_description(AiProfile profile);

} // namespace kestu
