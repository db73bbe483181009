/*
 * Builds a throwaway CA and one server certificate by running openssl three times: a self-signed
 * CA certificate, then a server key with a signing request, then the CA signing that request with
 * an extensions file that carries the subjectAltName. The PEM texts are read back into memory only
 * once every file exists.
 */
#include "support/test_ca.hpp"

#include "support/command.hpp"
#include "support/files.hpp"

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace testsupport {
namespace {

std::string subject_alt_names(const std::vector<std::string>& dns_names, const std::vector<std::string>& ip_addresses) {
    std::string names;
    for (const auto& name : dns_names) names += (names.empty() ? "DNS:" : ",DNS:") + name;
    for (const auto& address : ip_addresses) names += (names.empty() ? "IP:" : ",IP:") + address;
    return names;
}

}  // namespace

TestCa::TestCa(std::vector<std::string> dns_names, std::vector<std::string> ip_addresses) {
    // At least one name is required, because front() below takes the common name from the first
    // one.
    if (dns_names.empty() && ip_addresses.empty()) throw std::invalid_argument("TestCa: no names for the server certificate");
    const std::string ca_key = (dir_.path() / "ca.key").string();
    const std::string ca_cert = ca_certificate_path().string();
    const std::string csr = (dir_.path() / "server.csr").string();
    const std::string extensions = (dir_.path() / "server.ext").string();
    const std::string common_name = dns_names.empty() ? ip_addresses.front() : dns_names.front();

    // EC keys keep generation fast; a few days of validity outlast any test run.
    run_checked({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                 "-keyout", ca_key, "-out", ca_cert, "-days", "3", "-subj", "/O=Ostrel tests/CN=Ostrel Test CA",
                 "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign"});
    run_checked({"openssl", "req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                 "-keyout", server_key_path().string(), "-out", csr, "-subj", "/CN=" + common_name});
    write_file(extensions, "basicConstraints=critical,CA:FALSE\n"
                           "keyUsage=critical,digitalSignature,keyEncipherment\n"
                           "extendedKeyUsage=serverAuth\n"
                           "subjectAltName=" + subject_alt_names(dns_names, ip_addresses) + "\n");
    // -CAcreateserial lets openssl create the serial-number file for the CA on this first signing.
    run_checked({"openssl", "x509", "-req", "-in", csr, "-CA", ca_cert, "-CAkey", ca_key, "-CAcreateserial",
                 "-days", "3", "-extfile", extensions, "-out", server_certificate_path().string()});

    // Read only after the last openssl call, since each of these files is written by one of them.
    ca_certificate_pem_ = read_file(ca_certificate_path());
    server_certificate_pem_ = read_file(server_certificate_path());
    server_key_pem_ = read_file(server_key_path());
}

}  // namespace testsupport
