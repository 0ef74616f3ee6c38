#include "platform/http/StatusText.h"

#include <gtest/gtest.h>

#include "platform/http/Client.h"

TEST(StatusText, StandardPhrasesAndStatusLine) {
  struct Case {
    int code;
    const char* text;
    const char* status;
  };
  for (const Case& c : {Case{200, "OK", "200 OK"}, Case{201, "Created", "201 Created"},
                        Case{404, "Not Found", "404 Not Found"},
                        Case{500, "Internal Server Error", "500 Internal Server Error"},
                        Case{418, "I'm a teapot", "418 I'm a teapot"}, Case{599, "", "599 "}}) {
    EXPECT_EQ(http::StatusText(c.code), c.text) << c.code;
    http::Response response{c.code, std::string()};
    EXPECT_EQ(response.Status(), c.status);
  }
}
