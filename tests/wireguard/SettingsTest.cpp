/*
 * Checks how a chosen server record spreads into the global WireGuard settings, and how such a
 * record is decoded from JSON. Selection copies the URL and ports into several fields and joins
 * URL and WireGuard port into the API endpoint, leaving unrelated settings as they were. Decoding
 * is tried both strictly and in the partial form, which reports an error but keeps the usable
 * members.
 */
#include "wireguard/utils/Settings.h"

#include <gtest/gtest.h>

TEST(ServerSelection, SixServerFieldsComeFromOneRecord) {
  const struct {
    utils::Server server;
    // The colon is joined in even when a part is empty, so an address without a port ends in a
    // colon.
    const char* api;
  } cases[] = {
      {{.ServerUrl = "https://vpn.example", .WGServerPort = "8080", .KeyServerPort = "4000"}, "https://vpn.example:8080"},
      {{.ServerUrl = "10.0.0.1", .WGServerPort = "", .KeyServerPort = "4000"}, "10.0.0.1:"},
      {{}, ":"},
  };
  for (const auto& c : cases) {
    // The settings are global and outlive each round, so the marker value is set afresh before
    // every selection.
    utils::WGServerConfig.ServerIPLatency = 42;
    utils::SelectServer(c.server);
    const auto& s = utils::WGServerConfig;
    EXPECT_EQ(s.APIServerEndPoint, c.api);
    EXPECT_EQ(s.ServerIP, c.server.ServerUrl);
    EXPECT_EQ(s.WGServerEndpoint, c.server.ServerUrl);
    EXPECT_EQ(s.KeyServerEndpoint, c.server.ServerUrl);
    EXPECT_EQ(s.WGServerPort, c.server.WGServerPort);
    EXPECT_EQ(s.KeyServerPort, c.server.KeyServerPort);
    EXPECT_EQ(s.ServerIPLatency, 42) << "selection leaves the latency alone";
  }
}

TEST(ServerRecord, DecodesTheUserInterfacesKeys) {
  auto s = json::Decode<utils::Server>(
      R"({"serverUrl":"http://a","wgServerPort":"1","keyServerPort":"2","region":"r","state":"s","city":"c","country":"k","_id":"i"})");
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(s->ServerUrl, "http://a");
  EXPECT_EQ(s->WGServerPort, "1");
  EXPECT_EQ(s->KeyServerPort, "2");
  EXPECT_EQ(s->ID, "i");
  // Every member is a string: a number is a type error, and the rest still decodes.
  auto partial = json::DecodePartial<utils::Server>(R"({"serverUrl":"http://b","wgServerPort":51820})");
  ASSERT_TRUE(partial.error.has_value());
  EXPECT_EQ(partial.value.ServerUrl, "http://b");
  EXPECT_EQ(partial.value.WGServerPort, "");
}
