// Uses the program's fixed port range; runs under a CTest resource lock with
// the other tests that do.
#include <gtest/gtest.h>

#include "app/startup.h"
#include "fixed_ports.h"

namespace peldra::app {
namespace {

using test::HeldPorts;

TEST(PortRange, FirstFreePortWins) {
  HeldPorts taken(firstPort, portCount - 1);
  if (taken.busy()) GTEST_SKIP() << "port " << *taken.busy() << " is in use by another program";
  // The last port must be free for the program's own bind (no lingering connections either).
  if (!server::listenTcp(std::string(loopback), firstPort + portCount - 1))
    GTEST_SKIP() << "the last port is in use";
  auto l = listenOnFirstFreePort(std::string(loopback), firstPort, portCount);
  ASSERT_TRUE(l) << l.error();
  EXPECT_EQ(l->port(), 17981);
  EXPECT_EQ(l->address(), "127.0.0.1");
}

TEST(PortRange, NoFreePortIsLocalPort) {
  HeldPorts taken(firstPort, portCount);
  if (taken.busy()) GTEST_SKIP() << "port " << *taken.busy() << " is in use by another program";
  auto l = listenOnFirstFreePort(std::string(loopback), firstPort, portCount);
  ASSERT_FALSE(l);
  EXPECT_EQ(l.error(), "Local port");
}

}  // namespace
}  // namespace peldra::app
