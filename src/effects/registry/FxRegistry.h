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
#include "effects/shimmer/ShimmerFx.h"
#include "effects/space/SpaceFx.h"
#include "effects/stutter/StutterFx.h"
#include "effects/utility/UtilityFx.h"

#include <atomic>
#include <tuple>
#include <type_traits>
#include <utility>

namespace pelun::sulvo::fx
{

/** Every algorithm's state, owned by one slot, and the dispatch by table index: an algorithm's
    index is its place in the list. An algorithm is a plain struct with `static constexpr
    FxAlgorithmInfo info`, `prepare (sampleRate)` (may allocate) and `process (shared, block, left,
    right, n)` (audio thread, in place); it may add `sync (desc)` (message thread) for settings of
    its own and `report (telemetry)` (audio thread) for what it publishes.
    An algorithm is prepared only once it has been made ready: a slot that never runs the reverb
    holds none of its memory. Until then it holds its constructed state, which is what a prepare
    would give an algorithm that has not run, so making it ready later renders the same bits. */
template <class... Algorithms>
class FxAlgorithmSet
{
public:
    static constexpr std::size_t size = sizeof... (Algorithms);
    static constexpr std::array<FxAlgorithmInfo, size> rows { Algorithms::info... };

    /** The table index of an algorithm. */
    template <class Algorithm>
    static constexpr int indexOf() noexcept
    {
        constexpr bool matches[] { std::is_same_v<Algorithm, Algorithms>... };
        for (std::size_t i = 0; i < size; ++i)
            if (matches[i])
                return static_cast<int> (i);
        return -1;
    }

    /** Message thread: sizes what depends on the rate and clears what a prepare clears, in the
        algorithms made ready; the others are prepared at this rate when they are made ready. */
    void prepare (double sampleRate)
    {
        rate = sampleRate;
        prepareWhere ([this] (std::size_t i) { return isReady (static_cast<int> (i)); });
    }

    /** Message thread: prepares the algorithm at a table index unless it is ready already, then
        marks it ready. Call it before the audio thread may be asked to render that algorithm. */
    void makeReady (int type)
    {
        if (type < 0 || type >= static_cast<int> (size) || isReady (type))
            return;
        prepareWhere ([type] (std::size_t i) { return static_cast<int> (i) == type; });
        ready[static_cast<std::size_t> (type)].store (true, std::memory_order_release);
    }

    /** Any thread: whether the algorithm at a table index has been made ready. */
    bool isReady (int type) const noexcept
    {
        return type >= 0 && type < static_cast<int> (size)
            && ready[static_cast<std::size_t> (type)].load (std::memory_order_acquire);
    }

    /** Message thread: hands a module's settings to the algorithms that keep some of their own. */
    void sync (const ModuleDesc& desc) noexcept
    {
        std::apply ([&desc] (auto&... a) { (syncOne (a, desc), ...); }, states);
    }

    void process (int type, FxShared& shared, const FxBlock& block, float* left, float* right, int n) noexcept
    {
        dispatch (type, shared, block, left, right, n, std::index_sequence_for<Algorithms...> {});
    }

    /** What the algorithm at a table index publishes; one that publishes nothing leaves out as it was. */
    void report (int type, FxTelemetry& out) const noexcept
    {
        reportOne (type, out, std::index_sequence_for<Algorithms...> {});
    }

    template <class Algorithm>
    Algorithm& get() noexcept { return std::get<Algorithm> (states); }

private:
    template <class Wanted>
    void prepareWhere (Wanted wanted)
    {
        prepareWhere (wanted, std::index_sequence_for<Algorithms...> {});
    }

    template <class Wanted, std::size_t... I>
    void prepareWhere (Wanted wanted, std::index_sequence<I...>)
    {
        ((wanted (I) ? (std::get<I> (states).prepare (rate), true) : false), ...);
    }

    template <class Algorithm>
    static void syncOne (Algorithm& a, const ModuleDesc& desc) noexcept
    {
        if constexpr (requires { a.sync (desc); })
            a.sync (desc);
    }

    template <std::size_t... I>
    void reportOne (int type, FxTelemetry& out, std::index_sequence<I...>) const noexcept
    {
        const auto one = [&out] (const auto& a) {
            if constexpr (requires { a.report (out); })
                a.report (out);
        };
        ((type == static_cast<int> (I) ? (one (std::get<I> (states)), true) : false) || ...);
    }

    template <std::size_t... I>
    void dispatch (int type, FxShared& shared, const FxBlock& block, float* left, float* right, int n,
                   std::index_sequence<I...>) noexcept
    {
        ((type == static_cast<int> (I) ? (std::get<I> (states).process (shared, block, left, right, n), true) : false) || ...);
    }

    std::tuple<Algorithms...> states;
    std::array<std::atomic<bool>, size> ready {};
    double rate = 48000.0;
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
inline constexpr int kNumFxAlgorithms = static_cast<int> (FxAlgorithms::size);

/** Table index of an algorithm name (exact, case-sensitive); any other name is the filter. */
int fxTypeIndex (std::string_view name) noexcept;

/** The name of the algorithm a module runs: its fxEngine for "fx", its type otherwise ("duck"). */
juce::String fxEffectName (const ModuleDesc& desc);

/** The table index of that algorithm. */
int fxTypeOf (const ModuleDesc& desc);

/** A knob's value for a module: the algorithm's own binding where it has one, else the plain reading. */
float fxKnobOf (const FxAlgorithmInfo& info, const ModuleDesc& desc, std::size_t knob);

/** The module's sub-mode for an algorithm, or -1 when the algorithm has none. */
int fxSubModeOf (const FxAlgorithmInfo& info, const ModuleDesc& desc);

} // namespace pelun::sulvo::fx
