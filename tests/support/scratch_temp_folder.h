// A scratch temporary folder for one test: TMPDIR points at a fresh folder while the object lives
// (tests run in parallel processes, so none shares another's), and the folder goes with it.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <string>

namespace kxtest {

class ScratchTempFolder {
 public:
  ScratchTempFolder() {
    if (const char* old = std::getenv("TMPDIR")) previous_ = old;
    std::string pattern = (std::filesystem::temp_directory_path() / "kx-scratch-XXXXXX").string();
    path_ = mkdtemp(pattern.data());
    setenv("TMPDIR", path_.c_str(), 1);
  }
  ~ScratchTempFolder() {
    if (previous_) setenv("TMPDIR", previous_->c_str(), 1);
    else unsetenv("TMPDIR");
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  ScratchTempFolder(const ScratchTempFolder&) = delete;
  ScratchTempFolder& operator=(const ScratchTempFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }
  bool Empty() const { return std::filesystem::is_empty(path_); }

 private:
  std::filesystem::path path_;
  std::optional<std::string> previous_;
};

}  // namespace kxtest
