// The key that signs the modules the installer builds, and whether the kernel wants them signed.
#pragma once

#include "host/Log.h"

#include <wx/string.h>

#include <optional>

// A private key and its certificate, both by path: the key's content is never read here.
struct SigningKey
{
    wxString Key;
    wxString Certificate;
};

// Where the key that signs came from.
enum class KeySource
{
    None,  // modules stay unsigned
    Given, // --signing-key and --signing-cert
    Dkms,  // DKMS's own, where dkms builds the driver
    Shim,  // the distribution's shim key
};

// What makes the running kernel refuse unsigned modules, as the system shows it.
struct SignatureEnforcement
{
    bool SigEnforce = false; // module.sig_enforce reads Y
    bool Lockdown   = false; // the kernel is locked down (any mode but [none])
    bool SecureBoot = false; // the EFI SecureBoot variable is on
    bool Enforced() const
    {
        return SigEnforce || Lockdown || SecureBoot;
    }
};

// Reads the sig_enforce parameter, the lockdown file and the SecureBoot EFI variable (its
// attributes, then one byte); a place that is missing or unreadable shows nothing.
SignatureEnforcement FindSignatureEnforcement(const wxString& sigEnforcePath,
                                              const wxString& lockdownPath,
                                              const wxString& secureBootPath);

// Why a key file given on the command line is not taken.
enum class KeyFileFault
{
    None,
    Missing,
    NotRegular,       // a directory, a link or anything else but a plain file
    NotRootsOwn,      // another owner than root
    ReadableByOthers, // its group or others may read it
};

KeyFileFault CheckKeyFile(const wxString& path);

// Whether path is a plain file (links followed) that can be read: a certificate is public.
bool CertificateFileUsable(const wxString& path);

// The certificate's subject ("CN=..., O=...") and SHA-256 fingerprint ("AB:CD:..."), read from
// its DER or PEM form; both empty when the file holds no certificate.
struct CertificateIdentity
{
    wxString Subject;
    wxString Fingerprint;
};

CertificateIdentity IdentifyCertificate(const wxString& path);

// How the modules the installer builds are signed.
struct ModuleSigning
{
    SignatureEnforcement Enforcement;
    KeySource Source = KeySource::None;
    SigningKey Key; // empty when modules stay unsigned
    CertificateIdentity Identity;
    wxString MokCertificate;      // the certificate as mokutil takes it (DER); empty when unsigned
    std::optional<bool> Enrolled; // what mokutil says, where it is there and Secure Boot is on
    bool Signed = false;          // the running kernel's module was signed
};

// Whether DKMS's modules are signed by the installation's steps: with any key chosen but DKMS's
// own, which DKMS uses by itself.
bool SignsForDkms(const ModuleSigning& signing);

// The key that signs: the given one whenever there is one; else, when the kernel enforces
// signatures, DKMS's own where dkms builds, else the shim's, each only when both its files are
// there; else none.
KeySource ChooseSigningKey(const SigningKey& given, bool enforced, bool dkmsBuilds,
                           SigningKey& chosen);

// Before the build: finds and logs whether the kernel enforces signatures, which key signs (its
// certificate's subject and fingerprint, never anything of the key itself) and, where mokutil
// can tell, whether the kernel trusts that certificate. mokutil takes DER only: a PEM
// certificate's DER form is written to derCopy, which mokutil is then given and named with.
ModuleSigning PrepareSigning(const SigningKey& given, bool dkmsBuilds, const wxString& derCopy,
                             Log& log);

// The certificate file as mokutil takes it: certificate itself when it is DER (or holds no
// certificate), else its PEM block's DER bytes written to derCopy. Empty, and logged, when that
// copy cannot be written.
wxString MokCertificateOf(const wxString& certificate, const wxString& derCopy, Log& log);

// Whether mokutil says the certificate is enrolled; none where mokutil is missing, Secure Boot is
// off, or its answer is unclear.
std::optional<bool> CertificateEnrolled(const wxString& certificate, Log& log);

// The report's word for a key source ("given", "dkms", "shim"); empty for None.
const char* KeySourceWord(KeySource source);
