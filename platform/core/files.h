// Paths, files and folders, and the settings the library reads through the registry layer.
#pragma once

#include <string>
#include <vector>

#include "platform/com/types.h"

// A file-system path (wide text; '/' separates its parts).
class FileSystemPath {
 public:
  FileSystemPath() = default;
  explicit FileSystemPath(const wchar_t* path) : path_(path ? path : L"") {}
  explicit FileSystemPath(std::wstring path) : path_(std::move(path)) {}
  // Adds part after one separator (none doubled); returns the path.
  FileSystemPath& AppendFile(const wchar_t* part);
  const std::wstring& str() const { return path_; }
  const wchar_t* c_str() const { return path_.c_str(); }
  operator const wchar_t*() const { return path_.c_str(); }

 private:
  std::wstring path_;
};

namespace File {
// Removes a folder and everything in it (symbolic links are removed, not followed). S_OK when the
// folder is gone, also when it did not exist; a failure code otherwise.
HRESULT DeleteDirectory(const wchar_t* path);
// Renames a file over another in the same folder in one step: the target is either the old file or
// the new one, never missing or partial.
HRESULT ReplaceFile(const wchar_t* from, const wchar_t* to);
// Removes one file. S_OK also when it did not exist.
HRESULT DeleteFile(const wchar_t* path);
// Makes one folder; fails (E_FAIL) when anything of that name is there already or the parent is not.
HRESULT CreateDirectory(const wchar_t* path);
// Whether anything (a file, a folder, a link) has that name.
bool Exists(const wchar_t* path);
// Removes one file (a link is removed, not followed); true only when there was one and it went. A
// folder is not a file: it stays, and the answer is false.
bool DeleteExistingFile(const wchar_t* path);
}  // namespace File

// The entries of one folder, read when the cursor is made (so that deleting what it gives is safe),
// in the order the file system gives them. A folder that cannot be read gives no entries.
class DirectoryCursor {
 public:
  explicit DirectoryCursor(const wchar_t* folder);
  // Moves to the next entry; false after the last.
  bool Next();
  const std::wstring& GetName() const { return entries_[index_].name; }
  std::wstring GetPathName() const;
  bool IsDirectory() const { return entries_[index_].directory; }

 private:
  struct Entry {
    std::wstring name;
    bool directory;
  };
  std::wstring folder_;
  std::vector<Entry> entries_;
  size_t index_ = static_cast<size_t>(-1);
};

namespace settings {
// A DWORD value under the current user's key path (e.g. L"Software\\ULVO\\Vantrel\\Kalvex"),
// or fallback when absent or of another type.
DWORD ReadInteger(const wchar_t* keyPath, const wchar_t* name, DWORD fallback = 0);
}  // namespace settings
