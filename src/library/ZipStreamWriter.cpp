// The streaming zip writer: local headers with sizes known up front, no data descriptors, no zip64.
#include "library/ZipStreamWriter.h"

#include <zlib.h>

namespace pelun::sulvo
{

namespace
{
// Builds a zip archive front to back on an output stream that is never seeked. Each add call works
// out the entry's CRC and sizes first, writes the local header and data, then remembers the entry;
// finish() turns the remembered entries into the central directory and must come last. The running
// count of bytes written supplies the header offsets, so it has to match what went out. After a
// false return that followed a write, the output holds a partial entry and has to be discarded.
constexpr juce::uint32 kLocalHeaderSignature = 0x04034b50;
constexpr juce::uint32 kCentralHeaderSignature = 0x02014b50;
constexpr juce::uint32 kEndRecordSignature = 0x06054b50;
constexpr juce::uint16 kUtf8NamesFlag = 1 << 11;
constexpr juce::uint16 kStored = 0, kDeflated = 8;
// The high byte 3 says Unix, which makes readers take the upper 16 bits of the external attributes
// as a file mode, as kRegularFileMode supplies them.
constexpr juce::uint16 kVersionMadeByUnix = (3 << 8) | 20;
constexpr juce::uint32 kRegularFileMode = 0100644u << 16;
// The end record counts entries in 16 bits.
constexpr juce::int64 kMaxEntries = 0xFFFF;

struct DosStamp { juce::uint16 time, date; };

/** DOS dates start in 1980; earlier times are written as its first day. */
DosStamp dosStampOf (juce::Time t)
{
    if (t.getYear() < 1980)
        return { 0, (juce::uint16) ((1 << 5) | 1) };
    // Seconds are halved to fit five bits, so odd ones round down, and JUCE's months start at 0.
    // 15 March 2024, 13:45:30 gives time 15 + 1440 + 26624 = 28079 and date 15 + 96 + 22528 =
    // 22639.
    return { (juce::uint16) ((t.getSeconds() / 2) | (t.getMinutes() << 5) | (t.getHours() << 11)),
             (juce::uint16) (t.getDayOfMonth() | ((t.getMonth() + 1) << 5) | ((t.getYear() - 1980) << 9)) };
}

/** Fixed-width little-endian fields, gathered so a header goes out in one write. */
struct HeaderBytes
{
    juce::MemoryOutputStream bytes;
    HeaderBytes& u16 (juce::uint32 v) { bytes.writeShort ((short) (juce::uint16) v); return *this; }
    // Keeps only the low 32 bits, so sizes and offsets must pass fits() before they get here.
    HeaderBytes& u32 (juce::uint64 v) { bytes.writeInt ((int) (juce::uint32) v); return *this; }
    HeaderBytes& text (const juce::String& s) { bytes.write (s.toRawUTF8(), s.getNumBytesAsUTF8()); return *this; }
};

juce::uint32 crc32Of (juce::uint32 crc, const void* data, size_t n)
{
    return (juce::uint32) ::crc32 ((uLong) crc, static_cast<const Bytef*> (data), (uInt) n);
}
} // namespace

bool crc32OfFile (const juce::File& file, juce::uint32& crc, juce::int64& bytes, std::vector<char>& buffer)
{
    juce::FileInputStream in (file);
    if (in.failedToOpen())
        return false;
    crc = 0;
    bytes = 0;
    for (;;)
    {
        const auto n = in.read (buffer.data(), (int) buffer.size());
        // A read error also ends the loop, so the stream's status decides whether the CRC covers
        // the whole file.
        if (n <= 0)
            return n == 0 && in.getStatus().wasOk();
        crc = crc32Of (crc, buffer.data(), (size_t) n);
        bytes += n;
    }
}

// A caller can lower the limit but not raise it past kZip32Limit.
ZipStreamWriter::ZipStreamWriter (juce::OutputStream& o, juce::int64 limit)
    : out (o), zip32Limit (std::min (limit, kZip32Limit)), buffer ((size_t) kCopyBufferBytes)
{
}

bool ZipStreamWriter::writeLocalHeader (const WrittenEntry& e)
{
    HeaderBytes h;
    h.u32 (kLocalHeaderSignature).u16 (e.method == kDeflated ? 20 : 10).u16 (kUtf8NamesFlag).u16 (e.method)
     .u16 (e.dosTime).u16 (e.dosDate).u32 (e.crc).u32 ((juce::uint64) e.compressedBytes).u32 ((juce::uint64) e.bytes)
     .u16 ((juce::uint32) e.name.getNumBytesAsUTF8()).u16 (0).text (e.name);
    // Counted even if the write below fails; e.headerOffset must therefore be taken before this
    // call.
    written += (juce::int64) h.bytes.getDataSize();
    return out.write (h.bytes.getData(), h.bytes.getDataSize());
}

bool ZipStreamWriter::addDeflated (const juce::String& name, const juce::MemoryBlock& data, int level, juce::Time when)
{
    juce::MemoryOutputStream packed;
    {
        // Zip entries hold raw deflate data without a zlib header. The inner scope destroys the
        // compressor, which flushes its last bytes into packed before the size is read.
        juce::GZIPCompressorOutputStream deflater (packed, level, juce::GZIPCompressorOutputStream::windowBitsRaw);
        if (! deflater.write (data.getData(), data.getSize()))
            return false;
    }
    const auto stamp = dosStampOf (when);
    WrittenEntry e { name, crc32Of (0, data.getData(), data.getSize()), (juce::int64) packed.getDataSize(),
                     (juce::int64) data.getSize(), written, kDeflated, stamp.time, stamp.date };
    // Tested before anything is written, so a refusal here leaves the output and the entry list as
    // they were.
    if (! fits (e.bytes) || ! fits (e.compressedBytes) || ! fits (e.headerOffset) || (juce::int64) entries.size() >= kMaxEntries)
        return false;
    if (! writeLocalHeader (e) || ! out.write (packed.getData(), packed.getDataSize()))
        return false;
    written += e.compressedBytes;
    entries.push_back (std::move (e));
    return true;
}

bool ZipStreamWriter::addStoredFile (const juce::String& name, const juce::File& source)
{
    juce::uint32 crc = 0;
    juce::int64 bytes = 0;
    if (! crc32OfFile (source, crc, bytes, buffer))
        return false;

    const auto stamp = dosStampOf (source.getLastModificationTime());
    WrittenEntry e { name, crc, bytes, bytes, written, kStored, stamp.time, stamp.date };
    if (! fits (e.bytes) || ! fits (e.headerOffset) || (juce::int64) entries.size() >= kMaxEntries)
        return false;

    juce::FileInputStream in (source);
    if (in.failedToOpen() || ! writeLocalHeader (e))
        return false;

    // The header already states the first pass's size and CRC: a file that changed since must fail
    // the archive rather than leave an entry that lies about its bytes.
    juce::uint32 copiedCrc = 0;
    juce::int64 copied = 0;
    for (;;)
    {
        const auto n = in.read (buffer.data(), (int) buffer.size());
        // A file that has grown is stopped before the surplus chunk reaches the output.
        if (n < 0 || copied + n > bytes)
            return false;
        if (n == 0)
            break;
        if (! out.write (buffer.data(), (size_t) n))
            return false;
        copiedCrc = crc32Of (copiedCrc, buffer.data(), (size_t) n);
        copied += n;
    }
    // The CRC catches a file changed in place with its length unchanged.
    if (! in.getStatus().wasOk() || copied != bytes || copiedCrc != crc)
        return false;

    written += bytes;
    entries.push_back (std::move (e));
    return true;
}

bool ZipStreamWriter::finish()
{
    const auto directoryOffset = written;
    HeaderBytes h;
    for (const auto& e : entries)
        h.u32 (kCentralHeaderSignature).u16 (kVersionMadeByUnix).u16 (e.method == kDeflated ? 20 : 10).u16 (kUtf8NamesFlag)
         .u16 (e.method).u16 (e.dosTime).u16 (e.dosDate).u32 (e.crc).u32 ((juce::uint64) e.compressedBytes)
         .u32 ((juce::uint64) e.bytes).u16 ((juce::uint32) e.name.getNumBytesAsUTF8()).u16 (0).u16 (0).u16 (0).u16 (0)
         .u32 (kRegularFileMode).u32 ((juce::uint64) e.headerOffset).text (e.name);

    // Measured before the end record joins the same buffer, since that record must not count
    // itself. One stored 1000-byte "a.wav" puts the directory at 35 + 1000 = 1035 with 46 + 5 = 51
    // bytes; the 22-byte end record brings the archive to 1108.
    const auto directoryBytes = (juce::int64) h.bytes.getDataSize();
    if (! fits (directoryOffset) || ! fits (directoryBytes) || ! fits (directoryOffset + directoryBytes))
        return false;

    h.u32 (kEndRecordSignature).u16 (0).u16 (0).u16 ((juce::uint32) entries.size()).u16 ((juce::uint32) entries.size())
     .u32 ((juce::uint64) directoryBytes).u32 ((juce::uint64) directoryOffset).u16 (0);
    written += (juce::int64) h.bytes.getDataSize();
    return out.write (h.bytes.getData(), h.bytes.getDataSize());
}

} // namespace pelun::sulvo
