// The page's harmony commands: each runs one engine command and answers the harmony node's state
// document (void when the engine has no harmony node). Slots, pitch classes and qualities go to
// the node as the page sent them; the node holds them in range.
#include "editor/NativeArgs.h"
#include "editor/SulvoMainComponent.h"
#include "engine/SulvoEngine.h"

namespace pelun::sulvo
{

// Maps the page's command names to members. Each handler calls done once before it returns, so the
// answer is the engine's result at that moment.
SulvoMainComponent::NativeEntries SulvoMainComponent::harmonyNatives()
{
    static constexpr NativeEntry natives[] {
        { "harmonyGetState", &SulvoMainComponent::harmonyGetState },
        { "harmonyGenerate", &SulvoMainComponent::harmonyGenerate },
        { "harmonyMutate", &SulvoMainComponent::harmonyMutate },
        { "harmonyRerollSlot", &SulvoMainComponent::harmonyRerollSlot },
        { "harmonyDeleteSlot", &SulvoMainComponent::harmonyDeleteSlot },
        { "harmonyToggleLock", &SulvoMainComponent::harmonyToggleLock },
        { "harmonyEditSlot", &SulvoMainComponent::harmonyEditSlot },
        { "harmonyAuditionSlot", &SulvoMainComponent::harmonyAuditionSlot },
        { "harmonyUpdateConfig", &SulvoMainComponent::harmonyUpdateConfig },
        { "harmonyRestoreState", &SulvoMainComponent::harmonyRestoreState },
    };
    return natives;
}

// Changes nothing; edit, config and restore give this same answer when a required argument is
// missing.
void SulvoMainComponent::harmonyGetState (const NativeArgs&, const NativeCompletion& done)
{
    done (engine->harmonyGetState());
}

void SulvoMainComponent::harmonyGenerate (const NativeArgs& args, const NativeCompletion& done)
{
    done (engine->harmonyGenerate (args.getBool (0)));
}

void SulvoMainComponent::harmonyMutate (const NativeArgs&, const NativeCompletion& done)
{
    done (engine->harmonyMutate());
}

// The slot goes on as getInt (0) reads it, with no check that it was sent; delete, lock and
// audition do the same.
void SulvoMainComponent::harmonyRerollSlot (const NativeArgs& args, const NativeCompletion& done)
{
    done (engine->harmonyRerollSlot (args.getInt (0)));
}

void SulvoMainComponent::harmonyDeleteSlot (const NativeArgs& args, const NativeCompletion& done)
{
    done (engine->harmonyDeleteSlot (args.getInt (0)));
}

void SulvoMainComponent::harmonyToggleLock (const NativeArgs& args, const NativeCompletion& done)
{
    done (engine->harmonyToggleLock (args.getInt (0)));
}

// Slot and the two values after it are required, the bass is optional and goes on as -1 when
// absent. Arguments 2, 7, 1 call harmonyEditSlot (2, 7, 1, -1); with only 2, 7 nothing is edited
// and the current state is answered.
void SulvoMainComponent::harmonyEditSlot (const NativeArgs& args, const NativeCompletion& done)
{
    // Without a bass the slot's root is its bass.
    if (args.has (2))
        done (engine->harmonyEditSlot (args.getInt (0), args.getInt (1), args.getInt (2), args.has (3) ? args.getInt (3) : -1));
    else
        done (engine->harmonyGetState());
}

void SulvoMainComponent::harmonyAuditionSlot (const NativeArgs& args, const NativeCompletion& done)
{
    done (engine->harmonyAuditionSlot (args.getInt (0)));
}

// The optional second argument counts as true when absent, so a page that sends only the config
// gets the same call as one that adds true. Without a config the node keeps its settings.
void SulvoMainComponent::harmonyUpdateConfig (const NativeArgs& args, const NativeCompletion& done)
{
    if (args.has (0))
        done (engine->harmonyUpdateConfig (args.get (0), args.has (1) ? args.getBool (1) : true));
    else
        done (engine->harmonyGetState());
}

// The saved document goes to the engine as a var, not as text. Without one the node is left as it
// is, and the page still gets a state document to show.
void SulvoMainComponent::harmonyRestoreState (const NativeArgs& args, const NativeCompletion& done)
{
    if (args.has (0))
        done (engine->harmonyRestoreState (args.get (0)));
    else
        done (engine->harmonyGetState());
}

} // namespace pelun::sulvo
