// Rows of the algorithms whose DSP the slot does not have: it keeps their names, keys and
// sub-modes (modules store them and may switch to them) and passes the audio dry.
#pragma once

#include "effects/registry/FxAlgorithmInfo.h"
#include "effects/shared/FxBlock.h"
#include "effects/shared/StereoDelayLines.h"

namespace pelun::sulvo::fx
{

inline constexpr FxAlgorithmInfo kCrystalsRow {
    .name = "crystals", .type = FxType::crystals,
    .params = {{ { "time", 0.36f }, { "feedback", 0.56f }, { "tone", 0.72f }, { "mix", 0.56f } }},
    .subModeRule = SubModeRule::byName, .subModeField = &ModuleDesc::fxSubMode, .subModeNames = { "fifth", "dual" } };
inline constexpr FxAlgorithmInfo kBloomRow {
    .name = "bloom", .type = FxType::bloom,
    .params = {{ { "swell", 0.52f }, { "feedback", 0.54f }, { "damp", 0.38f }, { "mix", 0.58f } }} };
inline constexpr FxAlgorithmInfo kPrismRow {
    .name = "prism", .type = FxType::prism,
    .params = {{ { "rate", 0.32f }, { "depth", 0.72f }, { "feedback", 0.54f }, { "mix", 0.64f } }} };
inline constexpr FxAlgorithmInfo kBounceRow {
    .name = "bounce", .type = FxType::bounce,
    .params = {{ { "gravity", 0.5f }, { "decay", 0.62f }, { "tone", 0.68f }, { "mix", 0.54f } }} };
inline constexpr FxAlgorithmInfo kStutterRow {
    .name = "stutter", .type = FxType::stutter,
    .params = {{ { "rate", 0.28f }, { "chance", 0.48f }, { "smooth", 0.24f }, { "mix", 0.85f } }},
    .subModeRule = SubModeRule::byName, .subModeField = &ModuleDesc::fxSubMode, .subModeNames = { "rev", "chop" } };
/** An algorithm the slot names but cannot render: the audio passes unchanged. */
template <const FxAlgorithmInfo& Row>
struct DryFx
{
    static constexpr const FxAlgorithmInfo& info = Row;
    static constexpr bool rendersDry = true;
    void prepare (double) {}
    void process (FxShared&, const FxBlock&, float*, float*, int) noexcept {}
};

} // namespace pelun::sulvo::fx
