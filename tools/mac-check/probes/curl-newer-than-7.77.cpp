// Must fail the libcurl check: macOS 12's libcurl 7.77.0 has neither name (7.80.0 and 7.85.0).
#include <curl/curl.h>
const char* Probe(CURL* curl, CURLUcode code) {
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
  return curl_url_strerror(code);
}
