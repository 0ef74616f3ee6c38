#include "wireguard/utils/ServiceBaseURL.h"

#include <gtest/gtest.h>

TEST(ServiceBaseURL, SchemeAddedUnlessAlreadyThereInLowerCase) {
  const std::pair<const char*, const char*> cases[] = {
      {"203.0.113.7", "http://203.0.113.7"},
      {"10.1.2.3:8080", "http://10.1.2.3:8080"},
      {"https://vpn.example.test", "https://vpn.example.test"},
      {"http://vpn.example.test:8080", "http://vpn.example.test:8080"},
      {"HTTPS://vpn.example.test", "http://HTTPS://vpn.example.test"},
      {"Http://vpn.example.test", "http://Http://vpn.example.test"},
      {"https:/", "http://https:/"},
      {"", "http://"},
  };
  for (const auto& [endpoint, expected] : cases) EXPECT_EQ(utils::ServiceBaseURL(endpoint), expected) << endpoint;
}
