// The page's script compile service: compiles into a scripted module's node, or only validates.
#include "engine/SulvoEngine.h"

#include "node/GraphNodeProcessor.h"

namespace pelun::sulvo
{

juce::var SulvoEngine::compileCustomDsp (const juce::String& moduleId, const juce::String& code)
{
    const juce::ScopedLock lock (editLock);
    const auto* scriptType = moduleTypes.findRole (ModuleRole::scripted);
    // With no scripted type the service is a default one, and a type may leave hooks null, hence
    // the checks before each call.
    const auto service = scriptType != nullptr ? scriptType->scripts : ScriptService {};
    const auto& nodes = patch.getModuleNodes();
    const auto found = nodes.find (moduleId);
    if (found == nodes.end())
        return service.validate != nullptr ? service.validate (code) : juce::var();

    if (found->second != nullptr)
        if (auto* scripted = rolesOf (found->second->getProcessor()).scripted)
            return scripted->compileScript (code);
    // Reached by a node that lacks the scripted role and by a null map entry; the code is not
    // looked at in either case.
    return service.noCompile != nullptr ? service.noCompile() : juce::var();
}

} // namespace pelun::sulvo
