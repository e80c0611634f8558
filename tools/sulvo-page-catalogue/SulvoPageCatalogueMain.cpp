// sulvo-page-catalogue <file>: writes the editor page's module catalogue, for the build's staged
// page folder and the plug-in bundles.
#include "PageCatalogue.h"

#include "catalogue/ModuleCatalogue.h"
#include "io/AtomicFileWriter.h"

#include <iostream>

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::cerr << "usage: sulvo-page-catalogue <output file>\n";
        return 2;
    }
    const juce::ScopedJuceInitialiser_GUI initialiser;   // the nodes' processors expect the message manager
    const auto target = juce::File::getCurrentWorkingDirectory().getChildFile (juce::String::fromUTF8 (argv[1]));
    const auto written = pelun::sulvo::writeTextAtomically (target, pelun::sulvo::pageCatalogueJson (pelun::sulvo::builtinModuleTypes()));
    if (written.failed())
    {
        std::cerr << "sulvo-page-catalogue: " << written.getErrorMessage() << "\n";
        return 1;
    }
    return 0;
}
