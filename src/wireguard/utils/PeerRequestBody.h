#pragma once
// The bodies of the peer-service requests, laid out byte for byte as the service expects. Values go
// in JSON-escaped, so a value holding a quote or a backslash stays inside its string; ordinary
// values (Base64 keys, identifiers) are inserted unchanged.
#include <string>
#include <string_view>

namespace utils {

// "{\n        \"clientPublicKey\": \"K\",\n\t\t\"uid\": \"U\"\n    }"
std::string PeerRequestBody(std::string_view publicKey, std::string_view uid);

// The same with "podName" between the key line and the uid line.
std::string PeerRequestBody(std::string_view publicKey, std::string_view podName, std::string_view uid);

}  // namespace utils
