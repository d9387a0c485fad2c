// The package's identity: its manifest, else the payload's digest; and the run's id.
#include "host/Sha256.h"
#include "run/PackageIdentity.h"
#include "run/RunIdentity.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace
{

constexpr const char* AbcDigest =
    "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

} // namespace

TEST(PackageIdentity, TheManifestNamesThePackage)
{
    TestTree tree;
    tree.Write("pkg/data.zip", "abc");
    tree.Write("pkg/manifest.json",
               std::string(R"({"name": "VarnoX ISDN", "version": "2.4.1", "data_sha256": ")") +
                   std::string(64, 'e') + R"(", "setup_version": "1.0.0-g1a2b3c4d"})");
    const PackageIdentity identity = ReadPackageIdentity(tree.Path("pkg"));
    EXPECT_TRUE(identity.fromManifest);
    EXPECT_EQ("VarnoX ISDN", identity.name);
    EXPECT_EQ("2.4.1", identity.version);
    EXPECT_EQ(std::string(64, 'e'), identity.dataSha256) << "the manifest's, not computed";
    EXPECT_EQ("1.0.0-g1a2b3c4d", identity.setupVersion);
    EXPECT_EQ("manifest", ToJson(identity)["source"]);
}

// A manifest that is missing, not JSON, not an object, too large or without a digest counts as
// none: the payload's digest names the package.
TEST(PackageIdentity, WithoutAUsableManifestThePayloadsDigestNamesIt)
{
    const char* const manifests[] = {
        nullptr,
        "{\"name\": ",
        "[1, 2]",
        R"({"name": "x", "data_sha256": "not hex"})",
        R"({"name": "x", "data_sha256": 7})",
    };
    for (const char* manifest : manifests)
    {
        TestTree tree;
        tree.Write("pkg/data.zip", "abc");
        if (manifest)
        {
            tree.Write("pkg/manifest.json", manifest);
        }
        const PackageIdentity identity = ReadPackageIdentity(tree.Path("pkg"));
        EXPECT_FALSE(identity.fromManifest) << (manifest ? manifest : "no manifest");
        EXPECT_EQ(AbcDigest, identity.dataSha256) << (manifest ? manifest : "no manifest");
        EXPECT_EQ(R"({"data_sha256":")" + std::string(AbcDigest) +
                      R"(","name":null,"setup_version":null,"source":"payload","version":null})",
                  ToJson(identity).dump());
    }
    TestTree large;
    large.Write("pkg/data.zip", "abc");
    large.Write("pkg/manifest.json", R"({"data_sha256": ")" + std::string(64, 'e') +
                                         R"(", "x": ")" + std::string(70000, 'x') + "\"}");
    EXPECT_FALSE(ReadPackageIdentity(large.Path("pkg")).fromManifest) << "a manifest over 64 KiB";
}

TEST(PackageIdentity, NoPayloadNoDigest)
{
    TestTree tree;
    tree.MakeDirs("pkg");
    EXPECT_TRUE(ToJson(ReadPackageIdentity(tree.Path("pkg")))["data_sha256"].is_null());
}

namespace
{

constexpr std::size_t DigestBlock = 1 << 17; // what the digest reads at a time

// Bytes that differ from block to block and within each block, so that a block read twice or
// left out changes the digest.
std::string VariedBytes(std::size_t size)
{
    std::string bytes(size, '\0');
    for (std::size_t n = 0; n < size; ++n)
    {
        bytes[n] = static_cast<char>((n * 7 + n / 251) & 0xff);
    }
    return bytes;
}

std::string OneShotSha256(const std::string& bytes)
{
    Sha256 digest;
    digest.Update(bytes.data(), bytes.size());
    return digest.HexDigest();
}

// The digest as the copy has it: computed on its thread beside the run.
std::string DigestBesideTheCopy(const std::string& packageDir)
{
    return PayloadDigest(packageDir).Result();
}

} // namespace

// The whole file, whatever its size against the blocks it is read in, and through a link.
TEST(PayloadDigest, IsTheDigestOfTheWholeFile)
{
    const std::size_t sizes[] = {
        0, 1, DigestBlock - 1, DigestBlock, DigestBlock + 1, 3 * DigestBlock + 17};
    for (const std::size_t size : sizes)
    {
        TestTree tree;
        const std::string bytes = VariedBytes(size);
        tree.Write("payload.zip", bytes);
        tree.MakeDirs("pkg");
        ASSERT_EQ(0, symlink(tree.Path("payload.zip").c_str(), tree.Path("pkg/data.zip").c_str()));
        EXPECT_EQ(OneShotSha256(bytes), DigestBesideTheCopy(tree.Path("pkg"))) << size;
    }
    TestTree known;
    known.Write("pkg/data.zip", std::string(1000000, 'a'));
    EXPECT_EQ("cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0",
              DigestBesideTheCopy(known.Path("pkg")));
}

// A payload that differs from the one the manifest names in one byte anywhere is told apart: at
// either edge of a block, in the last byte, or by a byte added (bytes the copy never reads, as a
// tail behind the archive, count as much as an entry's).
TEST(PayloadDigest, OneByteChangedAnywhereChangesIt)
{
    const std::string original = VariedBytes(3 * DigestBlock + 17);
    const std::string named    = OneShotSha256(original);
    const struct
    {
        const char* name;
        std::size_t at; // the byte changed; past the end: one byte added
    } cases[] = {
        {"the first byte",              0                  },
        {"the last of a block",         DigestBlock - 1    },
        {"the first of the next",       DigestBlock        },
        {"the first of the last block", 3 * DigestBlock    },
        {"the last byte",               original.size() - 1},
        {"a byte added at the end",     original.size()    },
    };
    for (const auto& c : cases)
    {
        std::string changed = original;
        if (c.at < changed.size())
        {
            changed[c.at] = static_cast<char>(changed[c.at] ^ 0x01);
        }
        else
        {
            changed.push_back('\n');
        }
        TestTree tree;
        tree.Write("pkg/data.zip", changed);
        const std::string computed = DigestBesideTheCopy(tree.Path("pkg"));
        EXPECT_NE(named, computed) << c.name;
        EXPECT_EQ(OneShotSha256(changed), computed) << c.name;
    }
}

TEST(SamePackage, DigestNameAndVersionMustAllBeEqual)
{
    PackageIdentity a;
    a.dataSha256                 = AbcDigest;
    a.name                       = "VarnoX ISDN";
    a.version                    = "2.4.1";
    const nlohmann::json same    = ToJson(a);
    PackageIdentity otherVersion = a;
    otherVersion.version         = "2.4.2";
    PackageIdentity otherDigest  = a;
    otherDigest.dataSha256       = std::string(64, 'e');
    PackageIdentity noDigest     = a;
    noDigest.dataSha256.clear();
    EXPECT_TRUE(SamePackage(same, ToJson(a)));
    EXPECT_FALSE(SamePackage(same, ToJson(otherVersion)));
    EXPECT_FALSE(SamePackage(same, ToJson(otherDigest)));
    EXPECT_FALSE(SamePackage(ToJson(noDigest), ToJson(noDigest))) << "nothing known is no match";
    EXPECT_FALSE(SamePackage(same, nullptr)) << "a record without a package";
}

// xxxxxxxx-xxxx-4xxx-Yxxx-xxxxxxxxxxxx: lower-case hexadecimal digits, version 4, variant 8 to b.
// (No std::regex: gcc 12 warns about its own headers under the sanitizers.)
namespace
{

bool IsVersion4Uuid(const std::string& text)
{
    const std::string form = "xxxxxxxx-xxxx-4xxx-Yxxx-xxxxxxxxxxxx";
    if (text.size() != form.size())
    {
        return false;
    }
    for (std::size_t i = 0; i < form.size(); ++i)
    {
        const char c   = text[i];
        const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
        const bool ok  = form[i] == 'x'   ? hex
                         : form[i] == 'Y' ? (c == '8' || c == '9' || c == 'a' || c == 'b')
                                          : c == form[i];
        if (!ok)
        {
            return false;
        }
    }
    return true;
}

} // namespace

TEST(NewRunId, IsARandomVersion4Uuid)
{
    const std::string first = NewRunId();
    EXPECT_TRUE(IsVersion4Uuid(first)) << first;
    EXPECT_FALSE(IsVersion4Uuid("123e4567-e89b-12d3-a456-426614174000")) << "version 1";
    EXPECT_NE(first, NewRunId());
}
