// scripts/install-deps.sh as root, against stand-ins for apt-get, dpkg-query and the init tools
// that note what they are asked: the daemons it installs are kept from starting during the
// install and left disabled and stopped after it, the tests starting instances of their own.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "support/process.h"
#include "support/temp_dir.h"

namespace tovra::testing {
namespace {

TEST(InstallDeps, KeepsDaemonsFromStartingAndLeavesThemDisabled) {
  if (::geteuid() != 0) GTEST_SKIP() << "the script installs only as root";
  TempDir dir;
  const std::string log = dir.file("log");
  const std::string policy = dir.file("policy-rc.d");
  ::mkdir(dir.file("bin").c_str(), 0700);
  auto stand_in = [&](const std::string& name, const std::string& body) {
    std::string path = dir.write("bin/" + name, "#!/bin/sh\n" + body);
    ::chmod(path.c_str(), 0700);
  };
  stand_in("dpkg-query", "exit 1\n");  // nothing is installed
  // At install time, what the policy answers for a start of tinyproxy.
  stand_in("apt-get",
           "[ \"$1\" = update ] && exit 0\n"
           "\"$TOVRA_DEPS_POLICY_RC_D\" tinyproxy start; echo \"install: policy $?\" >> '" +
               log + "'\n");
  for (const char* tool : {"systemctl", "update-rc.d", "service"}) {
    stand_in(tool, std::string("echo \"") + tool + " $*\" >> '" + log + "'\n");
  }
  RunOptions options;
  options.program = "/bin/bash";
  options.args = {std::string(TOVRA_SOURCE_DIR) + "/scripts/install-deps.sh", "test"};
  options.env = {{"PATH", dir.file("bin") + ":/usr/bin:/bin"}, {"TOVRA_DEPS_POLICY_RC_D", policy}};
  RunResult result = run(options);
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(read_file(log),
            "install: policy 101\n"
            "systemctl disable tinyproxy\n"
            "update-rc.d tinyproxy disable\n"
            "service tinyproxy stop\n"
            "systemctl disable danted\n"
            "update-rc.d danted disable\n"
            "service danted stop\n");
  struct stat left;
  EXPECT_NE(::stat(policy.c_str(), &left), 0) << "the policy outlived the install";

  // A policy the machine has of its own stays as it was.
  std::string own = dir.write("policy-rc.d", "#!/bin/sh\nexit 0\n");
  ::chmod(own.c_str(), 0700);
  result = run(options);
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(read_file(own), "#!/bin/sh\nexit 0\n");
}

}  // namespace
}  // namespace tovra::testing
