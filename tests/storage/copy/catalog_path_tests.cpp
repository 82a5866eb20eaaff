// Catalog paths, the first-mention rewrite of a field name, and the copy name map's entry of a
// renamed Kalvex's system junction class.
#include <gtest/gtest.h>

#include "framework/guids.h"
#include "platform/com/class_map.h"
#include "platform/com/registry.h"
#include "platform/gis/copy/transfer_host.h"
#include "storage/copy/kalvex_transfer.h"
#include "tests/platform/gis/gis_fixture.h"

// Checks the string helpers with tables of inputs and expected results, and the junction rename
// against a live transfer object. For the rename, the fixture registers the module's classes,
// creates the transfer object and starts with an empty name map. A test then adds entries, calls
// the rename, and reads back the target name and rename state of each entry, both of those it
// should touch and those it should leave.
extern "C" HRESULT DllRegisterServer();

namespace kalvex::testing {
namespace {

using kxgis::test::Text;
using storage::ExtractFeatureDatasetName;
using storage::GetCatalogPathValue;

TEST(CatalogPath, FeatureDatasetNameIsTheValueOfTheFirstFdSegment) {
  struct Case {
    const wchar_t* path;
    const wchar_t* value;  // null: none
  };
  // The key matches by exact case, so "/fd=Roads" has no value (null), while "/FD=/x" has the key
  // with nothing after it and gives an empty string that is not null.
  const Case cases[] = {
      {L"/a/FD=Roads/KX=Net", L"Roads"}, {L"/a/FD=Roads", L"Roads"}, {L"/FD=/x", L""},
      {L"/fd=Roads", nullptr},           {L"/a/b", nullptr},         {L"/FD=One/FD=Two", L"One"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::wstring(c.path));
    const BString value = ExtractFeatureDatasetName(Text(c.path));
    if (!c.value) {
      EXPECT_EQ(value.Get(), nullptr);
    } else {
      ASSERT_NE(value.Get(), nullptr);
      EXPECT_EQ(value.View(), c.value);
    }
  }
}

TEST(CatalogPath, KeyValuesAnswerSFalseWithoutTheKey) {
  BString value;
  EXPECT_EQ(GetCatalogPathValue(Text(L"/FD=Roads/KX=Net"), storage::kCatalogPathFeatureDatasetKey, &value), S_OK);
  EXPECT_EQ(value.View(), L"Roads");
  // The same variable still holds "Roads" from the call above, so the null check after this line
  // proves that a missing key clears the output.
  EXPECT_EQ(GetCatalogPathValue(Text(L"/KX=Net"), storage::kCatalogPathFeatureDatasetKey, &value), S_FALSE);
  EXPECT_EQ(value.Get(), nullptr);
  EXPECT_EQ(GetCatalogPathValue(Text(L"/KX=Net"), storage::kCatalogPathFeatureDatasetKey, nullptr), E_POINTER);
}

TEST(FirstMention, OnlyTheFirstOccurrenceChangesEvenInsideAWord) {
  struct Case {
    const wchar_t* text;
    const wchar_t* after;
    bool changed;
  };
  const Case cases[] = {
      {L"[Shape_Length] / [Shape_Length]", L"[SHAPE.LEN] / [Shape_Length]", true},
      {L"x = MyShape_Length", L"x = MySHAPE.LEN", true},
      {L"[shape_length]", L"[shape_length]", false},
      {L"", L"", false},
  };
  for (const Case& c : cases) {
    // A fresh copy for each case, because the function edits its argument in place.
    std::wstring text = c.text;
    EXPECT_EQ(storage::ReplaceFirstMention(text, L"Shape_Length", L"SHAPE.LEN"), c.changed) << c.text;
    EXPECT_EQ(text, c.after);
  }
}

class JunctionEntryRename : public ::testing::Test {
 protected:
  // Registration has to come before CreateByClsid, which finds the transfer class through the
  // registry.
  void SetUp() override {
    registry::Reset();
    ASSERT_EQ(DllRegisterServer(), S_OK);
    ASSERT_EQ(CreateByClsid(CLSID_KalvexWorkspaceExtension, transfer_.AddressOf()), S_OK);
    ASSERT_EQ(kxgis::NewTransferNameMap(&map_), S_OK);
  }
  void TearDown() override { registry::Reset(); }

  ComPtr<ITransferNameEntry> Add(const wchar_t* name, LONG type) {
    ComPtr<IDatasetName> source;
    kxgis::NewDatasetName(name, type, nullptr, &source);
    EXPECT_EQ(map_.As<ITransferNameMapEdit>()->AddName(source.Get(), nullptr), S_OK);
    ComPtr<ITransferNameEntry> entry;
    map_->FindEntry(Text(name), type, &entry);
    return entry;
  }
  static std::wstring Target(ITransferNameEntry* entry) {
    Text name;
    entry->get_TargetName(name.Out());
    return name.str();
  }
  static LONG State(ITransferNameEntry* entry) {
    // Starts at -1, which no test expects, so a getter that fails cannot pass for state 0 or 1.
    LONG state = -1;
    QueryAs<ITransferNameEntryState>(entry)->get_RenameState(&state);
    return state;
  }

  ComPtr<IKalvexTransfer> transfer_;
  ComPtr<ITransferNameMap> map_;
};

TEST_F(JunctionEntryRename, RetargetsTheFeatureClassNamedAfterTheOldName) {
  // Right name but dataset type 19 instead of 5, so it must stay as it is.
  auto kalvexEntry = Add(L"Net_Junctions", 19);
  // Begins with "Net" but is not "Net" followed by "_Junctions", so a mere prefix match would
  // wrongly catch it.
  auto longer = Add(L"Network_Junctions", 5);
  // Differs from "Net_Junctions" only in case and is still found; its new target is built from the
  // new name, giving "Net2_Junctions" and not "Net2_junctions".
  auto junctions = Add(L"NET_junctions", 5);
  EXPECT_EQ(transfer_->RenameJunctionClassEntry(Text(L"Net"), Text(L"Net2"), map_.Get()), S_OK);
  EXPECT_EQ(Target(junctions.Get()), L"Net2_Junctions");
  EXPECT_EQ(State(junctions.Get()), 1);
  for (auto* untouched : {kalvexEntry.Get(), longer.Get()}) {
    EXPECT_EQ(State(untouched), 0);
    EXPECT_NE(Target(untouched), L"Net2_Junctions");
  }
}

TEST_F(JunctionEntryRename, WithoutANewNameOnlyTheStateIsSet) {
  auto entry = Add(L"Net_Junctions", 5);
  EXPECT_EQ(transfer_->RenameJunctionClassEntry(Text(L"Net"), nullptr, map_.Get()), S_OK);
  EXPECT_EQ(Target(entry.Get()), L"Net_Junctions");
  EXPECT_EQ(State(entry.Get()), 1);
  // A map without its edit face leaves nothing to do.
  EXPECT_EQ(transfer_->RenameJunctionClassEntry(Text(L"Net"), Text(L"X"), nullptr), S_OK);
}

}  // namespace
}  // namespace kalvex::testing
