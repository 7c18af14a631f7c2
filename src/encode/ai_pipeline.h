#pragma once

#include <QString>

#include "encode/process_runner.h"

namespace kestu {

class MyApp;

// What the per-item encode hands to the AI path: its own start-of-attempt
// values and the paths it has worked out.
struct AiEncodeRequest {
    QString src_file;
    QString dest_folder; // exists
    QString output_file; // absolute; does not exist yet
    QString encoder;
    QString preset;
    QString crf;
    QString resolution;
    QString framerate;
    long long orig_size = 0;
};

// Frames out, enlarged by the AI engine, encoded back with the source's
// audio. Done with the output path, or failed.
EncodeResult ai_upscale_and_encode_via_frames(MyApp& app, const AiEncodeRequest& request);

} // namespace kestu
