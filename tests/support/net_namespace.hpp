#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace testsupport {

// A network namespace in which the given host names resolve to this machine, over a veth pair on
// a private /30 of its own, and in which the given CA is trusted on top of the system ones.
// Programs run inside through wrap(); fixture servers listen on host_address().
//
// Inside, `/etc/hosts`, `/etc/resolv.conf` and `/etc/ssl` are replaced by the files under
// /etc/netns/<name>/ (`ip netns exec` bind-mounts them); /tmp and the rest of the file system are
// shared, so filesystem sockets (X server, session bus) stay reachable, abstract ones do not.
// Everything is removed on destruction, and namespaces that a killed test run left behind are
// removed by the next one.
class NetNamespace {
public:
    explicit NetNamespace(std::vector<std::string> host_names, std::string ca_certificate_pem = {});
    ~NetNamespace();
    NetNamespace(const NetNamespace&) = delete;
    NetNamespace& operator=(const NetNamespace&) = delete;

    const std::string& name() const { return name_; }
    const std::string& host_address() const { return host_address_; }
    const std::string& namespace_address() const { return namespace_address_; }
    std::filesystem::path etc_dir() const { return std::filesystem::path("/etc/netns") / name_; }

    // `ip netns exec <name> argv...`: the same program, run inside.
    std::vector<std::string> wrap(std::vector<std::string> argv) const;

    // Whether a namespace of that name is registered (ip netns list).
    static bool exists(const std::string& name);

private:
    void claim_subnet();
    void configure_links();
    void write_etc(const std::vector<std::string>& host_names, const std::string& ca_certificate_pem);
    void remove();

    std::string name_;
    int subnet_ = -1;
    std::string host_address_;
    std::string namespace_address_;
};

}  // namespace testsupport
