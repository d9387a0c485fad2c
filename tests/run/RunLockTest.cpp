// The installation's lock: one holder at a time, the holder's id for the others, and no lock
// left behind by a run that was killed.
#include "run/RunLock.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <functional>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{

void RemoveTreeForTest(const std::string& path)
{
    const std::string command = "rm -rf '" + path + "'";
    ASSERT_EQ(0, system(command.c_str()));
}

long CountNamesStartingWith(const std::string& dir, const std::string& prefix)
{
    const std::vector<std::string> names = NamesIn(dir);
    return std::count_if(names.begin(), names.end(),
                         [&](const std::string& name)
                         { return name.compare(0, prefix.size(), prefix) == 0; });
}

} // namespace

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

// Root moves whatever is not its own file at the lock's path, or at its directory's, aside and
// takes a file of its own there: nothing is followed, opened or removed, and the lock works.
TEST(RunLock, WhatIsNotRootsOwnAtThePathIsMovedAside)
{
    TestTree tree;
    const std::string target = tree.Write("target", "keep\n");
    const std::string dir    = tree.MakeDirs("run/varnox-setup");
    const std::string path   = dir + "/setup.lock";
    const struct
    {
        const char* name;
        std::function<void()> plant;
    } cases[] = {
        {"a link to a file",     [&] { ASSERT_EQ(0, symlink(target.c_str(), path.c_str())); }  },
        {"a dangling link",      [&] { ASSERT_EQ(0, symlink("nowhere", path.c_str())); }       },
        {"a FIFO",               [&] { ASSERT_EQ(0, mkfifo(path.c_str(), 0666)); }             },
        {"a directory",          [&] { ASSERT_EQ(0, mkdir(path.c_str(), 0777)); }              },
        {"the directory a link", [&] { ASSERT_EQ(0, symlink(tree.root.c_str(), dir.c_str())); }},
        {"the directory a file", [&] { tree.Write("run/varnox-setup", "not a directory\n"); }  },
    };
    for (const auto& c : cases)
    {
        RemoveTreeForTest(tree.Path("run"));
        tree.MakeDirs("run");
        if (std::string(c.name).find("the directory") == std::string::npos)
        {
            tree.MakeDirs("run/varnox-setup");
        }
        c.plant();
        {
            const RunLock root(path, true);
            EXPECT_EQ(LockState::Held, root.State()) << c.name << ": " << root.Error();
            EXPECT_EQ(LockState::Busy, RunLock(path, true).State()) << c.name;
        }
        struct stat info;
        ASSERT_EQ(0, lstat(dir.c_str(), &info)) << c.name;
        EXPECT_TRUE(S_ISDIR(info.st_mode)) << c.name;
        EXPECT_EQ(0700u, info.st_mode & 07777) << c.name;
        ASSERT_EQ(0, lstat(path.c_str(), &info)) << c.name;
        EXPECT_TRUE(S_ISREG(info.st_mode)) << c.name;
        EXPECT_EQ(0600u, info.st_mode & 07777) << c.name;
        EXPECT_EQ("keep\n", ReadBytes(target)) << c.name;
        EXPECT_EQ(1L, CountNamesStartingWith(
                          std::string(c.name).find("the directory") == 0 ? tree.Path("run") : dir,
                          std::string(c.name).find("the directory") == 0 ? "varnox-setup.aside."
                                                                         : "setup.lock.aside."))
            << c.name << ": moved aside, not removed";
    }
    EXPECT_EQ(LockState::Unavailable, RunLock(tree.Path("absent/setup.lock"), false).State())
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

namespace
{

// One of two roots released together: takes the lock, says what it got ('h' held, 'b' busy,
// 'x' neither) and keeps it until told to go, so both answers are about the same moment.
void RaceForTheLock(const std::string& path, int go, int answers, int done)
{
    char byte = 0;
    (void)!read(go, &byte, 1); // returns when the parent closes its end
    const RunLock lock(path, true);
    const char state = lock.State() == LockState::Held   ? 'h'
                       : lock.State() == LockState::Busy ? 'b'
                                                         : 'x';
    (void)!write(answers, &state, 1);
    (void)!read(done, &byte, 1);
    _exit(0);
}

// What stands at the lock's path, or at its directory's, before a round: nothing, an earlier
// run's file, or each kind of thing that is not root's file.
void PlantBeforeRound(int round, const std::string& run, const std::string& dir,
                      const std::string& path)
{
    switch (round % 6)
    {
    case 0:
        unlink(path.c_str()); // no file yet
        break;
    case 1:
        break; // the file of the last round
    case 2:
        unlink(path.c_str());
        close(open(path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644));
        (void)!chown(path.c_str(), 65534, 65534);
        break;
    case 3:
        unlink(path.c_str());
        mkfifo(path.c_str(), 0666);
        break;
    case 4:
        unlink(path.c_str());
        mkdir(path.c_str(), 0777);
        break;
    case 5:
        rename(dir.c_str(), (run + "/gone." + std::to_string(round)).c_str());
        mkdir(dir.c_str(), 0777);
        (void)!chown(dir.c_str(), 65534, 65534);
        break;
    }
}

} // namespace

// Two roots released together at a lock whose path holds something foreign: exactly one of them
// holds the lock, every round. Moving the foreign entry aside is done under the directory's
// flock; an unlink-then-create let both hold it.
TEST(RunLock, TwoRootsReleasedTogetherNeverBothHoldIt)
{
    if (geteuid() != 0)
    {
        GTEST_SKIP() << "needs root to plant another user's entries";
    }
    TestTree tree;
    const std::string run  = tree.MakeDirs("run");
    const std::string dir  = run + "/varnox-setup";
    const std::string path = dir + "/setup.lock";
    constexpr int Rounds   = 1000;
    int wrong              = 0;
    std::string firstWrong;
    for (int round = 0; round < Rounds; ++round)
    {
        PlantBeforeRound(round, run, dir, path);
        int go[2], answers[2], done[2];
        ASSERT_EQ(0, pipe(go));
        ASSERT_EQ(0, pipe(answers));
        ASSERT_EQ(0, pipe(done));
        pid_t children[2];
        for (pid_t& child : children)
        {
            child = fork();
            ASSERT_LE(0, child);
            if (child == 0)
            {
                close(go[1]);
                close(answers[0]);
                close(done[1]);
                RaceForTheLock(path, go[0], answers[1], done[0]);
            }
        }
        close(go[0]);
        close(answers[1]);
        close(done[0]);
        close(go[1]); // both go
        char states[2] = {0, 0};
        ASSERT_EQ(1, read(answers[0], &states[0], 1));
        ASSERT_EQ(1, read(answers[0], &states[1], 1));
        close(done[1]);
        close(answers[0]);
        for (pid_t child : children)
        {
            int status = 0;
            ASSERT_EQ(child, waitpid(child, &status, 0));
        }
        const std::string got(states, 2);
        if (got != "hb" && got != "bh")
        {
            ++wrong;
            if (firstWrong.empty())
            {
                firstWrong = "round " + std::to_string(round) + ": " + got;
            }
        }
    }
    EXPECT_EQ(0, wrong) << "rounds without exactly one holder, first " << firstWrong;
}
