// What the launcher's update tests serve: the update archive (written by python's zipfile), its
// SHA-256 digest and the Ed25519 signature of that digest made with the private half of the test key
// pair (QX_LAUNCHER_TEST_SIGNING_KEY; the launcher checks with the public half), the signed program
// version file, and an xdg-open stub that logs its arguments. Header-only: the key's place is known
// only to the launcher's test program.
#pragma once

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "Files/Base/Base64.h"
#include "support/PyZip.h"

// The SHA-256 digest of bytes (raw, 32 bytes).
inline std::string LauncherUpdate_Digest(const std::string& bytes) {
    unsigned char digest[32];
    unsigned int length = 0;
    EXPECT_EQ(EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr), 1);
    return std::string(reinterpret_cast<const char*>(digest), length);
}

// The base64 Ed25519 signature of data by the test key's private half.
inline std::string LauncherUpdate_Sign(const std::string& data) {
    FILE* file = std::fopen(QX_LAUNCHER_TEST_SIGNING_KEY, "r");
    EXPECT_NE(file, nullptr) << QX_LAUNCHER_TEST_SIGNING_KEY;
    if (file == nullptr) return "";
    EVP_PKEY* key = PEM_read_PrivateKey(file, nullptr, nullptr, nullptr);
    std::fclose(file);
    EXPECT_NE(key, nullptr);
    if (key == nullptr) return "";
    const std::unique_ptr<EVP_PKEY, void (*)(EVP_PKEY*)> keyOwner(key, EVP_PKEY_free);
    const std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    unsigned char signature[64];
    size_t length = sizeof signature;
    EXPECT_EQ(EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key), 1);
    EXPECT_EQ(EVP_DigestSign(ctx.get(), signature, &length,
                             reinterpret_cast<const unsigned char*>(data.data()), data.size()),
              1);
    char text[128];
    EXPECT_TRUE(Base64_Encode(signature, int32_t(length), text, int32_t(sizeof text)));
    return text;
}

// The program version file for archive: version, its digest in hex and the digest's signature.
inline std::string LauncherUpdate_VersionFile(const std::string& version, const std::string& archive) {
    const std::string digest = LauncherUpdate_Digest(archive);
    return "[Version]\ncurrent_version=" + version + "\nsha256=" + Hex(digest) +
           "\nsignature=" + LauncherUpdate_Sign(digest) + "\n";
}

// The update's files: the program (a script that writes its arguments into $HOME/tarvo-ran), a read-me
// and a level file, plus any extra entries.
inline std::vector<PyZipMember> LauncherUpdate_Members(const std::vector<PyZipMember>& extra = {}) {
    std::vector<PyZipMember> members = {
        {"tarvo.appimage", "#!/bin/sh\nprintf 'ran %s\\n' \"$*\" > \"$HOME/tarvo-ran\"\n"},
        {"README.txt", "Tarvo 1.02.03\n"},
        {"data/level1.dat", "level one"},
    };
    members.insert(members.end(), extra.begin(), extra.end());
    return members;
}

// An executable xdg-open in folder bin that appends each argument, one a line, to log.
inline void LauncherUpdate_XdgOpenStub(const std::string& bin, const std::string& log) {
    std::ofstream(bin + "/xdg-open") << "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" << log << "'\n";
    ASSERT_EQ(chmod((bin + "/xdg-open").c_str(), 0755), 0);
}
