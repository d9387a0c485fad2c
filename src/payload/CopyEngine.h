// Unpacks payload entries into their files on worker threads, every byte checked against the
// archive's records. The workers take no signals and never call into wxWidgets.
#pragma once

#include "host/Files.h"
#include "host/Sha256.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// One entry to unpack, with everything the worker needs known in advance.
struct EntryJob
{
    std::string Path;            // the target file, as the file system spells it
    unsigned Mode;               // permission bits of the file, before the umask
    std::time_t Time;            // access and modification time of the file
    bool Deflated;               // deflated, or stored as is
    std::int64_t DataOffset;     // where the entry's data starts in the archive
    std::int64_t CompressedSize; // bytes of data in the archive
    std::int64_t Size;           // bytes the entry unpacks to
    std::uint32_t Crc;           // CRC-32 of the unpacked bytes
    // Set from another thread to give up the entry between two blocks; none when null.
    const std::atomic<bool>* Cancel = nullptr;
};

// What became of one entry.
enum class EntryOutcome
{
    Complete,
    CreateFailed,  // the file could not be made, or not put at its path
    WriteFailed,   // writing the file failed
    ExtractFailed, // the entry's data is damaged, or longer or shorter than declared
    Cancelled      // given up on request
};

// What became of one entry, with what was written for the record.
struct EntryResult
{
    EntryOutcome Outcome = EntryOutcome::Complete;
    int Error            = 0; // the system's error number of a failed creation
    WrittenFile Written;      // for a complete entry
};

// Reused memory of one worker: the read and write blocks and the inflater's state.
class UnpackBuffers
{
public:
    UnpackBuffers();
    ~UnpackBuffers();
    struct Memory;
    std::unique_ptr<Memory> memory;
};

// Unpacks the entry's data from the archive open as archive into the open file out, every byte
// written also given to digest; stops at the first byte past the declared size. Complete only
// with the declared size, the CRC and, for a deflated entry, the end of its stream all reached.
EntryOutcome UnpackEntry(int archive, const EntryJob& job, int out, UnpackBuffers& buffers,
                         Sha256& digest);

// Unpacks the entry into a new file beside the job's path, gives it the entry's time and, once
// it is complete, renames it over the path; after a failure the path stays as it was and nothing
// of the entry is left. written tells what the file holds.
EntryOutcome WriteEntryFile(int archive, const EntryJob& job, UnpackBuffers& buffers,
                            WrittenFile& written);

// Worker threads that write entries from one archive. Jobs carry numbers in the order they were
// started; their outcomes are collected by number, in whatever order the caller needs them.
class CopyWorkers
{
public:
    CopyWorkers(int archive, unsigned count);
    ~CopyWorkers();

    // Waits until a job handed over now starts soon: a worker is free, or no more than
    // QueuedJobs wait for one. A short queue keeps the workers going on small entries while
    // the main thread prepares the next; each job in it runs to its end, as a started one does.
    void WaitForFreeWorker();
    static constexpr std::size_t QueuedJobs = 2;
    // Hands the job to a worker; returns its number.
    std::size_t Start(EntryJob job);
    // The result of the job started as number, waiting for it when wait is true; false when it
    // is still running and wait is false. Each result is taken once.
    bool TakeResult(std::size_t number, bool wait, EntryResult& result);

private:
    void Work();

    const int archive;
    std::mutex lock;
    std::condition_variable workAvailable;
    std::condition_variable jobDone;
    std::deque<std::pair<std::size_t, EntryJob>> waiting;
    std::map<std::size_t, EntryResult> done;
    std::size_t started = 0;
    std::size_t busy    = 0; // waiting or being written
    bool closing        = false;
    std::vector<std::thread> threads;

    CopyWorkers(const CopyWorkers&)            = delete;
    CopyWorkers& operator=(const CopyWorkers&) = delete;
};
