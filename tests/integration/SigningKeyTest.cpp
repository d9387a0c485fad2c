// Whether the kernel enforces module signatures, which key files are taken, what a certificate
// shows of itself, the hash a kernel configuration names.
#include "integration/SigningKey.h"

#include "TestSupport.h"
#include "integration/DriverBuild.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>

namespace
{

struct EnforcementCase
{
    const char* name;
    const char* sigEnforce; // nullptr: the file is missing
    const char* lockdown;
    const char* secureBoot; // its attributes (four bytes), then the value's byte
    size_t secureBootSize;
    bool sigEnforced, lockedDown, secureBootOn;
};

const EnforcementCase EnforcementCases[] = {
    {"nothing there",                nullptr, nullptr,              nullptr,          0, false, false, false},
    {"sig_enforce N, no lockdown",   "N\n",   "[none] integrity\n", nullptr,          0, false, false, false},
    {"sig_enforce Y",                "Y\n",   nullptr,              nullptr,          0, true,  false, false},
    {"locked down for integrity",    "N\n",   "none [integrity]\n", nullptr,          0, false, true,  false},
    {"Secure Boot on",               nullptr, nullptr,              "\x06\0\0\0\x01", 5, false, false, true },
    {"Secure Boot off",              nullptr, nullptr,              "\x06\0\0\0\0",   5, false, false, false},
    {"a variable without its value", nullptr, nullptr,              "\x06\0\0",       3, false, false, false},
};

TEST(SignatureEnforcement, EachPlaceShowsItsOwnFinding)
{
    for (const EnforcementCase& c : EnforcementCases)
    {
        TestTree tree;
        const auto place = [&](const char* name, const char* content, size_t size)
        { return content ? tree.Write(name, std::string(content, size)) : tree.Path(name); };
        const SignatureEnforcement found = FindSignatureEnforcement(
            place("sig_enforce", c.sigEnforce, c.sigEnforce ? strlen(c.sigEnforce) : 0),
            place("lockdown", c.lockdown, c.lockdown ? strlen(c.lockdown) : 0),
            place("SecureBoot", c.secureBoot, c.secureBootSize));
        EXPECT_EQ(c.sigEnforced, found.SigEnforce) << c.name;
        EXPECT_EQ(c.lockedDown, found.Lockdown) << c.name;
        EXPECT_EQ(c.secureBootOn, found.SecureBoot) << c.name;
        EXPECT_EQ(c.sigEnforced || c.lockedDown || c.secureBootOn, found.Enforced()) << c.name;
    }
}

TEST(KeyFile, OnlyAPlainFileOfRootsThatNoOneElseReadsIsTaken)
{
    if (geteuid() != 0)
    {
        GTEST_SKIP() << "only root makes files of root's";
    }
    TestTree tree;
    struct
    {
        const char* name;
        mode_t mode;
        KeyFileFault expected;
    } const cases[] = {
        {"private",        0600, KeyFileFault::None            },
        {"owner-only",     0400, KeyFileFault::None            },
        {"group-readable", 0640, KeyFileFault::ReadableByOthers},
        {"world-readable", 0604, KeyFileFault::ReadableByOthers},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(c.expected, CheckKeyFile(tree.Write(c.name, "key", c.mode))) << c.name;
    }
    const std::string foreign = tree.Write("foreign", "key", 0600);
    ASSERT_EQ(0, chown(foreign.c_str(), 65534, 65534));
    EXPECT_EQ(KeyFileFault::NotRootsOwn, CheckKeyFile(foreign));
    ASSERT_EQ(0, symlink(tree.Path("private").c_str(), tree.Path("link").c_str()));
    EXPECT_EQ(KeyFileFault::NotRegular, CheckKeyFile(tree.Path("link")));
    EXPECT_EQ(KeyFileFault::NotRegular, CheckKeyFile(tree.MakeDirs("dir")));
    EXPECT_EQ(KeyFileFault::Missing, CheckKeyFile(tree.Path("missing")));
}

TEST(Certificate, SubjectAndFingerprintComeFromDerAndPemAlike)
{
    const std::string data = std::string(SETUP_SOURCE_DIR) + "/tests/integration/data/";
    for (const char* name : {"signing-cert.der", "signing-cert.pem"})
    {
        const CertificateIdentity identity = IdentifyCertificate(data + name);
        EXPECT_EQ("C=DE, O=Sandbox Works, CN=Sandbox module key, emailAddress=keys@example.org",
                  identity.Subject)
            << name;
        EXPECT_EQ(
            "F7:09:C1:24:4C:5C:FF:A3:D8:58:F4:66:3B:23:E7:C0:7E:48:9B:68:A3:B6:CF:FD:4A:C0:16:"
            "03:F8:85:A6:D7",
            identity.Fingerprint)
            << name;
        EXPECT_TRUE(CertificateFileUsable(data + name)) << name;
    }
}

TEST(Certificate, AFileThatIsNoCertificateShowsNothing)
{
    TestTree tree;
    for (const std::string& content :
         {std::string(), std::string("not a certificate"), std::string("\x30\x82\xff\xff", 4),
          std::string("-----BEGIN CERTIFICATE-----\n!!\n-----END CERTIFICATE-----\n")})
    {
        const CertificateIdentity identity = IdentifyCertificate(tree.Write("cert", content));
        EXPECT_EQ("", identity.Subject) << content;
        EXPECT_EQ("", identity.Fingerprint) << content;
    }
    EXPECT_FALSE(CertificateFileUsable(tree.Path("missing")));
    EXPECT_FALSE(CertificateFileUsable(tree.MakeDirs("dir")));
}

std::string FileBytes(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// mokutil takes DER only: a PEM certificate is handed over as its DER form, written beside; a DER
// one, or a file that holds no certificate, as it is.
TEST(Certificate, MokutilIsGivenTheDerForm)
{
    const std::string data = std::string(SETUP_SOURCE_DIR) + "/tests/integration/data/";
    TestTree tree;
    TestLog log;
    const std::string copy = tree.Path("signing-cert.der");
    EXPECT_EQ(data + "signing-cert.der",
              MokCertificateOf(data + "signing-cert.der", copy, log).ToStdString());
    EXPECT_FALSE(EntryExists(copy));
    const std::string notCertificate = tree.Write("not.pem", "-----BEGIN CERTIFICATE-----\n!!\n"
                                                             "-----END CERTIFICATE-----\n");
    EXPECT_EQ(notCertificate, MokCertificateOf(notCertificate, copy, log).ToStdString());
    EXPECT_FALSE(EntryExists(copy));
    EXPECT_EQ(copy, MokCertificateOf(data + "signing-cert.pem", copy, log).ToStdString());
    EXPECT_EQ(FileBytes(data + "signing-cert.der"), FileBytes(copy));
    EXPECT_EQ("",
              MokCertificateOf(data + "signing-cert.pem", tree.Path("missing/dir/cert.der"), log));
}

TEST(SigningKeyChoice, AGivenKeyAlwaysSignsAndWithoutEnforcementNoOtherDoes)
{
    const SigningKey given = {"/keys/key.pem", "/keys/cert.der"};
    for (bool enforced : {false, true})
    {
        SigningKey chosen;
        EXPECT_EQ(KeySource::Given, ChooseSigningKey(given, enforced, true, chosen));
        EXPECT_EQ(given.Key, chosen.Key);
        EXPECT_EQ(given.Certificate, chosen.Certificate);
    }
    SigningKey chosen = given;
    EXPECT_EQ(KeySource::None, ChooseSigningKey(SigningKey(), false, true, chosen));
    EXPECT_EQ("", chosen.Key);
}

TEST(ModuleSignatureHash, TheConfigurationsHashElseSha256)
{
    TestTree tree;
    struct
    {
        const char* config;
        const char* hash;
    } const cases[] = {
        {"CONFIG_MODULE_SIG=y\nCONFIG_MODULE_SIG_HASH=\"sha512\"\n", "sha512"},
        {"CONFIG_MODULE_SIG_HASH=\"sha384\"",                        "sha384"},
        {"# CONFIG_MODULE_SIG_HASH is not set\n",                    "sha256"},
        {"CONFIG_MODULE_SIG_HASH=\"\"\n",                            "sha256"},
        {"",                                                         "sha256"},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(c.hash, ModuleSignatureHash(tree.Write(".config", c.config))) << c.config;
    }
    EXPECT_EQ("sha256", ModuleSignatureHash(tree.Path("missing/.config")));
}

} // namespace
