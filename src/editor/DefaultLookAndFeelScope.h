// Makes a look-and-feel the default for windows that JUCE opens on its own.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace pelun::sulvo
{

/** While it lives, the given look-and-feel is JUCE's default. Windows with no parent take the
    default: on Linux those are JUCE's own popup menus and file dialogs, which a look-and-feel set
    on the editor never reaches. Each plug-in binary carries its own copy of JUCE, so the host's
    windows and other plug-ins are untouched. Scopes may overlap and end in any order (two editors
    open): the default is always the look of the newest scope still alive, and JUCE's own once
    none is. Declare it after the look-and-feel it names. Message thread only. */
class DefaultLookAndFeelScope
{
public:
    explicit DefaultLookAndFeelScope (juce::LookAndFeel& lookAndFeel);
    ~DefaultLookAndFeelScope();

private:
    juce::LookAndFeel& lookAndFeel;

    JUCE_DECLARE_NON_COPYABLE (DefaultLookAndFeelScope)
};

} // namespace pelun::sulvo
