// The installation's lock: one holder at a time, the holder's id for the others, and no lock
// left behind by a run that was killed.
#include "host/RunLock.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

TEST(RunLock, ASecondRunFindsItBusyWithTheHoldersId)
{
    TestTree tree;
    const std::string path = tree.Path("setup.lock");
    {
        const RunLock first(path, true);
        ASSERT_EQ(LockState::Held, first.State()) << first.Error();
        EXPECT_EQ("", ReadBytes(path)) << "locking writes nothing";
        const RunLock second(path, true); // flock: a second open file conflicts in one process too
        EXPECT_EQ(LockState::Busy, second.State());
        EXPECT_EQ(getpid(), second.Holder());
        const RunLock reader(path, false); // a verification by another user
        EXPECT_EQ(LockState::Busy, reader.State());
    }
    const RunLock later(path, true);
    EXPECT_EQ(LockState::Held, later.State()) << "released with its holder";
}

TEST(RunLock, AKilledHolderLeavesItFree)
{
    TestTree tree;
    const std::string path = tree.Path("setup.lock");
    int ready[2];
    ASSERT_EQ(0, pipe(ready));
    const pid_t child = fork();
    ASSERT_LE(0, child);
    if (child == 0)
    {
        const RunLock held(path, true);
        const char state = held.State() == LockState::Held ? 'h' : 'x';
        (void)!write(ready[1], &state, 1);
        pause(); // until killed
        _exit(0);
    }
    close(ready[1]);
    char state = 0;
    ASSERT_EQ(1, read(ready[0], &state, 1));
    close(ready[0]);
    ASSERT_EQ('h', state);
    {
        const RunLock meanwhile(path, true);
        EXPECT_EQ(LockState::Busy, meanwhile.State());
        EXPECT_EQ(child, meanwhile.Holder());
    }
    kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    const RunLock after(path, true);
    EXPECT_EQ(LockState::Held, after.State());
}

TEST(RunLock, ALinkOrANonFileAtThePathIsNeverOpened)
{
    TestTree tree;
    const std::string target = tree.Write("target", "keep\n");
    const std::string link   = tree.Path("setup.lock");
    ASSERT_EQ(0, symlink(target.c_str(), link.c_str()));
    const RunLock throughLink(link, true);
    EXPECT_EQ(LockState::Unavailable, throughLink.State());
    EXPECT_FALSE(throughLink.Error().empty());
    EXPECT_EQ("keep\n", ReadBytes(target));

    const std::string fifo = tree.Path("fifo.lock");
    ASSERT_EQ(0, mkfifo(fifo.c_str(), 0644));
    EXPECT_EQ(LockState::Unavailable, RunLock(fifo, true).State()) << "and it does not hang";

    EXPECT_EQ(LockState::Unavailable, RunLock(tree.Path("absent.lock"), false).State())
        << "only root creates the file";
}

TEST(RunLockPathIn, TakesTheFirstDirectoryThatExists)
{
    TestTree tree;
    tree.MakeDirs("var/lock");
    const std::string first  = tree.Path("run/lock");
    const std::string dirs[] = {first, tree.Path("var/lock")};
    const char* names[]      = {dirs[0].c_str(), dirs[1].c_str()};
    EXPECT_EQ(dirs[1] + "/x.lock", RunLockPathIn(names, 2, "/x.lock"));
    tree.MakeDirs("run/lock");
    EXPECT_EQ(first + "/x.lock", RunLockPathIn(names, 2, "/x.lock"));
    const char* none[] = {"/nonexistent-setup-test"};
    EXPECT_EQ("", RunLockPathIn(none, 1, "/x.lock"));
}

// /run/lock is open to every user: a file someone else made there, and the flock they hold on
// it, must not turn root's runs away.
TEST(RunLock, RootReplacesAnotherUsersFileAndItsFlock)
{
    if (geteuid() != 0)
    {
        GTEST_SKIP() << "needs root to give the file to another user";
    }
    TestTree tree;
    const std::string path = tree.Write("setup.lock", "");
    ASSERT_EQ(0, chown(path.c_str(), 65534, 65534));
    const int planted = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_LE(0, planted);
    ASSERT_EQ(0, flock(planted, LOCK_EX | LOCK_NB));

    const RunLock root(path, true);
    EXPECT_EQ(LockState::Held, root.State()) << root.Error();
    struct stat info;
    ASSERT_EQ(0, stat(path.c_str(), &info));
    EXPECT_EQ(0u, info.st_uid) << "the lock file is root's again";
    const RunLock second(path, true);
    EXPECT_EQ(LockState::Busy, second.State()) << "and it still keeps a second run out";
    close(planted);
}
