#include "editor/DefaultLookAndFeelScope.h"

#include <algorithm>
#include <vector>

namespace pelun::sulvo
{
namespace
{
// Oldest first. Touched on the message thread only.
std::vector<const DefaultLookAndFeelScope*>& liveScopes()
{
    static std::vector<const DefaultLookAndFeelScope*> scopes;
    return scopes;
}
} // namespace

DefaultLookAndFeelScope::DefaultLookAndFeelScope (juce::LookAndFeel& lookAndFeelToUse) : lookAndFeel (lookAndFeelToUse)
{
    liveScopes().push_back (this);
    juce::LookAndFeel::setDefaultLookAndFeel (&lookAndFeel);
}

DefaultLookAndFeelScope::~DefaultLookAndFeelScope()
{
    auto& scopes = liveScopes();
    scopes.erase (std::remove (scopes.begin(), scopes.end(), this), scopes.end());

    // A newer scope's look stays; otherwise the newest remaining one's, or JUCE's own.
    if (&juce::LookAndFeel::getDefaultLookAndFeel() == &lookAndFeel)
        juce::LookAndFeel::setDefaultLookAndFeel (scopes.empty() ? nullptr : &scopes.back()->lookAndFeel);
}

} // namespace pelun::sulvo
