// Rows of the algorithms whose DSP the slot does not have: it keeps their names, keys and
// sub-modes (modules store them and may switch to them) and passes the audio dry.
#pragma once

#include "effects/registry/FxAlgorithmInfo.h"
#include "effects/shared/FxBlock.h"
#include "effects/shared/StereoDelayLines.h"

namespace pelun::sulvo::fx
{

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
