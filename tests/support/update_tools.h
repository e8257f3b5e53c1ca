// Test material made on the spot with Debian's tools: minisign key pairs and signatures,
// and a certificate authority with server certificates (openssl).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace mirabeam::testing {

// Runs a program found on PATH with no input; throws with its output when it fails.
std::string run_tool(const std::vector<std::string>& argv);

std::string to_base64(std::string_view bytes);
std::string from_base64(std::string_view text);

struct MinisignKey {
    std::filesystem::path public_file;
    std::filesystem::path secret_file;
    std::string public_file_base64;  // the form a build carries
    std::string key_id;              // as minisign names it in the public key's comment
};

// A new key pair without a password, in dir.
MinisignKey make_minisign_key(const std::filesystem::path& dir, const std::string& name);

// The signature file text for file: prehashed ("ED") unless legacy ("Ed").
std::string minisign_sign(const MinisignKey& key, const std::filesystem::path& file, bool legacy,
                          const std::string& trusted_comment);

struct ServerCertificate {
    std::filesystem::path certificate;  // PEM
    std::filesystem::path key;          // PEM
};

class TestAuthority {
public:
    // A new certificate authority in dir.
    TestAuthority(const std::filesystem::path& dir, const std::string& name);
    // A server certificate for subject_alt_name ("IP:127.0.0.1", "DNS:…").
    ServerCertificate issue(const std::string& name, const std::string& subject_alt_name) const;
    const std::filesystem::path& certificate() const { return certificate_; }

private:
    std::filesystem::path dir_;
    std::filesystem::path certificate_;
    std::filesystem::path key_;
};

}  // namespace mirabeam::testing
