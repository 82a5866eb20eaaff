/*
 * Checks path joining, folder deletion, file replacement and settings lookup. The file tests build
 * a small tree under the system's temporary folder, remove leftovers of an earlier run first and
 * delete the tree at the end. The settings test resets the registry before and after, so that
 * values don't leak between tests.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/com/registry.h"
#include "platform/core/files.h"

namespace {

TEST(FileSystemPath, AppendFileUsesOneSeparator) {
  EXPECT_EQ(FileSystemPath(L"/tmp").AppendFile(L"a.kx").str(), L"/tmp/a.kx");
  // Slashes on both sides of the joint collapse into one, while an empty base adds none, so "a"
  // stays relative.
  EXPECT_EQ(FileSystemPath(L"/tmp/").AppendFile(L"/a.kx").str(), L"/tmp/a.kx");
  EXPECT_EQ(FileSystemPath(L"").AppendFile(L"a").str(), L"a");
  EXPECT_EQ(FileSystemPath(L"d").AppendFile(L"e").AppendFile(L"f").str(), L"d/e/f");
}

TEST(DeleteDirectory, RemovesAFolderWithContentButNotWhatLinksPointTo) {
  namespace fs = std::filesystem;
  const fs::path base = fs::temp_directory_path() / "kx_core_delete_directory";
  fs::remove_all(base);
  const fs::path folder = base / "roads.kx";
  const fs::path outside = base / "outside";
  fs::create_directories(folder / "sub");
  fs::create_directories(outside);
  std::ofstream(folder / "sub" / "f.txt") << "x";
  std::ofstream(outside / "keep.txt") << "y";
  // A deletion that followed this link would take keep.txt with it; only the link itself may go.
  fs::create_directory_symlink(outside, folder / "link");

  EXPECT_EQ(File::DeleteDirectory(folder.wstring().c_str()), S_OK);
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_TRUE(fs::exists(outside / "keep.txt"));
  EXPECT_EQ(File::DeleteDirectory(folder.wstring().c_str()), S_OK);  // already gone
  // A path to a file is refused and the file stays.
  EXPECT_EQ(File::DeleteDirectory((outside / "keep.txt").wstring().c_str()), E_INVALIDARG);
  EXPECT_TRUE(fs::exists(outside / "keep.txt"));
  EXPECT_EQ(File::DeleteDirectory(L""), E_INVALIDARG);
  fs::remove_all(base);
}

TEST(ReplaceFile, PutsTheNewFileInPlaceOfTheOldAndDeleteFileRemovesIt) {
  namespace fs = std::filesystem;
  const fs::path base = fs::temp_directory_path() / "kx_core_replace_file";
  fs::remove_all(base);
  fs::create_directories(base);
  const fs::path target = base / "schema.kxs", pending = base / "schema.kxs.new";
  std::ofstream(target) << "old";
  std::ofstream(pending) << "new";
  EXPECT_EQ(File::ReplaceFile(pending.wstring().c_str(), target.wstring().c_str()), S_OK);
  EXPECT_FALSE(fs::exists(pending));
  std::ifstream in(target);
  std::string text;
  in >> text;
  EXPECT_EQ(text, "new");
  // The first call moved the pending file away, so there is no source; the existing target must
  // survive this failure.
  EXPECT_EQ(File::ReplaceFile(pending.wstring().c_str(), target.wstring().c_str()), E_FAIL);  // nothing to move
  EXPECT_TRUE(fs::exists(target));
  EXPECT_EQ(File::DeleteFile(target.wstring().c_str()), S_OK);
  EXPECT_FALSE(fs::exists(target));
  EXPECT_EQ(File::DeleteFile(target.wstring().c_str()), S_OK);  // already gone
  EXPECT_EQ(File::ReplaceFile(L"", target.wstring().c_str()), E_INVALIDARG);
  fs::remove_all(base);
}

TEST(Settings, ReadThroughTheRegistryWithAFallback) {
  registry::Reset();
  const wchar_t* path = L"Software\\ULVO\\Vantrel\\Kalvex";
  EXPECT_EQ(settings::ReadInteger(path, L"BuildBatchSize"), 0u);
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  const DWORD value = 1024;
  // The last argument is the size of the DWORD in bytes.
  RegSetValueExW(key, L"BuildBatchSize", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), 4);
  RegCloseKey(key);
  // Stored as BuildBatchSize and found in lower case: value names ignore case. An absent value
  // gives the fallback, 0 unless the caller passes one.
  EXPECT_EQ(settings::ReadInteger(path, L"buildbatchsize"), 1024u);
  EXPECT_EQ(settings::ReadInteger(path, L"Other", 7), 7u);
  registry::Reset();
}

}  // namespace
