#include "platform/http/Client.h"

// The Mac build links the system's libcurl, 7.77.0 on macOS 12: the options used here are the ones
// that release has, some of which newer headers mark deprecated.
#define CURL_DISABLE_DEPRECATION
#include <curl/curl.h>
#include <sys/socket.h>
#include <fmt/format.h>

#include <cctype>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "platform/base/Descriptors.h"
#include "platform/base/GoFormat.h"
#include "platform/http/StatusText.h"

namespace http {
namespace {

void GlobalInitOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
      // Without the library's global state no request can be made; nothing sensible remains.
      std::abort();
    }
  });
}

// libcurl's own sockets are inheritable; a child started meanwhile must not hold a connection.
curl_socket_t OpenCloseOnExec(void*, curlsocktype, curl_sockaddr* address) {
  return base::OpenSocket(address->family, address->socktype, address->protocol);
}

bool EqualsFolded(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

// "Get", "Post": the method as the error texts name it.
std::string MethodLabel(std::string_view method) {
  std::string label(method);
  for (std::size_t i = 0; i < label.size(); ++i) {
    const auto c = static_cast<unsigned char>(label[i]);
    label[i] = static_cast<char>(i == 0 ? std::toupper(c) : std::tolower(c));
  }
  return label;
}

bool IsTokenChar(unsigned char c) {
  return std::isalnum(c) || std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

bool ValidHeaderName(std::string_view name) {
  if (name.empty()) return false;
  for (unsigned char c : name) {
    if (!IsTokenChar(c)) return false;
  }
  return true;
}

// Control characters other than tab could end the header line and start another.
bool ValidHeaderValue(std::string_view value) {
  for (unsigned char c : value) {
    if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
  }
  return true;
}

bool ValidMethod(std::string_view method) { return ValidHeaderName(method); }

// libcurl's own texts for the URL errors of 7.77.0, which has no curl_url_strerror; a newer library
// may return a code it does not know.
std::string UrlErrorText(CURLUcode code) {
  switch (code) {
    case CURLUE_OK: return "No error";
    case CURLUE_BAD_HANDLE: return "An invalid CURLU pointer was passed as argument";
    case CURLUE_BAD_PARTPOINTER: return "An invalid 'part' argument was passed as argument";
    case CURLUE_MALFORMED_INPUT: return "Malformed input to a URL function";
    case CURLUE_BAD_PORT_NUMBER: return "Port number was not a decimal number between 0 and 65535";
    case CURLUE_UNSUPPORTED_SCHEME: return "Unsupported URL scheme";
    case CURLUE_URLDECODE: return "URL decode error, most likely because of rubbish in the input";
    case CURLUE_OUT_OF_MEMORY: return "A memory function failed";
    case CURLUE_USER_NOT_ALLOWED: return "Credentials was passed in the URL when prohibited";
    case CURLUE_UNKNOWN_PART: return "An unknown part ID was passed to a URL API function";
    case CURLUE_NO_SCHEME: return "No scheme part in the URL";
    case CURLUE_NO_USER: return "No user part in the URL";
    case CURLUE_NO_PASSWORD: return "No password part in the URL";
    case CURLUE_NO_OPTIONS: return "No options part in the URL";
    case CURLUE_NO_HOST: return "No host part in the URL";
    case CURLUE_NO_PORT: return "No port part in the URL";
    case CURLUE_NO_QUERY: return "No query part in the URL";
    case CURLUE_NO_FRAGMENT: return "No fragment part in the URL";
    default: return fmt::format("Malformed URL (URL error {})", static_cast<int>(code));
  }
}

struct CurlDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

struct BodySink {
  std::string data;
  bool overflow = false;
};

std::size_t CollectBody(char* ptr, std::size_t size, std::size_t count, void* userdata) {
  auto* sink = static_cast<BodySink*>(userdata);
  const std::size_t n = size * count;
  if (sink->data.size() + n > kMaxBodySize) {
    sink->overflow = true;
    return 0;  // makes curl stop the transfer
  }
  sink->data.append(ptr, n);
  return n;
}

base::Result<std::unique_ptr<curl_slist, CurlDeleter>> HeaderList(const Request& request) {
  std::unique_ptr<curl_slist, CurlDeleter> list;
  bool hasContentType = false;
  auto append = [&](const std::string& line) {
    curl_slist* next = curl_slist_append(list.get(), line.c_str());
    if (next == nullptr) return false;
    list.release();
    list.reset(next);
    return true;
  };
  for (const auto& [name, value] : request.headers) {
    if (!ValidHeaderName(name)) return base::Fail(fmt::format("invalid header field name {}", base::Quote(name)));
    if (!ValidHeaderValue(value)) return base::Fail(fmt::format("invalid header field value for {}", base::Quote(name)));
    hasContentType = hasContentType || EqualsFolded(name, "Content-Type");
    // curl drops "Name:" lines; "Name;" sends the header with an empty value.
    if (!append(value.empty() ? name + ";" : name + ": " + value)) return base::Fail("out of memory");
  }
  // No waiting for "100 Continue" on larger bodies, and no content type the caller did not ask for.
  if (!append("Expect:")) return base::Fail("out of memory");
  if (!hasContentType && !append("Content-Type:")) return base::Fail("out of memory");
  return list;
}

// Whether the URL's authority (between "//" and the path) is there. curl would read "http:///x" as
// host "x" and ask the resolver for it, which waits out its whole timeout where no name server answers.
bool NamesHost(std::string_view url) {
  const auto start = url.find("://");
  if (start == std::string_view::npos) return false;
  const std::string_view rest = url.substr(start + 3);
  return !rest.empty() && rest.find_first_of("/?#") != 0;
}

}  // namespace

std::string Response::Status() const { return fmt::format("{} {}", statusCode, StatusText(statusCode)); }

base::Result<Request> NewRequest(std::string method, std::string url, std::string body) {
  GlobalInitOnce();
  if (!ValidMethod(method)) return base::Fail(fmt::format("invalid method {}", base::Quote(method)));
  if (url.find('\0') != std::string::npos) {
    return base::Fail(fmt::format("parse {}: invalid control character in URL", base::Quote(url)));
  }
  std::unique_ptr<CURLU, CurlDeleter> parsed(curl_url());
  if (!parsed) return base::Fail("out of memory");
  const CURLUcode rc = curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0);
  if (rc != CURLUE_OK) return base::Fail(fmt::format("parse {}: {}", base::Quote(url), UrlErrorText(rc)));
  char* scheme = nullptr;
  if (curl_url_get(parsed.get(), CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK) {
    return base::Fail(fmt::format("parse {}: missing protocol scheme", base::Quote(url)));
  }
  const std::string schemeText = scheme;
  curl_free(scheme);
  if (schemeText != "http" && schemeText != "https") {
    return base::Fail(fmt::format("parse {}: unsupported protocol scheme {}", base::Quote(url), base::Quote(schemeText)));
  }
  return Request{std::move(method), std::move(url), {}, std::move(body)};
}

base::Result<Response> Send(const Request& request, const Limits& limits) {
  GlobalInitOnce();
  const std::string label = fmt::format("{} {}", MethodLabel(request.method), base::Quote(request.url));
  if (!NamesHost(request.url)) return base::Fail(label + ": http: no Host in request URL");
  auto headers = HeaderList(request);
  if (!headers) return base::Fail(base::Error::Wrap(label + ": ", headers.error()));

  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) return base::Fail(label + ": out of memory");
  CURL* c = curl.get();
  char errorText[CURL_ERROR_SIZE] = {};
  BodySink sink;
  // An option the library refuses (one it lacks, or a value out of range) fails the request: the
  // http/https rule and the time limits must hold, not be skipped.
  CURLcode setup = CURLE_OK;
  auto keep = [&setup](CURLcode rc) {
    if (setup == CURLE_OK) setup = rc;
  };
  keep(curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errorText));
  keep(curl_easy_setopt(c, CURLOPT_URL, request.url.c_str()));
  keep(curl_easy_setopt(c, CURLOPT_OPENSOCKETFUNCTION, OpenCloseOnExec));
  keep(curl_easy_setopt(c, CURLOPT_PROTOCOLS, static_cast<long>(CURLPROTO_HTTP | CURLPROTO_HTTPS)));
  keep(curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L));
  keep(curl_easy_setopt(c, CURLOPT_PROXY, ""));  // proxies from the environment are not ours to follow
  keep(curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers->get()));
  keep(curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, CollectBody));
  keep(curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink));
  keep(curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connect.count())));
  keep(curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(limits.total.count())));
  if (request.method == "HEAD") {
    keep(curl_easy_setopt(c, CURLOPT_NOBODY, 1L));
  } else {
    if (request.method == "POST" || !request.body.empty()) {
      keep(curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size())));
      keep(curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.body.data()));
    }
    if (request.method != "GET" && request.method != "POST") {
      keep(curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, request.method.c_str()));
    } else if (request.method == "GET" && !request.body.empty()) {
      keep(curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, "GET"));
    }
  }

  if (setup != CURLE_OK) return base::Fail(label + ": " + curl_easy_strerror(setup));

  const CURLcode rc = curl_easy_perform(c);
  long code = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &code);
  const std::string reason = errorText[0] != '\0' ? std::string(errorText) : curl_easy_strerror(rc);
  if (code < 200) {
    // No final reply head arrived: nothing was heard from the server.
    if (rc == CURLE_OK) return base::Fail(label + ": no reply from the server");
    return base::Fail(label + ": " + reason);
  }
  // A time limit covers the whole exchange: expiring while the body arrives fails the request as
  // surely as expiring before the head, and a partial body must not pass for the server's answer.
  if (rc == CURLE_OPERATION_TIMEDOUT) return base::Fail(label + ": " + reason);
  Response response{static_cast<int>(code), std::move(sink.data)};
  if (sink.overflow) {
    response.body = base::Fail(fmt::format("response body larger than {} bytes", kMaxBodySize));
  } else if (rc != CURLE_OK) {
    response.body = base::Fail(reason);
  }
  return response;
}

}  // namespace http
