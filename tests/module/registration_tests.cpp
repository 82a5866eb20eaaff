/*
 * Runs the module's self-registration against a registry that is reset around each test, and reads
 * the resulting keys back. DefaultText and KeyExists look below HKEY_CLASSES_ROOT, and ClassKey
 * builds the path of a class from its identifier. The tests go from the values of one class to the
 * categories of the whole table, then to repeated registration, removal, and failures injected
 * into key creation or into the making of the category manager.
 */
#include <gtest/gtest.h>

#include "module/class_table.h"
#include "framework/guids.h"
#include "framework/module_texts.h"
#include "platform/com/bstr.h"
#include "platform/com/class_map.h"
#include "platform/com/categories.h"
#include "platform/com/registry.h"

namespace kalvex {
namespace {

// Reads one text value; a null name means the default value of the key. The two marker texts keep
// a missing key apart from a missing value, so a failed comparison tells which it was.
std::wstring DefaultText(const std::wstring& path, const wchar_t* name = nullptr) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return L"<no key>";
  // The buffer starts zeroed and its size is passed in bytes, not characters. A value that does
  // not fit makes the query fail and is reported as having no value.
  wchar_t buffer[512] = {};
  DWORD bytes = sizeof buffer;
  const LONG rc = RegQueryValueExW(key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(buffer), &bytes);
  RegCloseKey(key);
  return rc == ERROR_SUCCESS ? buffer : L"<no value>";
}

bool KeyExists(const std::wstring& path) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return true;
}

// FormatGuid already supplies the braces, so the result has the form CLSID\{...} and subkeys can
// be appended directly.
std::wstring ClassKey(const CLSID& clsid) { return L"CLSID\\" + FormatGuid(clsid); }

class Registration : public ::testing::Test {
 protected:
  void SetUp() override { registry::Reset(); }
  void TearDown() override {
    // Injected failures outlive the test that set them, so both kinds are removed here, or they
    // would hit the registrations of later tests.
    registry::ClearFailures();
    classmap::ClearCreateFailures();
    registry::Reset();
  }
};

TEST_F(Registration, WritesProgIdsServerPathThreadingModelAndTypeLibrary) {
  ASSERT_EQ(DllRegisterServer(), S_OK);
  EXPECT_EQ(DefaultText(L"ulvoVantrel.DEKalvex"), L"ulvoVantrel.DEKalvex");
  EXPECT_EQ(DefaultText(L"ulvoVantrel.DEKalvex\\CurVer"), L"ulvoVantrel.DEKalvex.1");
  EXPECT_EQ(DefaultText(L"ulvoVantrel.DEKalvex\\CLSID"), L"{FF8808B7-E50C-45FE-84EA-1C061D7431F6}");
  EXPECT_EQ(DefaultText(L"ulvoVantrel.DEKalvex.1"), L"ulvoVantrel.DEKalvex");
  EXPECT_EQ(DefaultText(L"ulvoVantrel.DEKalvex.1\\CLSID"), L"{FF8808B7-E50C-45FE-84EA-1C061D7431F6}");

  const std::wstring key = ClassKey(CLSID_DEKalvex);
  EXPECT_EQ(DefaultText(key), L"ulvoVantrel.DEKalvex");
  wchar_t path[MAX_PATH];
  const DWORD length = GetModuleFileNameW(ModuleInstance(), path, MAX_PATH);
  ASSERT_GT(length, 0u);
  // The path is built from the returned length, so the comparison covers exactly the characters
  // GetModuleFileNameW reported.
  EXPECT_EQ(DefaultText(key + L"\\InprocServer32"), std::wstring(path, length));
  EXPECT_EQ(DefaultText(key + L"\\InprocServer32", L"ThreadingModel"), L"Apartment");
  EXPECT_EQ(DefaultText(key + L"\\ProgID"), L"ulvoVantrel.DEKalvex.1");
  EXPECT_EQ(DefaultText(key + L"\\VersionIndependentProgID"), L"ulvoVantrel.DEKalvex");
  EXPECT_EQ(DefaultText(key + L"\\TypeLib"), L"{0475BDB1-E5B2-4CA2-9127-B4B1683E70C2}");
  // The value name 409 is the hexadecimal locale identifier under which a category stores its
  // description.
  EXPECT_EQ(DefaultText(L"Component Categories\\{C0CE08F6-9CC1-11D0-B4AD-0000F8037368}", L"409"),
            L"Tovarin Objects");
}

TEST_F(Registration, DeclaresTheComponentCategoriesOfTheTable) {
  ASSERT_EQ(DllRegisterServer(), S_OK);
  struct Case {
    const CLSID* clsid;
    const CATID* category;
  };
  // These three classes stand for the categories that differ between entries; the loop below
  // covers the two that each entry must have.
  for (const Case& c : {Case{&CLSID_KalvexWorkspaceExtension, &CATID_WorkspaceExtensions},
                        Case{&CLSID_DEKalvexDataTypeFactory, &CATID_GPDataTypeFactories},
                        Case{&CLSID_TurnFeatureClassInfo, &CATID_ObjectClassDescriptions}})
    EXPECT_TRUE(KeyExists(ClassKey(*c.clsid) + L"\\Implemented Categories\\" + FormatGuid(*c.category)));
  for (ClassTableEntry* entry = ClassTable(); entry->clsid; ++entry) {
    const std::wstring categories = ClassKey(*entry->clsid) + L"\\Implemented Categories\\";
    EXPECT_TRUE(KeyExists(categories + FormatGuid(CATID_MakerObjects)));
    EXPECT_TRUE(KeyExists(categories + FormatGuid(CATID_Programmable)));
  }
}

TEST_F(Registration, RegisteringTwiceLeavesOneSetAndAnOldPrefixIsRemoved) {
  ASSERT_EQ(DllRegisterServer(), S_OK);
  // A dump of the whole tree is the reference, so a duplicated, lost or changed key under
  // HKEY_CLASSES_ROOT shows up in one comparison.
  const std::wstring once = registry::Dump(HKEY_CLASSES_ROOT);
  ASSERT_EQ(DllRegisterServer(), S_OK);
  EXPECT_EQ(registry::Dump(HKEY_CLASSES_ROOT), once);

  // An earlier registration of the edge source under another prefix.
  HKEY key = nullptr;
  const std::wstring old = L"oldPrefix.EdgeFeatureSource.1";
  // The ProgID of the registered class is overwritten with the old name, which ties the two stale
  // keys created below to this class.
  RegCreateKeyExW(HKEY_CLASSES_ROOT, (ClassKey(CLSID_EdgeFeatureSource) + L"\\ProgID").c_str(), 0, nullptr, 0,
                  KEY_WRITE, nullptr, &key, nullptr);
  // REG_SZ data is counted in bytes with its terminator: the name has 29 characters, so 30 times
  // sizeof(wchar_t) is passed.
  RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(old.c_str()),
                 static_cast<DWORD>((old.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(key);
  for (const wchar_t* name : {L"oldPrefix.EdgeFeatureSource", L"oldPrefix.EdgeFeatureSource.1"}) {
    RegCreateKeyExW(HKEY_CLASSES_ROOT, name, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr);
    RegCloseKey(key);
  }
  ASSERT_EQ(DllRegisterServer(), S_OK);
  EXPECT_FALSE(KeyExists(L"oldPrefix.EdgeFeatureSource"));
  EXPECT_FALSE(KeyExists(L"oldPrefix.EdgeFeatureSource.1"));
  // Equality with the first dump also proves that the overwritten ProgID got its present value
  // back.
  EXPECT_EQ(registry::Dump(HKEY_CLASSES_ROOT), once);
}

TEST_F(Registration, UnregistrationRemovesEveryClassKey) {
  EXPECT_EQ(DllUnregisterServer(), S_OK);  // never registered: nothing to do
  ASSERT_EQ(DllRegisterServer(), S_OK);
  ASSERT_EQ(DllUnregisterServer(), S_OK);
  // For each entry both the class key and the two program identifiers must go, the plain one and
  // the one ending in .1.
  for (ClassTableEntry* entry = ClassTable(); entry->clsid; ++entry) {
    EXPECT_FALSE(KeyExists(ClassKey(*entry->clsid))) << WideToUtf8(entry->name);
    EXPECT_FALSE(KeyExists(std::wstring(L"ulvoVantrel.") + entry->name));
    EXPECT_FALSE(KeyExists(std::wstring(L"ulvoVantrel.") + entry->name + L".1"));
  }
}

TEST_F(Registration, AFailingKeyWriteStopsTheWalk) {
  // The fifth class's server key cannot be written: it and every later class stay unregistered.
  const std::wstring blocked = FormatGuid(*ClassTable()[4].clsid) + L"\\InprocServer32";
  // The filter captures blocked by reference, which holds because registration runs before this
  // scope ends and TearDown drops the filter. Only key creation on a path containing that text
  // fails, so entries 0 to 3 are unaffected.
  registry::InjectFailure([&](registry::Operation op, const std::wstring& path) {
    return op == registry::Operation::Create && path.find(blocked) != std::wstring::npos;
  });
  EXPECT_EQ(DllRegisterServer(), SELFREG_E_CLASS);
  EXPECT_TRUE(KeyExists(L"ulvoVantrel.NetworkJunction"));
  EXPECT_FALSE(KeyExists(L"ulvoVantrel.NetworkEdge"));
  EXPECT_FALSE(KeyExists(L"ulvoVantrel.NetworkTurn"));
}

TEST_F(Registration, ACategoryManagerThatCannotBeMadeFailsTheFirstClass) {
  // Registration needs this manager to declare categories, and its out-of-memory code does not
  // come through: the caller sees the general SELFREG_E_CLASS.
  classmap::InjectCreateFailure(CLSID_StdComponentCategoriesMgr, E_OUTOFMEMORY);
  EXPECT_EQ(DllRegisterServer(), SELFREG_E_CLASS);
}

}  // namespace
}  // namespace kalvex
