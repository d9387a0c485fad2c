// Which package a run installs: the manifest make-package writes beside the payload, or, for a
// package without one, the payload's digest.
#pragma once

#include <nlohmann/json.hpp>

#include <atomic>
#include <string>
#include <thread>

struct PackageIdentity
{
    std::string name, version; // empty when the manifest gives none
    std::string dataSha256;    // of data.zip; empty when neither manifest nor payload is there
    std::string setupVersion;  // the setup the package was made with; empty without a manifest
    bool fromManifest = false;
};

// The identity of the package in packageDir: its manifest when it has a readable one, else the
// payload's SHA-256 computed now (through a link).
PackageIdentity ReadPackageIdentity(const std::string& packageDir);

// The SHA-256 of the package's data.zip as it is now, through a link; "" when it cannot be read.
std::string PayloadSha256(const std::string& packageDir);

// data.zip's SHA-256 computed on a thread of its own while the run goes on (its questions, the
// removal step, the copy): the manifest's digest is checked against the payload's bytes without
// the copy waiting for the whole file to be read first.
class PayloadDigest
{
public:
    explicit PayloadDigest(const std::string& packageDir);
    // Stops the computation where it is, if it still runs.
    ~PayloadDigest();
    // Waits for the digest; "" when data.zip cannot be read.
    const std::string& Result();

private:
    std::string digest;
    std::atomic<bool> stop{false};
    std::thread worker;

    PayloadDigest(const PayloadDigest&)            = delete;
    PayloadDigest& operator=(const PayloadDigest&) = delete;
};

// The report's and the record's form: {"name", "version", "data_sha256", "setup_version",
// "source": "manifest" | "payload"}, absent values null.
nlohmann::json ToJson(const PackageIdentity& identity);

// True when two identities in that form name the same package: the payload's digest, the name
// and the version are equal and the digest is known.
bool SamePackage(const nlohmann::json& a, const nlohmann::json& b);
