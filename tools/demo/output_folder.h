// The output folder: new or empty, removed on failure with what the job made in it (a folder that
// was there before stays, emptied), kept on success. The job claims it by making "unfinished/" in
// it, where each workspace is written and from where it moves to its own name only once whole: a
// job killed outright leaves its partial workspaces under "unfinished/", never one that looks
// whole, and a second job given the same folder stops at once.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "platform/com/types.h"
#include "tools/demo/steps.h"

namespace kalvex::demo {

inline constexpr char kUnfinishedFolder[] = "unfinished";

class OutputFolder {
 public:
  explicit OutputFolder(const std::string& requested);
  ~OutputFolder();
  OutputFolder(const OutputFolder&) = delete;
  OutputFolder& operator=(const OutputFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // Where the workspaces are written until they are whole.
  std::filesystem::path unfinished() const { return path_ / kUnfinishedFolder; }
  // Where GeoPackage inputs are copied to be read.
  std::filesystem::path staging() const { return path_ / "staging"; }
  // Every workspace has moved up: the staged inputs and the claim go, and the folder stays.
  void Keep() {
    std::error_code ignored;
    std::filesystem::remove_all(staging(), ignored);
    std::filesystem::remove(unfinished(), ignored);
    kept_ = true;
  }

 private:
  static std::string BusyText();
  // A folder this job made and could not claim goes again if it is still empty; one that was there
  // stays as it was. Another job's claim is never touched.
  StepFailure Abandon(StepFailure failure) const;

  std::filesystem::path path_;
  bool made_ = false;
  bool kept_ = false;
  std::unique_ptr<char[]> reserve_ = std::make_unique<char[]>(size_t{4} << 20);
};

// Build.txt, BuildErrors.txt, Attributes.txt and every scratch file go to the temporary folder,
// which is read from TMPDIR: point it into the output folder, so nothing lands elsewhere.
std::filesystem::path MakeLogFolder(const OutputFolder& output);

// Why a write failed, when the output's storage tells: a file went past the size limit, or the
// device is (nearly) full (asked only of failures a write can give). Asked before the failed
// job's files go.
std::string StorageCause(const std::filesystem::path& folder, HRESULT code);
// Runs `write`; a failed step it throws also gives the storage's cause, when there is one.
void WithStorageCause(const OutputFolder& folder, const std::function<void()>& write);

}  // namespace kalvex::demo
