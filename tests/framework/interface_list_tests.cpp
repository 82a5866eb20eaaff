// InterfaceList: ownership rules and the fill from a spatial search of a feature class.
#include <gtest/gtest.h>

#include <vector>

#include "framework/containers.h"
#include "framework/object_base.h"
#include "tests/platform/gis/gis_fixture.h"
#include "tests/support/feature_class_stubs.h"

namespace kalvex {
namespace {

using kxgis::test::Line;
using kxgis::test::MakeFields;
using kxgis::test::Point;
using kxgis::test::ScratchFolder;
using kxgis::test::Text;

// Gives the current reference count without changing it: Release returns the count that is left
// after the AddRef is undone.
ULONG CountOf(IUnknown* p) {
  p->AddRef();
  return p->Release();
}

// A line class in a spatial database: "Main" (0,0)-(0,1), "Cross" (0,1)-(1,1), "Far" (5,5)-(6,6).
class InterfaceListFill : public ::testing::Test {
 protected:
  // Creates a new geopackage workspace, a polyline class in geographic coordinates and three
  // features. The insert order matters, because the tests expect object ids 1 and 2 for Main and
  // Cross.
  void SetUp() override {
    ComPtr<IWorkspaceFactory> factory;
    ASSERT_EQ(kxgis::NewGpkgWorkspaceFactory(&factory), S_OK);
    ASSERT_EQ(factory->Create(Text(folder_.wpath()), Text(L"lines"), &workspace_), S_OK);
    ASSERT_EQ(kxgis::NewSpatialReference(4326, L"GCS_WGS_1984", kGisSrGeographic, &reference_), S_OK);
    const auto fields = MakeFields(kGisGeometryPolyline, reference_.Get(), {{L"NAME", kGisFieldString, 20}});
    ASSERT_EQ(workspace_.As<IFeatureWorkspace>()->CreateFeatureClass(Text(L"Streets"), fields.Get(), nullptr, nullptr,
                                                                     kGisFeatureTypeSimple, Text(L"SHAPE"), Text(L""),
                                                                     &streets_),
              S_OK);
    ComPtr<IFeatureCursor> cursor;
    ASSERT_EQ(streets_->Insert(VARIANT_FALSE, &cursor), S_OK);
    for (const auto& shape : {Line({{{0, 0}, {0, 1}}}), Line({{{0, 1}, {1, 1}}}), Line({{{5, 5}, {6, 6}}})}) {
      // Each feature gets a new buffer, so no value is carried over from the previous one.
      ComPtr<IRowValues> buffer;
      ASSERT_EQ(streets_->CreateFeatureBuffer(&buffer), S_OK);
      ASSERT_EQ(buffer.As<IFeatureShape>()->putref_Shape(shape.Get()), S_OK);
      VARIANT oid;
      ASSERT_EQ(cursor->InsertFeature(buffer.Get(), &oid), S_OK);
    }
  }

  // A point owner in the same spatial reference as the class, so that both sides of the search use
  // the same coordinates.
  ComPtr<IGeometry> OwnerAt(double x, double y) {
    ComPtr<IGeometry> owner = Point(x, y);
    owner->putref_SpatialReference(reference_.Get());
    return owner;
  }

  // Reads the list back as object ids, in list order. Every item has to answer IFeature, since the
  // query result is used without a check. An empty list gives an empty vector.
  static std::vector<LONG> Oids(const InterfaceList& list) {
    LONG count = 0;
    list.Count(&count);
    std::vector<LONG> oids;
    for (LONG i = 0; i < count; ++i) {
      ComPtr<IUnknown> item;
      list.Item(i, &item);
      LONG oid = -1;
      QueryAs<IFeature>(item.Get())->get_OID(&oid);
      oids.push_back(oid);
    }
    return oids;
  }

  // Declared first and so destroyed last: the workspace and the class let go before the folder
  // that holds their files is cleaned up.
  ScratchFolder folder_;
  ComPtr<IWorkspace> workspace_;
  ComPtr<ISpatialReference> reference_;
  ComPtr<IFeatureClass> streets_;
};

TEST_F(InterfaceListFill, HoldsTheFeaturesThatMeetTheOwnerInSearchOrder) {
  InterfaceList list;
  // Main ends at (0,1) and Cross starts there, so the owner touches both and misses Far.
  const ComPtr<IGeometry> corner = OwnerAt(0, 1);
  ASSERT_EQ(list.SetOwner(corner.Get()), S_OK);
  ASSERT_EQ(list.Fill(streets_.Get()), S_OK);
  EXPECT_EQ(Oids(list), (std::vector<LONG>{1, 2}));

  // A second fill replaces the items; an owner that meets nothing leaves the list empty.
  ASSERT_EQ(list.Fill(streets_.Get()), S_OK);
  EXPECT_EQ(Oids(list), (std::vector<LONG>{1, 2}));
  const ComPtr<IGeometry> nowhere = OwnerAt(3, 3);
  // A new owner leaves the source alone. (3,3) lies on none of the lines, and a search without
  // hits is a success.
  ASSERT_EQ(list.SetOwner(nowhere.Get()), S_OK);
  ASSERT_EQ(list.Fill(streets_.Get()), S_OK);
  EXPECT_TRUE(Oids(list).empty());
}

TEST_F(InterfaceListFill, RefusesMissingPartsAndLeavesTheListEmpty) {
  InterfaceList list;
  // The list has no owner at this point either, so this code shows that the source is checked
  // before the owner.
  EXPECT_EQ(list.Fill(nullptr), E_POINTER);
  EXPECT_EQ(list.Fill(streets_.Get()), E_UNEXPECTED);  // no owner yet

  const ComPtr<IGeometry> corner = OwnerAt(0, 1);
  ASSERT_EQ(list.SetOwner(corner.Get()), S_OK);
  // Fills the list first, so that the next failure has something to clear; an empty list would
  // prove nothing.
  ASSERT_EQ(list.Fill(streets_.Get()), S_OK);
  // A source that is not a feature class: the earlier items are gone all the same.
  EXPECT_EQ(list.Fill(workspace_.Get()), E_NOINTERFACE);
  EXPECT_TRUE(Oids(list).empty());
}

// A feature cursor that hands out one feature and then fails.
class BreakingCursor final : public ComObject<IFeatureCursor> {
 public:
  BreakingCursor(IUnknown* outer, IFeature* first) : ComObject(outer), first_(first) {}
  HRESULT get_Fields(IFields**) override { return E_NOTIMPL; }
  HRESULT FindField(BSTR, LONG*) override { return E_NOTIMPL; }
  HRESULT NextRow(IRow**) override { return E_NOTIMPL; }
  HRESULT InsertRow(IRowValues*, VARIANT*) override { return E_NOTIMPL; }
  HRESULT UpdateRow(IRow*) override { return E_NOTIMPL; }
  HRESULT DeleteRow() override { return E_NOTIMPL; }
  HRESULT Flush() override { return E_NOTIMPL; }
  // Detach passes the cursor's own reference to the caller and leaves first_ null. The first call
  // thus returns the feature with S_OK, and each later call returns null with STG_E_READFAULT, a
  // real failure and not the S_FALSE of a normal end.
  HRESULT NextFeature(IFeature** out) override {
    *out = first_.Detach();
    return *out ? S_OK : STG_E_READFAULT;
  }
  HRESULT InsertFeature(IRowValues*, VARIANT*) override { return E_NOTIMPL; }

 private:
  ComPtr<IFeature> first_;
};

// A feature class whose search breaks after its first feature; only the calls of a fill answer.
class BreakingClass final : public kxtest::FeatureClassStubs<ComObject<IFeatureClass>> {
 public:
  BreakingClass(IUnknown* outer, IFeature* first) : FeatureClassStubs(outer), first_(first) {}
  // The shape field has to have a name for the spatial search to be set up, so this call must
  // succeed for the fill to reach the cursor. The caller frees the string.
  HRESULT get_ShapeFieldName(BSTR* out) override {
    *out = SysAllocString(L"SHAPE");
    return S_OK;
  }
  // Every search makes a new cursor with its own hold on the feature, so a repeated fill would
  // break at the same place. An override hides base functions of the same name, which is why the
  // using-declaration follows.
  HRESULT Search(IQueryFilter*, VARIANT_BOOL, IFeatureCursor** out) override {
    return CreateObject<BreakingCursor>(out, first_.Get());
  }
  using FeatureClassStubs::Search;

 private:
  ComPtr<IFeature> first_;
};

// The failure comes after one feature was already taken. The fill has to pass on the cursor's
// error code and undo the partial result, so that a caller never mistakes half a list for a
// complete one.
TEST_F(InterfaceListFill, ASearchThatBreaksPartWayIsAFailureWithNothingKept) {
  ComPtr<IFeature> first;
  ASSERT_EQ(streets_->GetFeature(1, &first), S_OK);
  // Taken before the breaking class exists, because that class adds its own reference to the
  // feature.
  const ULONG before = CountOf(first.Get());
  ComPtr<IFeatureClass> breaking;
  ASSERT_EQ(CreateObject<BreakingClass>(&breaking, first.Get()), S_OK);

  InterfaceList list;
  const ComPtr<IGeometry> corner = OwnerAt(0, 1);
  ASSERT_EQ(list.SetOwner(corner.Get()), S_OK);
  EXPECT_EQ(list.Fill(breaking.Get()), STG_E_READFAULT);
  EXPECT_TRUE(Oids(list).empty());
  // The class holds the feature too, so it must be released before the counts can be compared.
  breaking = nullptr;
  EXPECT_EQ(CountOf(first.Get()), before);  // the list kept no hold on what it had taken
}

// Follows the counts of two owners and one item through a list. Setting an owner empties the list,
// even when the owner is the same one, and the list holds exactly one reference to its current
// owner.
TEST(InterfaceListOwner, SetOwnerDropsTheItemsAndCountsTheOwnerOnce) {
  const ComPtr<IGeometry> first = Point(0, 0), second = Point(1, 1), item = Point(2, 2);
  const ULONG firstCount = CountOf(first.Get()), itemCount = CountOf(item.Get());
  {
    InterfaceList list;
    EXPECT_EQ(list.SetOwner(nullptr), E_POINTER);
    ASSERT_EQ(list.SetOwner(first.Get()), S_OK);
    EXPECT_EQ(CountOf(first.Get()), firstCount + 1);
    list.Append(item.Get());
    EXPECT_EQ(CountOf(item.Get()), itemCount + 1);
    // The same owner again: the items go, the owner is not counted twice.
    ASSERT_EQ(list.SetOwner(first.Get()), S_OK);
    EXPECT_EQ(CountOf(first.Get()), firstCount + 1);
    EXPECT_EQ(CountOf(item.Get()), itemCount);
    // A different owner: the reference to the first one must be given back as the second one is
    // taken.
    ASSERT_EQ(list.SetOwner(second.Get()), S_OK);
    EXPECT_EQ(CountOf(first.Get()), firstCount);
    // Adds an item again, so that the destructor of the list has both an item and an owner to
    // release.
    list.Append(item.Get());
  }
  EXPECT_EQ(CountOf(item.Get()), itemCount);
  // second was made in the same way as first, so the count taken from first serves as its resting
  // count as well.
  EXPECT_EQ(CountOf(second.Get()), firstCount);
}

}  // namespace
}  // namespace kalvex
