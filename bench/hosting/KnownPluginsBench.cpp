// Reading the plug-in cache: JUCE's own list beside ours on the same parsed XML, and the manager's
// whole load (file, XML, list) of 40,000 entries.
#include "hosting/KnownPlugins.h"
#include "hosting/PluginHostManager.h"

#include <benchmark/benchmark.h>

#include <string>

namespace pelun::sulvo
{
namespace
{
// Builds a synthetic plug-in cache as text and measures how long it takes to become a list. The
// two list benchmarks parse the text before timing starts, so they compare only the rebuilding
// from XML. The manager benchmark instead writes the text to a temporary folder and times a whole
// construction from it.
std::string cacheText (int plugins)
{
    std::string text = "<?xml version=\"1.0\"?><KNOWNPLUGINS>";
    // The index goes into name, file and uniqueId, so no two entries are alike.
    for (int i = 0; i < plugins; ++i)
        text += "<PLUGIN name=\"Plug " + std::to_string (i) + "\" format=\"VST3\" category=\"Fx\" manufacturer=\"Maker\" version=\"1.0\" file=\"/usr/lib/vst3/plug-"
              + std::to_string (i) + ".vst3\" uniqueId=\"" + std::to_string (i) + "\" isInstrument=\"0\" numInputs=\"2\" numOutputs=\"2\" uid=\"0\"/>";
    return text + "</KNOWNPLUGINS>";
}

std::unique_ptr<juce::XmlElement> cacheXml (int plugins)
{
    const auto text = cacheText (plugins);
    return juce::parseXML (juce::String::fromUTF8 (text.data(), (int) text.size()));
}

void KnownPlugins_ReadParsedCache (benchmark::State& state)
{
    const auto xml = cacheXml ((int) state.range (0));
    for (auto _ : state)
    {
        // A new list each pass keeps earlier entries out of the measurement; its destruction is
        // timed too.
        KnownPlugins list;
        list.recreateFromXml (*xml);
        benchmark::DoNotOptimize (list.getNumTypes());
    }
}
BENCHMARK (KnownPlugins_ReadParsedCache)->Arg (4096)->Arg (40000)->Unit (benchmark::kMillisecond);

// The former path: JUCE's list compares each entry with all it holds and inserts at the front.
void JuceKnownPluginList_ReadParsedCache (benchmark::State& state)
{
    const auto xml = cacheXml ((int) state.range (0));
    for (auto _ : state)
    {
        juce::KnownPluginList list;
        list.recreateFromXml (*xml);
        benchmark::DoNotOptimize (list.getNumTypes());
    }
}
// Comparing each entry with all before it grows with the square of the count: 4096 entries need up
// to about 8.4 million comparisons, 16384 about 134 million. Hence the smaller upper size than
// above.
BENCHMARK (JuceKnownPluginList_ReadParsedCache)->Arg (4096)->Arg (16384)->Unit (benchmark::kMillisecond);

void PluginHostManager_LoadCacheOfFortyThousand (benchmark::State& state)
{
    // createTempFile only picks an unused name, so the directory still has to be created before
    // the cache is written into it.
    const auto folder = juce::File::createTempFile ("sulvo-cache-bench");
    folder.createDirectory();
    const auto text = cacheText (40000);
    folder.getChildFile ("KnownPlugins.xml").replaceWithData (text.data(), text.size());
    PluginHostManager::Setup setup;
    setup.dataDir = folder;
    // Names a path that this benchmark never creates.
    setup.scanner = folder.getChildFile ("no-scanner");
    for (auto _ : state)
    {
        // The manager lives for one pass, so the loop times its destruction as well as its
        // loading.
        PluginHostManager manager (setup);
        benchmark::DoNotOptimize (manager.withKnownList ([] (const KnownPlugins& l) { return l.getNumTypes(); }));
    }
    folder.deleteRecursively();
}
BENCHMARK (PluginHostManager_LoadCacheOfFortyThousand)->Unit (benchmark::kMillisecond);

} // namespace
} // namespace pelun::sulvo
