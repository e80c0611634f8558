// The page's script compile service: compiles into a scripted module's node, or only validates.
#include "customdsp/CompileResultVar.h"
#include "engine/GraphNodeProcessor.h"
#include "engine/SulvoEngine.h"

namespace pelun::sulvo
{

juce::var SulvoEngine::compileCustomDsp (const juce::String& moduleId, const juce::String& code)
{
    const juce::ScopedLock lock (editLock);
    const auto found = moduleNodes.find (moduleId);
    if (found == moduleNodes.end())
        return customdsp::validateScriptToVar (code);

    if (found->second != nullptr)
        if (auto* scripted = rolesOf (found->second->getProcessor()).scripted)
            return scripted->compileScript (code);
    return customdsp::compileResultToVar ({});
}

} // namespace pelun::sulvo
