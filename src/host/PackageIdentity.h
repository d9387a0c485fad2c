// Which package a run installs: the manifest make-package writes beside the payload, or, for a
// package without one, the payload's digest.
#pragma once

#include <nlohmann/json.hpp>

#include <string>

struct PackageIdentity
{
    std::string name, version; // empty when the manifest gives none
    std::string dataSha256;    // of data.zip; empty when neither manifest nor payload is there
    std::string setupVersion;  // the setup the package was made with; empty without a manifest
    bool fromManifest = false;
};

// The identity of the package in packageDir: its manifest when it has a readable one, else the
// payload's SHA-256 computed now.
PackageIdentity ReadPackageIdentity(const std::string& packageDir);

// The report's and the record's form: {"name", "version", "data_sha256", "setup_version",
// "source": "manifest" | "payload"}, absent values null.
nlohmann::json ToJson(const PackageIdentity& identity);

// True when two identities in that form name the same package: the payload's digest, the name
// and the version are equal and the digest is known.
bool SamePackage(const nlohmann::json& a, const nlohmann::json& b);
