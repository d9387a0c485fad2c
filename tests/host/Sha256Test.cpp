// SHA-256 of bytes and of files.
#include "host/Sha256.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

namespace
{

constexpr const char* EmptyDigest =
    "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
constexpr const char* AbcDigest =
    "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

TEST(Sha256, DigestsKnownTextsWholeAndInPieces)
{
    TestTree tree;
    EXPECT_EQ(EmptyDigest, FileSha256(tree.Write("empty", "")));
    EXPECT_EQ(AbcDigest, FileSha256(tree.Write("abc", "abc")));

    Sha256 pieces;
    pieces.Update("a", 1);
    pieces.Update("bc", 2);
    EXPECT_EQ(AbcDigest, pieces.HexDigest());
}

TEST(Sha256, OnlyAReadablePlainFileHasADigest)
{
    TestTree tree;
    const std::string file = tree.Write("file", "abc");
    EXPECT_EQ("", FileSha256(tree.Path("missing")));
    EXPECT_EQ("", FileSha256(tree.MakeDirs("dir")));
    EXPECT_EQ("", FileSha256(tree.Link(file, "link"))); // links are recorded by their text
}

} // namespace
