// The sources' connectivity rules as the build keys them: per subtype when the source uses
// subtypes, groups interned in first-seen order.
#include "platform/com/ref_counted.h"
#include "tests/builder/build_test_network.h"

namespace kalvex::builder::test {
namespace {

class SubtypeCodes final : public RefCounted<IEnumSubtype> {
 public:
  explicit SubtypeCodes(std::vector<LONG> codes) : codes_(std::move(codes)) {}
  HRESULT Next(BSTR* name, LONG* code) override {
    *name = nullptr;
    // The end is reported with S_FALSE, and the code is then left unwritten. The name is null for
    // every entry, so this enumerator serves only callers that need the codes.
    if (at_ >= codes_.size()) return S_FALSE;
    *code = codes_[at_++];
    return S_OK;
  }
  HRESULT Reset() override {
    at_ = 0;
    return S_OK;
  }

 private:
  std::vector<LONG> codes_;
  size_t at_ = 0;
};

// A class whose subtypes are the given codes.
class SubtypedClass final : public RefCounted<ISubtypes> {
 public:
  explicit SubtypedClass(std::vector<LONG> codes) : codes_(std::move(codes)) {}
  HRESULT get_HasSubtype(VARIANT_BOOL* out) override {
    *out = VARIANT_TRUE;
    return S_OK;
  }
  // Every call hands out a new enumerator with its own list and position, so one reader cannot
  // move another's.
  HRESULT get_Subtypes(IEnumSubtype** out) override { return MakeRefCounted<SubtypeCodes>(out, codes_); }
  HRESULT get_SubtypeFieldName(BSTR* out) override {
    *out = SysAllocString(L"KIND");
    return S_OK;
  }

 private:
  std::vector<LONG> codes_;
};

// A missing rule gives an empty list, so the comparison fails with a readable message instead of
// reading through null. The order of the groups is kept, because the tests check it.
std::vector<int32_t> Dense(const JunctionConnectivity* rules) {
  std::vector<int32_t> out;
  if (rules)
    for (GroupIndex g : rules->groups) out.push_back(g.value);
  return out;
}

TEST(ConnectivityRules, SubtypesOfTheClassGetTheirOwnRulesAndOthersNone) {
  ComPtr<IJunctionFeatureSource> junction;
  ASSERT_EQ(CreateByClsid(CLSID_JunctionFeatureSource, junction.AddressOf()), S_OK);
  junction->put_UsesSubtypes(VARIANT_TRUE);
  junction->put_SubtypeConnectivityPolicy(3, 1);
  // Groups get their dense index as they are first read: 5 becomes 0, 6 becomes 1 and the 1 of
  // subtype 9 becomes 2.
  junction->AddSubtypeConnectivityGroup(3, 5);
  junction->AddSubtypeConnectivityGroup(3, 6);
  junction->AddSubtypeConnectivityGroup(9, 1);
  ComPtr<ISubtypes> subtypes;
  ASSERT_EQ((MakeRefCounted<SubtypedClass>(subtypes.AddressOf(), std::vector<LONG>{3, 9})), S_OK);
  ConnectivityTables tables;
  ASSERT_EQ(tables.ReadJunctionSource(SourceIndex{2}, junction.Get(), subtypes.Get()), S_OK);

  ComPtr<IEdgeFeatureSource> edge;
  ASSERT_EQ(CreateByClsid(CLSID_EdgeFeatureSource, edge.AddressOf()), S_OK);
  edge->put_ClassConnectivityGroup(6);
  edge->put_ClassConnectivityPolicy(1);
  // Without a subtypes object the edge source has one rule for its class. It is read after the
  // junction source on purpose, so that its group 6 is already known.
  ASSERT_EQ(tables.ReadEdgeSource(SourceIndex{1}, edge.Get(), nullptr), S_OK);

  ASSERT_NE(tables.FindJunction(SourceIndex{2}, 3), nullptr);
  EXPECT_EQ(tables.FindJunction(SourceIndex{2}, 3)->policy, 1);
  EXPECT_EQ(Dense(tables.FindJunction(SourceIndex{2}, 3)), (std::vector<int32_t>{0, 1}));
  EXPECT_EQ(Dense(tables.FindJunction(SourceIndex{2}, 9)), (std::vector<int32_t>{2}));
  EXPECT_EQ(tables.FindJunction(SourceIndex{2}, 4), nullptr);  // not a subtype of the class
  // Source 1 was read as an edge source, so a junction lookup must not find it.
  EXPECT_EQ(tables.FindJunction(SourceIndex{1}, 3), nullptr);
  // Without subtypes every code finds the class's rule; group 6 keeps its first dense index.
  ASSERT_NE(tables.FindEdge(SourceIndex{1}, 77), nullptr);
  EXPECT_EQ(tables.FindEdge(SourceIndex{1}, 77)->group.value, 1);
  EXPECT_EQ(tables.FindEdge(SourceIndex{1}, 77)->policy, 1);
  // Groups 5, 6 and 1. The edge source's 6 was interned before and adds none.
  EXPECT_EQ(tables.GroupCount(), 3);
}

TEST(ConnectivityRules, SourcesWithHighIndexesAndNegativeSubtypesKeepApart) {
  ConnectivityTables tables;
  // In a 64-bit key of (source << 32) + subtype, a sign-extended -1 would borrow from the source
  // half and turn 16 into 15. Index 0x10000 below does not fit in 16 bits, so a key that cut it
  // short would lose it.
  tables.AddEdge(SourceIndex{16}, true, -1, 0, 4);
  tables.AddEdge(SourceIndex{15}, true, 0, 1, 8);
  tables.AddEdge(SourceIndex{0x10000}, true, 0, 0, 9);
  ASSERT_NE(tables.FindEdge(SourceIndex{16}, -1), nullptr);
  EXPECT_EQ(tables.FindEdge(SourceIndex{16}, -1)->group.value, 0);
  EXPECT_EQ(tables.FindEdge(SourceIndex{15}, 0)->group.value, 1);
  EXPECT_EQ(tables.FindEdge(SourceIndex{0x10000}, 0)->group.value, 2);
  // Source 16 has a rule for subtype -1 only, and a source with subtypes has no class rule to fall
  // back on.
  EXPECT_EQ(tables.FindEdge(SourceIndex{16}, 0), nullptr);
}

}  // namespace
}  // namespace kalvex::builder::test
