#include "support/net_namespace.hpp"

#include "support/command.hpp"
#include "support/files.hpp"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>

namespace testsupport {
namespace {

// Namespaces are named ostrel-<pid>-<subnet>; each subnet is 10.213.0.0/16 cut into /30s.
constexpr int subnet_count = 16384;
const std::regex owned_name(R"(ostrel-(\d+)-(\d+))");

std::string address_in(int subnet, int host) {
    int offset = subnet * 4 + host;
    return "10.213." + std::to_string(offset / 256) + "." + std::to_string(offset % 256);
}
std::string host_link(int subnet) { return "ostv" + std::to_string(subnet) + "h"; }
std::string namespace_link(int subnet) { return "ostv" + std::to_string(subnet) + "n"; }

std::vector<std::string> namespace_names() {
    std::vector<std::string> names;
    std::istringstream lines(run_command({"ip", "netns", "list"}).out);
    for (std::string line; std::getline(lines, line);)
        if (auto end = line.find(' '); !line.empty()) names.push_back(line.substr(0, end));
    return names;
}

void remove_namespace(const std::string& name, int subnet) {
    // Deleting one end of a veth pair deletes both; deleting it from inside never touches a link
    // of the same name that another run created since.
    run_command({"ip", "-n", name, "link", "del", namespace_link(subnet)});
    run_command({"ip", "netns", "del", name});
    std::error_code ignored;
    std::filesystem::remove_all(std::filesystem::path("/etc/netns") / name, ignored);
}

// A run killed before its destructors ran leaves its namespace behind; its owner is gone.
void remove_abandoned_namespaces() {
    for (const auto& name : namespace_names()) {
        std::smatch match;
        if (!std::regex_match(name, match, owned_name)) continue;
        pid_t owner = std::stoi(match[1]);
        if (kill(owner, 0) == 0 || errno != ESRCH) continue;
        remove_namespace(name, std::stoi(match[2]));
    }
}

bool address_in_use(const std::string& addresses, int subnet) {
    for (int host = 0; host < 4; ++host)
        if (addresses.find("inet " + address_in(subnet, host) + "/") != std::string::npos) return true;
    return false;
}

}  // namespace

NetNamespace::NetNamespace(std::vector<std::string> host_names, std::string ca_certificate_pem) {
    remove_abandoned_namespaces();
    try {
        claim_subnet();
        configure_links();
        write_etc(host_names, ca_certificate_pem);
    } catch (...) {
        remove();
        throw;
    }
}

NetNamespace::~NetNamespace() { remove(); }

void NetNamespace::claim_subnet() {
    // Start from the pid so that parallel test binaries rarely collide; creating the veth pair is
    // the atomic claim (a link name that exists fails), the address check avoids foreign networks.
    const std::string addresses = run_checked({"ip", "-o", "-4", "addr", "show"});
    const int start = static_cast<int>(getpid()) % subnet_count;
    for (int attempt = 0; attempt < 256; ++attempt) {
        int subnet = (start + attempt) % subnet_count;
        if (address_in_use(addresses, subnet)) continue;

        std::string name = "ostrel-" + std::to_string(getpid()) + "-" + std::to_string(subnet);
        CommandResult added = run_command({"ip", "netns", "add", name});
        if (!added.succeeded()) {
            if (added.err.find("exists") != std::string::npos) continue;
            throw std::runtime_error("cannot create a network namespace: " + added.err);
        }
        name_ = name;
        subnet_ = subnet;
        CommandResult link = run_command({"ip", "link", "add", host_link(subnet), "type", "veth", "peer", "name",
                                          namespace_link(subnet), "netns", name});
        if (link.succeeded()) {
            host_address_ = address_in(subnet, 1);
            namespace_address_ = address_in(subnet, 2);
            return;
        }
        run_command({"ip", "netns", "del", name});
        name_.clear();
        if (link.err.find("exists") == std::string::npos)
            throw std::runtime_error("cannot create a veth pair: " + link.err);
    }
    throw std::runtime_error("no free subnet for a test network namespace");
}

void NetNamespace::configure_links() {
    // Name resolution inside WebKit failed with only `lo` up: the namespace needs a real link.
    run_checked({"ip", "addr", "add", host_address_ + "/30", "dev", host_link(subnet_)});
    run_checked({"ip", "link", "set", host_link(subnet_), "up"});
    run_checked({"ip", "-n", name_, "addr", "add", namespace_address_ + "/30", "dev", namespace_link(subnet_)});
    run_checked({"ip", "-n", name_, "link", "set", namespace_link(subnet_), "up"});
    run_checked({"ip", "-n", name_, "link", "set", "lo", "up"});
}

void NetNamespace::write_etc(const std::vector<std::string>& host_names, const std::string& ca_certificate_pem) {
    const auto etc = etc_dir();
    std::filesystem::create_directories(etc);

    std::string hosts = "127.0.0.1 localhost\n::1 localhost ip6-localhost ip6-loopback\n";
    if (!host_names.empty()) {
        hosts += host_address_;
        for (const auto& host : host_names) hosts += " " + host;
        hosts += "\n";
    }
    write_file(etc / "hosts", hosts);
    // Unknown names fail at once inside instead of asking the host's resolver.
    write_file(etc / "resolv.conf", "nameserver 127.0.0.1\n");

    if (ca_certificate_pem.empty()) return;
    // `ip netns exec` mounts ssl/ over /etc/ssl as a whole, so it must be a full copy.
    const auto ssl = etc / "ssl";
    std::filesystem::copy("/etc/ssl", ssl, std::filesystem::copy_options::recursive | std::filesystem::copy_options::copy_symlinks);
    const auto bundle = ssl / "certs/ca-certificates.crt";
    std::string trusted = read_file("/etc/ssl/certs/ca-certificates.crt");
    if (!trusted.empty() && trusted.back() != '\n') trusted += '\n';
    std::filesystem::remove(bundle);  // never write through a copied symlink into the real store
    write_file(bundle, trusted + ca_certificate_pem);

    // Also as a file of its own with its hash link, for programs that read the directory.
    const auto ca_file = ssl / "certs/ostrel-test-ca.pem";
    write_file(ca_file, ca_certificate_pem);
    std::string hash = run_checked({"openssl", "x509", "-in", ca_file.string(), "-noout", "-hash"});
    hash.erase(hash.find_last_not_of(" \n") + 1);
    for (int suffix = 0;; ++suffix) {
        auto link = ssl / "certs" / (hash + "." + std::to_string(suffix));
        if (std::filesystem::exists(std::filesystem::symlink_status(link))) continue;
        std::filesystem::create_symlink("ostrel-test-ca.pem", link);
        break;
    }
}

void NetNamespace::remove() {
    if (name_.empty()) return;
    remove_namespace(name_, subnet_);
    name_.clear();
}

std::vector<std::string> NetNamespace::wrap(std::vector<std::string> argv) const {
    argv.insert(argv.begin(), {"ip", "netns", "exec", name_});
    return argv;
}

bool NetNamespace::exists(const std::string& name) {
    for (const auto& listed : namespace_names())
        if (listed == name) return true;
    return false;
}

}  // namespace testsupport
