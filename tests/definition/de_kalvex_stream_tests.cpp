// The definition's stream form: the field layout after the base block, the version gate, the
// assignments as evaluator records by position, the hierarchy attribute and the entry table, and
// the refusals that keep Save and Load whole.
#include <gtest/gtest.h>

#include <limits>

#include "definition/de_kalvex.h"
#include "tests/definition/de_kalvex_test_support.h"

namespace kalvex {
namespace {

using namespace testing;

// The call is expected to answer S_OK even where no evaluator is assigned for the source and
// direction; the missing evaluator then comes out of ConstantOf as -1. Tests use that to show that
// an assignment is absent, so no test constant may be -1.
LONG EvaluatorConstant(IEvaluatedNetworkAttribute* attribute, INetworkSource* source, LONG direction) {
  ComPtr<INetworkEvaluatorInfo> evaluator;
  EXPECT_EQ(S_OK, attribute->get_Evaluator(source, direction, &evaluator));
  return ConstantOf(evaluator.Get());
}

// Reads the evaluator that serves an element type when no source is named. As above, -1 stands for
// no evaluator.
LONG DefaultConstant(IEvaluatedNetworkAttribute* attribute, LONG elementType) {
  ComPtr<INetworkEvaluatorInfo> evaluator;
  EXPECT_EQ(S_OK, attribute->get_DefaultEvaluator(elementType, &evaluator));
  return ConstantOf(evaluator.Get());
}

// The array is a copy, but its items are the definition's own objects, so the result can be
// compared by identity. An index past the end throws from at(), which fails the test instead of
// reading a null.
ComPtr<IEvaluatedNetworkAttribute> AttributeAt(IDEKalvex* definition, LONG index) {
  ComPtr<IArray> attributes;
  definition->get_Attributes(&attributes);
  return QueryAs<IEvaluatedNetworkAttribute>(ItemsOf(attributes.Get()).at(index).Get());
}

// Assignments are matched to sources by identity, so the source passed to EvaluatorConstant has to
// come from the same loaded definition as the attribute. A source of the original with the same
// name would not do.
ComPtr<INetworkSource> SourceAt(IDEKalvex* definition, LONG index) {
  ComPtr<IArray> sources;
  definition->get_Sources(&sources);
  return QueryAs<INetworkSource>(ItemsOf(sources.Get()).at(index).Get());
}

TEST(DEKalvexStream, NewDefinitionLaysOutItsFieldsAfterTheBaseBlock) {
  ComPtr<IDEKalvex> definition = Make<IDEKalvex>(CLSID_DEKalvex);
  const std::string image = SaveImage(definition.Get());
  // The bytes the stream holds for a null object reference. They are taken from the saving code
  // itself, so the expected block below does not depend on how a null is encoded.
  const std::string null = SavedObjectImage(nullptr);
  const std::string own = Image()
                              .Text(L"")
                              .I32(-1)
                              .I32(0)
                              .I32(1)
                              .I32(1)
                              .I32(0)
                              .I32(0)
                              .Bytes(null)
                              .Bytes(null)
                              .I32(0)
                              .I32(0)
                              .I32(0)
                              .Text(L"")
                              .I32(0)
                              .I32(0);
  // Keeps the subtraction below from wrapping: were the image shorter than the expected block,
  // image.size() - own.size() would become a huge offset and substr would throw. The extra 2 are
  // the version bytes, and the strict comparison leaves room for a base block between them and the
  // fields.
  ASSERT_GT(image.size(), own.size() + 2);
  EXPECT_EQ(image.substr(0, 2), Image().I16(1).str());
  // The comparison is made from the end because the length of the base block is not fixed here.
  EXPECT_EQ(image.substr(image.size() - own.size()), own);

  ComPtr<IDEKalvex> copy = ThroughStream(definition.Get());
  // The start values differ from the expected ones, so a getter that writes nothing fails its
  // check below instead of passing by luck.
  LONG id = 0, type = 7, count = 7, time = 7;
  VARIANT_BOOL turns = 0, buildable = 0;
  QueryAs<ISchemaItemState>(copy.Get())->get_ID(&id);
  copy->get_NetworkType(&type);
  copy->get_EntryCount(&count);
  copy->get_BuildTime(&time);
  copy->get_SupportsTurns(&turns);
  copy->get_Buildable(&buildable);
  EXPECT_EQ(id, -1);
  EXPECT_EQ(type, 0);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(time, 0);
  EXPECT_EQ(turns, VARIANT_TRUE);
  EXPECT_EQ(buildable, VARIANT_TRUE);
}

TEST(DEKalvexStream, NewerVersionIsRefusedBeforeTheBaseBlock) {
  ComPtr<IDEKalvex> definition = Make<IDEKalvex>(CLSID_DEKalvex);
  EXPECT_EQ(E_FAIL, LoadImage(definition.Get(), Image().I16(2)));
  // Everything after the two version bytes is a valid saved body, with only the 1 in front
  // replaced by 2. The version number alone can therefore be the reason for this refusal, unlike
  // in the image above, which also ends too early.
  EXPECT_EQ(E_FAIL, LoadImage(definition.Get(), Image().I16(2).Bytes(SaveImage(definition.Get()).substr(2))));
}

TEST(DEKalvexStream, AssignmentsComeBackAsEvaluatorsOnTheLoadedParts) {
  SmallDefinition small = MakeSmallDefinition();
  // Adds a default for turns, which the small definition leaves out, so that defaults for three
  // element types pass through the stream.
  ASSERT_EQ(S_OK, small.minutes->put_DefaultEvaluator(ulvoNETTurn, ConstantEvaluator(3).Get()));
  ComPtr<IEvaluatedNetworkAttribute> stopsOnly = NewEvaluatedAttribute(L"Stops", 4, 5);
  // This assignment belongs to the second attribute and the second source, so its record has to
  // carry position 1 for both. A reader that mixed up or ignored positions would pass with the
  // first attribute and the streets alone.
  ASSERT_EQ(S_OK, stopsOnly->put_Evaluator(small.stops.Get(), ulvoNEDNone, ConstantEvaluator(6).Get()));
  small.definition->putref_Attributes(ArrayOf({small.minutes.Get(), stopsOnly.Get()}).Get());
  small.definition->put_BuildTime(1234);
  small.definition->put_ConfigurationKeyword(BString(L"Keyword"));

  ComPtr<IDEKalvex> copy = ThroughStream(small.definition.Get());
  // SmallDefinition{copy} fills in just the definition and leaves the other members null, which is
  // enough to call Sources().
  EXPECT_EQ(NamesOf(small.Sources().Get()), NamesOf(SmallDefinition{copy}.Sources().Get()));
  ComPtr<IEvaluatedNetworkAttribute> minutes = AttributeAt(copy.Get(), 0);
  ComPtr<IEvaluatedNetworkAttribute> stops = AttributeAt(copy.Get(), 1);
  ComPtr<INetworkSource> streets = SourceAt(copy.Get(), 0);
  // The constants read back from here on all differ, so a record attached to the wrong attribute,
  // source, element type or direction shows up as a wrong number and not as a chance match.
  EXPECT_EQ(DefaultConstant(minutes.Get(), ulvoNETJunction), 1);
  EXPECT_EQ(DefaultConstant(minutes.Get(), ulvoNETEdge), 2);
  EXPECT_EQ(DefaultConstant(minutes.Get(), ulvoNETTurn), 3);
  EXPECT_EQ(EvaluatorConstant(minutes.Get(), streets.Get(), ulvoNEDAlongDigitized), 10);
  EXPECT_EQ(EvaluatorConstant(minutes.Get(), streets.Get(), ulvoNEDAgainstDigitized), 11);
  EXPECT_EQ(DefaultConstant(stops.Get(), ulvoNETJunction), 4);
  EXPECT_EQ(EvaluatorConstant(stops.Get(), SourceAt(copy.Get(), 1).Get(), ulvoNEDNone), 6);
  LONG time = 0;
  BString keyword, name;
  copy->get_BuildTime(&time);
  copy->get_ConfigurationKeyword(&keyword);
  copy->get_LogicalNetworkName(&name);
  EXPECT_EQ(time, 1234);
  EXPECT_EQ(keyword.View(), L"Keyword");
  EXPECT_EQ(name.View(), L"Net");
}

// Equal parts are told apart by identity: each keeps its own evaluators.
TEST(DEKalvexStream, EqualSourcesAndAttributesKeepTheirOwnAssignments) {
  ComPtr<IDEKalvex> definition = Make<IDEKalvex>(CLSID_DEKalvex);
  ComPtr<INetworkSource> first = NewSource(CLSID_EdgeFeatureSource, L"Streets");
  ComPtr<INetworkSource> second = NewSource(CLSID_EdgeFeatureSource, L"Streets");
  // The two sources must really compare equal, or the test proves nothing: a position search by
  // equality would find the first one for both.
  ASSERT_EQ(EqualAnswer(first.Get(), second.Get()), VARIANT_TRUE);
  ComPtr<IEvaluatedNetworkAttribute> a = NewEvaluatedAttribute(L"Minutes", 1, 2);
  ComPtr<IEvaluatedNetworkAttribute> b = NewEvaluatedAttribute(L"Minutes", 1, 2);
  ASSERT_EQ(EqualAnswer(a.Get(), b.Get()), VARIANT_TRUE);
  // The right record is attribute 1, source 1. A search by equality would store 0 for either, and
  // the 10 would then turn up on the first attribute or the first source.
  ASSERT_EQ(S_OK, b->put_Evaluator(second.Get(), ulvoNEDAlongDigitized, ConstantEvaluator(10).Get()));
  definition->putref_Sources(ArrayOf({first.Get(), second.Get()}).Get());
  definition->putref_Attributes(ArrayOf({a.Get(), b.Get()}).Get());

  ComPtr<IDEKalvex> copy = ThroughStream(definition.Get());
  ComPtr<IEvaluatedNetworkAttribute> loadedA = AttributeAt(copy.Get(), 0);
  ComPtr<IEvaluatedNetworkAttribute> loadedB = AttributeAt(copy.Get(), 1);
  EXPECT_EQ(DefaultConstant(loadedA.Get(), ulvoNETEdge), 2);
  EXPECT_EQ(DefaultConstant(loadedB.Get(), ulvoNETEdge), 2);
  EXPECT_EQ(EvaluatorConstant(loadedB.Get(), SourceAt(copy.Get(), 1).Get(), ulvoNEDAlongDigitized), 10);
  // -1 means no evaluator: the twin source and, below, the twin attribute must not have picked up
  // the assignment.
  EXPECT_EQ(EvaluatorConstant(loadedB.Get(), SourceAt(copy.Get(), 0).Get(), ulvoNEDAlongDigitized), -1);
  EXPECT_EQ(EvaluatorConstant(loadedA.Get(), SourceAt(copy.Get(), 1).Get(), ulvoNEDAlongDigitized), -1);
}

TEST(DEKalvexStream, SaveRefusesWhatLoadCouldNotReadAndWritesNothing) {
  struct Case {
    const char* what;
    // Returns the stranger, which the assignment refers to without a reference of its own.
    ComPtr<IUnknown> (*spoil)(SmallDefinition&);
  };
  const Case cases[] = {
      {"assignment on a source outside the definition",
       [](SmallDefinition& small) {
         // The attribute accepts a source the definition does not list. The conflict shows only in
         // Save, which has no position to write for it.
         ComPtr<INetworkSource> stranger = NewSource(CLSID_EdgeFeatureSource, L"Avenues");
         small.minutes->put_Evaluator(stranger.Get(), ulvoNEDAlongDigitized, ConstantEvaluator(3).Get());
         return stranger.As<IUnknown>();
       }},
      {"assignment of an attribute outside the definition",
       [](SmallDefinition& small) {
         ComPtr<IEvaluatedNetworkAttribute> stranger = NewEvaluatedAttribute(L"Other", 1, 2);
         ComPtr<INetworkAssignment> own;
         small.minutes->get_DefaultEdgeAssignment(&own);
         // The assignment still sits in the Minutes attribute but now names another attribute as
         // its owner, one with no position in the definition's list.
         own->putref_NetworkAttribute(QueryAs<INetworkAttribute>(stranger.Get()).Get());
         return stranger.As<IUnknown>();
       }},
      {"hierarchy attribute named like no attribute",
       [](SmallDefinition& small) {
         // The stream restores the hierarchy attribute by name, and the only attribute in the list
         // is Minutes, so a stored "Hierarchy" could never be resolved on load.
         small.definition->putref_HierarchyAttribute(
             QueryAs<INetworkAttribute>(NewEvaluatedAttribute(L"Hierarchy", 1, 2).Get()).Get());
         // No assignment was changed in this case, so there is no stranger to keep alive.
         return ComPtr<IUnknown>();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SmallDefinition small = MakeSmallDefinition();
    // Has to outlive the Save below. Released earlier, the stranger would be gone by then, and the
    // case would no longer test an assignment to a living object outside the definition.
    const ComPtr<IUnknown> stranger = c.spoil(small);
    ComPtr<IStream> stream;
    ASSERT_EQ(S_OK, CreateMemoryStream(nullptr, &stream, 1));
    EXPECT_TRUE(FAILED(QueryAs<IPersistStream>(small.definition.Get())->Save(stream.Get(), TRUE)));
    std::string bytes;
    MemoryStreamBytes(stream.Get(), &bytes);
    // A failing code is not enough: the refusal must come before the first byte, version included,
    // so that the caller's stream is not left with half an image.
    EXPECT_TRUE(bytes.empty());
  }
}

TEST(DEKalvexStream, HierarchyAttributeIsRestoredAsTheDefinitionsOwnByName) {
  SmallDefinition small = MakeSmallDefinition();
  // A separate object that shares just its name with the definition's attribute, and that in other
  // letter case. This shows that the match on load ignores case.
  ComPtr<IEvaluatedNetworkAttribute> named = NewEvaluatedAttribute(L"MINUTES", 1, 2);
  small.definition->putref_HierarchyAttribute(QueryAs<INetworkAttribute>(named.Get()).Get());
  ComPtr<IDEKalvex> copy = ThroughStream(small.definition.Get());
  ComPtr<INetworkAttribute> hierarchy;
  ASSERT_EQ(S_OK, copy->get_HierarchyAttribute(&hierarchy));
  // The check is on identity: the loaded hierarchy attribute must be the very object in the copy's
  // list, not a second attribute with the same name.
  EXPECT_TRUE(SameObject(hierarchy.Get(), AttributeAt(copy.Get(), 0).Get()));
}

TEST(DEKalvexStream, EntryTableStoresItsUsedEntriesAndClearsTheRestOnLoad) {
  ComPtr<IDEKalvex> definition = Make<IDEKalvex>(CLSID_DEKalvex);
  definition->put_EntryCount(3);
  // Entries count from 1, so entries 1, 2 and 3 receive 7, 8 and 9.
  for (LONG i = 1; i <= 3; ++i) definition->put_Entry(i, 6 + i);
  const std::string image = SaveImage(definition.Get());
  // The table is the last thing in the stream: the count and three entries at 4 bytes each make
  // the 16 bytes compared.
  EXPECT_EQ(image.substr(image.size() - 16), Image().I32(3).I32(7).I32(8).I32(9).str());

  ComPtr<IDEKalvex> target = Make<IDEKalvex>(CLSID_DEKalvex);
  target->put_EntryCount(5);
  // Fills more entries than the image holds, with a value the image does not contain, so that a
  // leftover can be told from a loaded entry.
  for (LONG i = 1; i <= 5; ++i) target->put_Entry(i, 100);
  ASSERT_EQ(S_OK, LoadImage(target.Get(), image));
  LONG count = 0, value = -1;
  target->get_EntryCount(&count);
  EXPECT_EQ(count, 3);
  target->get_Entry(3, &value);
  EXPECT_EQ(value, 9);
  // Entry 4 is out of range while the count is 3, so the count is raised to look behind it.
  // Lowering the count through put_EntryCount keeps old values, so the load has to clear entries 4
  // and 5 itself; without that, 100 would reappear here.
  target->put_EntryCount(5);
  target->get_Entry(4, &value);
  EXPECT_EQ(value, 0);
}

TEST(DEKalvexStream, EntryCountOutsideTheTableIsRefused) {
  ComPtr<IDEKalvex> definition = Make<IDEKalvex>(CLSID_DEKalvex);
  const std::string image = SaveImage(definition.Get());
  // 1001 is one more than the table takes and -1 one less than an empty table. The lowest LONG is
  // added because its negation overflows, which a check that works on the absolute value would get
  // wrong.
  for (LONG count : {1001, -1, std::numeric_limits<LONG>::min()}) {
    SCOPED_TRACE(count);
    std::string spoiled = image;
    // A new definition has no entries, so its image ends with the count itself, and the last four
    // bytes are the ones to replace.
    spoiled.replace(spoiled.size() - 4, 4, Image().I32(count).str());
    ComPtr<IDEKalvex> target = Make<IDEKalvex>(CLSID_DEKalvex);
    // A count unlike that of a new definition: were it 0, a load that reset the table before
    // refusing would go unnoticed.
    target->put_EntryCount(2);
    EXPECT_EQ(E_FAIL, LoadImage(target.Get(), spoiled));
    LONG kept = 0;
    target->get_EntryCount(&kept);
    EXPECT_EQ(kept, 2);
  }
}

// An attribute a caller kept over a Load still names the sources the definition let go.
TEST(DEKalvexStream, AttributeKeptOverALoadDoesNotReachTheSourcesLetGo) {
  SmallDefinition small = MakeSmallDefinition();
  const std::string image = SaveImage(small.definition.Get());
  // A second reference, taken before the next line clears the members, so that the attribute
  // outlives the load.
  const ComPtr<IEvaluatedNetworkAttribute> kept = small.minutes;
  // Drops the test's own references to the sources and leaves just the definition. If they stayed,
  // the sources would survive the load, and the checks below would not show what happens once they
  // are gone.
  small = SmallDefinition{small.definition};
  ASSERT_EQ(S_OK, LoadImage(small.definition.Get(), image));

  ComPtr<IArray> perSource;
  ASSERT_EQ(S_OK, kept->get_Evaluators(&perSource));
  for (const auto& item : ItemsOf(perSource.Get())) {
    ComPtr<INetworkSource> source;
    EXPECT_EQ(S_OK, QueryAs<INetworkAssignment>(item.Get())->get_NetworkSource(&source));
    // The assignments remain in the list, but asking for the source gives S_OK with null, not a
    // pointer to a released object.
    EXPECT_FALSE(source);
  }
  ComPtr<IClone> copy;
  // With its sources gone the attribute cannot be copied whole, so Clone fails instead of
  // returning a copy with assignments missing.
  EXPECT_EQ(E_FAIL, QueryAs<IClone>(kept.Get())->Clone(&copy));
  // The loaded definition's own attribute names its own sources.
  EXPECT_TRUE(CloneOf<IEvaluatedNetworkAttribute>(AttributeAt(small.definition.Get(), 0).Get()));
}

// Every truncation fails, and the definition loaded into keeps what it held.
TEST(DEKalvexStream, FailedLoadLeavesTheDefinitionAsItWas) {
  SmallDefinition source = MakeSmallDefinition();
  source.definition->put_LogicalNetworkName(BString(L"Other"));
  QueryAs<IDataElement>(source.definition.Get())->put_Name(BString(L"OtherName"));
  const std::string image = SaveImage(source.definition.Get());

  SmallDefinition target = MakeSmallDefinition();
  // The target is made to differ from the image in its source list, network name and element name,
  // so that a part taken over by a failed load shows up in the checks after the loop.
  target.definition->putref_Sources(ArrayOf({target.streets.Get()}).Get());
  QueryAs<IDataElement>(target.definition.Get())->put_Name(BString(L"Mine"));
  // Cuts the image at 0, 7, 14 and so on. As 7 is odd, the cuts drift against fields of 2 and 4
  // bytes and fall inside them as well as between them.
  for (size_t length = 0; length < image.size(); length += 7) {
    ASSERT_TRUE(FAILED(LoadImage(target.definition.Get(), image.substr(0, length)))) << length;
  }
  BString name, elementName;
  target.definition->get_LogicalNetworkName(&name);
  QueryAs<IDataElement>(target.definition.Get())->get_Name(&elementName);
  EXPECT_EQ(name.View(), L"Net");
  EXPECT_EQ(elementName.View(), L"Mine");
  EXPECT_EQ(NamesOf(target.Sources().Get()), std::vector<std::wstring>{L"Streets"});
  // The refused loads must also leave the target usable: the same object now takes the full image,
  // and its one source is replaced by four.
  EXPECT_EQ(S_OK, LoadImage(target.definition.Get(), image));
  EXPECT_EQ(NamesOf(target.Sources().Get()).size(), 4u);
}

TEST(DEKalvexStream, SubObjectsFollowTheDocumentVersion) {
  SmallDefinition small = MakeSmallDefinition();
  for (LONG version : {KB_DOCUMENT_VERSION_1, KB_DOCUMENT_VERSION_CURRENT}) {
    SCOPED_TRACE(version);
    ComPtr<IDEKalvex> copy = Make<IDEKalvex>(CLSID_DEKalvex);
    // The version is given to the save alone. The load is not told which one wrote the image, so
    // both forms must be readable from their own bytes.
    ASSERT_EQ(S_OK, LoadImage(copy.Get(), SaveImage(small.definition.Get(), version)));
    EXPECT_EQ(DefaultConstant(AttributeAt(copy.Get(), 0).Get(), ulvoNETEdge), 2);
  }
}

// The sixteen bytes as the GUID lies in memory, not in the order of its printed text. The searches
// below rely on the stream holding them in this same form.
std::string BytesOf(const GUID& guid) { return std::string(reinterpret_cast<const char*>(&guid), sizeof guid); }

// Records a reader must refuse: made by editing a saved image in place.
TEST(DEKalvexStream, UnreadableRecordsAreRefused) {
  SmallDefinition small = MakeSmallDefinition();
  const std::string image = SaveImage(small.definition.Get());
  // The first per-source record: attribute 0, source 0, along, then the UID object.
  const std::string record = Image().I32(0).I32(0).I32(ulvoNEDAlongDigitized).Bytes(BytesOf(CLSID_UID));
  // The record begins with three 4-byte numbers, so the attribute position is at this offset, the
  // source position 4 bytes on and the direction 8 bytes on. The class id behind them makes a
  // match elsewhere in the image unlikely.
  const size_t at = image.find(record);
  ASSERT_NE(at, std::string::npos);
  // Searching from the record onwards skips constant evaluators stored earlier in the image, so
  // the class replaced is one that follows this record's start.
  const size_t evaluatorClass = image.find(BytesOf(CLSID_NetworkConstantEvaluator), at);
  ASSERT_NE(evaluatorClass, std::string::npos);

  // The small definition has one attribute, so position 5 is past the end. The expected codes
  // differ by cause, and a reader that refused everything with E_FAIL would not pass.
  const struct {
    const char* what;
    size_t offset;
    std::string bytes;
    HRESULT expected;
  } cases[] = {
      {"source position -100", at + 4, Image().I32(-100), E_FAIL},
      {"source position -4", at + 4, Image().I32(-4), E_FAIL},
      {"attribute position outside the list", at, Image().I32(5), E_INVALIDARG},
      {"evaluator class that makes nothing", evaluatorClass, BytesOf(MakeGuid("0BADC1A5-0000-4000-8000-000000000001")),
       KX_E_EVALUATOR_CLASS_NOT_CREATED},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string spoiled = image;
    // The replacement has the same length as what it covers, so everything behind it stays in
    // place and the edited value is the only thing wrong.
    spoiled.replace(c.offset, c.bytes.size(), c.bytes);
    ComPtr<IDEKalvex> target = Make<IDEKalvex>(CLSID_DEKalvex);
    EXPECT_EQ(c.expected, LoadImage(target.Get(), spoiled));
    // The rest of the image is readable, but none of it may stay behind: the target still has the
    // empty source list of a new definition.
    EXPECT_TRUE(NamesOf(SmallDefinition{target}.Sources().Get()).empty());
  }
}

}  // namespace
}  // namespace kalvex
