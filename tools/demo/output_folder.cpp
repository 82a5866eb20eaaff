/*
 * Claims an output folder for one job, clears it if the job does not finish, sends temporary files
 * into it and looks for a storage cause behind a failed write. The constructor accepts a new or
 * empty folder and claims it by making the unfinished folder; from then on the destructor removes
 * what is there unless Keep ran first. The path it settles on is absolute, and MakeLogFolder and
 * WithStorageCause build on it. WithStorageCause measures the device while the failure is still in
 * flight, before the destructor frees any space.
 */
#include "tools/demo/output_folder.h"

#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "platform/gis/geodatabase.h"
#include "tools/demo/options.h"
#include "tools/demo/progress.h"

namespace kalvex::demo {

// made_ is set just where this job created the folder, and decides whether cleanup takes the
// folder itself or only its contents.
OutputFolder::OutputFolder(const std::string& requested) {
  namespace fs = std::filesystem;
  std::error_code error;
  if (requested.empty()) {
    std::string pattern = (fs::current_path() / "kalvex-demo-XXXXXX").string();
    if (!IsValidUtf8(pattern))
      throw StepFailure{"make the output folder " + EscapeBytes(pattern), S_OK,
                        "the current folder's path is not valid UTF-8: give --out"};
    if (!mkdtemp(pattern.data()))
      throw StepFailure{"make the output folder " + pattern, S_OK, std::strerror(errno)};
    fs::permissions(pattern, fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                                 fs::perms::others_exec, fs::perm_options::add, error);
    path_ = pattern;
    made_ = true;
  } else if (mkdir(requested.c_str(), 0777) == 0) {
    path_ = fs::absolute(requested);
    made_ = true;
  } else if (errno == EEXIST) {
    const std::string step = "use the output folder " + requested;
    if (!fs::is_directory(requested, error)) throw StepFailure{step, S_OK, "it is a file, not a folder"};
    // Looked at before is_empty, which would report a claimed folder as merely not empty.
    if (fs::exists(fs::path(requested) / kUnfinishedFolder, error))
      throw StepFailure{step, S_OK, BusyText()};
    if (!fs::is_empty(requested, error))
      throw StepFailure{step, S_OK, error ? error.message() : "it exists and is not empty"};
    path_ = fs::absolute(requested);
  } else {
    throw StepFailure{"make the output folder " + requested, S_OK, std::strerror(errno)};
  }
  path_ = path_.lexically_normal();
  if (!IsValidUtf8(path_.string()))
    throw Abandon({"use the output folder " + EscapeBytes(path_.string()), S_OK, "its path is not valid UTF-8"});
  // mkdir is the claim: of two jobs that both found the folder empty, one makes it.
  if (mkdir(unfinished().c_str(), 0777) != 0) {
    // Saved first, because building the message can change errno.
    const int cause = errno;
    throw Abandon({"use the output folder " + path_.string(), S_OK,
                   cause == EEXIST ? BusyText() : std::string(std::strerror(cause))});
  }
}

OutputFolder::~OutputFolder() {
  if (kept_) return;
  // Out of memory, the removal itself could not list the folder: the reserve makes room for it.
  reserve_.reset();
  // The removals report through this code instead of throwing, since an exception leaving a
  // destructor ends the program.
  std::error_code ignored;
  if (made_) {
    std::filesystem::remove_all(path_, ignored);
    return;
  }
  // The constructor found this folder empty, so what it holds now came later.
  for (const auto& entry : std::filesystem::directory_iterator(path_, ignored))
    std::filesystem::remove_all(entry.path(), ignored);
}

std::string OutputFolder::BusyText() {
  return std::string("another job is writing into it, or one that was killed left it unfinished (its \"") +
         kUnfinishedFolder + "\" folder): remove it or give another --out";
}

// A folder this job made and could not claim goes again if it is still empty; one that was there
// stays as it was. Another job's claim is never touched.
StepFailure OutputFolder::Abandon(StepFailure failure) const {
  // The constructor throws what this returns, so the destructor does not run and this is the only
  // cleanup.
  if (made_) rmdir(path_.c_str());
  return failure;
}

std::filesystem::path MakeLogFolder(const OutputFolder& output) {
  const std::filesystem::path logs = output.path() / "logs";
  std::error_code error;
  if (!std::filesystem::create_directory(logs, error))
    throw StepFailure{"make the log folder " + logs.string(), S_OK, error ? error.message() : "it exists already"};
  // Holds for the whole process, so it has to come before anything that reads TMPDIR.
  if (setenv("TMPDIR", logs.c_str(), 1) != 0)
    throw StepFailure{"set TMPDIR to " + logs.string(), S_OK, std::strerror(errno)};
  return logs;
}

std::string StorageCause(const std::filesystem::path& folder, HRESULT code) {
  if (FileSizeLimitReached()) {
    rlimit limit{};
    std::string text = "a file reached the file size limit";
    if (getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
      text += " of " + std::to_string(static_cast<unsigned long long>(limit.rlim_cur)) + " bytes";
    return text + " (ulimit -f)";
  }
  constexpr HRESULT kSortFailed = static_cast<HRESULT>(0x80040211);
  // The mask keeps the upper half of the code: 0x80030070 gives 0x80030000, the range of the
  // storage errors. A code outside this set gets no cause from the check of free space, even on a
  // full device.
  const bool storageCode = code == GIS_E_IO || code == E_FAIL || code == kSortFailed ||
                           (static_cast<uint32_t>(code) & 0xFFFF0000u) == 0x80030000u;
  struct statvfs room {};
  if (!storageCode || statvfs(folder.c_str(), &room) != 0) return {};
  // Root may write into the blocks kept back for it.
  const unsigned long long blocks = geteuid() == 0 ? room.f_bfree : room.f_bavail;
  // With 4096-byte units, 255 free blocks are 1,044,480 bytes and count as full; 256 are 1,048,576
  // and do not.
  constexpr unsigned long long kNearlyFull = 1ull << 20;
  if (blocks * room.f_frsize < kNearlyFull) return "no space left on the device that holds " + folder.string();
  return {};
}

void WithStorageCause(const OutputFolder& folder, const std::function<void()>& write) {
  try {
    write();
  } catch (StepFailure& failure) {
    // The exception is changed by reference, so the bare throw passes on the same object with its
    // step and code intact and the cause added to its detail.
    if (const std::string cause = StorageCause(folder.path(), failure.code); !cause.empty())
      failure.detail = failure.detail.empty() ? cause : failure.detail + "; " + cause;
    throw;
  }
}

}  // namespace kalvex::demo
