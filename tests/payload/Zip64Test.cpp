// An entry over 4 GiB and offsets past 4 GiB, in a sparse archive built on the spot: the listing
// takes the zip64 values, and each entry unpacks whole (the big one into /dev/null, so that the
// test needs no free disk space).
#include "payload/CopyEngine.h"
#include "payload/PayloadListing.h"
#include "payload/PayloadSize.h"

#include "PayloadFixture.h"
#include "RawArchive.h"

#include <gtest/gtest.h>
#include <isa-l/crc.h>
#include <zlib.h>

#include <fcntl.h>
#include <unistd.h>

namespace
{

constexpr std::uint64_t Big       = (std::uint64_t(1) << 32) + 5; // bytes of each big entry
constexpr std::uint64_t ChunkSize = 1 << 20;

// The CRC-32 of Big zero bytes.
std::uint32_t ZerosCrc()
{
    const std::string zeros(ChunkSize, '\0');
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(zeros.data());
    std::uint32_t crc          = 0;
    for (std::uint64_t done = 0; done < Big; done += ChunkSize)
    {
        crc = crc32_gzip_refl(crc, bytes, std::min<std::uint64_t>(ChunkSize, Big - done));
    }
    return crc;
}

// Raw deflate of size zero bytes, ended with the final block when last is true. A full flush
// leaves the stream byte-aligned and without history, so that such pieces can be strung together.
std::string DeflatedZeros(std::uint64_t size, bool last)
{
    z_stream stream = {};
    deflateInit2(&stream, 1, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    std::string zeros(size, '\0'), out(size + 1024, '\0');
    stream.next_in   = reinterpret_cast<Bytef*>(&zeros[0]);
    stream.avail_in  = zeros.size();
    stream.next_out  = reinterpret_cast<Bytef*>(&out[0]);
    stream.avail_out = out.size();
    deflate(&stream, last ? Z_FINISH : Z_FULL_FLUSH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

// Big zero bytes as one deflate stream: pieces of a MiB, then the rest in the final block.
std::string DeflatedBigZeros()
{
    const std::string piece = DeflatedZeros(ChunkSize, false);
    std::string stream;
    for (std::uint64_t n = 0; n < Big / ChunkSize; ++n)
    {
        stream += piece;
    }
    return stream + DeflatedZeros(Big % ChunkSize, true);
}

// Where an entry's data starts and how it unpacks, as the copy finds it.
class Zip64Test : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_FALSE(root.empty());
    }
    TestTree tree;
    const wxString root = tree.root;
};

TEST_F(Zip64Test, EntriesAndOffsetsPast4GiBArriveWhole)
{
    RawEntry big;
    big.name            = "1/1/0/big";
    big.data            = DeflatedBigZeros();
    big.size            = Big;
    big.crc             = ZerosCrc();
    big.deflated        = true;
    RawEntry after      = StoredEntry("1/1/0/after", "past 4 GiB");
    after.gapBefore     = Big; // a hole: the archive takes a few MB of disk
    const wxString path = root + "/data.zip";
    WriteRawArchive(path, {big, after, StoredEntry("1/1/0/last", "last")});

    const PayloadListing listing = ListPayload(path);
    ASSERT_TRUE(listing.Complete);
    ASSERT_EQ(3u, listing.Entries.size());
    EXPECT_EQ(static_cast<std::int64_t>(Big), listing.Entries[0].Size);
    EXPECT_EQ(static_cast<std::int64_t>(big.data.size()), listing.Entries[0].CompressedSize);
    EXPECT_GT(listing.Entries[1].HeaderOffset, static_cast<std::int64_t>(Big));
    EXPECT_GT(listing.Entries[2].HeaderOffset, static_cast<std::int64_t>(Big));
    EXPECT_FALSE(HasOverlappingEntries(listing));
    EXPECT_EQ(static_cast<std::int64_t>(Big + 14),
              PayloadSize(PayloadPlan{path, Driver, X86_64, MakeTargetDirs(root)}));

    const int archive = open(path.fn_str(), O_RDONLY);
    const int sink    = open("/dev/null", O_WRONLY);
    ASSERT_GE(archive, 0);
    ASSERT_GE(sink, 0);
    UnpackBuffers buffers;
    Sha256 digest;
    EXPECT_EQ(EntryOutcome::Complete,
              UnpackEntry(archive, JobForListedEntry(archive, listing.Entries[0], ""), sink,
                          buffers, digest));
    for (int n : {1, 2})
    {
        EntryJob job = JobForListedEntry(archive, listing.Entries[n], "");
        job.Path     = (root + "/file").ToStdString();
        WrittenFile written;
        EXPECT_EQ(EntryOutcome::Complete, WriteEntryFile(archive, job, buffers, written));
        EXPECT_EQ(n == 1 ? "past 4 GiB" : "last", ReadBytes(root + "/file"));
        EXPECT_EQ(FileSha256(root.ToStdString() + "/file"), written.Sha256);
        EXPECT_EQ(n == 1 ? 10 : 4, written.Size);
    }
    close(sink);
    close(archive);
}

} // namespace
