// An engine whose plug-in host knows only plug-ins of the tests' own format, with load helpers.
#pragma once

#include "PatchEngine.h"
#include "hosting/PluginHostManager.h"
#include "support/FakePluginFormat.h"
#include "support/MessagePump.h"
#include "support/SulvoEngineProbe.h"

#include <gtest/gtest.h>

namespace pelun::sulvo::test
{

class HostedPluginTest : public ::testing::Test
{
protected:
    HostedPluginTest()
    {
        auto vst3 = std::make_unique<FakePluginFormat> ("VST3");
        auto lv2 = std::make_unique<FakePluginFormat> ("LV2");
        fake = vst3.get();
        fakeLv2 = lv2.get();
        host().addFormat (std::move (vst3));
        host().addFormat (std::move (lv2));
        // The data folder is shared by the test processes: what a scan test cached is not ours.
        host().withKnownList ([] (auto& list) { list.clear(); });
    }

    PluginHostManager& host() { return engine().getPluginHostManager(); }
    SulvoEngine& engine() { return patchEngine.engine; }

    /** A known plug-in; its identifier string. */
    juce::String known (FakePluginRecipe recipe)
    {
        auto* format = recipe.format == "LV2" ? fakeLv2 : fake;
        const auto d = format->add (std::move (recipe));
        host().withKnownList ([&d] (auto& list) { return list.addType (d); });
        return d.createIdentifierString();
    }

    /** Loads and serves the message loop until the result arrives. */
    juce::var load (const juce::String& moduleId, const juce::String& pluginId, const juce::String& state = {})
    {
        juce::var result;
        bool answered = false;
        engine().loadPluginForModuleAsync (moduleId, pluginId, state, [&] (const juce::var& r) { result = r; answered = true; });
        pumpMessagesUntil ([&] { return answered; });
        return result;
    }

    /** Serves the message loop until no load is under way. */
    void finishLoads()
    {
        pumpMessagesUntil ([this] { return engine().getHostedPlugins().getLoading().empty(); });
    }

    FakePluginInstance* instanceOf (const juce::String& moduleId)
    {
        return dynamic_cast<FakePluginInstance*> (SulvoEngineProbe (engine()).getPatchSync().processorOf (moduleId));
    }

    PatchEngine patchEngine;
    FakePluginFormat* fake = nullptr;
    FakePluginFormat* fakeLv2 = nullptr;
};

/** A "plugin" module with a stored identity. */
inline ModuleBuilder pluginModule (const char* id, const juce::String& pluginId, const juce::String& name = {},
                                   const juce::String& manufacturer = {}, const juce::String& format = {})
{
    ModuleBuilder m { id, "plugin" };
    m.desc.pluginId = pluginId;
    m.desc.pluginName = name;
    m.desc.pluginManufacturer = manufacturer;
    m.desc.pluginFormat = format;
    return m;
}

} // namespace pelun::sulvo::test
