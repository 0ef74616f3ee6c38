#pragma once
#include <string>
#include <string_view>

#include "platform/base/Error.h"
#include "platform/http/Client.h"

namespace utils {

// A POST of a JSON body to the peer service, carrying the user's token unchanged in "token".
base::Result<http::Request> NewPeerServiceRequest(std::string url, std::string body, std::string_view token);

}  // namespace utils
