// Unpacks payload entries into their files on worker threads, every byte checked against the
// archive's records.
#include "payload/CopyEngine.h"

#include "host/Files.h"

#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <pthread.h>
#include <unistd.h>

namespace
{

// 256 KiB blocks: few system calls per entry, and both blocks of both workers still fit in the
// processor's cache next to the inflater's tables.
constexpr std::size_t BlockSize = 1 << 18;

// Reads up to size bytes at offset; the count, or -1 after a read error.
ssize_t ReadAt(int fd, unsigned char* data, std::size_t size, std::int64_t offset)
{
    ssize_t got;
    do
    {
        got = pread(fd, data, size, offset);
    } while (got < 0 && errno == EINTR);
    return got;
}

bool Cancelled(const EntryJob& job)
{
    return job.Cancel && job.Cancel->load(std::memory_order_relaxed);
}

} // namespace

struct UnpackBuffers::Memory
{
    unsigned char in[BlockSize];
    unsigned char out[BlockSize];
    inflate_state inflater;
};

UnpackBuffers::UnpackBuffers() : memory(new Memory) {}

UnpackBuffers::~UnpackBuffers() = default;

namespace
{

// Where an entry's unpacked blocks go: into its file and its digest. A small entry's blocks are
// written at once by the unpacking thread; a large one gets a writer thread of its own, so that
// unpacking the next block overlaps writing and digesting the one before (a single deflate
// stream is the longest job of a copy, and the other processor is mostly idle while it runs).
// The writer's blocks are the halves of the output block: no memory beyond it.
class BlockSink
{
public:
    BlockSink(int out, Sha256& digest, UnpackBuffers::Memory& memory, bool piped)
        : out(out), digest(digest), size(piped ? BlockSize / PipedBlocks : BlockSize)
    {
        for (std::size_t n = 0; n < PipedBlocks; ++n)
        {
            blocks[n] = memory.out + n * size;
        }
        if (piped)
        {
            writer = std::thread(&BlockSink::WriteBlocks, this); // inherits the blocked signals
        }
    }

    ~BlockSink()
    {
        Finish();
    }

    // Bytes of each block Next gives.
    std::size_t BlockBytes() const
    {
        return size;
    }

    // The block to fill next, BlockBytes long; waits until the writer has one free.
    unsigned char* Next()
    {
        if (!writer.joinable())
        {
            return blocks[0];
        }
        std::unique_lock<std::mutex> guard(lock);
        blockWritten.wait(guard, [this] { return filled - written < PipedBlocks; });
        return blocks[filled % PipedBlocks];
    }

    // Hands over the first count bytes of the block Next gave; false once a write failed.
    bool Commit(std::size_t count)
    {
        if (!writer.joinable())
        {
            failed = failed || !WriteBlock(blocks[0], count);
            return !failed;
        }
        std::lock_guard<std::mutex> guard(lock);
        lengths[filled % PipedBlocks] = count;
        ++filled;
        blockFilled.notify_one();
        return !failed;
    }

    // Waits until every block handed over is written; false when a write failed.
    bool Finish()
    {
        if (writer.joinable())
        {
            {
                std::lock_guard<std::mutex> guard(lock);
                closing = true;
            }
            blockFilled.notify_one();
            writer.join();
        }
        return !failed;
    }

private:
    static constexpr std::size_t PipedBlocks = 2;

    bool WriteBlock(const unsigned char* data, std::size_t count)
    {
        if (!WriteAll(out, data, count))
        {
            return false;
        }
        digest.Update(data, count);
        return true;
    }

    void WriteBlocks()
    {
        std::unique_lock<std::mutex> guard(lock);
        for (;;)
        {
            blockFilled.wait(guard, [this] { return written < filled || closing; });
            if (written == filled)
            {
                return; // closing, and everything written
            }
            const std::size_t slot = written % PipedBlocks;
            guard.unlock();
            const bool ok = !failed && WriteBlock(blocks[slot], lengths[slot]);
            guard.lock();
            failed = failed || !ok;
            ++written;
            blockWritten.notify_one();
        }
    }

    const int out;
    Sha256& digest;
    const std::size_t size;
    unsigned char* blocks[PipedBlocks];
    std::size_t lengths[PipedBlocks] = {};
    std::size_t filled               = 0; // blocks handed over
    std::size_t written              = 0; // blocks the writer is done with
    bool closing                     = false;
    std::atomic<bool> failed{false};
    std::mutex lock;
    std::condition_variable blockFilled;
    std::condition_variable blockWritten;
    std::thread writer;
};

// Entries from this size on are written by a writer thread of their own.
constexpr std::int64_t PipedEntrySize = 4 * std::int64_t(BlockSize);

// A stored entry: its bytes as they are, exactly Size of them.
EntryOutcome CopyStored(int archive, const EntryJob& job, BlockSink& sink)
{
    if (job.CompressedSize != job.Size)
    {
        return EntryOutcome::ExtractFailed;
    }
    std::uint32_t crc = 0;
    for (std::int64_t done = 0; done < job.Size;)
    {
        if (Cancelled(job))
        {
            return EntryOutcome::Cancelled;
        }
        unsigned char* block   = sink.Next();
        const std::size_t want = std::min<std::int64_t>(sink.BlockBytes(), job.Size - done);
        const ssize_t got      = ReadAt(archive, block, want, job.DataOffset + done);
        if (got <= 0)
        {
            return EntryOutcome::ExtractFailed; // the archive ends inside the entry
        }
        crc = crc32_gzip_refl(crc, block, got);
        if (!sink.Commit(got))
        {
            return EntryOutcome::WriteFailed;
        }
        done += got;
    }
    return crc == job.Crc ? EntryOutcome::Complete : EntryOutcome::ExtractFailed;
}

// Gives the inflater the next block of the entry's data; false when the archive ends early.
bool FeedInflater(int archive, const EntryJob& job, std::int64_t& consumed,
                  UnpackBuffers::Memory& memory)
{
    const std::size_t want = std::min<std::int64_t>(BlockSize, job.CompressedSize - consumed);
    const ssize_t got      = ReadAt(archive, memory.in, want, job.DataOffset + consumed);
    if (got <= 0)
    {
        return false;
    }
    memory.inflater.next_in  = memory.in;
    memory.inflater.avail_in = got;
    consumed += got;
    return true;
}

// A deflated entry: inflated block by block. The output room never exceeds one byte past the
// declared size, so that an entry claiming less than it holds stops there, nothing of the excess
// written.
EntryOutcome Inflate(int archive, const EntryJob& job, UnpackBuffers::Memory& memory,
                     BlockSink& sink)
{
    inflate_state& inflater = memory.inflater;
    isal_inflate_init(&inflater);
    inflater.crc_flag     = ISAL_GZIP_NO_HDR; // the CRC-32 of the output, as the archive keeps it
    std::int64_t consumed = 0;
    std::int64_t written  = 0;
    while (inflater.block_state != ISAL_BLOCK_FINISH)
    {
        if (Cancelled(job))
        {
            return EntryOutcome::Cancelled;
        }
        if (inflater.avail_in == 0 && consumed < job.CompressedSize &&
            !FeedInflater(archive, job, consumed, memory))
        {
            return EntryOutcome::ExtractFailed;
        }
        const std::int64_t left    = job.Size - written;
        const std::int64_t size    = sink.BlockBytes();
        const std::uint32_t room   = left < size ? left + 1 : size;
        const std::uint32_t before = inflater.avail_in;
        unsigned char* block       = sink.Next();
        inflater.next_out          = block;
        inflater.avail_out         = room;
        if (isal_inflate(&inflater) != ISAL_DECOMP_OK)
        {
            return EntryOutcome::ExtractFailed;
        }
        const std::uint32_t produced = room - inflater.avail_out;
        if (written + produced > job.Size)
        {
            return EntryOutcome::ExtractFailed;
        }
        if (!sink.Commit(produced))
        {
            return EntryOutcome::WriteFailed;
        }
        written += produced;
        const bool stuck = produced == 0 && inflater.avail_in == before;
        if (stuck && inflater.block_state != ISAL_BLOCK_FINISH &&
            (inflater.avail_in > 0 || consumed == job.CompressedSize))
        {
            return EntryOutcome::ExtractFailed; // the stream ends before its last block
        }
    }
    return written == job.Size && inflater.crc == job.Crc ? EntryOutcome::Complete
                                                          : EntryOutcome::ExtractFailed;
}

// Every signal held back in the calling thread for the object's lifetime; threads started
// meanwhile keep that mask, so the signals reach only the main thread.
class AllSignalsBlocked
{
public:
    AllSignalsBlocked()
    {
        sigset_t all;
        sigfillset(&all);
        pthread_sigmask(SIG_BLOCK, &all, &previous);
    }
    ~AllSignalsBlocked()
    {
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    }

private:
    sigset_t previous;
};

} // namespace

EntryOutcome UnpackEntry(int archive, const EntryJob& job, int out, UnpackBuffers& buffers,
                         Sha256& digest)
{
    if (job.Size < 0 || job.CompressedSize < 0 || job.DataOffset < 0)
    {
        return EntryOutcome::ExtractFailed;
    }
    BlockSink sink(out, digest, *buffers.memory, job.Size >= PipedEntrySize);
    const EntryOutcome outcome = job.Deflated ? Inflate(archive, job, *buffers.memory, sink)
                                              : CopyStored(archive, job, sink);
    // A block written behind the unpacking may have failed after it went on: that comes first,
    // as it would have had the write happened at once.
    return sink.Finish() ? outcome : EntryOutcome::WriteFailed;
}

EntryOutcome WriteEntryFile(int archive, const EntryJob& job, UnpackBuffers& buffers,
                            WrittenFile& written)
{
    PendingFile file;
    if (!CreatePendingFile(job.Path, job.Mode, file))
    {
        return EntryOutcome::CreateFailed;
    }
    Sha256 digest; // of the bytes as they are written: the file is never read back
    const EntryOutcome outcome = UnpackEntry(archive, job, file.Fd, buffers, digest);
    if (outcome != EntryOutcome::Complete)
    {
        DiscardPendingFile(file); // what stood at the path stays as it was
        return outcome;
    }
    SetFileTime(file.Fd, job.Time); // the result does not count: a file without its time works
    DescribeOpenFile(file.Fd, written);
    written.Sha256 = digest.HexDigest();
    if (!ClosePendingFile(file))
    {
        return EntryOutcome::WriteFailed;
    }
    return PlacePendingFile(file, job.Path) ? EntryOutcome::Complete : EntryOutcome::CreateFailed;
}

CopyWorkers::CopyWorkers(int archive, unsigned count) : archive(archive)
{
    AllSignalsBlocked blocked;
    for (unsigned n = 0; n < count; ++n)
    {
        threads.emplace_back(&CopyWorkers::Work, this);
    }
}

CopyWorkers::~CopyWorkers()
{
    {
        std::lock_guard<std::mutex> guard(lock);
        closing = true;
    }
    workAvailable.notify_all();
    for (std::thread& thread : threads)
    {
        thread.join();
    }
}

void CopyWorkers::WaitForFreeWorker()
{
    std::unique_lock<std::mutex> guard(lock);
    jobDone.wait(guard, [this] { return busy < threads.size() + QueuedJobs; });
}

std::size_t CopyWorkers::Start(EntryJob job)
{
    std::size_t number;
    {
        std::lock_guard<std::mutex> guard(lock);
        number = started++;
        waiting.emplace_back(number, std::move(job));
        ++busy;
    }
    workAvailable.notify_one();
    return number;
}

bool CopyWorkers::TakeResult(std::size_t number, bool wait, EntryResult& result)
{
    std::unique_lock<std::mutex> guard(lock);
    if (wait)
    {
        jobDone.wait(guard, [this, number] { return done.count(number) > 0; });
    }
    const auto found = done.find(number);
    if (found == done.end())
    {
        return false;
    }
    result = std::move(found->second);
    done.erase(found);
    return true;
}

void CopyWorkers::Work()
{
    UnpackBuffers buffers;
    std::unique_lock<std::mutex> guard(lock);
    for (;;)
    {
        workAvailable.wait(guard, [this] { return closing || !waiting.empty(); });
        if (waiting.empty())
        {
            return; // closing, and nothing left to write
        }
        std::pair<std::size_t, EntryJob> job = std::move(waiting.front());
        waiting.pop_front();
        guard.unlock();
        EntryResult result;
        result.Outcome = WriteEntryFile(archive, job.second, buffers, result.Written);
        result.Error   = errno; // that of the failed creation, read only then
        guard.lock();
        done[job.first] = std::move(result);
        --busy;
        jobDone.notify_all();
    }
}
