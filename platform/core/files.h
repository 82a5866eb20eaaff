// Paths, files and folders, and the settings the library reads through the registry layer.
#pragma once

#include <string>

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
}  // namespace File

namespace settings {
// A DWORD value under the current user's key path (e.g. L"Software\\ULVO\\Vantrel\\Kalvex"),
// or fallback when absent or of another type.
DWORD ReadInteger(const wchar_t* keyPath, const wchar_t* name, DWORD fallback = 0);
}  // namespace settings
