// The key that signs the modules the installer builds, and whether the kernel wants them signed.
#include "integration/SigningKey.h"

#include "host/Commands.h"
#include "host/Sha256.h"
#include "host/SystemPaths.h"
#include "host/TextFiles.h"

#include <wx/base64.h>

#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace
{

using Bytes = std::vector<unsigned char>;

// The file's bytes; empty when it cannot be read. The files of /sys tell no size beforehand.
Bytes ReadFileBytes(const wxString& path)
{
    std::ifstream file(static_cast<const char*>(path.fn_str()), std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

std::string ReadFileText(const wxString& path)
{
    const Bytes bytes = ReadFileBytes(path);
    return std::string(bytes.begin(), bytes.end());
}

// The DER bytes of a certificate file: its PEM block decoded, or the file as it is.
Bytes CertificateDer(const Bytes& file)
{
    const std::string text(file.begin(), file.end());
    const std::string begin = "-----BEGIN CERTIFICATE-----";
    const size_t start      = text.find(begin);
    const size_t end        = text.find("-----END CERTIFICATE-----");
    if (start == std::string::npos || end == std::string::npos || end < start)
    {
        return file;
    }
    const std::string body   = text.substr(start + begin.size(), end - start - begin.size());
    const wxMemoryBuffer der = wxBase64Decode(body.c_str(), body.size(), wxBase64DecodeMode_SkipWS);
    const unsigned char* data = static_cast<const unsigned char*>(der.GetData());
    return Bytes(data, data + der.GetDataLen());
}

// One DER element: its tag and where its content lies.
struct DerElement
{
    unsigned char tag            = 0;
    const unsigned char* content = nullptr;
    size_t length                = 0;
};

// Reads the element at at (moving at past it); false when the bytes up to end hold none.
bool ReadElement(const unsigned char*& at, const unsigned char* end, DerElement& element)
{
    if (end - at < 2)
    {
        return false;
    }
    element.tag   = *at++;
    size_t length = *at++;
    if (length & 0x80)
    {
        const size_t count = length & 0x7f;
        if (count == 0 || count > 4 || static_cast<size_t>(end - at) < count)
        {
            return false;
        }
        length = 0;
        for (size_t index = 0; index < count; ++index)
        {
            length = (length << 8) | *at++;
        }
    }
    if (static_cast<size_t>(end - at) < length)
    {
        return false;
    }
    element.content = at;
    element.length  = length;
    at += length;
    return true;
}

// The short names of the attribute types a subject usually holds, by their DER-encoded OIDs.
struct AttributeName
{
    const char* oid;
    const char* name;
};
const AttributeName AttributeNames[] = {
    {"\x55\x04\x03",                         "CN"          },
    {"\x55\x04\x06",                         "C"           },
    {"\x55\x04\x07",                         "L"           },
    {"\x55\x04\x08",                         "ST"          },
    {"\x55\x04\x0a",                         "O"           },
    {"\x55\x04\x0b",                         "OU"          },
    {"\x2a\x86\x48\x86\xf7\x0d\x01\x09\x01", "emailAddress"},
};

// An OID's short name, or its dotted form for any other.
wxString AttributeNameOf(const DerElement& oid)
{
    const std::string bytes(reinterpret_cast<const char*>(oid.content), oid.length);
    for (const AttributeName& known : AttributeNames)
    {
        if (bytes == known.oid)
        {
            return known.name;
        }
    }
    wxString dotted;
    unsigned long value = 0;
    for (size_t index = 0; index < bytes.size(); ++index)
    {
        value = (value << 7) | (static_cast<unsigned char>(bytes[index]) & 0x7f);
        if (static_cast<unsigned char>(bytes[index]) & 0x80)
        {
            continue;
        }
        dotted += dotted.empty() ? wxString::Format("%lu.%lu", value / 40, value % 40)
                                 : wxString::Format(".%lu", value);
        value = 0;
    }
    return dotted;
}

// The subject Name's attributes as "CN=..., O=...", in the certificate's order.
wxString NameText(const DerElement& name)
{
    wxString text;
    const unsigned char* at  = name.content;
    const unsigned char* end = name.content + name.length;
    DerElement set;
    while (ReadElement(at, end, set))
    {
        const unsigned char* inSet = set.content;
        DerElement pair, oid, value;
        while (ReadElement(inSet, set.content + set.length, pair))
        {
            const unsigned char* inPair = pair.content;
            if (!ReadElement(inPair, pair.content + pair.length, oid) ||
                !ReadElement(inPair, pair.content + pair.length, value))
            {
                return wxString();
            }
            text += (text.empty() ? "" : ", ") + AttributeNameOf(oid) + "=" +
                    wxString::FromUTF8(reinterpret_cast<const char*>(value.content), value.length);
        }
    }
    return text;
}

// The subject of a DER certificate: the sixth element of its to-be-signed part when that opens
// with an explicit version, the fifth otherwise.
wxString SubjectOf(const Bytes& der)
{
    const unsigned char* at = der.data();
    DerElement certificate, tbs, element;
    if (!ReadElement(at, der.data() + der.size(), certificate))
    {
        return wxString();
    }
    const unsigned char* inCertificate = certificate.content;
    if (!ReadElement(inCertificate, certificate.content + certificate.length, tbs))
    {
        return wxString();
    }
    const unsigned char* inTbs = tbs.content;
    const unsigned char* end   = tbs.content + tbs.length;
    int index                  = 0;
    while (ReadElement(inTbs, end, element))
    {
        if (index == 0 && element.tag == 0xa0)
        {
            continue; // [0] version
        }
        if (++index == 5)
        {
            return element.tag == 0x30 ? NameText(element) : wxString();
        }
    }
    return wxString();
}

wxString Fingerprint(const Bytes& der)
{
    Sha256 digest;
    digest.Update(der.data(), der.size());
    const wxString hex = wxString(digest.HexDigest()).Upper();
    wxString text;
    for (size_t index = 0; index + 1 < hex.size(); index += 2)
    {
        text += (text.empty() ? "" : ":") + hex.Mid(index, 2);
    }
    return text;
}

bool BothFilesThere(const char* key, const char* certificate)
{
    struct stat status;
    return stat(key, &status) == 0 && S_ISREG(status.st_mode) && stat(certificate, &status) == 0 &&
           S_ISREG(status.st_mode);
}

bool AnyLineSays(const wxArrayString& lines, const char* text)
{
    for (const wxString& line : lines)
    {
        if (line.Contains(text))
        {
            return true;
        }
    }
    return false;
}

void LogEnforcement(const SignatureEnforcement& found, Log& log)
{
    if (!found.Enforced())
    {
        WriteLogLine(log, "module signatures: not enforced by the running kernel");
        return;
    }
    WriteLogLine(log,
                 "module signatures: enforced by the running kernel (sig_enforce %s, "
                 "lockdown %s, Secure Boot %s)",
                 found.SigEnforce ? "Y" : "N", found.Lockdown ? "on" : "off",
                 found.SecureBoot ? "on" : "off");
}

void LogChoice(const ModuleSigning& signing, Log& log)
{
    if (signing.Source == KeySource::None)
    {
        if (signing.Enforcement.Enforced())
        {
            WriteLogLine(log, "no signing key given or found: the module stays unsigned");
        }
        return;
    }
    WriteLogLine(log,
                 "modules are signed with the %s key, certificate %s: subject %s, SHA-256 "
                 "fingerprint %s",
                 KeySourceWord(signing.Source), signing.Key.Certificate,
                 signing.Identity.Subject.empty() ? wxString("unknown") : signing.Identity.Subject,
                 signing.Identity.Fingerprint);
}

} // namespace

SignatureEnforcement FindSignatureEnforcement(const wxString& sigEnforcePath,
                                              const wxString& lockdownPath,
                                              const wxString& secureBootPath)
{
    SignatureEnforcement found;
    found.SigEnforce           = ReadFileText(sigEnforcePath).rfind("Y", 0) == 0;
    const std::string lockdown = ReadFileText(lockdownPath);
    found.Lockdown         = !lockdown.empty() && lockdown.find(LockdownNone) == std::string::npos;
    const Bytes secureBoot = ReadFileBytes(secureBootPath);
    found.SecureBoot       = secureBoot.size() >= 5 && secureBoot[4] == 1;
    return found;
}

KeyFileFault CheckKeyFile(const wxString& path)
{
    struct stat status;
    if (lstat(path.fn_str(), &status) != 0)
    {
        return KeyFileFault::Missing;
    }
    if (!S_ISREG(status.st_mode))
    {
        return KeyFileFault::NotRegular;
    }
    if (status.st_uid != 0)
    {
        return KeyFileFault::NotRootsOwn;
    }
    return (status.st_mode & (S_IRGRP | S_IROTH)) ? KeyFileFault::ReadableByOthers
                                                  : KeyFileFault::None;
}

bool CertificateFileUsable(const wxString& path)
{
    struct stat status;
    return stat(path.fn_str(), &status) == 0 && S_ISREG(status.st_mode) &&
           access(path.fn_str(), R_OK) == 0;
}

CertificateIdentity IdentifyCertificate(const wxString& path)
{
    const Bytes der        = CertificateDer(ReadFileBytes(path));
    const wxString subject = SubjectOf(der);
    if (subject.empty())
    {
        return CertificateIdentity();
    }
    return {subject, Fingerprint(der)};
}

bool SignsForDkms(const ModuleSigning& signing)
{
    return !signing.Key.Key.empty() && signing.Source != KeySource::Dkms;
}

KeySource ChooseSigningKey(const SigningKey& given, bool enforced, bool dkmsBuilds,
                           SigningKey& chosen)
{
    if (!given.Key.empty())
    {
        chosen = given;
        return KeySource::Given;
    }
    if (enforced && dkmsBuilds && BothFilesThere(DkmsSigningKey, DkmsSigningCert))
    {
        chosen = {DkmsSigningKey, DkmsSigningCert};
        return KeySource::Dkms;
    }
    if (enforced && BothFilesThere(ShimSigningKey, ShimSigningCert))
    {
        chosen = {ShimSigningKey, ShimSigningCert};
        return KeySource::Shim;
    }
    chosen = SigningKey();
    return KeySource::None;
}

wxString MokCertificateOf(const wxString& certificate, const wxString& derCopy, Log& log)
{
    const Bytes file = ReadFileBytes(certificate);
    const Bytes der  = CertificateDer(file);
    if (der == file || SubjectOf(der).empty())
    {
        return certificate;
    }
    if (WriteFileBytes(derCopy, std::string(der.begin(), der.end())) != FileWrite::Written)
    {
        WriteLogLine(log, "couldn't write %s", derCopy);
        return wxString();
    }
    WriteLogLine(log, "the certificate %s is PEM: its DER form, which mokutil takes, is %s",
                 certificate, derCopy);
    return derCopy;
}

ModuleSigning PrepareSigning(const SigningKey& given, bool dkmsBuilds, const wxString& derCopy,
                             Log& log)
{
    ModuleSigning signing;
    signing.Enforcement = FindSignatureEnforcement(SigEnforcePath, LockdownPath, SecureBootVarPath);
    LogEnforcement(signing.Enforcement, log);
    signing.Source =
        ChooseSigningKey(given, signing.Enforcement.Enforced(), dkmsBuilds, signing.Key);
    if (signing.Source == KeySource::None)
    {
        LogChoice(signing, log);
        return signing;
    }
    signing.Identity = IdentifyCertificate(signing.Key.Certificate);
    LogChoice(signing, log);
    signing.MokCertificate = MokCertificateOf(signing.Key.Certificate, derCopy, log);
    if (signing.MokCertificate.empty())
    {
        return signing; // nothing mokutil could be asked about or given
    }
    signing.Enrolled = CertificateEnrolled(signing.MokCertificate, log);
    if (signing.Enrolled == false)
    {
        WriteLogLine(log,
                     "the certificate %s is not enrolled: the kernel will refuse the module "
                     "until it is (mokutil --import %s, a password, a reboot)",
                     signing.Key.Certificate, signing.MokCertificate);
    }
    return signing;
}

std::optional<bool> CertificateEnrolled(const wxString& certificate, Log& log)
{
    if (!ProgramInPath(MokutilProgram))
    {
        return std::nullopt;
    }
    wxArrayString state;
    state.Add(MokutilProgram);
    state.Add(MokutilSbState);
    if (!AnyLineSays(RunArguments(state, log).Lines, "SecureBoot enabled"))
    {
        return std::nullopt;
    }
    wxArrayString test;
    test.Add(MokutilProgram);
    test.Add(MokutilTestKey);
    test.Add(certificate);
    // Its exit status means nothing certain (0 for "not enrolled"): the words tell.
    const CommandRun run = RunArguments(test, log);
    if (AnyLineSays(run.Lines, "is already enrolled"))
    {
        return true;
    }
    if (AnyLineSays(run.Lines, "is not enrolled"))
    {
        return false;
    }
    return std::nullopt;
}

const char* KeySourceWord(KeySource source)
{
    switch (source)
    {
    case KeySource::Given:
        return "given";
    case KeySource::Dkms:
        return "dkms";
    case KeySource::Shim:
        return "shim";
    case KeySource::None:
        break;
    }
    return "";
}
