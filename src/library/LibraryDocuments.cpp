// The write rule of the library's documents and the bounded read of the saved patches.
#include "library/LibraryDocuments.h"

#include "io/AtomicFileWriter.h"
#include "library/LibraryFolders.h"

#include <string>

namespace pelun::sulvo
{

juce::String withCrLfLineEnds (const juce::String& text)
{
    const auto* bytes = text.toRawUTF8();
    const auto size = text.getNumBytesAsUTF8();
    std::string out;
    out.reserve (size + size / 16);
    for (size_t i = 0; i < size; ++i)
    {
        if (bytes[i] == '\n' && (i == 0 || bytes[i - 1] != '\r'))
            out.push_back ('\r');
        out.push_back (bytes[i]);
    }
    return juce::String::fromUTF8 (out.data(), (int) out.size());
}

juce::Result writeLibraryDocument (const juce::File& target, const juce::String& text)
{
    return writeTextAtomically (target, withCrLfLineEnds (text));
}

juce::String readSavedPatchesAnswer()
{
    const auto file = resolveSavedPatchesFile (false);
    if (! file.existsAsFile())
        return "[]";
    juce::FileInputStream in (file);
    if (! in.openedOk())
        return "[]";

    // One byte past the limit tells a file over it from one exactly at it, whatever size the file
    // had when it was looked at.
    juce::MemoryBlock bytes;
    in.readIntoMemoryBlock (bytes, (ssize_t) kMaxSavedPatchesAnswerBytes + 1);
    if (in.getStatus().failed() || (juce::int64) bytes.getSize() > kMaxSavedPatchesAnswerBytes)
        return "[]";
    return juce::String::fromUTF8 (static_cast<const char*> (bytes.getData()), (int) bytes.getSize());
}

} // namespace pelun::sulvo
