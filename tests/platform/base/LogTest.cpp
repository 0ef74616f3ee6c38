#include "platform/base/Log.h"

#include <gtest/gtest.h>

#include <regex>
#include <thread>
#include <vector>

#include "platform/base/Thread.h"
#include "support/TempDir.h"

TEST(Log, PrefixesDateAndEndsLinesOnce) {
  testsupport::TempDir dir;
  const auto path = dir.Path() / "log";
  std::FILE* f = std::fopen(path.c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::FILE* previous = base::LogOutput();
  base::SetLogOutput(f);
  base::Log("first");
  base::Logf("second {}\n", 2);
  base::SetLogOutput(previous);
  std::fclose(f);
  const std::string text = testsupport::ReadFile(path);
  EXPECT_TRUE(std::regex_match(text, std::regex(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d first\n)"
                                                R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d second 2\n)")))
      << text;
}

TEST(Log, LinesFromManyThreadsStayWhole) {
  testsupport::TempDir dir;
  const auto path = dir.Path() / "log";
  std::FILE* f = std::fopen(path.c_str(), "w");
  std::FILE* previous = base::LogOutput();
  base::SetLogOutput(f);
  {
    std::vector<base::Thread> threads;
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([t] {
        for (int i = 0; i < 200; ++i) base::Logf("thread {} line {} {}", t, i, std::string(100, 'x'));
      });
    }
  }
  base::SetLogOutput(previous);
  std::fclose(f);
  const std::string text = testsupport::ReadFile(path);
  const std::regex line(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d thread \d line \d+ x{100})");
  size_t count = 0;
  for (size_t start = 0; start < text.size();) {
    const size_t end = text.find('\n', start);
    ASSERT_NE(end, std::string::npos);
    EXPECT_TRUE(std::regex_match(text.substr(start, end - start), line));
    start = end + 1;
    ++count;
  }
  EXPECT_EQ(count, 800u);
}
