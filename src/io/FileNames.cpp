// Names for files from untrusted text: control and reordering characters dropped, folders refused.
#include "io/FileNames.h"

namespace pelun::sulvo
{

namespace
{
bool isControlCharacter (juce::juce_wchar c) noexcept
{
    return c < 0x20 || (c >= 0x7f && c <= 0x9f)
        || c == 0x061c                        // Arabic letter mark
        || c == 0x200e || c == 0x200f         // left-to-right and right-to-left marks
        || c == 0x2028 || c == 0x2029         // line and paragraph separators
        || (c >= 0x202a && c <= 0x202e)       // embeddings, overrides and their end
        || (c >= 0x2066 && c <= 0x2069);      // isolates and their end
}
} // namespace

juce::String withoutControlCharacters (const juce::String& text)
{
    juce::String kept;
    kept.preallocateBytes (text.getNumBytesAsUTF8());
    for (auto p = text.getCharPointer(); ! p.isEmpty();)
        if (const auto c = p.getAndAdvance(); ! isControlCharacter (c))
            kept << juce::String::charToString (c);
    return kept;
}

juce::String safeFileName (const juce::String& text)
{
    return juce::File::createLegalFileName (withoutControlCharacters (text));
}

juce::String suggestedFileName (const juce::String& suggested, const juce::String& fallback, const juce::String& extension)
{
    const auto lastPart = suggested.replaceCharacter ('\\', '/').fromLastOccurrenceOf ("/", false, false);
    // A leading "~" would make the framework's getChildFile read the name as a home folder.
    auto name = safeFileName (lastPart).trim().trimCharactersAtStart (". ~");
    if (name.isEmpty())
        name = fallback;
    if (name.isEmpty())
        return {};
    // Spelled out on a plain folder: a name's extension is all the framework is asked about.
    const auto asFile = juce::File ("/" + name);
    return asFile.hasFileExtension (extension) ? name : asFile.withFileExtension (extension).getFileName();
}

} // namespace pelun::sulvo
