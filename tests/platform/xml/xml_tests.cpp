/*
 * Tests the XML serializer by writing values, objects and lists to text and reading them back, and
 * by feeding it malformed or oversized documents. The round trips of single values go through one
 * helper, which hands a writer to the test's lambda, turns the result into text and returns a
 * reader over it. Elements are then found by name and read by index. The object tests need the
 * test item type registered, which happens during static initialization. The hostile documents
 * must end in a specific error code, or in success where the content is harmless.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "platform/com/safearray.h"
#include "platform/core/constants.h"
#include "platform/core/host_objects.h"
#include "platform/core/text.h"
#include "platform/core/variant_holder.h"
#include "platform/xml/xml_document.h"
#include "tests/platform/core/test_item.h"

namespace {

using testing_items::CLSID_TestItem;
using testing_items::ITestItem;
using testing_items::kTestNamespace;
using testing_items::MakeItem;

// Runs before main, so the reader can create a TestItem from its namespace and name in whichever
// test runs first. The lambda returns a value just so that a variable can hold the call.
const bool g_registered = [] {
  xmltypes::Register(kTestNamespace, L"TestItem", CLSID_TestItem);
  return true;
}();

// Writes through fill, turns the document into text and parses it again.
template <class Fill>
ComPtr<IXMLSerializeData> WrittenAndRead(Fill fill, std::wstring* text = nullptr) {
  ComPtr<IXMLSerializeData> writer;
  // EXPECT rather than ASSERT, because ASSERT needs a function that returns void.
  EXPECT_EQ(XmlCreateWriter(L"Root", &writer), S_OK);
  // An ASSERT inside the lambda leaves the lambda alone; the steps below still run on what was
  // written so far.
  fill(writer.Get());
  BString xml;
  EXPECT_EQ(XmlWriterToText(writer.Get(), &xml), S_OK);
  // Lets a caller inspect the XML itself, as the ArrayOf test does.
  if (text) *text = std::wstring(xml.View());
  ComPtr<IXMLSerializeData> reader;
  EXPECT_EQ(XmlCreateReader(xml, &reader), S_OK) << WideToUtf8(xml.View());
  return reader;
}

// Reports a missing element by name here, so the getter that follows does not fail without a clue.
LONG IndexOf(IXMLSerializeData* data, const wchar_t* name) {
  LONG index = -1;
  EXPECT_EQ(data->Find(name, &index), S_OK) << WideToUtf8(name);
  return index;
}

// Several of these texts cannot survive as plain character data: an XML parser turns CR LF into
// LF, and XML 1.0 does not allow most control characters, lone surrogates or U+FFFE. Text of
// spaces only and the sequence ]]> are further edge cases.
TEST(XmlTypedValues, TextsRoundTripLosslessly) {
  const std::wstring texts[] = {
      L"",
      L"plain",
      L"  leading and trailing  ",
      L"   ",
      L"markup <a href=\"x\">&amp;</a> 'quoted'",
      L"line\r\nends\rand\nbare\tfeeds\r\n",
      L"\u00e9\u4e2d\U0001F600",
      L"control \x01 and \x1F",
      std::wstring(L"lone surrogate ") + static_cast<wchar_t>(0xD800),
      L"not a character \xFFFE",
      L"]]> in text",
  };
  auto reader = WrittenAndRead([&](IXMLSerializeData* w) {
    for (size_t i = 0; i < std::size(texts); ++i)
      ASSERT_EQ(w->AddString((L"T" + std::to_wstring(i)).c_str(), texts[i].c_str()), S_OK);
  });
  for (size_t i = 0; i < std::size(texts); ++i) {
    SCOPED_TRACE(i);
    // The caller owns the string that GetString returns, so it is freed after the comparison.
    BSTR read = nullptr;
    ASSERT_EQ(reader->GetString(IndexOf(reader.Get(), (L"T" + std::to_wstring(i)).c_str()), &read), S_OK);
    EXPECT_EQ(BstrView(read), texts[i]);
    SysFreeString(read);
  }
}

// The values are read as Max, No, Yes, Min, a different order from the one they were written in,
// so lookup must not depend on reading forward. The LONG limits catch a sign or digit lost at
// either end.
TEST(XmlTypedValues, BooleansIntegersAndLookupInAnyOrder) {
  auto reader = WrittenAndRead([](IXMLSerializeData* w) {
    w->AddInteger(L"Min", std::numeric_limits<LONG>::min());
    w->AddBoolean(L"Yes", VARIANT_TRUE);
    w->AddInteger(L"Max", std::numeric_limits<LONG>::max());
    w->AddBoolean(L"No", VARIANT_FALSE);
  });
  LONG value = 0;
  VARIANT_BOOL flag = VARIANT_FALSE;
  ASSERT_EQ(reader->GetInteger(IndexOf(reader.Get(), L"Max"), &value), S_OK);
  EXPECT_EQ(value, std::numeric_limits<LONG>::max());
  ASSERT_EQ(reader->GetBoolean(IndexOf(reader.Get(), L"No"), &flag), S_OK);
  EXPECT_EQ(flag, VARIANT_FALSE);
  ASSERT_EQ(reader->GetBoolean(IndexOf(reader.Get(), L"Yes"), &flag), S_OK);
  EXPECT_EQ(flag, VARIANT_TRUE);
  ASSERT_EQ(reader->GetInteger(IndexOf(reader.Get(), L"Min"), &value), S_OK);
  EXPECT_EQ(value, std::numeric_limits<LONG>::min());

  // Starts at 5 so that the -1 below proves Find resets the index when it fails.
  LONG index = 5;
  EXPECT_TRUE(FAILED(reader->Find(L"Absent", &index)));
  EXPECT_EQ(index, -1);
  EXPECT_EQ(reader->GetInteger(99, &value), E_INVALIDARG);
}

// An XML name cannot contain a space or markup, start with a digit or be empty.
TEST(XmlTypedValues, InvalidElementNamesAreRefused) {
  ComPtr<IXMLSerializeData> w;
  XmlCreateWriter(L"Root", &w);
  EXPECT_EQ(w->AddString(L"two words", L"x"), E_INVALIDARG);
  EXPECT_EQ(w->AddString(L"1st", L"x"), E_INVALIDARG);
  EXPECT_EQ(w->AddString(L"", L"x"), E_INVALIDARG);
  EXPECT_EQ(w->AddInteger(L"a<b", 1), E_INVALIDARG);
}

// Sets the type tag and nothing more; callers store the value in the matching field themselves.
VARIANT Scalar(VARTYPE vt) {
  VARIANT v;
  VariantInit(&v);
  v.vt = vt;
  return v;
}

// The set mixes types whose payload is compared bit by bit with Empty, Null and a null object, for
// which the type alone is checked.
TEST(XmlVariants, ScalarsKeepTheirTypeAndExactValue) {
  std::vector<Variant> values;
  values.emplace_back(Scalar(VT_EMPTY));
  values.emplace_back(Scalar(VT_NULL));
  values.emplace_back(SHORT{-12});
  values.emplace_back(LONG{1 << 30});
  VARIANT r4 = Scalar(VT_R4); r4.fltVal = 0.1f; values.emplace_back(r4);
  values.emplace_back(0.1);
  values.emplace_back(std::nan(""));
  values.emplace_back(-HUGE_VAL);
  VARIANT date = Scalar(VT_DATE); date.date = 45000.123456789012; values.emplace_back(date);
  VARIANT b = Scalar(VT_BOOL); b.boolVal = VARIANT_TRUE; values.emplace_back(b);
  values.emplace_back(L"");
  values.emplace_back(L"text \r\n with <markup>");
  VARIANT nullObject = Scalar(VT_UNKNOWN); values.emplace_back(nullObject);

  auto reader = WrittenAndRead([&](IXMLSerializeData* w) {
    for (size_t i = 0; i < values.size(); ++i)
      ASSERT_EQ(w->AddVariant((L"V" + std::to_wstring(i)).c_str(), values[i].Get()), S_OK) << i;
  });
  for (size_t i = 0; i < values.size(); ++i) {
    SCOPED_TRACE(i);
    // Starts as LONG -1, which no row expects, so a read that leaves it untouched is noticed.
    Variant read(LONG{-1});
    ASSERT_EQ(reader->GetVariant(IndexOf(reader.Get(), (L"V" + std::to_wstring(i)).c_str()), &read), S_OK);
    const VARIANT& want = values[i].Get();
    ASSERT_EQ(read.Type(), want.vt);
    // Compares just the bytes the type uses: 2 for SHORT and VARIANT_BOOL, 8 for double and date,
    // 4 for LONG and float. The rest of the union may hold anything.
    const size_t width = want.vt == VT_I2 || want.vt == VT_BOOL ? 2 : want.vt == VT_R8 || want.vt == VT_DATE ? 8 : 4;
    if (want.vt == VT_BSTR) {
      EXPECT_EQ(BstrView(read.Get().bstrVal), BstrView(want.bstrVal));
    } else if (want.vt != VT_EMPTY && want.vt != VT_NULL && want.vt != VT_UNKNOWN) {
      EXPECT_EQ(std::memcmp(&read.Get().llVal, &want.llVal, width), 0);  // NaN and the last bit included
    }
  }
}

TEST(XmlVariants, ArraysAndObjectsRoundTrip) {
  Variant numbers;
  numbers.Ptr()->vt = VT_ARRAY | VT_R8;
  // Three elements from lower bound 2, so the valid indexes are 2 to 4. A bound other than 0 shows
  // whether the bound is written too.
  numbers.Ptr()->parray = SafeArrayCreateVector(VT_R8, 2, 3);
  // pvData ignores the lower bound, so offset 2 is the last element, index 4.
  static_cast<double*>(numbers.Get().parray->pvData)[2] = 2.5;
  Variant mixed;
  mixed.Ptr()->vt = VT_ARRAY | VT_VARIANT;
  mixed.Ptr()->parray = SafeArrayCreateVector(VT_VARIANT, 0, 2);
  LONG i = 0;
  Variant text(L"first");
  // SafeArrayPutElement stores a copy, so text and numbers keep owning their own contents.
  SafeArrayPutElement(mixed.Get().parray, &i, text.Ptr());
  i = 1;
  SafeArrayPutElement(mixed.Get().parray, &i, numbers.Ptr());
  Variant object;
  object.Ptr()->vt = VT_UNKNOWN;
  // Detach hands the reference over to the variant, which then has to release it.
  object.Ptr()->punkVal = MakeItem(4, L"in a variant").As<IUnknown>().Detach();

  auto reader = WrittenAndRead([&](IXMLSerializeData* w) {
    ASSERT_EQ(w->AddVariant(L"Numbers", numbers.Get()), S_OK);
    ASSERT_EQ(w->AddVariant(L"Mixed", mixed.Get()), S_OK);
    ASSERT_EQ(w->AddVariant(L"Object", object.Get()), S_OK);
  });
  Variant read;
  ASSERT_EQ(reader->GetVariant(IndexOf(reader.Get(), L"Numbers"), &read), S_OK);
  ASSERT_EQ(read.Type(), VT_ARRAY | VT_R8);
  EXPECT_EQ(read.Get().parray->rgsabound[0].lLbound, 2);
  ASSERT_EQ(read.Get().parray->rgsabound[0].cElements, 3u);
  EXPECT_EQ(static_cast<double*>(read.Get().parray->pvData)[2], 2.5);

  ASSERT_EQ(reader->GetVariant(IndexOf(reader.Get(), L"Mixed"), &read), S_OK);
  ASSERT_EQ(read.Type(), VT_ARRAY | VT_VARIANT);
  // Points into the array owned by read, so it is valid only until read is filled again.
  const VARIANT* items = static_cast<VARIANT*>(read.Get().parray->pvData);
  EXPECT_EQ(BstrView(items[0].bstrVal), L"first");
  EXPECT_EQ(items[1].vt, VT_ARRAY | VT_R8);

  ASSERT_EQ(reader->GetVariant(IndexOf(reader.Get(), L"Object"), &read), S_OK);
  ASSERT_EQ(read.Type(), VT_UNKNOWN);
  auto item = QueryAs<ITestItem>(read.Get().punkVal);
  ASSERT_TRUE(item);
  EXPECT_EQ(item->Text().str(), L"in a variant");
}

// The text holds & and < so that escaping is covered on the way out and back. The child has no
// child of its own, which covers a null object member.
TEST(XmlObjects, RootAndNestedObjectsRoundTrip) {
  auto root = MakeItem(1, L"root & <co>");
  root->Child() = MakeItem(2, L"child").As<IUnknown>();
  BString xml;
  ASSERT_EQ(XmlSerializeToText(root.Get(), L"TestItem", &xml), S_OK);
  ComPtr<ITestItem> read;
  ASSERT_EQ(XmlDeserializeFromText(xml, iid_of<ITestItem>(), read.VoidAddress()), S_OK) << WideToUtf8(xml.View());
  EXPECT_EQ(read->Text().str(), L"root & <co>");
  auto child = read->Child().As<ITestItem>();
  ASSERT_TRUE(child);
  EXPECT_EQ(child->Number(), 2);
  EXPECT_FALSE(child->Child());  // a null object reads back as null

  // Unlike the call above, this fills an object that already exists: its number goes from 0 to 1.
  auto target = MakeItem(0, L"");
  ASSERT_EQ(XmlDeserializeInto(xml, target.Get()), S_OK);
  EXPECT_EQ(target->Number(), 1);
}

TEST(XmlObjects, ArrayWritesArrayOfItsItemTypeAndReadsBack) {
  ComPtr<IArray> array;
  ASSERT_EQ(CreateByClsid(CLSID_Array, &array), S_OK);
  array->Add(MakeItem(1, L"a").Get());
  array->Add(MakeItem(2, L"b").Get());
  auto itemType = array.As<IXMLArrayItemType>();
  ASSERT_TRUE(itemType);
  // The XML type name of a list is built from its item type, here ArrayOfTestItem, so both the
  // name and the namespace are set before writing.
  itemType->put_ItemTypeName(L"TestItem");
  itemType->put_ItemNamespaceURI(kTestNamespace);

  std::wstring text;
  auto reader = WrittenAndRead([&](IXMLSerializeData* w) { ASSERT_EQ(w->AddObject(L"Items", array.Get()), S_OK); }, &text);
  // The colon and the closing quote match the whole type name after a prefix, whatever prefix the
  // writer chose.
  EXPECT_NE(text.find(L":ArrayOfTestItem\""), std::wstring::npos) << WideToUtf8(text);
  ComPtr<IUnknown> object;
  ASSERT_EQ(reader->GetObject(IndexOf(reader.Get(), L"Items"), kTestNamespace, L"ArrayOfTestItem", &object), S_OK);
  auto read = object.As<IArray>();
  ASSERT_TRUE(read);
  LONG count = 0;
  read->get_Count(&count);
  ASSERT_EQ(count, 2);
  ComPtr<IUnknown> second;
  // Elements count from 0, so index 1 is the second item.
  read->get_Element(1, &second);
  EXPECT_EQ(QueryAs<ITestItem>(second.Get())->Text().str(), L"b");

  // Without an item type a list cannot name its XML type.
  ComPtr<IArray> untyped;
  CreateByClsid(CLSID_Array, &untyped);
  ComPtr<IXMLSerializeData> w;
  XmlCreateWriter(L"Root", &w);
  EXPECT_EQ(w->AddObject(L"List", untyped.Get()), E_FAIL);
  // Starts at -1 so that the expected 0 must come from the writer.
  LONG elements = -1;
  w->get_ElementCount(&elements);
  EXPECT_EQ(elements, 0);  // the failed element is not left half-written
}

TEST(XmlObjects, PropertySetRoundTripsByItsRegisteredType) {
  ComPtr<IPropertySet> set;
  ASSERT_EQ(CreateByClsid(CLSID_PropertySet, &set), S_OK);
  set->SetProperty(L"Version", Variant(SHORT{1}));
  set->SetProperty(L"Expression", Variant(L"[Meters] * 2\r\n"));
  set->SetProperty(L"Default", Variant(2.5));
  auto reader = WrittenAndRead([&](IXMLSerializeData* w) { ASSERT_EQ(w->AddObject(L"Data", set.Get()), S_OK); });
  ComPtr<IUnknown> object;
  ASSERT_EQ(reader->GetObject(IndexOf(reader.Get(), L"Data"), c_bstr_xml_ns_ulvo, kXmlTypePropertySet, &object), S_OK);
  auto read = object.As<IClone>();
  ASSERT_TRUE(read);
  VARIANT_BOOL equal = VARIANT_FALSE;
  // Compares the whole set at once, including the line break in the expression text.
  set.As<IClone>()->IsEqual(read.Get(), &equal);
  EXPECT_EQ(equal, VARIANT_TRUE);
  Variant version;
  // The key was stored as Version, so this also checks that lookup ignores letter case. VT_I2
  // shows that the SHORT did not widen.
  object.As<IPropertySet>()->GetProperty(L"VERSION", &version);
  EXPECT_EQ(version.Type(), VT_I2);
}

// One document and the exact result it must give; code may also be S_OK.
struct HostileDocument {
  const char* what;
  std::wstring xml;
  HRESULT code;
};

// Nested(2, <x>, </x>, a) gives <x><x>a</x></x>. All opening tags come first, so the text is built
// without recursion at any depth.
std::wstring Nested(int depth, const std::wstring& open, const std::wstring& close, const std::wstring& inner = L"") {
  std::wstring text;
  for (int i = 0; i < depth; ++i) text += open;
  text += inner;
  for (int i = 0; i < depth; ++i) text += close;
  return text;
}

// Opens a typed root and leaves it open, so each user must append </Root>.
const std::wstring kHeader =
    L"<Root xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xmlns:t=\"urn:kalvex:test\" xsi:type=\"t:TestItem\">";

TEST(XmlHostileInput, MalformedOrHostileDocumentsGiveErrorCodes) {
  // 4294967296 is 2 to the power 32, one more than 32 bits can hold. The nesting case is built
  // from the limit itself, so it stays above it if the constant changes. In the entity case b
  // would expand to 10 * 10 = 100 characters; the row asks only that the document is read without
  // an error.
  const HostileDocument cases[] = {
      {"not xml", L"just text", XML_E_PARSE},
      {"bad nesting", L"<a><b></a></b>", XML_E_PARSE},
      {"unclosed", L"<a><b>", XML_E_PARSE},
      {"empty", L"", XML_E_PARSE},
      {"root without type", L"<Root/>", XML_E_UNKNOWNTYPE},
      {"unknown root type", L"<Root xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xsi:type=\"Nope\"/>",
       XML_E_UNKNOWNTYPE},
      {"list of an unknown item type",
       L"<Root xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xmlns:t=\"urn:kalvex:test\" "
       L"xsi:type=\"t:ArrayOfNope\"><Nope/></Root>",
       XML_E_UNKNOWNTYPE},
      {"integer that is not one", kHeader + L"<Number>12abc</Number></Root>", XML_E_BADVALUE},
      {"integer overflow", kHeader + L"<Number>4294967296</Number></Root>", XML_E_BADVALUE},
      {"bad base64 text", kHeader + L"<Text xsi:type=\"xs:base64Binary\" xmlns:xs=\"http://www.w3.org/2001/XMLSchema\">@@</Text></Root>",
       XML_E_BADVALUE},
      {"objects nested beyond the limit",
       kHeader + Nested(kXmlMaxObjectNesting + 5, L"<Child>", L"</Child>") + L"</Root>", XML_E_TOODEEP},
      {"entity expansion is not done",
       L"<!DOCTYPE r [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">]>" + kHeader +
           L"<Text>&b;</Text></Root>",
       S_OK},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ComPtr<ITestItem> out;
    const HRESULT hr = XmlDeserializeFromText(c.xml.c_str(), iid_of<ITestItem>(), out.VoidAddress());
    EXPECT_EQ(hr, c.code);
    // A failed read must leave the output pointer null, so callers never get a half-filled object.
    if (FAILED(hr)) {
      EXPECT_FALSE(out);
    }
  }
}

TEST(XmlHostileInput, DeepElementNestingAndManyElementsStayBounded) {
  // A million nested plain elements parse without recursion; the reader only walks what it reads.
  const std::wstring deep = kHeader + Nested(1000000, L"<x>", L"</x>") + L"<Number>3</Number></Root>";
  // The x elements come before Number and are not members the item reads, so they have to be
  // passed over without an error.
  ComPtr<ITestItem> out;
  EXPECT_EQ(XmlDeserializeFromText(deep.c_str(), iid_of<ITestItem>(), out.VoidAddress()), S_OK);

  // A list of 100000 items reads as one.
  std::wstring many = L"<Root xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
                      L"xmlns:t=\"urn:kalvex:test\" xsi:type=\"t:ArrayOfTestItem\">";
  // A long list is wide rather than deep, so the nesting limit must not count its items.
  for (int i = 0; i < 100000; ++i) many += L"<TestItem><Number>1</Number></TestItem>";
  many += L"</Root>";
  ComPtr<IArray> array;
  ASSERT_EQ(XmlDeserializeFromText(many.c_str(), IID_IArray, array.VoidAddress()), S_OK);
  LONG count = 0;
  array->get_Count(&count);
  EXPECT_EQ(count, 100000);

  // One character over the limit. Spaces alone are no valid document either, so the code for size
  // rather than for parsing shows that the length is checked first.
  const std::wstring huge(kXmlMaxDocumentChars + 1, L' ');
  EXPECT_EQ(XmlDeserializeFromText(huge.c_str(), IID_IArray, array.VoidAddress()), XML_E_TOOLARGE);
}

// A key must be followed by its value; a key alone is an error rather than an empty property.
TEST(XmlHostileInput, PropertySetKeyWithoutValueIsRefused) {
  const std::wstring xml =
      L"<Root xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xmlns:u=\"" + std::wstring(c_bstr_xml_ns_ulvo) +
      L"\" xsi:type=\"u:PropertySet\"><Key>Version</Key></Root>";
  ComPtr<IPropertySet> set;
  EXPECT_EQ(XmlDeserializeFromText(xml.c_str(), IID_IPropertySet, set.VoidAddress()), XML_E_BADVALUE);
}

}  // namespace
