/*
 * Tests the registry emulation through the Windows calls it provides and through its own helpers
 * for seeding, failure injection and handle counting. The fixture starts each test with a fresh
 * tree and afterwards requires that no key handle is open. The tests cover creating, reading and
 * listing keys, deletion rules, injected failures, and a seed file whose values are read back as
 * settings and as a program identifier.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "platform/com/bstr.h"
#include "platform/com/registry.h"

namespace {

class Registry : public ::testing::Test {
 protected:
  void SetUp() override { registry::Reset(); }
  void TearDown() override {
    registry::ClearFailures();
    registry::Reset();
    // A test that forgets RegCloseKey on any path fails here, even if its own checks passed.
    EXPECT_EQ(registry::OpenHandleCount(), 0);
  }

  // Writes text as REG_SZ, with the terminator included in the byte count. A null name sets the
  // default value.
  static LONG SetText(HKEY key, const wchar_t* name, const std::wstring& text) {
    return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                          static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
  }
};

TEST_F(Registry, CreateSetQueryAndEnumerateIgnoringCase) {
  HKEY key = nullptr;
  DWORD disposition = 0;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, L"CLSID\\{A}\\InprocServer32", 0, nullptr, 0, KEY_WRITE, nullptr,
                            &key, &disposition),
            ERROR_SUCCESS);
  EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
  ASSERT_EQ(SetText(key, L"ThreadingModel", L"Apartment"), ERROR_SUCCESS);
  RegCloseKey(key);

  ASSERT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, L"clsid\\{a}\\inprocserver32", 0, KEY_READ, &key), ERROR_SUCCESS);
  DWORD type = 0, bytes = 0;
  // Without a buffer the call only reports the size needed: ten characters in bytes for Apartment
  // and its terminator.
  ASSERT_EQ(RegQueryValueExW(key, L"threadingmodel", nullptr, &type, nullptr, &bytes), ERROR_SUCCESS);
  EXPECT_EQ(type, REG_SZ);
  std::wstring value(bytes / sizeof(wchar_t), L'\0');
  // A separate count keeps bytes at the full size for the successful read after this one.
  DWORD small = 2;
  EXPECT_EQ(RegQueryValueExW(key, L"ThreadingModel", nullptr, &type, reinterpret_cast<BYTE*>(value.data()), &small),
            ERROR_MORE_DATA);
  ASSERT_EQ(RegQueryValueExW(key, L"ThreadingModel", nullptr, &type, reinterpret_cast<BYTE*>(value.data()), &bytes),
            ERROR_SUCCESS);
  // value also holds the stored terminator, so it is compared as a C string; its size() is 10, not
  // 9.
  EXPECT_STREQ(value.c_str(), L"Apartment");
  RegCloseKey(key);

  ASSERT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, L"CLSID", 0, KEY_READ, &key), ERROR_SUCCESS);
  wchar_t name[8];
  DWORD length = 8;
  EXPECT_EQ(RegEnumKeyExW(key, 0, name, &length, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
  // The key was reopened in lower case above, yet its name comes back as it was created.
  EXPECT_STREQ(name, L"{A}");
  // The length goes in as capacity and comes out as the name's length, so it is set again before
  // the next call.
  length = 8;
  EXPECT_EQ(RegEnumKeyExW(key, 1, name, &length, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);
  RegCloseKey(key);
}

TEST_F(Registry, DeleteRefusesAKeyWithSubkeys) {
  HKEY key = nullptr;
  // Creating a\b also creates the missing parent a, which then cannot be deleted until b is gone.
  RegCreateKeyExW(HKEY_CLASSES_ROOT, L"a\\b", 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr);
  RegCloseKey(key);
  EXPECT_EQ(RegDeleteKeyW(HKEY_CLASSES_ROOT, L"a"), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegDeleteKeyW(HKEY_CLASSES_ROOT, L"a\\b"), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteKeyW(HKEY_CLASSES_ROOT, L"a"), ERROR_SUCCESS);
  EXPECT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, L"a", 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);
}

TEST_F(Registry, InjectedFailuresHitTheChosenCallsOnly) {
  // Only value writes are matched, so creating the Locked key still succeeds and just the SetText
  // on it is denied.
  registry::InjectFailure([](registry::Operation op, const std::wstring& path) {
    return op == registry::Operation::SetValue && path.find(L"Locked") != std::wstring::npos;
  });
  HKEY open = nullptr, locked = nullptr;
  RegCreateKeyExW(HKEY_CURRENT_USER, L"Open", 0, nullptr, 0, KEY_WRITE, nullptr, &open, nullptr);
  RegCreateKeyExW(HKEY_CURRENT_USER, L"Locked", 0, nullptr, 0, KEY_WRITE, nullptr, &locked, nullptr);
  EXPECT_EQ(SetText(open, nullptr, L"x"), ERROR_SUCCESS);
  EXPECT_EQ(SetText(locked, nullptr, L"x"), ERROR_ACCESS_DENIED);
  RegCloseKey(open);
  RegCloseKey(locked);
}

TEST_F(Registry, SeedFileSetsBuildSettingsAndProgIdLookupReadsTheTree) {
  const std::string path = ::testing::TempDir() + "registry_seed.txt";
  {
    std::ofstream out(path);
    // The dword text is hexadecimal: 00000400 is read back as 1024.
    out << "; build settings\n[HKCU\\Software\\ULVO\\Vantrel\\Kalvex]\n\"BuildBatchSize\"=dword:00000400\n"
        << "[HKCR\\CLSID\\{FF8808B7-E50C-45FE-84EA-1C061D7431F6}\\ProgID]\n@=\"ulvoVantrel.DEKalvex.1\"\n";
  }
  ASSERT_TRUE(registry::LoadFile(path));
  std::remove(path.c_str());
  EXPECT_EQ(registry::ReadDword(HKEY_CURRENT_USER, L"Software\\ULVO\\Vantrel\\Kalvex", L"BuildBatchSize", 0), 1024u);
  // This value is not in the file, so the default passed in, 7, is returned.
  EXPECT_EQ(registry::ReadDword(HKEY_CURRENT_USER, L"Software\\ULVO\\Vantrel\\Kalvex", L"BuildAttributeBatchSize", 7),
            7u);

  LPOLESTR progId = nullptr;
  ASSERT_EQ(ProgIDFromCLSID(MakeGuid("FF8808B7-E50C-45FE-84EA-1C061D7431F6"), &progId), S_OK);
  EXPECT_STREQ(progId, L"ulvoVantrel.DEKalvex.1");
  // The returned text belongs to the caller and is freed with CoTaskMemFree.
  CoTaskMemFree(progId);
  EXPECT_EQ(ProgIDFromCLSID(GUID_NULL, &progId), REGDB_E_CLASSNOTREG);
  // The pointer still held the freed text before the failing call, so it matters that the failure
  // sets it to null.
  EXPECT_EQ(progId, nullptr);
}

}  // namespace
