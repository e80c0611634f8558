// The raw zip writer: PKWARE's layout, version 2.0, no zip64, no data descriptors.
#include "support/RawZipWriter.h"

#include <algorithm>
#include <array>

namespace pelun::sulvo::test
{

namespace
{
std::uint32_t crc32Of (const std::string& bytes)
{
    // Built once, on the first call, for the reflected CRC-32 that zip uses: each entry is the
    // effect of eight shifts on one byte value, so the loop below takes a byte per step.
    static const auto table = []
    {
        std::array<std::uint32_t, 256> t {};
        for (std::uint32_t i = 0; i < 256; ++i)
        {
            auto c = i;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    // Starting from all ones makes leading zero bytes count; with the final inversion, empty
    // content gives 0.
    std::uint32_t crc = 0xFFFFFFFFu;
    for (const auto byte : bytes)
        crc = table[(crc ^ (std::uint8_t) byte) & 0xFFu] ^ (crc >> 8);
    return crc ^ 0xFFFFFFFFu;
}

std::string deflated (const RawZipEntry& entry)
{
    juce::MemoryOutputStream out;
    {
        // The inner scope matters: the deflater writes its last bytes to out when destroyed, so
        // out is complete only after the brace. Zip wants raw deflate data, without a zlib header.
        juce::GZIPCompressorOutputStream deflater (out, 9, juce::GZIPCompressorOutputStream::windowBitsRaw);
        if (entry.zeroBytes > 0)
        {
            // One 64 KiB block is fed repeatedly, so a huge entry never exists in memory
            // uncompressed: 150000 bytes go in as 65536, 65536 and 18928.
            const std::vector<char> zeros (1 << 16, 0);
            for (auto left = entry.zeroBytes; left > 0;)
            {
                const auto n = std::min<std::uint64_t> (left, zeros.size());
                deflater.write (zeros.data(), (size_t) n);
                left -= n;
            }
        }
        else
        {
            deflater.write (entry.data.data(), entry.data.size());
        }
    }
    return { static_cast<const char*> (out.getData()), out.getDataSize() };
}

// JUCE's writeShort and writeInt are little-endian on every platform, as zip requires.
void put16 (juce::MemoryOutputStream& out, std::uint32_t v) { out.writeShort ((short) (v & 0xFFFFu)); }
void put32 (juce::MemoryOutputStream& out, std::uint32_t v) { out.writeInt ((int) v); }
} // namespace

juce::MemoryBlock rawZip (const std::vector<RawZipEntry>& entries)
{
    struct Written { std::uint32_t offset, crc, compressed, size; };
    constexpr std::uint32_t dosTime = 0, dosDate = (45u << 9) | (1u << 5) | 1u;   // 2025-01-01

    juce::MemoryOutputStream out;
    std::vector<Written> written;
    for (const auto& e : entries)
    {
        // Only a record is pushed, keeping written parallel to entries. The index must name an
        // earlier entry, since at() throws otherwise. With a header at offset 100 and bytesInto
        // 40, the central record points to 140.
        if (e.dataOf.has_value())
        {
            auto shared = written.at (*e.dataOf);
            shared.offset += e.bytesInto;
            written.push_back (shared);
            continue;
        }
        // A nonzero zeroBytes takes precedence over data and forces deflate.
        const bool deflate = e.deflate || e.zeroBytes > 0;
        const auto body = deflate ? deflated (e) : e.data;
        const auto trueSize = e.zeroBytes > 0 ? (std::uint32_t) e.zeroBytes : (std::uint32_t) e.data.size();
        // The position is read before the header goes out. Claimed sizes change the headers alone:
        // five stored bytes with a claimedSize of 1000 are still written as five.
        const Written w { (std::uint32_t) out.getPosition(), e.zeroBytes > 0 ? 0u : crc32Of (e.data),
                          e.claimedCompressedSize.value_or ((std::uint32_t) body.size()), e.claimedSize.value_or (trueSize) };
        written.push_back (w);

        put32 (out, 0x04034b50u);
        put16 (out, 20); put16 (out, 0); put16 (out, deflate ? 8 : 0); put16 (out, dosTime); put16 (out, dosDate);
        put32 (out, w.crc); put32 (out, w.compressed); put32 (out, w.size);
        put16 (out, (std::uint32_t) e.name.size()); put16 (out, 0);
        out.write (e.name.data(), e.name.size());
        out.write (body.data(), body.size());
    }

    const auto directoryStart = (std::uint32_t) out.getPosition();
    for (size_t i = 0; i < entries.size(); ++i)
    {
        const auto& e = entries[i];
        const auto& w = written[i];
        // An entry without its own data must state the compression method of the entry whose data
        // it points at.
        const auto& source = e.dataOf.has_value() ? entries.at (*e.dataOf) : e;
        const bool deflate = source.deflate || source.zeroBytes > 0;
        put32 (out, 0x02014b50u);
        put16 (out, (3u << 8) | 20u);   // made on Unix, so the mode bits in the attributes count
        put16 (out, 20); put16 (out, 0); put16 (out, deflate ? 8 : 0); put16 (out, dosTime); put16 (out, dosDate);
        put32 (out, w.crc); put32 (out, w.compressed); put32 (out, w.size);
        put16 (out, (std::uint32_t) e.name.size()); put16 (out, 0); put16 (out, 0); put16 (out, 0); put16 (out, 0);
        put32 (out, e.externalAttributes); put32 (out, w.offset);
        out.write (e.name.data(), e.name.size());
    }
    // Measured before the end record is written, which must not count towards the directory.
    const auto directorySize = (std::uint32_t) out.getPosition() - directoryStart;

    put32 (out, 0x06054b50u);
    put16 (out, 0); put16 (out, 0);
    put16 (out, (std::uint32_t) entries.size()); put16 (out, (std::uint32_t) entries.size());
    put32 (out, directorySize); put32 (out, directoryStart); put16 (out, 0);
    return out.getMemoryBlock();
}

} // namespace pelun::sulvo::test
