// Small roles a module node plays towards the engine beyond its base class. A node names the roles
// it plays in roles(), so the engine asks instead of casting to node classes.
#pragma once

#include "engine/PatchDescriptors.h"

#include <cstdint>

namespace pelun::sulvo
{

/** A node whose type is a source only while the node says so (a scripted module compiled as a synth). */
class SoundMakingQuery
{
public:
    virtual ~SoundMakingQuery() = default;
    /** Message thread; a single atomic load. */
    virtual bool makesSoundOfItsOwn() const noexcept = 0;
};

/** A node that plays differently while "harmony" cables drive it (envelope, deck). */
class HarmonyFollowingNode
{
public:
    virtual ~HarmonyFollowingNode() = default;
    /** Message thread; an atomic exchange. Going from driven to not driven requests a release. */
    virtual void setHarmonyDriven (bool driven) noexcept = 0;
};

/** A node with per-track outputs on channels 2n and 2n + 1 (the deck); bit n - 1 marks track n as
    taken out by a cable. */
class TrackOutputNode
{
public:
    virtual ~TrackOutputNode() = default;
    /** Message thread; an atomic store. */
    virtual void setTrackOutputMask (std::uint32_t mask) noexcept = 0;
};

/** A node that takes module descriptors (every SulvoNodeBase, and the mixer). */
class ModuleDescReceiver
{
public:
    virtual ~ModuleDescReceiver() = default;
    /** Message thread; forceMute is the solo rule's suppression flag. */
    virtual void syncFromDesc (const ModuleDesc& desc, bool forceMute) = 0;
};

/** A node that runs a user's script (the custom module). */
class ScriptedNode
{
public:
    virtual ~ScriptedNode() = default;
    /** Message thread: compiles code; a success replaces the running program at the next block, a
        failure keeps it. Answers the page's compile result object. */
    virtual juce::var compileScript (const juce::String& code) = 0;
    /** Any thread: the control value the script wrote last, -1..1; one atomic load. */
    virtual float getOutputCv() const noexcept = 0;
};

class MasterOutputNode;
class TelemetryPublisher;

/** The roles one node plays; empty for nodes that play none (hosted plug-ins, fixed nodes). */
struct NodeRoles
{
    ModuleDescReceiver* descriptors = nullptr;
    const SoundMakingQuery* soundMaking = nullptr;
    HarmonyFollowingNode* harmonyFollower = nullptr;
    TrackOutputNode* trackOutputs = nullptr;
    ScriptedNode* scripted = nullptr;
    MasterOutputNode* master = nullptr;        // the recording tap and the act fade
    TelemetryPublisher* telemetry = nullptr;   // entries for the page beyond waveform and energy
};

} // namespace pelun::sulvo
