// The page puts outside text in as text: no script of the page may write markup from a string,
// so a plug-in's or a pack's name can never become elements holding the natives.
#include "BrowserDriver.h"
#include "EditorFixtures.h"

#include <gtest/gtest.h>

namespace pelun::sulvo::test
{
namespace
{

/** "file:line: what" for every line of a script below folder that writes markup from a string. */
juce::StringArray markupWritersIn (const juce::File& folder)
{
    static const char* const writers[] { "innerHTML", "outerHTML", "insertAdjacentHTML", "document.write", "createContextualFragment" };
    juce::StringArray found;
    for (const auto& file : folder.findChildFiles (juce::File::findFiles, true, "*.js;*.mjs;*.html"))
    {
        juce::StringArray lines;
        lines.addLines (file.loadFileAsString());
        for (int i = 0; i < lines.size(); ++i)
            for (const auto* writer : writers)
                if (lines[i].contains (writer))
                    found.add (file.getRelativePathFrom (folder) + ":" + juce::String (i + 1) + ": " + writer);
    }
    return found;
}

TEST (PageMarkup, TheCheckFindsEveryWayOfWritingMarkup)
{
    TempFolder folder;
    folder.file ("panels/a.js", "const ok = 1;\nnode.innerHTML = name;\n");
    folder.file ("b.mjs", "node.insertAdjacentHTML('beforeend', x);\n");
    folder.file ("c.js", "document.write(x);\nnode.outerHTML = y;\nrange.createContextualFragment(z);\n");
    folder.file ("d.js", "node.textContent = name;\n");
    auto found = markupWritersIn (folder.root);
    found.sort (false);
    EXPECT_EQ (found, juce::StringArray ({ "b.mjs:1: insertAdjacentHTML", "c.js:1: document.write", "c.js:2: outerHTML",
                                           "c.js:3: createContextualFragment", "panels/a.js:2: innerHTML" }));
}

TEST (PageMarkup, NoScriptOfThePageWritesMarkup)
{
    const auto app = sourceTree().getChildFile ("ui/app");
    ASSERT_TRUE (app.isDirectory()) << app.getFullPathName();
    EXPECT_EQ (markupWritersIn (app).joinIntoString ("\n"), "");
}

} // namespace
} // namespace pelun::sulvo::test
