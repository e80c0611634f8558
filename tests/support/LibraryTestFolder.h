// A user library in a fresh temporary folder for one test, with helpers to lay out its files.
#pragma once

#include "io/PlatformFolders.h"
#include "support/AudioFixtures.h"
#include "support/ScopedEnvironmentVariable.h"

#include <juce_core/juce_core.h>

#include <string>

namespace pelun::sulvo::test
{

struct LibraryTestFolder
{
    TemporaryFolder home;
    ScopedEnvironmentVariable dataDir { "SULVO_DATA_DIR", home.root.getFullPathName() };

    juce::File library() const { return userLibraryFolder(); }

    /** Writes bytes below the temporary folder, making the folders on the way; no bytes make an
        empty file. */
    juce::File put (const juce::String& relative, const std::string& bytes) const
    {
        const auto file = home.write (relative, juce::MemoryBlock (bytes.data(), bytes.size()));
        file.create();   // the framework deletes a file it is asked to fill with nothing
        return file;
    }

    static std::string bytesOf (const juce::File& file)
    {
        juce::MemoryBlock block;
        file.loadFileAsData (block);
        return std::string (static_cast<const char*> (block.getData()), block.getSize());
    }
};

} // namespace pelun::sulvo::test
