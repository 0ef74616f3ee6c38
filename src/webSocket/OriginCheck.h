#pragma once
#include <optional>
#include <string_view>

namespace webSocket {

// Accepts no Origin, a page from a local file ("file://"), and http or https pages served from
// this machine (localhost, 127.0.0.1, [::1], any port). Everything else, the opaque origin "null"
// of sandboxed frames included, is refused: any web site could otherwise drive the service.
bool CheckOrigin(std::optional<std::string_view> origin);

}  // namespace webSocket
