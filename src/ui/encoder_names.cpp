#include "ui/encoder_names.h"

#include <utility>

namespace kestu::ui {

QString encoder_display_name(const QString& encoder)
{
    static const std::pair<const char*, const char*> NAMES[] = {
        {"libx264", "H.264 (x264, CPU)"},
        {"libx265", "HEVC / H.265 (x265, CPU)"},
        {"libvpx-vp9", "VP9 (libvpx, CPU)"},
        {"libsvtav1", "AV1 (SVT-AV1, CPU)"},
        {"libaom-av1", "AV1 (libaom, CPU)"},
        {"h264_nvenc", "H.264 (NVIDIA NVENC)"},
        {"hevc_nvenc", "HEVC (NVIDIA NVENC)"},
        {"h264_vaapi", "H.264 (VA-API, AMD or Intel GPU)"},
        {"hevc_vaapi", "HEVC (VA-API, AMD or Intel GPU)"},
        {"h264_qsv", "H.264 (Intel Quick Sync)"},
        {"hevc_qsv", "HEVC (Intel Quick Sync)"},
        {"h264_amf", "H.264 (AMD AMF)"},
        {"hevc_amf", "HEVC (AMD AMF)"},
        {"h264_videotoolbox", "H.264 (Apple VideoToolbox)"},
        {"hevc_videotoolbox", "HEVC (Apple VideoToolbox)"},
    };
    for (const auto& [id, name] : NAMES) {
        if (encoder == QLatin1String(id))
            return QString::fromUtf8(name);
    }
    return encoder;
}

} // namespace kestu::ui
