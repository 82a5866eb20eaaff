// GPKalvexMembership: the dirty flag, the stream image and its version check, XML, copy and the
// comparison ignoring case.
#include <gtest/gtest.h>

#include "definition/gp_kalvex_membership.h"
#include "tests/definition/definition_test_support.h"
#include "tests/definition/fake_xml_data.h"

namespace kalvex {
namespace {

using namespace kalvex::testing;

// Makes the membership object that the tests below save, load, write as XML, clone and compare,
// and gives it a name. Setting the name also raises the dirty flag, so an object from here starts
// out dirty. The tests then read the result back through that flag, the name or the stream image.
// The setter's result is not checked, so a failure there shows up later as a wrong name or image.
ComPtr<IGPKalvexMembership> Named(const wchar_t* name) {
  auto membership = Make<IGPKalvexMembership>(CLSID_GPKalvexMembership);
  membership->put_KalvexName(Bstr(name));
  return membership;
}

// IsDirty answers S_OK for changed and S_FALSE for unchanged; both are success codes, so a
// SUCCEEDED test could not tell them apart.
HRESULT Dirty(IUnknown* object) { return QueryAs<IPersistStream>(object)->IsDirty(); }

TEST(GPKalvexMembership, AnswersItsInterfacesAndStartsClean) {
  auto membership = Make<IGPKalvexMembership>(CLSID_GPKalvexMembership);
  for (const IID& iid : {IID_IGPKalvexDomain, IID_IGPKalvexMembership, IID_IXMLSerialize, IID_IClone, IID_IPersist,
                         IID_IPersistStream, IID_IGPKalvexMembership2}) {
    ComPtr<IUnknown> face;
    EXPECT_EQ(S_OK, membership->QueryInterface(iid, face.VoidAddress()));
  }
  EXPECT_EQ(S_FALSE, Dirty(membership.Get()));
  membership->put_KalvexName(Bstr(L"Streets"));
  EXPECT_EQ(S_OK, Dirty(membership.Get()));
  SaveImage(membership.Get());  // with the clear-dirty flag
  EXPECT_EQ(S_FALSE, Dirty(membership.Get()));
  // The name is the same as before, yet setting it must raise the flag again. Saving with FALSE
  // then has to leave the flag up, unlike SaveImage above.
  membership->put_KalvexName(Bstr(L"Streets"));
  ComPtr<IStream> stream;
  CreateMemoryStream(nullptr, &stream, 1);
  QueryAs<IPersistStream>(membership.Get())->Save(stream.Get(), FALSE);
  EXPECT_EQ(S_OK, Dirty(membership.Get()));
}

TEST(GPKalvexMembership, StreamImageAndVersionCheck) {
  const auto membership = Named(L"Streets");
  const std::string image = Image().I16(1).Text(L"Streets");
  EXPECT_EQ(image, SaveImage(membership.Get()));
  // As signed 16-bit numbers 0xFFFF is -1 and 0x8000 is -32768, both below 1, so a signed "greater
  // than 1" test would accept them. Expecting E_FAIL holds the check to the unsigned value.
  const struct {
    uint16_t version;
    HRESULT expected;
  } cases[] = {{0, S_OK}, {1, S_OK}, {2, E_FAIL}, {0xFFFF, E_FAIL}, {0x8000, E_FAIL}};
  for (const auto& c : cases) {
    // Starts dirty because of Named, so S_FALSE after a good load proves that loading lowers the
    // flag.
    auto read = Named(L"Before");
    EXPECT_EQ(c.expected, LoadImage(read.Get(), Image().I16(static_cast<int16_t>(c.version)).Text(L"Streets")))
        << c.version;
    if (c.expected == S_OK) EXPECT_EQ(S_FALSE, Dirty(read.Get()));
  }
  auto truncated = Named(L"Before");
  // The image stops after the 32-bit 40, where the name should begin, so no characters follow and
  // the load must fail.
  EXPECT_EQ(E_FAIL, LoadImage(truncated.Get(), Image().I16(1).I32(40)));
}

TEST(GPKalvexMembership, XmlRoundTripAndMissingName) {
  FakeXmlData data;
  Write(Named(L"Streets").Get(), &data);
  EXPECT_EQ(L"KalvexMembership", data.TypeName());
  ASSERT_EQ(1u, data.Elements().size());
  EXPECT_EQ(L"KalvexName", data.Elements()[0].name);
  auto read = Make<IGPKalvexMembership>(CLSID_GPKalvexMembership);
  ASSERT_EQ(S_OK, QueryAs<IXMLSerialize>(read.Get())->Deserialize(&data));
  BString name;
  read->get_KalvexName(&name);
  EXPECT_EQ(L"Streets", name.View());
  EXPECT_EQ(S_FALSE, Dirty(read.Get()));

  FakeXmlData empty;
  // The object still holds "Streets" here. A failed read does not keep the old name: it comes back
  // empty.
  EXPECT_EQ(E_FAIL, QueryAs<IXMLSerialize>(read.Get())->Deserialize(&empty));
  read->get_KalvexName(&name);
  EXPECT_EQ(0, name.GetLength());
}

TEST(GPKalvexMembership, CopyAndComparison) {
  const auto membership = Named(L"Streets");
  EXPECT_EQ(VARIANT_TRUE, EqualAnswer(membership.Get(), Named(L"STREETS").Get()));
  // Preset to a failure, so the S_OK below must come from the comparison: an object of another
  // class is unequal, not an error.
  HRESULT hr = E_FAIL;
  EXPECT_EQ(VARIANT_FALSE, EqualAnswer(membership.Get(), Make<IShields>(CLSID_Shields).Get(), &hr));
  EXPECT_EQ(S_OK, hr);

  const auto copy = CloneOf<IGPKalvexMembership>(membership.Get());
  // A clone counts as changed, while Assign leaves the flag of a fresh target down.
  EXPECT_EQ(S_OK, Dirty(copy.Get()));
  auto target = Make<IGPKalvexMembership>(CLSID_GPKalvexMembership);
  ASSERT_EQ(S_OK, QueryAs<IClone>(target.Get())->Assign(QueryAs<IClone>(membership.Get()).Get()));
  EXPECT_EQ(S_FALSE, Dirty(target.Get()));
  EXPECT_EQ(VARIANT_TRUE, EqualAnswer(membership.Get(), target.Get()));
  EXPECT_EQ(E_INVALIDARG,
            QueryAs<IClone>(target.Get())->Assign(QueryAs<IClone>(Make<IShields>(CLSID_Shields).Get()).Get()));
}

TEST(GPKalvexMembership, IsAtLeastTwo) {
  const auto second = QueryAs<IGPKalvexMembership2>(Named(L"x").Get());
  const struct {
    LONG value;
    VARIANT_BOOL expected;
  } cases[] = {{-1, VARIANT_FALSE}, {1, VARIANT_FALSE}, {2, VARIANT_TRUE}, {100, VARIANT_TRUE}};
  for (const auto& c : cases) {
    // 3 is neither VARIANT_TRUE (-1) nor VARIANT_FALSE (0), so an answer that was not written
    // fails the comparison.
    VARIANT_BOOL answer = 3;
    EXPECT_EQ(S_OK, second->IsAtLeastTwo(c.value, &answer));
    EXPECT_EQ(c.expected, answer) << c.value;
  }
  EXPECT_EQ(E_POINTER, second->IsAtLeastTwo(2, nullptr));
  EXPECT_EQ(E_NOTIMPL, second->NotImplemented(0, nullptr));
}

}  // namespace
}  // namespace kalvex
