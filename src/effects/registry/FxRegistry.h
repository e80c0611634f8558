// The effect slot's algorithms, in table order: one line per algorithm. The slot, its tests and its
// benchmarks loop over this list; a new algorithm is a folder with its row and one line here.
#pragma once

#include "effects/abyss/AbyssFx.h"
#include "effects/aiact/AiactFx.h"
#include "effects/autopan/AutopanFx.h"
#include "effects/bloom/BloomFx.h"
#include "effects/bounce/BounceFx.h"
#include "effects/chorus/ChorusFx.h"
#include "effects/comb/CombFx.h"
#include "effects/comp/CompFx.h"
#include "effects/crystals/CrystalsFx.h"
#include "effects/degrade/DegradeFx.h"
#include "effects/distortion/DistortionFx.h"
#include "effects/duck/DuckFx.h"
#include "effects/dusk/DuskFx.h"
#include "effects/echo/EchoFx.h"
#include "effects/eq3/Eq3Fx.h"
#include "effects/filter/FilterFx.h"
#include "effects/prism/PrismFx.h"
#include "effects/registry/DryFxRows.h"
#include "effects/reverb/SpaceFx.h"
#include "effects/shimmer/ShimmerFx.h"
#include "effects/stutter/StutterFx.h"
#include "effects/utility/UtilityFx.h"

#include <tuple>
#include <utility>

namespace pelun::sulvo::fx
{

/** Whether an algorithm is one the slot names but passes dry. */
template <class A>
inline constexpr bool kRendersDry = requires { A::rendersDry; };

/** Every algorithm's state, owned by one slot, and the dispatch by table index. An algorithm is a
    plain struct with `static constexpr FxAlgorithmInfo info`, `prepare (sampleRate)` (may allocate)
    and `process (shared, block, left, right, n)` (audio thread, in place). */
template <class... Algorithms>
class FxAlgorithmSet
{
public:
    static constexpr std::size_t size = sizeof... (Algorithms);
    static constexpr std::array<FxAlgorithmInfo, size> rows { Algorithms::info... };
    static constexpr std::array<bool, size> dry { kRendersDry<Algorithms>... };

    /** Message thread: sizes what depends on the rate and clears what a prepare clears. */
    void prepare (double sampleRate)
    {
        std::apply ([sampleRate] (auto&... a) { (a.prepare (sampleRate), ...); }, states);
    }

    void process (int type, FxShared& shared, const FxBlock& block, float* left, float* right, int n) noexcept
    {
        dispatch (type, shared, block, left, right, n, std::index_sequence_for<Algorithms...> {});
    }

    template <class Algorithm>
    Algorithm& get() noexcept { return std::get<Algorithm> (states); }

private:
    template <std::size_t... I>
    void dispatch (int type, FxShared& shared, const FxBlock& block, float* left, float* right, int n,
                   std::index_sequence<I...>) noexcept
    {
        ((type == static_cast<int> (I) ? (std::get<I> (states).process (shared, block, left, right, n), true) : false) || ...);
    }

    std::tuple<Algorithms...> states;
};

using FxAlgorithms = FxAlgorithmSet<
    FilterFx,
    EchoFx,
    DegradeFx,
    ShimmerFx,
    CombFx,
    ChorusFx,
    SpaceFx,
    DuckFx,
    AiactFx,
    AutopanFx,
    CrystalsFx,
    BloomFx,
    DuskFx,
    PrismFx,
    BounceFx,
    StutterFx,
    AbyssFx,
    Eq3Fx,
    CompFx,
    UtilityFx,
    DistortionFx>;

inline constexpr const auto& kFxAlgorithms = FxAlgorithms::rows;
static_assert (kFxAlgorithms.size() == kNumFxTypes, "one row per algorithm");

constexpr bool rowsFollowTheirTypes()
{
    for (std::size_t i = 0; i < kFxAlgorithms.size(); ++i)
        if (static_cast<std::size_t> (kFxAlgorithms[i].type) != i)
            return false;
    return true;
}
static_assert (rowsFollowTheirTypes(), "every row sits at the index of its type");

/** Table index of an algorithm name (exact, case-sensitive); any other name is the filter. */
int fxTypeIndex (std::string_view name) noexcept;

/** The name of the algorithm a module runs: its fxEngine for "fx", its type otherwise ("duck"). */
juce::String fxEffectName (const ModuleDesc& desc);

/** The table index of that algorithm. */
int fxTypeOf (const ModuleDesc& desc);

/** The module's sub-mode for an algorithm, or -1 when the algorithm has none. */
int fxSubModeOf (const FxAlgorithmInfo& info, const ModuleDesc& desc);

} // namespace pelun::sulvo::fx
