// The definition's XML form: a well-formed document that reads back with the sources regrouped by
// kind and the assignments wired by name, the required and optional elements, the gate of the own
// part, and the document of a definition that is not buildable.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "definition/de_kalvex.h"
#include "platform/xml/xml_document.h"
#include "tests/definition/de_kalvex_test_support.h"

namespace kalvex {
namespace {

using namespace testing;

// Writes definitions as XML text, reads the text into another definition and compares what
// arrives. The tests share one path: a small definition goes through XmlOf, the text may be
// altered by WithoutElement or by a replacement, and ReadXml or XmlDeserializeInto reads it with
// an expected result. PerSourceConstant then tells whether an assignment found its attribute and
// source again. The alterations rely on the serializer's layout, with each child of the root on a
// line of its own, indented by two spaces. Tests of refused writes call Serialize directly with a
// writer of their own.
std::wstring XmlOf(IUnknown* object) {
  BString xml;
  EXPECT_EQ(S_OK, XmlSerializeToText(object, L"DEKalvex", &xml));
  return std::wstring(xml.View());
}

// Checks the result itself, so a test that only expects a failure can ignore the definition
// returned. The target is new each time; tests about values that survive a read fill their own
// target instead.
ComPtr<IDEKalvex> ReadXml(const std::wstring& xml, HRESULT expected = S_OK) {
  ComPtr<IDEKalvex> definition = Make<IDEKalvex>(CLSID_DEKalvex);
  EXPECT_EQ(expected, XmlDeserializeInto(xml.c_str(), definition.Get()));
  return definition;
}

// The document without one child element of the root.
std::wstring WithoutElement(std::wstring xml, const std::wstring& name) {
  // The line break and the two spaces tie the match to children of the root, so an element of the
  // same name nested deeper is left alone. The two searches cover a start tag without and with
  // attributes, and the character after the name stops a match on a longer name.
  const size_t start = xml.find(L"\n  <" + name + L">") != std::wstring::npos ? xml.find(L"\n  <" + name + L">")
                                                                              : xml.find(L"\n  <" + name + L" ");
  EXPECT_NE(start, std::wstring::npos) << name;
  // The failure is already recorded; returning the text unchanged avoids searching and erasing
  // from a position that does not exist.
  if (start == std::wstring::npos) return xml;
  // start is the line break before the element, so the search begins one further on and finds the
  // end of the element's first line.
  const size_t lineEnd = xml.find(L'\n', start + 1);
  size_t end = lineEnd;
  // An element that closes itself or ends on its first line is done at lineEnd. Otherwise it spans
  // several lines, and the cut runs to the end of the line holding its closing tag, again
  // recognized by the two-space indent.
  if (xml.compare(lineEnd - 2, 2, L"/>") != 0 && xml.find(L"</" + name + L">", start) > lineEnd)
    end = xml.find(L'\n', xml.find(L"\n  </" + name + L">", start) + 1);
  // Takes the line break in front and leaves the one behind, so the neighbouring lines stay whole.
  xml.erase(start, end - start);
  return xml;
}

// Attribute and source are positions counted from 0 in the definition's lists. A position past the
// end throws and fails the test, while -1 is the answer for no evaluator of its own on that source
// and direction.
LONG PerSourceConstant(IDEKalvex* definition, LONG attribute, LONG source, LONG direction) {
  ComPtr<IArray> attributes, sources;
  definition->get_Attributes(&attributes);
  definition->get_Sources(&sources);
  auto evaluated = QueryAs<IEvaluatedNetworkAttribute>(ItemsOf(attributes.Get()).at(attribute).Get());
  ComPtr<INetworkEvaluatorInfo> evaluator;
  evaluated->get_Evaluator(QueryAs<INetworkSource>(ItemsOf(sources.Get()).at(source).Get()).Get(), direction,
                           &evaluator);
  return ConstantOf(evaluator.Get());
}

TEST(DEKalvexXml, DocumentIsWellFormedForAnOutsideReader) {
  SmallDefinition small = MakeSmallDefinition();
  const std::wstring xml = XmlOf(small.definition.Get());
  const std::string path = ::testing::TempDir() + "kalvex_definition.xml";
  {
    // The block closes the file, and so flushes it, before xmllint reads it.
    std::ofstream file(path, std::ios::binary);
    // Characters outside ASCII become a question mark, one byte each. That changes only the
    // characters themselves, while the markup that decides about well-formedness is kept.
    for (wchar_t c : xml) file.put(static_cast<char>(c < 0x80 ? c : '?'));
  }
  // Needs xmllint on the machine: the command gives 0 only if the tool ran and accepted the
  // document.
  EXPECT_EQ(0, std::system(("xmllint --noout '" + path + "' 2>&1").c_str()));
  std::remove(path.c_str());
}

TEST(DEKalvexXml, RoundTripRegroupsSourcesByKindAndWiresAssignmentsByName) {
  SmallDefinition small = MakeSmallDefinition();
  // The order differs from the one the typed lists impose, so that the regrouping can be seen at
  // all.
  small.definition->putref_Sources(
      ArrayOf({small.turns.Get(), small.streets.Get(), small.systemJunctions.Get(), small.stops.Get()}).Get());
  small.definition->put_ConfigurationKeyword(BString(L"Keyword"));
  small.definition->putref_NetworkDirections(Make<INetworkDirections>(CLSID_NetworkDirections).Get());

  ComPtr<IDEKalvex> read = ReadXml(XmlOf(small.definition.Get()));
  // Reading goes kind by kind: edge features, junction features, system junctions, turns. Streets
  // was second when written and is first now.
  EXPECT_EQ(NamesOf(SmallDefinition{read}.Sources().Get()),
            (std::vector<std::wstring>{L"Streets", L"Stops", L"Net_Junctions", L"Turns"}));
  // Streets is found at 0 although it was written at 1, so the constants 10 and 11 can only have
  // arrived by name, not by position.
  EXPECT_EQ(PerSourceConstant(read.Get(), 0, 0, ulvoNEDAlongDigitized), 10);
  EXPECT_EQ(PerSourceConstant(read.Get(), 0, 0, ulvoNEDAgainstDigitized), 11);
  ComPtr<INetworkDirections> directions;
  read->get_NetworkDirections(&directions);
  EXPECT_TRUE(directions);
  BString keyword, name;
  read->get_ConfigurationKeyword(&keyword);
  read->get_LogicalNetworkName(&name);
  EXPECT_EQ(keyword.View(), L"Keyword");
  EXPECT_EQ(name.View(), L"Net");
  // Written again in the new order, it reads back equal.
  EXPECT_EQ(EqualAnswer(read.Get(), ReadXml(XmlOf(read.Get())).Get()), VARIANT_TRUE);
}

TEST(DEKalvexXml, AssignmentNamesMatchIgnoringCase) {
  SmallDefinition small = MakeSmallDefinition();
  std::wstring xml = XmlOf(small.definition.Get());
  for (auto [from, to] : {std::pair{L"<NetworkAttributeName>Minutes<", L"<NetworkAttributeName>MINUTES<"},
                          std::pair{L"<NetworkSourceName>Streets<", L"<NetworkSourceName>streets<"}}) {
    // Searching from the start again ends because the replacement differs in letter case and the
    // search is case-sensitive. Every occurrence is changed, so no assignment keeps the original
    // spelling.
    for (size_t at = xml.find(from); at != std::wstring::npos; at = xml.find(from))
      xml.replace(at, std::wcslen(from), to);
  }
  ComPtr<IDEKalvex> read = ReadXml(xml);
  // The 11 is still attached to Streets even though the assignment now says MINUTES and streets.
  EXPECT_EQ(PerSourceConstant(read.Get(), 0, 0, ulvoNEDAgainstDigitized), 11);
}

TEST(DEKalvexXml, RequiredAndOptionalElements) {
  SmallDefinition small = MakeSmallDefinition();
  const std::wstring xml = XmlOf(small.definition.Get());
  // Three groups: a missing simple value fails with E_FAIL, a missing part or list has a code of
  // its own, and the assignments, the network name and the keyword may be absent. The source lists
  // are required even for kinds without members, so a writer must not drop an empty one.
  const struct {
    const wchar_t* element;
    HRESULT expected;
  } cases[] = {
      {L"NetworkType", E_FAIL},
      {L"Buildable", E_FAIL},
      {L"SupportsTurns", E_FAIL},
      {L"Properties", KX_E_XML_REQUIRED_ELEMENT_MISSING},
      {L"UserData", KX_E_XML_REQUIRED_ELEMENT_MISSING},
      {L"EdgeFeatureSources", KX_E_XML_REQUIRED_ELEMENT_MISSING},
      {L"JunctionFeatureSources", KX_E_XML_REQUIRED_ELEMENT_MISSING},
      {L"SystemJunctionSources", KX_E_XML_REQUIRED_ELEMENT_MISSING},
      {L"TurnFeatureSources", KX_E_XML_REQUIRED_ELEMENT_MISSING},
      {L"EvaluatedNetworkAttributes", KX_E_XML_REQUIRED_ELEMENT_MISSING},
      {L"NetworkAssignments", S_OK},
      {L"LogicalNetworkName", S_OK},
      {L"ConfigurationKeyword", S_OK},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.element);
    ReadXml(WithoutElement(xml, c.element), c.expected);
  }
}

TEST(DEKalvexXml, AbsentOptionalElementsKeepWhatTheTargetHeld) {
  SmallDefinition small = MakeSmallDefinition();
  std::wstring xml = WithoutElement(XmlOf(small.definition.Get()), L"LogicalNetworkName");
  ComPtr<IDEKalvex> target = Make<IDEKalvex>(CLSID_DEKalvex);
  // Name and directions are set before the read, so a read that reset what the document does not
  // mention would show up as a lost value.
  target->put_LogicalNetworkName(BString(L"Kept"));
  target->putref_NetworkDirections(Make<INetworkDirections>(CLSID_NetworkDirections).Get());
  ASSERT_EQ(S_OK, XmlDeserializeInto(xml.c_str(), target.Get()));
  BString name;
  ComPtr<INetworkDirections> directions;
  target->get_LogicalNetworkName(&name);
  target->get_NetworkDirections(&directions);
  EXPECT_EQ(name.View(), L"Kept");
  EXPECT_TRUE(directions);

  // Without assignments the attributes keep only what their own XML holds.
  ComPtr<IDEKalvex> bare = ReadXml(WithoutElement(XmlOf(small.definition.Get()), L"NetworkAssignments"));
  // The same evaluator gives 10 after a full read; without the assignments nothing ties it to
  // Streets, hence -1.
  EXPECT_EQ(PerSourceConstant(bare.Get(), 0, 0, ulvoNEDAlongDigitized), -1);
}

TEST(DEKalvexXml, UnknownNamesInAssignmentsAreRefused) {
  SmallDefinition small = MakeSmallDefinition();
  const std::wstring xml = XmlOf(small.definition.Get());
  std::wstring noAttribute = xml, noSource = xml;
  // Only the first match changes, and one unresolved name is enough to refuse the read. The 8
  // characters replaced are the bracket and the 7 letters of the name; the closing tag in the
  // search text keeps the change inside an assignment's reference.
  noAttribute.replace(noAttribute.find(L">Minutes</NetworkAttributeName>"), 8, L">Seconds");
  noSource.replace(noSource.find(L">Streets</NetworkSourceName>"), 8, L">Avenues");
  // The two kinds of unknown name have separate codes, so a caller can tell which reference did
  // not resolve.
  ReadXml(noAttribute, KX_E_ATTRIBUTE_NOT_FOUND_BY_NAME);
  ReadXml(noSource, KX_E_SOURCE_NOT_FOUND_BY_NAME);
}

// A writer that refuses one element by name and passes everything else to a real writer.
class RefusingWriter final : public IXMLSerializeData {
 public:
  // The inner writer is not owned: whoever makes this object must keep the real writer alive for
  // as long as it is used.
  RefusingWriter(IXMLSerializeData* inner, std::wstring refused) : inner_(inner), refused_(std::move(refused)) {}
  // Hands out the pointer without counting, because the reference counts of this class are not
  // real.
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    *ppv = riid == IID_IUnknown || riid == IID_IXMLSerializeData ? static_cast<IXMLSerializeData*>(this) : nullptr;
    return *ppv ? S_OK : E_NOINTERFACE;
  }
  // The object lives on the stack of the test, so counting must never lead to its deletion; the
  // constant answers only satisfy the interface.
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }
  HRESULT put_TypeName(LPCOLESTR name) override { return inner_->put_TypeName(name); }
  HRESULT put_TypeNamespaceURI(LPCOLESTR uri) override { return inner_->put_TypeNamespaceURI(uri); }
  HRESULT Find(LPCOLESTR name, LONG* index) override { return inner_->Find(name, index); }
  HRESULT GetString(LONG index, BSTR* text) override { return inner_->GetString(index, text); }
  HRESULT GetBoolean(LONG index, VARIANT_BOOL* value) override { return inner_->GetBoolean(index, value); }
  HRESULT GetInteger(LONG index, LONG* value) override { return inner_->GetInteger(index, value); }
  HRESULT GetObject(LONG index, LPCOLESTR uri, LPCOLESTR type, IUnknown** object) override {
    return inner_->GetObject(index, uri, type, object);
  }
  HRESULT GetVariant(LONG index, VARIANT* value) override { return inner_->GetVariant(index, value); }
  // The Add methods are where a refusal happens: a refused element never reaches the inner writer,
  // and the answer is the one code the test expects Serialize to pass on.
  HRESULT AddString(LPCOLESTR name, LPCOLESTR text) override {
    return Refused(name) ? E_OUTOFMEMORY : inner_->AddString(name, text);
  }
  HRESULT AddBoolean(LPCOLESTR name, VARIANT_BOOL value) override {
    return Refused(name) ? E_OUTOFMEMORY : inner_->AddBoolean(name, value);
  }
  HRESULT AddInteger(LPCOLESTR name, LONG value) override {
    return Refused(name) ? E_OUTOFMEMORY : inner_->AddInteger(name, value);
  }
  HRESULT AddObject(LPCOLESTR name, IUnknown* object) override {
    return Refused(name) ? E_OUTOFMEMORY : inner_->AddObject(name, object);
  }
  HRESULT AddVariant(LPCOLESTR name, VARIANT value) override {
    return Refused(name) ? E_OUTOFMEMORY : inner_->AddVariant(name, value);
  }
  HRESULT get_ElementCount(LONG* count) override { return inner_->get_ElementCount(count); }
  HRESULT GetElementName(LONG index, BSTR* name) override { return inner_->GetElementName(index, name); }

 private:
  // A null name is treated as an empty one, since a string cannot be compared with a null pointer.
  bool Refused(LPCOLESTR name) const { return refused_ == (name ? name : L""); }
  IXMLSerializeData* inner_;
  std::wstring refused_;
};

// A write the document refuses ends Serialize with its code.
TEST(DEKalvexXml, RefusedWritesAreReported) {
  SmallDefinition small = MakeSmallDefinition();
  // Gives the definition directions, so that the NetworkDirections row has an element to refuse.
  small.definition->putref_NetworkDirections(Make<INetworkDirections>(CLSID_NetworkDirections).Get());
  // Each row also proves that its element is written: if Serialize never offered it to the writer,
  // nothing would be refused and the expected code would not come back.
  for (const wchar_t* element :
       {L"CatalogPath", L"LogicalNetworkName", L"NetworkType", L"Buildable", L"SupportsTurns", L"NetworkDirections",
        L"Properties", L"UserData", L"TurnFeatureSources", L"EvaluatedNetworkAttributes", L"NetworkAssignments",
        L"ConfigurationKeyword"}) {
    SCOPED_TRACE(std::string(element, element + std::wcslen(element)));
    ComPtr<IXMLSerializeData> writer;
    // A new writer for each row, because a refused run leaves behind the elements added before the
    // refusal.
    ASSERT_EQ(S_OK, XmlCreateWriter(L"DEKalvex", &writer));
    RefusingWriter refusing(writer.Get(), element);
    EXPECT_EQ(E_OUTOFMEMORY, QueryAs<IXMLSerialize>(small.definition.Get())->Serialize(&refusing));
  }
}

// A definition that is not buildable writes plain attributes, and its document reads back.
TEST(DEKalvexXml, DefinitionThatIsNotBuildableReadsBack) {
  ComPtr<IDEKalvex> definition = Make<IDEKalvex>(CLSID_DEKalvex);
  ComPtr<INetworkAttribute> attribute = Make<INetworkAttribute>(CLSID_NetworkAttribute);
  attribute->put_Name(BString(L"Length"));
  definition->put_Buildable(VARIANT_FALSE);
  definition->putref_Attributes(ArrayOf({attribute.Get()}).Get());
  const std::wstring xml = XmlOf(definition.Get());
  // The space after the name expects a start tag with attributes. The opening bracket keeps this
  // search from matching inside EvaluatedNetworkAttributes, which the next check rules out.
  EXPECT_NE(xml.find(L"<NetworkAttributes "), std::wstring::npos);
  EXPECT_EQ(xml.find(L"<EvaluatedNetworkAttributes"), std::wstring::npos);
  ComPtr<IDEKalvex> read = ReadXml(xml);
  EXPECT_EQ(NamesOf(SmallDefinition{read}.Attributes().Get()), std::vector<std::wstring>{L"Length"});
  // Starts as true, so the false has to come from the document.
  VARIANT_BOOL buildable = VARIANT_TRUE;
  read->get_Buildable(&buildable);
  EXPECT_EQ(buildable, VARIANT_FALSE);
}

// A source none of the typed lists holds would be lost on the way back: the write is refused,
// naming it, before anything is written.
TEST(DEKalvexXml, SourceNoListHoldsIsRefusedByName) {
  // The first row has nothing but the plain source. In the second, a feature source that could be
  // written stands in front of it, and the write must still be refused as a whole.
  const struct {
    const char* what;
    VARIANT_BOOL buildable;
    bool withFeatureSource;
  } cases[] = {
      {"plain definition with its plain source", VARIANT_FALSE, false},
      {"plain source beside a feature source", VARIANT_TRUE, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ComPtr<IDEKalvex> definition = Make<IDEKalvex>(CLSID_DEKalvex);
    definition->put_Buildable(c.buildable);
    ComPtr<INetworkSource> plain = NewSource(CLSID_NetworkSource, L"Plain");
    ComPtr<INetworkSource> streets = NewSource(CLSID_EdgeFeatureSource, L"Streets");
    definition->putref_Sources(
        (c.withFeatureSource ? ArrayOf({streets.Get(), plain.Get()}) : ArrayOf({plain.Get()})).Get());
    ComPtr<IXMLSerializeData> writer;
    ASSERT_EQ(S_OK, XmlCreateWriter(L"DEKalvex", &writer));
    // Clears the thread's error object, so that the one fetched below can only come from this
    // Serialize call.
    SetErrorInfo(0, nullptr);
    EXPECT_EQ(E_FAIL, QueryAs<IXMLSerialize>(definition.Get())->Serialize(writer.Get()));
    ComPtr<IErrorInfo> error;
    // S_OK means an error object had been set; without one the answer would be S_FALSE.
    ASSERT_EQ(S_OK, GetErrorInfo(0, &error));
    BString text;
    error->GetDescription(&text);
    // The quotation marks are part of the search, so the message has to name the source itself.
    EXPECT_NE(std::wstring(text.View()).find(L"\"Plain\""), std::wstring::npos);
    LONG written = -1;
    writer->get_ElementCount(&written);
    // No element at all, even in the row where Streets comes first: the sources are checked before
    // the first write.
    EXPECT_EQ(written, 0);
  }
}

// The document holds no hierarchy attribute, so a read leaves none: the old one, not among the
// attributes read, would block the next Save.
TEST(DEKalvexXml, ReadLeavesNoHierarchyAttribute) {
  SmallDefinition small = MakeSmallDefinition();
  const std::wstring xml = XmlOf(small.definition.Get());
  // Hierarchy is a name the document does not have, while Minutes is also the name of an attribute
  // that is read. Both must end with no hierarchy attribute, so a matching name does not keep the
  // old object.
  for (const wchar_t* held : {L"Hierarchy", L"Minutes"}) {
    SCOPED_TRACE(std::string(held, held + std::wcslen(held)));
    SmallDefinition target = MakeSmallDefinition();
    ComPtr<IEvaluatedNetworkAttribute> hierarchy = NewEvaluatedAttribute(held, 1, 2);
    target.definition->putref_Attributes(ArrayOf({hierarchy.Get()}).Get());
    target.definition->putref_HierarchyAttribute(QueryAs<INetworkAttribute>(hierarchy.Get()).Get());
    ASSERT_EQ(S_OK, XmlDeserializeInto(xml.c_str(), target.definition.Get()));
    ComPtr<INetworkAttribute> after;
    EXPECT_EQ(S_OK, target.definition->get_HierarchyAttribute(&after));
    EXPECT_FALSE(after);
    ComPtr<IStream> stream;
    ASSERT_EQ(S_OK, CreateMemoryStream(nullptr, &stream, 1));
    // Save would fail if the definition still named an attribute outside its list, so success
    // confirms that no old reference is left behind.
    EXPECT_EQ(S_OK, QueryAs<IPersistStream>(target.definition.Get())->Save(stream.Get(), TRUE));
  }
}

TEST(DEKalvexXml, ClosedGateWritesAndReadsOnlyTheBasePart) {
  SmallDefinition small = MakeSmallDefinition();
  QueryAs<IDataElement>(small.definition.Get())->put_Name(BString(L"Net"));
  // Clearing this flag closes the gate: Serialize leaves out the definition's own elements and
  // writes only those of the base, such as the name.
  QueryAs<IDataElement>(small.definition.Get())->put_FullPropsRetrieved(VARIANT_FALSE);
  const std::wstring xml = XmlOf(small.definition.Get());
  EXPECT_EQ(xml.find(L"LogicalNetworkName"), std::wstring::npos);
  EXPECT_NE(xml.find(L"<Name>Net</Name>"), std::wstring::npos);

  ComPtr<IDEKalvex> target = Make<IDEKalvex>(CLSID_DEKalvex);
  target->put_LogicalNetworkName(BString(L"Kept"));
  // Elements that are otherwise required, such as NetworkType, are missing here as well. The read
  // still succeeds, because with a closed gate the own part is skipped and not treated as
  // incomplete.
  ASSERT_EQ(S_OK, XmlDeserializeInto(xml.c_str(), target.Get()));
  BString name;
  target->get_LogicalNetworkName(&name);
  EXPECT_EQ(name.View(), L"Kept");
}

TEST(DEKalvexXml, FailedReadLeavesTheDefinitionAsItWas) {
  SmallDefinition small = MakeSmallDefinition();
  QueryAs<IDataElement>(small.definition.Get())->put_Name(BString(L"Written"));
  // One required list is taken out, while the name Written and the other lists stay readable, so
  // the read has material it could wrongly apply before it fails.
  const std::wstring xml = WithoutElement(XmlOf(small.definition.Get()), L"TurnFeatureSources");
  SmallDefinition target = MakeSmallDefinition();
  QueryAs<IDataElement>(target.definition.Get())->put_Name(BString(L"Mine"));
  // Cut down to Streets alone, so that sources taken over from the document would change the list
  // and be noticed.
  target.definition->putref_Sources(ArrayOf({target.streets.Get()}).Get());
  ASSERT_EQ(KX_E_XML_REQUIRED_ELEMENT_MISSING, XmlDeserializeInto(xml.c_str(), target.definition.Get()));
  BString name;
  QueryAs<IDataElement>(target.definition.Get())->get_Name(&name);
  // Neither the base part nor the own part may have moved: the name is still Mine and the source
  // list still holds only Streets.
  EXPECT_EQ(name.View(), L"Mine");
  EXPECT_EQ(NamesOf(target.Sources().Get()), std::vector<std::wstring>{L"Streets"});
}

}  // namespace
}  // namespace kalvex
