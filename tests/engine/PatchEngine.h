// An engine over the module test nodes, with patch and render helpers, for engine tests.
#pragma once

#include "EngineFixtures.h"
#include "support/PatchFixtures.h"
#include "support/SulvoEngineProbe.h"
#include "support/TestNodes.h"

#include <stdexcept>
#include <string>
#include <vector>

namespace pelun::sulvo::test
{

struct PatchEngine
{
    explicit PatchEngine (bool effect = false) : engine (true, effect, types) {}

    void sync (const std::vector<ModuleDesc>& modules, const std::vector<CableDesc>& cables = {}, bool reset = false)
    {
        engine.syncModulesAndCables (modules, cables, reset);
    }

    Lines connections() const
    {
        Lines lines;
        for (const auto& line : SulvoEngineProbe (engine).describeConnections())
            lines.push_back (line.toStdString());
        return lines;
    }

    ModuleTestNode& node (const char* id)
    {
        auto* node = dynamic_cast<ModuleTestNode*> (SulvoEngineProbe (engine).getModuleNodes().at (id)->getProcessor());
        if (node == nullptr)
            throw std::runtime_error ("not a test node");
        return *node;
    }

    /** Renders blocks of 512 with input on both channels; returns the last block. */
    juce::AudioBuffer<float> render (int blocks = 1, float input = 0.0f)
    {
        return renderHostBlocks (engine, blocks, input);
    }

    const ModuleTypeTable types = moduleTestTypes();
    SulvoEngine engine;
};

} // namespace pelun::sulvo::test
