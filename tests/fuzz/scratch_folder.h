#pragma once
// A fuzz target's scratch folder: made once per process under the temporary
// folder, and removed when the process ends as a fuzzer run ends (its time is
// up or its inputs are done). After a crash it stays, beside the crash's input.
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>

inline const std::string& fuzz_scratch_folder(const char* stem) {
  // Never destroyed: the removal at exit still reads it after static objects went.
  static const std::string* const folder = [stem] {
    const std::string pattern = "brimlet-" + std::string(stem) + "-XXXXXX";
    auto* made = new std::string((std::filesystem::temp_directory_path() / pattern).string());
    if (mkdtemp(made->data()) == nullptr) std::abort();
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(fuzz_scratch_folder(""), ignored);
    });
    return made;
  }();
  return *folder;
}
