// The product recognises itself by name and maker, bundle identifier, bundle names, Audio Unit
// codes and LV2 URIs, in both builds, and nothing else.
#include "hosting/SelfPluginCheck.h"

#include <gtest/gtest.h>

namespace pelun::sulvo::test
{
namespace
{

struct SelfCase
{
    const char* name;
    const char* manufacturer;
    const char* fileOrIdentifier;
    bool self;
};

void PrintTo (const SelfCase& c, std::ostream* os)
{
    *os << '"' << c.name << "\" \"" << c.manufacturer << "\" \"" << c.fileOrIdentifier << '"';
}

class SelfPluginCheck : public ::testing::TestWithParam<SelfCase> {};

TEST_P (SelfPluginCheck, RecognisesOnlyTheProduct)
{
    const auto& c = GetParam();
    EXPECT_EQ (isSelfSulvoPlugin (juce::String::fromUTF8 (c.name), juce::String::fromUTF8 (c.manufacturer),
                                  juce::String::fromUTF8 (c.fileOrIdentifier)), c.self)
        << c.name << " / " << c.manufacturer << " / " << c.fileOrIdentifier;
}

INSTANTIATE_TEST_SUITE_P (Cases, SelfPluginCheck, ::testing::Values (
    // Name and maker: both needed.
    SelfCase { "Sulvo", "Pelun Audio", "", true },
    SelfCase { "sulvo fx", "PELUN", "", true },
    SelfCase { "SulvoFX", "pelun audio ltd", "", true },
    SelfCase { "Sulvo", "Someone Else", "", false },
    SelfCase { "Sulvo Pro", "Pelun Audio", "", false },
    SelfCase { "Reverb", "Pelun Audio", "", false },
    // Bundle identifier of the instrument build, which the effect build's extends.
    SelfCase { "", "", "com.pelunaudio.Sulvo", true },
    SelfCase { "", "", "COM.PELUNAUDIO.SULVOFX", true },
    // Bundle names of every format, both builds, anywhere in a path, any case.
    SelfCase { "", "", "/home/u/.vst3/Sulvo.vst3", true },
    SelfCase { "", "", "/home/u/.vst3/Sulvo FX.vst3", true },
    SelfCase { "", "", "/home/u/.lv2/sulvo.lv2", true },
    SelfCase { "", "", "/home/u/.lv2/Sulvo FX.lv2/", true },
    SelfCase { "", "", "/Library/Audio/Plug-Ins/Components/Sulvo.component", true },
    SelfCase { "", "", "/Library/Audio/Plug-Ins/CLAP/Sulvo FX.clap", true },
    SelfCase { "", "", "/home/u/.vst3/SulvoDrums.vst3", false },
    SelfCase { "", "", "/home/u/.vst3/Other.vst3", false },
    // Audio Unit codes: maker with either build's code, with case.
    SelfCase { "", "", "AudioUnit:Synths/aumu,Slvi,Plnq", true },
    SelfCase { "", "", "AudioUnit:Effects/aufx,SlvF,Plnq", true },
    SelfCase { "", "", "AudioUnit:Synths/aumu,slvi,plnq", false },
    SelfCase { "", "", "AudioUnit:Synths/aumu,Slvi,Othr", false },
    // LV2 URIs of both builds; others are not the product.
    SelfCase { "", "", "urn:pelun-audio:sulvo", true },
    SelfCase { "", "", "urn:pelun-audio:sulvo-fx", true },
    SelfCase { "", "", "urn:pelun-audio:sulvo-extra", false },
    SelfCase { "", "", "http://example.org/plugins/gain", false },
    SelfCase { "", "", "", false }));

} // namespace
} // namespace pelun::sulvo::test
