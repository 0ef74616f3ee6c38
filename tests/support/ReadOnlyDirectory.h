#pragma once
// A directory made read-only for the life of this object, by a read-only bind mount over itself in
// the test's own mount namespace: what a full or failing disk does to the record.
#include <sys/mount.h>

#include <filesystem>

#include <gtest/gtest.h>

namespace testsupport {

class ReadOnlyDirectory {
 public:
  explicit ReadOnlyDirectory(std::filesystem::path dir) : dir_(std::move(dir)) {
    std::filesystem::create_directories(dir_);
    mounted_ = ::mount(dir_.c_str(), dir_.c_str(), nullptr, MS_BIND, nullptr) == 0;
    EXPECT_TRUE(mounted_) << dir_;
    if (mounted_) {
      EXPECT_EQ(::mount(nullptr, dir_.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr), 0);
    }
  }
  ~ReadOnlyDirectory() {
    if (mounted_) ::umount2(dir_.c_str(), 0);
  }
  ReadOnlyDirectory(const ReadOnlyDirectory&) = delete;
  ReadOnlyDirectory& operator=(const ReadOnlyDirectory&) = delete;

 private:
  std::filesystem::path dir_;
  bool mounted_ = false;
};

}  // namespace testsupport
