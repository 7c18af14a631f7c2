/*
 * Turns an encoder's ffmpeg name into the label shown to the user by looking it up in a fixed
 * table.
 */
#include "ui/encoder_names.h"

#include <utility>

namespace kestu::ui {

QString encoder_display_name(const QString& encoder)
{
    static const std::pair<const char*, const char*> NAMES[] = {
        {"libx264", "H.264 (CPU)"},          {"libx265", "HEVC (CPU)"},
        {"libvpx-vp9", "VP9 (CPU)"},         {"libsvtav1", "AV1 SVT (CPU)"},
        {"libaom-av1", "AV1 aom (CPU)"},     {"h264_nvenc", "H.264 NVIDIA"},
        {"hevc_nvenc", "HEVC NVIDIA"},       {"h264_vaapi", "H.264 VA-API"},
        {"hevc_vaapi", "HEVC VA-API"},       {"h264_qsv", "H.264 Intel QSV"},
        {"hevc_qsv", "HEVC Intel QSV"},      {"h264_amf", "H.264 AMD AMF"},
        {"hevc_amf", "HEVC AMD AMF"},        {"h264_videotoolbox", "H.264 Apple"},
        {"hevc_videotoolbox", "HEVC Apple"},
    };
    // A plain scan with an exact, case-sensitive comparison; "LIBX264" would not match. A new
    // encoder needs only a new pair in the table.
    for (const auto& [id, name] : NAMES) {
        if (encoder == QLatin1String(id))
            return QString::fromUtf8(name);
    }
    return encoder;
}

} // namespace kestu::ui
