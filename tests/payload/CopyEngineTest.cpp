// Unpacking one entry into its file: small entries are written by the unpacking thread, large
// ones through a writer thread of their own; both must leave the same bytes, digest and outcome.
#include "payload/CopyEngine.h"
#include "payload/PayloadListing.h"

#include "RawArchive.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <isa-l/crc.h>
#include <zlib.h>

#include <fcntl.h>
#include <unistd.h>

namespace
{

// Text that deflate packs only partly, so that a large entry takes many blocks either way.
std::string Content(std::size_t size)
{
    std::string text;
    text.reserve(size);
    // The fixed seed makes the text the same on every run, so a failure can be repeated.
    std::uint32_t state = 12345;
    while (text.size() < size)
    {
        // The unsigned state wraps at 32 bits. The letter comes from the bits above 16, because
        // the low bits of such a generator repeat after a short period. The first step gives
        // 3554416254, shifted 54236, which is 26 * 2086, so the text starts with 'a'.
        state = state * 1103515245 + 12345;
        text += static_cast<char>('a' + (state >> 16) % 26);
    }
    return text;
}

// Packs bytes in one call. The window bits of -15 ask for raw deflate without the zlib header and
// trailer, which is the form a zip entry holds. deflateBound gives room for the worst case, so a
// single deflate with Z_FINISH can end the stream; the string is then cut to the bytes really
// produced.
std::string Deflated(const std::string& bytes)
{
    z_stream stream = {};
    deflateInit2(&stream, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&stream, bytes.size()), '\0');
    stream.next_in   = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    stream.avail_in  = bytes.size();
    stream.next_out  = reinterpret_cast<Bytef*>(&out[0]);
    stream.avail_out = out.size();
    deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

// Only the data and the flag change for a deflated entry. The other fields stay as StoredEntry
// made them from the plain bytes, since the CRC in a zip describes the unpacked content.
RawEntry EntryOf(const std::string& name, const std::string& bytes, bool deflated)
{
    RawEntry entry = StoredEntry(name, bytes);
    if (deflated)
    {
        entry.data     = Deflated(bytes);
        entry.deflated = true;
    }
    return entry;
}

class CopyEngineTest : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_FALSE(root.empty());
    }
    TestTree tree;
    // Initialized from tree, so it must stay declared after it.
    const std::string root = tree.root;
};

struct EntryCase
{
    const char* what;
    std::size_t size;
    bool deflated;
};

// Sizes on both sides of the writer thread's threshold, stored and deflated.
const EntryCase EntryCases[] = {
    {"small stored",   100 * 1024,           false},
    {"small deflated", 100 * 1024,           true },
    {"large stored",   3 * 1024 * 1024 + 17, false},
    {"large deflated", 5 * 1024 * 1024 + 3,  true },
};

TEST_F(CopyEngineTest, EveryEntryArrivesWholeWithItsDigest)
{
    std::vector<RawEntry> entries;
    std::vector<std::string> contents;
    for (const EntryCase& entry : EntryCases)
    {
        // Contents, entries and cases share one index, which the loop below relies on.
        contents.push_back(Content(entry.size));
        entries.push_back(
            EntryOf(std::string("1/1/0/") + entry.what, contents.back(), entry.deflated));
    }
    WriteRawArchive(root + "/data.zip", entries);
    const PayloadListing listing = ListPayload(root + "/data.zip");
    // Fatal, because the loop indexes the listing by case number.
    ASSERT_EQ(std::size(EntryCases), listing.Entries.size());
    const int archive = open((root + "/data.zip").c_str(), O_RDONLY);
    ASSERT_GE(archive, 0);
    UnpackBuffers buffers; // reused, as a worker does
    for (std::size_t n = 0; n < std::size(EntryCases); ++n)
    {
        const std::string path = root + "/out" + std::to_string(n);
        WrittenFile written;
        EXPECT_EQ(EntryOutcome::Complete,
                  WriteEntryFile(archive, JobForListedEntry(archive, listing.Entries[n], path),
                                 buffers, written))
            << EntryCases[n].what;
        // Compared inside EXPECT_TRUE so that a mismatch does not print megabytes of text.
        EXPECT_TRUE(ReadBytes(path) == contents[n]) << EntryCases[n].what;
        EXPECT_EQ(FileSha256(path), written.Sha256) << EntryCases[n].what;
    }
    close(archive);
}

TEST_F(CopyEngineTest, FullDiskIsAWriteFailureAndDamageStaysDamage)
{
    std::vector<RawEntry> entries;
    for (const EntryCase& entry : EntryCases)
    {
        entries.push_back(
            EntryOf(std::string("1/1/0/") + entry.what, Content(entry.size), entry.deflated));
    }
    // A copy of the large deflated entry. Its deflate stream stays intact, so only the checksum
    // can reveal the damage.
    RawEntry damaged = entries.back(); // its CRC no longer fits the bytes
    damaged.name += ".bad";
    damaged.crc ^= 1;
    entries.push_back(damaged);
    WriteRawArchive(root + "/data.zip", entries);
    const PayloadListing listing = ListPayload(root + "/data.zip");
    ASSERT_EQ(entries.size(), listing.Entries.size());
    const int archive = open((root + "/data.zip").c_str(), O_RDONLY);
    // Every write to this device fails with ENOSPC, whatever the size.
    const int full    = open("/dev/full", O_WRONLY);
    // Accepts every write, so a failure with this target must come from the entry itself.
    const int null    = open("/dev/null", O_WRONLY);
    ASSERT_GE(archive, 0);
    ASSERT_GE(full, 0);
    ASSERT_GE(null, 0);
    UnpackBuffers buffers;
    // Runs over the cases only, which leaves out the damaged entry at the end of the listing.
    for (std::size_t n = 0; n < std::size(EntryCases); ++n)
    {
        Sha256 digest;
        EXPECT_EQ(EntryOutcome::WriteFailed,
                  UnpackEntry(archive, JobForListedEntry(archive, listing.Entries[n], ""), full,
                              buffers, digest))
            << EntryCases[n].what;
    }
    Sha256 digest;
    // Uses the same buffers as the failed writes above, so anything those left behind must not
    // change this outcome.
    EXPECT_EQ(EntryOutcome::ExtractFailed,
              UnpackEntry(archive, JobForListedEntry(archive, listing.Entries.back(), ""), null,
                          buffers, digest));
    close(null);
    close(full);
    close(archive);
}

} // namespace
