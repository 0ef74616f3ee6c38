#pragma once
// Who may use the watchdog's endpoint. An "update" decides where the user's token goes at the next
// clean-up and a "stop" switches crash recovery off, so only the client service may post: no web
// page (no Origin, a loopback Host, a JSON content type a page cannot send without asking first)
// and no other local process (the secret that only root can read).
#include <string_view>

#include "platform/http/Server.h"

namespace watchdog {

bool FromClientService(const http::ServerRequest& request, std::string_view secret);

}  // namespace watchdog
