/*
 * Checks that Listen refuses an address already held, whether by a Listener or by another socket,
 * with the system's reason as both message and Root. Checks that the address is free again once
 * its holder closes. Also checks that malformed addresses fail with SplitHostPort's text under
 * Listen's prefix.
 */
#include "http/listener.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "http/testing/raw_client.h"

namespace http {
namespace {

TEST(ListenTest, AnAddressHeldIsRefusedWithTheSystemsReason) {
  auto first = Listen("127.0.0.1:0");
  ASSERT_TRUE(first) << first.error().Message();
  EXPECT_GT(first->Port(), 0);
  EXPECT_EQ(first->Address(), "127.0.0.1:" + std::to_string(first->Port()));

  // Held by a listener of ours, and by a socket of another program (no SO_REUSEADDR).
  int port = 0;
  int other = testing::ListenLoopback(&port);
  ASSERT_GE(other, 0);
  // Both holders are tried: one bound through Listen with SO_REUSEADDR, and one bound without it.
  for (int held : {first->Port(), port}) {
    std::string addr = "127.0.0.1:" + std::to_string(held);
    auto second = Listen(addr);
    ASSERT_FALSE(second) << addr;
    EXPECT_EQ(second.error().Message(), "listen tcp " + addr + ": Address already in use");
    EXPECT_EQ(second.error().Root(), "Address already in use");
  }
  ::close(other);
  // Free again once the holder is gone.
  EXPECT_TRUE(Listen("127.0.0.1:" + std::to_string(port)));
}

TEST(ListenTest, BadAddresses) {
  struct Case {
    std::string address, want;
  };
  for (const auto& c : std::vector<Case>{
           {"8448", "listen tcp: address 8448: missing port in address"},
           {":http", "listen tcp: address :http: invalid port"},
           {":65536", "listen tcp: address :65536: invalid port"},
       }) {
    auto l = Listen(c.address);
    ASSERT_FALSE(l) << c.address;
    EXPECT_EQ(l.error().Message(), c.want);
  }
  auto hp = SplitHostPort(":8448");
  ASSERT_TRUE(hp);
  EXPECT_EQ(hp->first, "0.0.0.0");
  EXPECT_EQ(hp->second, 8448);
  hp = SplitHostPort("[::1]:80");
  ASSERT_TRUE(hp);
  EXPECT_EQ(hp->first, "::1");
}

}  // namespace
}  // namespace http
