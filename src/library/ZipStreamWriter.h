// A zip writer that streams stored files from disk, so an archive of large samples never sits in
// memory, and refuses what the 32-bit headers cannot hold instead of writing zip64.
#pragma once

#include <juce_core/juce_core.h>

#include <vector>

namespace pelun::sulvo
{

/** The largest size or offset a 32-bit zip header may state: 0xFFFFFFFF itself means "see zip64". */
inline constexpr juce::int64 kZip32Limit = 0xFFFFFFFELL;

/** Writes entries one after the other into out, then the central directory with finish(). Any
    false leaves the archive incomplete: the caller abandons the whole write. */
class ZipStreamWriter
{
public:
    /** Bytes read from a source file and written at a time. */
    static constexpr int kCopyBufferBytes = 16384;

    /** zip32Limit is lowered by tests only. */
    explicit ZipStreamWriter (juce::OutputStream& out, juce::int64 zip32Limit = kZip32Limit);

    /** The bytes deflated in memory at the given level (0 to 9), dated when. */
    bool addDeflated (const juce::String& name, const juce::MemoryBlock& data, int level, juce::Time when);

    /** The file's bytes stored as they are, links followed, dated with its modification time. The
        file is read twice (its CRC-32 goes before its bytes) and must read the same both times. */
    bool addStoredFile (const juce::String& name, const juce::File& source);

    /** The central directory and its end record. */
    bool finish();

private:
    struct WrittenEntry
    {
        juce::String name;
        juce::uint32 crc = 0;
        juce::int64 compressedBytes = 0, bytes = 0, headerOffset = 0;
        juce::uint16 method = 0, dosTime = 0, dosDate = 0;
    };

    bool writeLocalHeader (const WrittenEntry& entry);
    bool fits (juce::int64 value) const noexcept { return value >= 0 && value <= zip32Limit; }

    juce::OutputStream& out;
    const juce::int64 zip32Limit;
    juce::int64 written = 0;   // counted here: the stream need not know its position
    std::vector<WrittenEntry> entries;
    std::vector<char> buffer;
};

/** The zlib CRC-32 and the byte count of a whole file; false when it cannot be read. */
bool crc32OfFile (const juce::File& file, juce::uint32& crc, juce::int64& bytes, std::vector<char>& buffer);

} // namespace pelun::sulvo
