// The whole patch document's decode: each top-level key present, absent and of the wrong type, and
// the one clamp every writer of the spatial intensity goes through.
#include "patch/PatchDocument.h"
#include "patch/SharedMusicalContext.h"

#include <gtest/gtest.h>

#include <limits>

namespace pelun::sulvo
{
namespace
{

/** What a decoded document holds; the defaults are those of a document with no keys at all. */
struct DocumentExpect
{
    // An empty optional means the key was absent or of an unusable type, which keeps it apart from
    // a real value such as the intensity of 0 in the "every key" case.
    std::optional<double> bpm;
    // The seed needs no optional, since 0 already stands for no seed.
    std::uint64_t seed = 0;
    // Kept apart from the counts because a graph can be present and empty: modules and cables that
    // are both null give true with no modules and no cables.
    bool hasGraph = false;
    std::size_t modules = 0, cables = 0;
    bool hasHarmonyState = false;
    std::optional<bool> spatialEnabled;
    std::optional<double> spatialIntensity;
};

// The table fills the expectation with designated initialisers, which must follow declaration
// order, so reordering the fields of DocumentExpect breaks its cases.
struct DocumentCase { const char* what; const char* text; DocumentExpect expect; };

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// DocumentCase.
void PrintTo (const DocumentCase& c, std::ostream* os) { *os << c.what; }

class PatchDocumentKeys : public ::testing::TestWithParam<DocumentCase> {};

TEST_P (PatchDocumentKeys, DecodeToTheValueOrLeaveItAbsent)
{
    const auto& [what, text, expect] = GetParam();
    const auto decoded = decodePatchDocumentText (text);
    // Stops here on failure, with the decoder's reason, because comparing the fields of a refused
    // document would only add noise.
    ASSERT_TRUE (decoded.ok) << decoded.error;
    EXPECT_TRUE (decoded.error.isEmpty());

    const auto& patch = decoded.patch;
    // Two optionals are equal when both are empty or both hold the same value, so one comparison
    // checks presence and value.
    EXPECT_EQ (patch.bpm, expect.bpm);
    EXPECT_EQ (patch.seed, expect.seed);
    EXPECT_EQ (patch.hasGraph, expect.hasGraph);
    EXPECT_EQ (patch.modules.size(), expect.modules);
    EXPECT_EQ (patch.cables.size(), expect.cables);
    EXPECT_EQ (patch.hasHarmonyState(), expect.hasHarmonyState);
    EXPECT_EQ (patch.spatialEnabled, expect.spatialEnabled);
    EXPECT_EQ (patch.spatialIntensity, expect.spatialIntensity);
}

// A macro because the compiler joins adjacent string literals, which lets the graph be spliced
// into a longer document; a named constant could not be joined this way.
#define SULVO_TEST_GRAPH R"("modules":[{"id":"p","type":"poly"},{"id":"m","type":"master"}],"cables":[{"id":"c"}])"

// A graph needs both keys, but their types do not matter: "modules" as text still counts, with no
// modules, while either key alone gives no graph and its content is ignored. The tempo must be a
// real number and is kept unclamped, so 900 stays 900. The spatial fields are more lenient:
// enabled 1 reads as true and intensity "0.5" as 0.5. harmonyState counts only as an object,
// though an empty one is enough.
INSTANTIATE_TEST_SUITE_P (Keys, PatchDocumentKeys, ::testing::Values (
    DocumentCase { "no keys", "{}", {} },
    DocumentCase { "unknown keys only", R"({"name":"x","version":3})", {} },

    DocumentCase { "bpm", R"({"bpm":120})", { .bpm = 120.0 } },
    DocumentCase { "bpm fractional", R"({"bpm":97.5})", { .bpm = 97.5 } },
    DocumentCase { "bpm out of range, clamped by the engine", R"({"bpm":900})", { .bpm = 900.0 } },
    DocumentCase { "bpm as text", R"({"bpm":"120"})", {} },
    DocumentCase { "bpm as truth value", R"({"bpm":true})", {} },
    DocumentCase { "bpm as object", R"({"bpm":{"v":1}})", {} },

    DocumentCase { "seed", R"({"seed":42})", { .seed = 42 } },
    DocumentCase { "seed beyond 32 bits", R"({"seed":8589934593})", { .seed = 8589934593ull } },
    DocumentCase { "seed zero", R"({"seed":0})", {} },
    DocumentCase { "seed negative", R"({"seed":-7})", {} },
    DocumentCase { "seed fractional", R"({"seed":4.5})", {} },
    DocumentCase { "seed as text", R"({"seed":"42"})", {} },

    DocumentCase { "modules and cables", "{" SULVO_TEST_GRAPH "}", { .hasGraph = true, .modules = 2, .cables = 1 } },
    DocumentCase { "modules without cables", R"({"modules":[{"id":"p"}]})", {} },
    DocumentCase { "cables without modules", R"({"cables":[{"id":"c"}]})", {} },
    DocumentCase { "modules as text: an empty patch", R"({"modules":"p","cables":[{"id":"c"}]})", { .hasGraph = true, .cables = 1 } },
    DocumentCase { "cables as object: no cables", R"({"modules":[{"id":"p"}],"cables":{"id":"c"}})", { .hasGraph = true, .modules = 1 } },
    DocumentCase { "modules and cables null", R"({"modules":null,"cables":null})", { .hasGraph = true } },

    DocumentCase { "harmonyState", R"({"harmonyState":{"chords":[]}})", { .hasHarmonyState = true } },
    DocumentCase { "harmonyState as array", R"({"harmonyState":[1]})", {} },
    DocumentCase { "harmonyState as number", R"({"harmonyState":7})", {} },
    DocumentCase { "harmonyState null", R"({"harmonyState":null})", {} },

    DocumentCase { "spatial", R"({"spatial":{"enabled":false,"intensity":0.25}})", { .spatialEnabled = false, .spatialIntensity = 0.25 } },
    DocumentCase { "spatial empty", R"({"spatial":{}})", {} },
    DocumentCase { "spatial enabled only", R"({"spatial":{"enabled":1}})", { .spatialEnabled = true } },
    DocumentCase { "spatial intensity out of range, clamped where stored", R"({"spatial":{"intensity":3}})", { .spatialIntensity = 3.0 } },
    DocumentCase { "spatial intensity as text: its leading number", R"({"spatial":{"intensity":"0.5"}})", { .spatialIntensity = 0.5 } },
    DocumentCase { "spatial as number", R"({"spatial":7})", {} },
    DocumentCase { "spatial as array", R"({"spatial":[true,0.5]})", {} },

    DocumentCase { "every key", R"({"bpm":100,"seed":9,"harmonyState":{},"spatial":{"enabled":true,"intensity":0},)" SULVO_TEST_GRAPH "}",
                   { .bpm = 100.0, .seed = 9, .hasGraph = true, .modules = 2, .cables = 1, .hasHarmonyState = true,
                     .spatialEnabled = true, .spatialIntensity = 0.0 } }),
    [] (const auto& info) { return "Case" + std::to_string (info.index); });

#undef SULVO_TEST_GRAPH

TEST (PatchDocument, AnythingButAJsonObjectIsRefusedWithAReason)
{
    // Covers text that is not JSON, an object cut short, and valid JSON whose top level is not an
    // object.
    for (const char* text : { "", "not json", "[1, 2]", "7", "\"text\"", "null", "{\"bpm\":" })
    {
        const auto decoded = decodePatchDocumentText (text);
        EXPECT_FALSE (decoded.ok) << text;
        EXPECT_TRUE (decoded.error.isNotEmpty()) << text;
        // A refused document must not leave half-decoded values for a caller to apply.
        EXPECT_FALSE (decoded.patch.bpm.has_value()) << text;
        EXPECT_FALSE (decoded.patch.hasGraph) << text;
    }
    // This entry point takes a parsed value and skips the text stage, so it has to refuse a
    // non-object itself.
    EXPECT_FALSE (decodePatchDocument (juce::var()).ok);
}

struct IntensityCase { double value; float expected; };

class SpatialIntensityClamp : public ::testing::TestWithParam<IntensityCase> {};

TEST_P (SpatialIntensityClamp, HoldsTheValueTo0To1AndKeepsTheLastForNoNumber)
{
    const auto [value, expected] = GetParam();
    SharedMusicalContext context;
    // Starts from 0.5 because neither limit equals it, so a kept value cannot be mistaken for a
    // clamp to 0 or 1.
    context.spatialIntensity.store (0.5f);
    context.setSpatialIntensity (value);
    // Exact comparison works since 0, 0.25, 0.5 and 1 are all exact as floats.
    EXPECT_EQ (context.spatialIntensity.load(), expected) << value;
}

constexpr auto inf = std::numeric_limits<double>::infinity();

INSTANTIATE_TEST_SUITE_P (Values, SpatialIntensityClamp, ::testing::Values (
    IntensityCase { 0.25, 0.25f }, IntensityCase { 0.0, 0.0f }, IntensityCase { 1.0, 1.0f },
    IntensityCase { -0.5, 0.0f }, IntensityCase { 2.0, 1.0f }, IntensityCase { 1.0e300, 1.0f },
    IntensityCase { -1.0e300, 0.0f }, IntensityCase { std::numeric_limits<double>::quiet_NaN(), 0.5f },
    IntensityCase { inf, 0.5f }, IntensityCase { -inf, 0.5f }));

} // namespace
} // namespace pelun::sulvo
