// The table swizzlers over rows of a turn feature class and a signpost streets table in a
// GeoPackage: which edge class ids they rewrite, how often they ask the copy name map, and what
// they refuse.
#include <gtest/gtest.h>

#include <optional>

#include "framework/guids.h"
#include "platform/com/class_map.h"
#include "platform/com/registry.h"
#include "storage/copy/table_swizzlers.h"
#include "tests/platform/gis/gis_fixture.h"
#include "tests/storage/copy/copy_test_doubles.h"
#include "tests/support/error_record_text.h"

// Drives the two swizzlers row by row, apart from any paste, with a map double that counts its
// lookups. The fixture registers the component classes, because swizzlers are created by class id,
// and makes one table of each kind. A test creates a swizzler, gives it a map, calls Prepare with
// the table and then hands it rows read back from that table. Results are read from the same row
// object the swizzler was given. The last test leaves rows aside and checks which references a
// swizzler holds.
extern "C" HRESULT DllRegisterServer();

namespace kalvex::testing {
namespace {

using kxgis::test::FieldSpec;
using kxgis::test::MakeFields;
using kxgis::test::Text;
using Id = std::optional<LONG>;  // empty: a null value

// The first two are ids in the target. kPlacedAtZero is a source id whose copy has id 0, and
// kUnknown is a source id the map has no entry for.
constexpr LONG kPlaced = 40;
constexpr LONG kOtherPlaced = 41;
constexpr LONG kPlacedAtZero = 7;
constexpr LONG kUnknown = 99;

std::wstring LastErrorText() { return kxtest::TakeErrorText(L"<none>"); }

// A missing id becomes VT_NULL, not VT_EMPTY, which is what a variant is after VariantInit.
// Neither form owns memory, so callers need not clear the result.
VARIANT ValueOf(Id id) {
  VARIANT v;
  VariantInit(&v);
  if (id) {
    v.vt = VT_I4;
    v.lVal = *id;
  } else {
    v.vt = VT_NULL;
  }
  return v;
}

class SwizzlerWorld : public ::testing::Test {
 protected:
  void SetUp() override {
    // Registration is shared by the process, so it is emptied before registering and again in
    // TearDown, to keep tests independent of each other.
    registry::Reset();
    ASSERT_EQ(DllRegisterServer(), S_OK);
    ComPtr<IWorkspaceFactory> factory;
    kxgis::NewGpkgWorkspaceFactory(&factory);
    ASSERT_EQ(factory->Create(Text(folder_.wpath()), Text(L"rows"), &workspace_), S_OK);
    kxgis::NewSpatialReference(32633, L"WGS_1984_UTM_Zone_33N", kGisSrProjected, &reference_);
    auto features = workspace_.As<IFeatureWorkspace>();
    ComPtr<IFeatureClass> turns;
    // Room for three edges, so that a case can place an id after the one that is null or refused
    // and see whether it was touched.
    ASSERT_EQ(features->CreateFeatureClass(
                  Text(L"Turns"),
                  MakeFields(kGisGeometryPolyline, reference_.Get(),
                             {{L"Edge1End", kGisFieldString, 1}, {L"Edge1FCID", kGisFieldInteger},
                              {L"Edge1FID", kGisFieldInteger}, {L"Edge1Pos", kGisFieldDouble},
                              {L"Edge2FCID", kGisFieldInteger}, {L"Edge2FID", kGisFieldInteger},
                              {L"Edge2Pos", kGisFieldDouble}, {L"Edge3FCID", kGisFieldInteger},
                              {L"Edge3FID", kGisFieldInteger}, {L"Edge3Pos", kGisFieldDouble}})
                      .Get(),
                  nullptr, nullptr, kGisFeatureTypeSimple, Text(L"SHAPE"), Text(L""), &turns),
              S_OK);
    turns_ = turns.As<ITable>();
    ASSERT_EQ(features->CreateTable(Text(L"SignpostStreets"),
                                    MakeFields(kGisGeometryNull, nullptr,
                                               {{L"SignpostID", kGisFieldInteger}, {L"Sequence", kGisFieldInteger},
                                                {L"EdgeFCID", kGisFieldInteger}, {L"EdgeFID", kGisFieldInteger},
                                                {L"EdgeFrmPos", kGisFieldDouble}, {L"EdgeToPos", kGisFieldDouble}})
                                        .Get(),
                                    nullptr, nullptr, Text(L""), &streets_),
              S_OK);
  }
  void TearDown() override { registry::Reset(); }

  // A stored row with the ids in the named fields, read back as the copier reads it.
  static ComPtr<IRow> StoredRow(ITable* table, std::vector<std::pair<const wchar_t*, Id>> values) {
    ComPtr<IRow> row;
    EXPECT_EQ(table->CreateRow(&row), S_OK);
    for (auto& [field, id] : values) EXPECT_EQ(row->put_Value(Index(table, field), ValueOf(id)), S_OK);
    EXPECT_EQ(row->Store(), S_OK);
    LONG oid = -1;
    row->get_OID(&oid);
    // The row is fetched anew by its object id, so the swizzler works on stored values and not on
    // the object that was used to write them.
    ComPtr<IRow> read;
    EXPECT_EQ(table->GetRow(oid, &read), S_OK);
    return read;
  }
  static LONG Index(ITable* table, const wchar_t* field) {
    LONG index = -1;
    table->FindField(Text(field), &index);
    return index;
  }
  static Id Read(IRow* row, ITable* table, const wchar_t* field) {
    VARIANT v;
    VariantInit(&v);
    row->get_Value(Index(table, field), &v);
    Id out;
    // Null and empty both read as no id. Other values are converted to VT_I4 first, so the
    // comparison does not depend on the integer type the table returns.
    if (v.vt != VT_NULL && v.vt != VT_EMPTY) {
      VARIANT n;
      VariantInit(&n);
      VariantChangeType(&n, &v, 0, VT_I4);
      out = n.lVal;
    }
    VariantClear(&v);
    return out;
  }

  // Sets the object up through one face and returns it through the other. Setting the map is
  // expected to succeed even for an object that is no map, which a later test relies on; with null
  // the call is left out.
  static ComPtr<ITableSwizzler> Swizzler(REFCLSID clsid, IUnknown* map) {
    ComPtr<ITableSwizzlerSetup> setup;
    EXPECT_EQ(CreateByClsid(clsid, setup.AddressOf()), S_OK);
    if (map) {
      EXPECT_EQ(setup->putref_TransferNameMap(map), S_OK);
    }
    return setup.As<ITableSwizzler>();
  }

  // Declared first and so destroyed last, after the workspace and tables whose files lie in it
  // have been released.
  kxgis::test::ScratchFolder folder_;
  ComPtr<IWorkspace> workspace_;
  ComPtr<ISpatialReference> reference_;
  ComPtr<ITable> turns_;
  ComPtr<ITable> streets_;
};

// Source id to target id: 12 becomes 40, 5 becomes 41 and 7 becomes 0.
const std::map<LONG, LONG> kPlacedIds = {{12, kPlaced}, {5, kOtherPlaced}, {kPlacedAtZero, 0}};

// The ids expected afterwards are given for failing rows too, since a failure does not undo the
// edges already rewritten.
struct TurnCase {
  const char* name;
  Id edge1, edge2, edge3;
  HRESULT hr;
  Id after1, after2, after3;
  int lookups;
  const wchar_t* text;  // the error text after "turn feature id: <oid>; ", or null
};

TEST_F(SwizzlerWorld, TurnRowsTakeThePlacedIdsOfTheirEdgeClasses) {
  // Edges are taken in order. For 12, 99, 5 the first is written as 40, 99 is asked for and fails,
  // and 5 stays as it was, which makes two lookups. For 0, 12, 5 the zero is passed over and the
  // other two are asked for. An id whose copy is at 0 fails on the first edge, with 7 still in the
  // row.
  const TurnCase cases[] = {
      {"repeated id asked once, null ends the row", 12, 12, std::nullopt, S_OK, kPlaced, kPlaced, std::nullopt, 1,
       nullptr},
      {"zero neither asked nor changed", 0, 12, 5, S_OK, 0, kPlaced, kOtherPlaced, 2, nullptr},
      {"null first edge leaves the later ones", std::nullopt, 12, 5, S_OK, std::nullopt, 12, 5, 0, nullptr},
      {"unknown id fails after the earlier edges", 12, kUnknown, 5, KX_E_SWIZZLE_CLASS_ID, kPlaced, kUnknown, 5, 2,
       L"invalid edge descriptor class id: 99"},
      {"a copy at id 0 is refused", kPlacedAtZero, 12, 5, KX_E_SWIZZLE_CLASS_ID, kPlacedAtZero, 12, 5, 1,
       L"invalid edge descriptor class id: 7"},
  };
  for (const TurnCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The map and the swizzler are new for each case, because the lookup count and the ids already
    // found would otherwise carry over.
    auto map = NewClassIdMap(kPlacedIds);
    auto swizzler = Swizzler(CLSID_TurnTableSwizzler, static_cast<ITransferNameMap*>(map.Get()));
    ASSERT_EQ(swizzler->Prepare(turns_.Get()), S_OK);
    auto row = StoredRow(turns_.Get(), {{L"Edge1FCID", c.edge1}, {L"Edge2FCID", c.edge2}, {L"Edge3FCID", c.edge3}});
    SetErrorInfo(0, nullptr);
    EXPECT_EQ(swizzler->SwizzleRow(row.Get()), c.hr);
    EXPECT_EQ(Read(row.Get(), turns_.Get(), L"Edge1FCID"), c.after1);
    EXPECT_EQ(Read(row.Get(), turns_.Get(), L"Edge2FCID"), c.after2);
    EXPECT_EQ(Read(row.Get(), turns_.Get(), L"Edge3FCID"), c.after3);
    EXPECT_EQ(map->lookups, c.lookups);
    if (c.text) {
      // The cases add their rows to one table, so the object id in the expected text has to be
      // read from the row.
      LONG oid = -1;
      row->get_OID(&oid);
      EXPECT_EQ(LastErrorText(), L"turn feature id: " + std::to_wstring(oid) + L"; " + c.text);
    }
  }
}

TEST_F(SwizzlerWorld, TurnSwizzlerAsksTheMapOncePerClassOverManyRows) {
  auto map = NewClassIdMap(kPlacedIds);
  auto swizzler = Swizzler(CLSID_TurnTableSwizzler, static_cast<ITransferNameMap*>(map.Get()));
  ASSERT_EQ(swizzler->Prepare(turns_.Get()), S_OK);
  // Five rows with three ids make 15 values but two distinct classes, so two lookups suffice. The
  // swizzler is made outside the loop, which is what lets its answers last from row to row.
  for (int i = 0; i < 5; ++i) {
    auto row = StoredRow(turns_.Get(), {{L"Edge1FCID", 12}, {L"Edge2FCID", 5}, {L"Edge3FCID", 12}});
    ASSERT_EQ(swizzler->SwizzleRow(row.Get()), S_OK);
  }
  EXPECT_EQ(map->lookups, 2);
}

struct SignpostCase {
  const char* name;
  Id edge;
  HRESULT hr;
  Id after;
  int lookups;
  bool errorText;
};

TEST_F(SwizzlerWorld, SignpostRowsTakeThePlacedIdOfTheirEdgeClass) {
  // Two outcomes differ from those for turns: a copy at id 0 is accepted and written, and a null
  // id is a failure instead of the end of the row.
  const SignpostCase cases[] = {
      {"placed", 12, S_OK, kPlaced, 1, false},
      {"zero neither asked nor changed", 0, S_OK, 0, 0, false},
      {"a copy at id 0 is written as 0", kPlacedAtZero, S_OK, 0, 1, false},
      {"unknown id", kUnknown, KX_E_SWIZZLE_CLASS_ID, kUnknown, 1, true},
      {"null id fails without a record", std::nullopt, E_FAIL, std::nullopt, 0, false},
  };
  for (const SignpostCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto map = NewClassIdMap(kPlacedIds);
    auto swizzler = Swizzler(CLSID_SignpostStreetsTableSwizzler, static_cast<ITransferNameMap*>(map.Get()));
    ASSERT_EQ(swizzler->Prepare(streets_.Get()), S_OK);
    auto row = StoredRow(streets_.Get(), {{L"EdgeFCID", c.edge}});
    SetErrorInfo(0, nullptr);
    EXPECT_EQ(swizzler->SwizzleRow(row.Get()), c.hr);
    EXPECT_EQ(Read(row.Get(), streets_.Get(), L"EdgeFCID"), c.after);
    EXPECT_EQ(map->lookups, c.lookups);
    LONG oid = -1;
    row->get_OID(&oid);
    // Checked for the successful cases as well, so they must leave no error record. The text can
    // name 99 outright, as the unknown id is the one case that expects it.
    EXPECT_EQ(LastErrorText(), c.errorText ? L"signpost streets table row id: " + std::to_wstring(oid) +
                                                 L"; invalid edge feature class id: 99"
                                           : L"<none>");
  }
}

TEST_F(SwizzlerWorld, WithoutANameMapEveryRowPassesUnchanged) {
  // An object that is no copy name map leaves the swizzler without one.
  for (bool withOtherObject : {false, true}) {
    SCOPED_TRACE(withOtherObject ? "object without the map's edit face" : "never given a map");
    // The workspace serves as an object that is plainly no name map.
    IUnknown* notAMap = withOtherObject ? static_cast<IUnknown*>(workspace_.Get()) : nullptr;
    auto turn = Swizzler(CLSID_TurnTableSwizzler, notAMap);
    auto signpost = Swizzler(CLSID_SignpostStreetsTableSwizzler, notAMap);
    ASSERT_EQ(turn->Prepare(turns_.Get()), S_OK);
    ASSERT_EQ(signpost->Prepare(streets_.Get()), S_OK);
    // Both rows would fail if a map were in place, one for its unknown id and one for its null, so
    // S_OK shows that the rows are passed over.
    auto turnRow = StoredRow(turns_.Get(), {{L"Edge1FCID", kUnknown}});
    auto streetRow = StoredRow(streets_.Get(), {{L"EdgeFCID", std::nullopt}});
    EXPECT_EQ(turn->SwizzleRow(turnRow.Get()), S_OK);
    EXPECT_EQ(signpost->SwizzleRow(streetRow.Get()), S_OK);
    EXPECT_EQ(Read(turnRow.Get(), turns_.Get(), L"Edge1FCID"), kUnknown);
  }
}

TEST_F(SwizzlerWorld, ContextObjectsAreHeldUntilTheSwizzlerGoes) {
  auto held = NewClassIdMap({});
  // Release returns the count that remains, so a matched AddRef and Release read it without
  // changing it.
  auto counted = [&] {
    held->AddRef();
    return held->Release();
  };
  const ULONG before = counted();
  {
    ComPtr<ITableSwizzlerSetup> setup;
    ASSERT_EQ(CreateByClsid(CLSID_SignpostStreetsTableSwizzler, setup.AddressOf()), S_OK);
    // A null object is answered with S_FALSE, a success code, and adds nothing to the count
    // checked below.
    EXPECT_EQ(setup->AddContextObject(3, nullptr), S_FALSE);
    IUnknown* object = static_cast<ITransferNameMap*>(held.Get());
    EXPECT_EQ(setup->AddContextObject(3, object), S_OK);
    EXPECT_EQ(setup->AddContextObject(3, object), S_OK);  // replaces, and releases, the first
    EXPECT_EQ(setup->putref_Context(object), S_OK);
    // Two references remain from three successful calls: one under key 3, where the second call
    // replaced the first, and one as the context.
    EXPECT_EQ(counted(), before + 2);
    EXPECT_EQ(setup->Unused(), E_NOTIMPL);
  }
  // The setup pointer went out of scope with the block and took the swizzler with it, so both
  // references must have been given back.
  EXPECT_EQ(counted(), before);
}

}  // namespace
}  // namespace kalvex::testing
