// Paths, folder removal and the registry-backed settings.
#include "platform/core/files.h"

#include <filesystem>
#include <system_error>

#include "platform/com/bstr.h"
#include "platform/com/registry.h"

// Joins path parts, removes, renames, creates and tests files and folders, lists a folder, and
// reads integer settings. The functions on files refuse a null or empty path before they touch the
// disk, convert the wide text to UTF-8 for std::filesystem, and turn its error codes into an
// HRESULT or a bool. The folder cursor takes its listing when constructed, then steps through it
// in memory.
FileSystemPath& FileSystemPath::AppendFile(const wchar_t* part) {
  std::wstring_view add = part ? part : L"";
  while (!add.empty() && (add.front() == L'/' || add.front() == L'\\')) add.remove_prefix(1);
  // An empty path gets no separator, so a first part stays relative: "" plus "/b" gives "b", while
  // "a" or "a/" plus "/b" gives "a/b".
  if (!path_.empty() && path_.back() != L'/' && path_.back() != L'\\') path_ += L'/';
  path_ += add;
  return *this;
}

namespace File {

HRESULT DeleteDirectory(const wchar_t* path) {
  if (!path || !*path) return E_INVALIDARG;
  namespace fs = std::filesystem;
  const fs::path target(WideToUtf8(path));
  std::error_code ec;
  // The status is that of the name itself, so a link to a folder is not a directory here and is
  // refused below.
  const fs::file_status status = fs::symlink_status(target, ec);
  if (ec || status.type() == fs::file_type::not_found) return S_OK;
  if (status.type() != fs::file_type::directory) return E_INVALIDARG;  // not a folder: leave it alone
  fs::remove_all(target, ec);  // does not follow symbolic links inside the folder
  if (ec) return ec == std::errc::permission_denied ? E_ACCESSDENIED : E_FAIL;
  return S_OK;
}

HRESULT ReplaceFile(const wchar_t* from, const wchar_t* to) {
  if (!from || !*from || !to || !*to) return E_INVALIDARG;
  std::error_code ec;
  std::filesystem::rename(std::filesystem::path(WideToUtf8(from)), std::filesystem::path(WideToUtf8(to)), ec);
  if (ec) return ec == std::errc::permission_denied ? E_ACCESSDENIED : E_FAIL;
  return S_OK;
}

HRESULT DeleteFile(const wchar_t* path) {
  if (!path || !*path) return E_INVALIDARG;
  std::error_code ec;
  std::filesystem::remove(std::filesystem::path(WideToUtf8(path)), ec);
  if (ec) return ec == std::errc::permission_denied ? E_ACCESSDENIED : E_FAIL;
  return S_OK;
}

HRESULT CreateDirectory(const wchar_t* path) {
  if (!path || !*path) return E_INVALIDARG;
  std::error_code ec;
  const bool made = std::filesystem::create_directory(std::filesystem::path(WideToUtf8(path)), ec);
  if (ec) return ec == std::errc::permission_denied ? E_ACCESSDENIED : E_FAIL;
  // An existing folder sets no error but returns false, so made is what tells it from a new one.
  return made ? S_OK : E_FAIL;
}

bool Exists(const wchar_t* path) {
  if (!path || !*path) return false;
  std::error_code ec;
  const auto status = std::filesystem::symlink_status(std::filesystem::path(WideToUtf8(path)), ec);
  return !ec && status.type() != std::filesystem::file_type::not_found;
}

bool DeleteExistingFile(const wchar_t* path) {
  if (!path || !*path) return false;
  namespace fs = std::filesystem;
  const fs::path target(WideToUtf8(path));
  std::error_code ec;
  const fs::file_status status = fs::symlink_status(target, ec);
  if (ec || status.type() == fs::file_type::not_found || status.type() == fs::file_type::directory) return false;
  return fs::remove(target, ec) && !ec;
}

}  // namespace File

DirectoryCursor::DirectoryCursor(const wchar_t* folder) : folder_(folder ? folder : L"") {
  namespace fs = std::filesystem;
  std::error_code ec;
  for (fs::directory_iterator it(fs::path(WideToUtf8(folder_)), ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code kind;
    const bool directory = it->symlink_status(kind).type() == fs::file_type::directory;
    entries_.push_back(Entry{Utf8ToWide(it->path().filename().string()), directory});
  }
}

bool DirectoryCursor::Next() {
  // index_ starts at the largest size_t, so adding 1 wraps to 0 on the first call. With two
  // entries the calls move to 0, then 1, then answer false with index_ at 2, where it stays.
  // GetName and IsDirectory may be called only after a true answer.
  if (index_ + 1 >= entries_.size()) {
    index_ = entries_.size();
    return false;
  }
  ++index_;
  return true;
}

std::wstring DirectoryCursor::GetPathName() const {
  FileSystemPath path(folder_);
  path.AppendFile(GetName().c_str());
  return path.str();
}

namespace settings {

DWORD ReadInteger(const wchar_t* keyPath, const wchar_t* name, DWORD fallback) {
  if (!keyPath || !name) return fallback;
  return registry::ReadDword(HKEY_CURRENT_USER, keyPath, name, fallback);
}

}  // namespace settings
