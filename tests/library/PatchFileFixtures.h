// Patch files written and imported in a test folder: audio the basic formats open, the raw fields of
// a written archive, and the import into the data folder's "Samples".
#pragma once

#include "PackFixtures.h"
#include "library/PatchFiles.h"

#include <zlib.h>

namespace pelun::sulvo::test
{

/** What a written archive holds, read from its own bytes: the central directory in order. */
struct WrittenZipEntry
{
    std::string name;
    int method = -1;
    std::uint32_t crc = 0, compressedSize = 0, size = 0, headerOffset = 0;
};

inline std::vector<WrittenZipEntry> centralDirectoryOf (const juce::MemoryBlock& zip)
{
    const auto* bytes = static_cast<const unsigned char*> (zip.getData());
    const auto u16 = [bytes] (size_t at) { return (std::uint32_t) (bytes[at] | (bytes[at + 1] << 8)); };
    const auto u32 = [&u16] (size_t at) { return u16 (at) | (u16 (at + 2) << 16); };
    std::vector<WrittenZipEntry> entries;
    if (zip.getSize() < 22 || u32 (zip.getSize() - 22) != 0x06054b50)
        return entries;
    auto at = (size_t) u32 (zip.getSize() - 22 + 16);
    for (auto n = u16 (zip.getSize() - 22 + 10); n > 0 && at + 46 <= zip.getSize(); --n)
    {
        if (u32 (at) != 0x02014b50)
            break;
        WrittenZipEntry e;
        e.method = (int) u16 (at + 10);
        e.crc = u32 (at + 16);
        e.compressedSize = u32 (at + 20);
        e.size = u32 (at + 24);
        e.headerOffset = u32 (at + 42);
        e.name.assign (reinterpret_cast<const char*> (bytes + at + 46), u16 (at + 28));
        entries.push_back (e);
        at += 46 + u16 (at + 28) + u16 (at + 30) + u16 (at + 32);
    }
    return entries;
}

inline std::uint32_t zlibCrcOf (const juce::MemoryBlock& bytes)
{
    return (std::uint32_t) ::crc32 (0, static_cast<const Bytef*> (bytes.getData()), (uInt) bytes.getSize());
}

class PatchFileFixture : public PackInstallFixture
{
protected:
    PatchFileFixture() { formats.registerBasicFormats(); }

    AudioFileCheck audioCheck()
    {
        return [this] (const juce::File& f) { return std::unique_ptr<juce::AudioFormatReader> (formats.createReaderFor (f)) != nullptr; };
    }

    /** A short mono WAV whose samples follow the seed, so two files never hold the same audio. */
    juce::File wav (const juce::String& relative, int seed, int frames = 64)
    {
        return temp.write (relative, wavOf (44100.0, 1, frames, [seed] (int, int i) { return (float) ((i * seed) % 17) / 20.0f; }));
    }

    std::optional<int> exportTo (const juce::File& target, const std::string& patchJson, bool bundle = true,
                                 juce::int64 zip32Limit = kZip32Limit)
    {
        return writePatchFile (target, juce::String::fromUTF8 (patchJson.c_str()), bundle, audioCheck(), zip32Limit);
    }

    bool import (const juce::File& file, const ArchiveLimits& limits = {})
    {
        pending = "stale";
        return loadSulvoFileFromDisk (file, { samples, packs }, pending, 1000, limits).imported;
    }

    static juce::MemoryBlock bytesOf (const juce::File& file)
    {
        juce::MemoryBlock block;
        file.loadFileAsData (block);
        return block;
    }

    /** The "filePath" of every deck track in a patch document. */
    static std::vector<juce::String> trackPaths (const juce::var& patch)
    {
        std::vector<juce::String> paths;
        for (const auto& module : *patch["modules"].getArray())
            if (module["type"] == juce::var ("player"))
                for (const auto& track : *module["tracks"].getArray())
                    paths.push_back (track["filePath"].toString());
        return paths;
    }

    juce::AudioFormatManager formats;
    const juce::File samples = temp.root.getChildFile ("data/Samples");
};

} // namespace pelun::sulvo::test
