#pragma once
// Loading GSD text through the real loader: the text goes into a file of its own first.

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include "gsd/gsd_device.h"

// A file in the temporary folder that lives as long as the object.
class gsd_temp_file {
 public:
  explicit gsd_temp_file(const std::string& content) {
    static std::atomic<int> counter{0};
    path_ = std::filesystem::temp_directory_path() /
            ("brimlet_gsd_" + std::to_string(::getpid()) + "_" + std::to_string(counter++) + ".gsd");
    std::ofstream out(path_, std::ios::binary);
    out << content;
  }
  ~gsd_temp_file() {
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);
  }
  gsd_temp_file(const gsd_temp_file&) = delete;
  gsd_temp_file& operator=(const gsd_temp_file&) = delete;

  std::string path() const { return path_.string(); }

 private:
  std::filesystem::path path_;
};

inline void load_text_into(gsd_device& device, const std::string& text) {
  gsd_temp_file file(text);
  EXPECT_TRUE(device.load(file.path().c_str()));
}

inline gsd_device load_text(const std::string& text) {
  gsd_device device;
  load_text_into(device, text);
  return device;
}

inline std::string fixture_path(const std::string& name) { return std::string(GSD_FIXTURES) + "/" + name; }

// A file header followed by the given lines.
inline std::string gsd_file(const std::string& body) { return "#PROFIBUS_DP\n" + body; }
