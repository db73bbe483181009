#pragma once
// Runs the unchanged program in a network namespace where the hosted application's hosts resolve
// to a local HTTPS fixture server that a throwaway test CA vouches for.
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "build_paths.hpp"
#include "support/fixture_server.hpp"
#include "support/net_namespace.hpp"
#include "support/process.hpp"
#include "support/temp_home.hpp"
#include "support/test_ca.hpp"

namespace e2e {

inline const std::vector<std::string> deployment_hosts = {"app.ostrel.com", "ostrel.com", "accounts.ostrel-id.com",
                                                          "releases.ostrel.com"};

struct DesktopEnvironment {
  testsupport::TestCa ca{deployment_hosts};
  testsupport::NetNamespace net{deployment_hosts, ca.ca_certificate_pem()};
  testsupport::FixtureServer server;
  testsupport::TempHome home;

  explicit DesktopEnvironment(const std::filesystem::path& pages)
      : server(testsupport::FixtureServerOptions{
            .address = net.host_address(), .port = 443, .tls = ca.server_tls_files(), .static_dir = pages}) {}

  // The program as shipped, inside the namespace, with a home of its own.
  std::unique_ptr<testsupport::Process> start(std::vector<std::string> args = {},
                                              testsupport::Environment extra = {}) const {
    std::vector<std::string> argv{build_paths::desktop_binary()};
    argv.insert(argv.end(), args.begin(), args.end());
    testsupport::Environment env = home.environment();
    for (auto& [k, v] : extra) env[k] = v;
    return std::make_unique<testsupport::Process>(net.wrap(argv), testsupport::inherited_environment(env));
  }
};

}  // namespace e2e
