// The handover from a preview's forked child to its parent.
#include "preview/HandOver.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

namespace
{

TEST(HandOver, BringsAChildsBytesBackToItsParent)
{
    HandOver handOver;
    ASSERT_TRUE(handOver.Put("stale and longer"));
    const pid_t child = fork();
    ASSERT_LE(0, child);
    if (child == 0)
    {
        _exit(handOver.Put(std::string(200000, 'x')) ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(std::string(200000, 'x'), handOver.Take());
}

} // namespace
