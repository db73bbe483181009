#pragma once

#include "support/temp_dir.hpp"

#include <filesystem>
#include <string>
#include <vector>

namespace testsupport {

// Certificate and key files a TLS server presents.
struct TlsFiles {
    std::filesystem::path certificate;
    std::filesystem::path key;
};

// A throwaway certificate authority and one server certificate it signed, made with the openssl
// command in a temporary directory that is removed on destruction. The server certificate names
// every given DNS name and IP address in its subjectAltName.
class TestCa {
public:
    explicit TestCa(std::vector<std::string> dns_names, std::vector<std::string> ip_addresses = {"127.0.0.1"});

    std::filesystem::path ca_certificate_path() const { return dir_.path() / "ca.pem"; }
    std::filesystem::path server_certificate_path() const { return dir_.path() / "server.pem"; }
    std::filesystem::path server_key_path() const { return dir_.path() / "server.key"; }
    TlsFiles server_tls_files() const { return {server_certificate_path(), server_key_path()}; }

    const std::string& ca_certificate_pem() const { return ca_certificate_pem_; }
    const std::string& server_certificate_pem() const { return server_certificate_pem_; }
    const std::string& server_key_pem() const { return server_key_pem_; }

private:
    TempDir dir_{"ostrel-ca"};
    std::string ca_certificate_pem_;
    std::string server_certificate_pem_;
    std::string server_key_pem_;
};

}  // namespace testsupport
