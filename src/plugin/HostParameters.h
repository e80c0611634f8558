// The four host parameters, one line each.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace pelun::sulvo
{

struct HostParamInfo
{
    const char* id;      // parameter ID, also the host state attribute
    const char* name;
    float def;           // 0..1
};

inline constexpr std::array<HostParamInfo, 4> kHostParams {{
    { "morphX", "Scene Morph X", 0.5f },
    { "morphY", "Scene Morph Y", 0.5f },
    { "spatialIntensity", "Spatial Intensity", 0.72f },
    { "masterVolume", "Master Volume", 0.8f },
}};

enum HostParamSlot : std::size_t { morphXSlot, morphYSlot, spatialIntensitySlot, masterVolumeSlot };
static_assert (std::string_view (kHostParams[masterVolumeSlot].id) == "masterVolume", "table and slots drifted apart");

/** Moves of this much or less are neither reported to the page nor applied. */
inline constexpr float kHostParamReportThreshold = 0.0015f;

} // namespace pelun::sulvo
