// The geo-dataset element's base: its stream block and XML part carry every stored field (extent
// and spatial reference included) and refuse what they cannot read, copy and comparison go
// through another element's faces, and the catalog path splits into its parts.
#include <gtest/gtest.h>

#include <atomic>

#include "platform/com/class_map.h"
#include "platform/core/constants.h"
#include "platform/core/host_objects.h"
#include "platform/core/variant_holder.h"
#include "platform/dataelement/de_geo_dataset.h"
#include "platform/xml/xml_document.h"

namespace {

// The two ids differ in their last digit alone. GetClassID answers the first, and the base
// constructor takes both.
constexpr CLSID kTestElementClsid = MakeGuid("1D8C0F55-0B6B-4C7E-9D55-6E2E7C0B2A11");
constexpr CLSID kTestTypeClsid = MakeGuid("1D8C0F55-0B6B-4C7E-9D55-6E2E7C0B2A12");

// The least a derived element adds: its identity and faces that call the base.
class TestElement final : public IClone, public IPersistStream, public IXMLSerialize, public DEGeoDataset {
 public:
  // The 5 given to the base here is what Describe answers for "DatasetType" in
  // DescriptionOfGeneralNames, so the two must change together.
  TestElement() : DEGeoDataset(kTestElementClsid, kTestTypeClsid, L"DETest", 5) {}

  // The class has several IUnknown bases, so each answer casts to one named face first. IUnknown
  // is answered through the IClone face every time, because COM tells whether two pointers are the
  // same object by comparing that one pointer.
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    IUnknown* found = nullptr;
    if (riid == IID_IUnknown || riid == IID_IClone)
      found = static_cast<IClone*>(this);
    else if (riid == IID_IPersistStream || riid == IID_IPersist)
      found = static_cast<IPersistStream*>(this);
    else if (riid == IID_IXMLSerialize)
      found = static_cast<IXMLSerialize*>(this);
    else if (riid == IID_IGPValue)
      found = static_cast<IGPValue*>(this);
    else if (riid == IID_IDataElement)
      found = static_cast<IDataElement*>(this);
    else if (riid == IID_IMetadata)
      found = static_cast<IMetadata*>(this);
    else if (riid == IID_IDEDataset)
      found = static_cast<IDEDataset*>(this);
    else if (riid == IID_IDEGeoDataset)
      found = static_cast<IDEGeoDataset*>(this);
    *ppv = found;
    // By now *ppv is already null, as COM asks of a refused query. The reference is counted only
    // on success.
    if (!found) return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override {
    // The new count is kept in a local because `delete this` ends the object, and refs_ may not be
    // read after that.
    const ULONG n = --refs_;
    if (n == 0) delete this;
    return n;
  }

  // The new copy starts with a count of 1, which Attach takes over without adding to it. Detach
  // hands that reference to the caller only if Assign succeeded. On failure the ComPtr frees the
  // copy and *out is left as it was.
  HRESULT Clone(IClone** out) override {
    ComPtr<IClone> copy = ComPtr<IClone>::Attach(new TestElement());
    const HRESULT hr = copy->Assign(this);
    if (SUCCEEDED(hr)) *out = copy.Detach();
    return hr;
  }
  // DEGeoDataset does not supply the IClone face itself, so this object's own face is passed along
  // with the source. The one-argument override hides the base's two-argument Assign, which is why
  // the call names the base.
  HRESULT Assign(IClone* source) override { return DEGeoDataset::Assign(this, source); }
  HRESULT IsEqual(IClone* other, VARIANT_BOOL* equal) override { return DEGeoDataset::IsEqual(this, other, equal); }
  // Asks about the object and not its fields, so a clone that IsEqual accepts is a different
  // object here.
  HRESULT IsIdentical(IClone* other, VARIANT_BOOL* identical) override {
    *identical = SameObject(static_cast<IClone*>(this), other) ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  }

  HRESULT GetClassID(CLSID* out) override {
    *out = kTestElementClsid;
    return S_OK;
  }
  // The base must be named in this call and in Load, Save and GetSizeMax below. Without the
  // qualifier each of them would call itself without end.
  HRESULT IsDirty() override { return DEGeoDataset::IsDirty(); }
  HRESULT Load(IStream* stream) override { return DEGeoDataset::Load(stream); }
  HRESULT Save(IStream* stream, BOOL clearDirty) override { return DEGeoDataset::Save(stream, clearDirty); }
  HRESULT GetSizeMax(ULARGE_INTEGER* size) override { return DEGeoDataset::GetSizeMax(size); }

  // The type's name and namespace belong to the derived element, so they are put on the data here
  // before the base adds the stored fields.
  HRESULT Serialize(IXMLSerializeData* data) override {
    data->put_TypeName(L"TestElement");
    data->put_TypeNamespaceURI(c_bstr_xml_ns_ulvo);
    return DEGeoDataset::Serialize(data);
  }
  HRESULT Deserialize(IXMLSerializeData* data) override { return DEGeoDataset::Deserialize(data); }
  HRESULT Describe(BSTR name, VARIANT* out) { return DEGeoDataset::Describe(name, out); }

 private:
  // Starts at 1 for the reference that `new` gives its caller. A new element therefore goes into a
  // ComPtr through Attach, since a pointer that added its own reference would leave the count one
  // too high and the element would never be freed.
  std::atomic<ULONG> refs_{1};
};

ComPtr<TestElement> NewElement() { return ComPtr<TestElement>::Attach(new TestElement()); }

// Name, spheroid and definition are the same for any srsId. The reference with 4326 in
// CopyAndComparison thus differs from the filled element's 32633 by its id alone, as both have the
// tolerance 0.001. The quotes and the bar in the definition are characters that a text form has to
// carry through unchanged.
ComPtr<ISpatialReference> NewSpatialReference(LONG srsId, double tolerance) {
  ComPtr<ISpatialReferenceEdit> edit;
  EXPECT_EQ(S_OK, CreateByClsid(CLSID_GisSpatialReference, &edit));
  BString name(L"WGS 84 / UTM 33N"), spheroid(L"WGS 84"), definition(L"PROJCS[\"a|b\"]");
  EXPECT_EQ(S_OK, edit->Define(srsId, name, kGisSrProjected, spheroid, 6378137.0, 298.257223563, definition));
  // Units and tolerance are set through other faces of the same object. The three numbers come
  // back as falseX, falseY and precision in ExpectStoredFieldsOf.
  QueryAs<ISpatialReferenceUnits>(edit.Get())->SetXYPrecision(-5e6, -1e7, 10000.0);
  QueryAs<ISpatialReferenceTolerance>(edit.Get())->put_XYTolerance(tolerance);
  return edit.As<ISpatialReference>();
}

// An element with every stored field set.
ComPtr<TestElement> FilledElement() {
  ComPtr<TestElement> element = NewElement();
  element->put_Name(BString(L"Streets_ND"));
  element->put_CatalogPath(BString(L"C:/data/City.gdb/Transport/Streets_ND"));
  element->put_DSID(12);
  element->put_Versioned(VARIANT_TRUE);
  ComPtr<IEnvelope> extent;
  EXPECT_EQ(S_OK, CreateByClsid(CLSID_GisEnvelope, &extent));
  // These four values are exact in binary, for instance 20.125 = 20 + 1/8, so the round trips can
  // be checked with EXPECT_EQ and no tolerance.
  extent->PutCoords(1.5, 2.5, 10.25, 20.125);
  element->putref_Extent(extent.Get());
  // The temporary ComPtr ends with this statement, so the element must have its own hold on the
  // reference by then.
  element->putref_SpatialReference(NewSpatialReference(32633, 0.001).Get());
  ComPtr<IPropertySet> metadata;
  EXPECT_EQ(S_OK, CreateByClsid(CLSID_PropertySet, &metadata));
  metadata->SetProperty(L"Abstract", Variant(L"Streets of the city"));
  element->put_Metadata(metadata.Get());
  return element;
}

// With the default clearDirty, a plain Saved(x) also marks x as unchanged.
// StreamBlockCarriesEveryStoredField relies on this when it asks IsDirty afterwards.
std::string Saved(IPersistStream* element, BOOL clearDirty = TRUE) {
  ComPtr<IStream> stream;
  EXPECT_EQ(S_OK, CreateMemoryStream(nullptr, &stream, 1));
  EXPECT_EQ(S_OK, element->Save(stream.Get(), clearDirty));
  std::string bytes;
  MemoryStreamBytes(stream.Get(), &bytes);
  return bytes;
}

// Hands back the result of Load without judging it, because the truncation test needs the
// failures. An empty string gives an empty stream.
HRESULT LoadBytes(IPersistStream* element, const std::string& bytes) {
  ComPtr<IStream> stream;
  EXPECT_EQ(S_OK, CreateMemoryStreamOnBytes(bytes.data(), bytes.size(), &stream));
  return element->Load(stream.Get());
}

// Takes any success code, since the answer is in the out value. That value starts as false, so a
// call that fails or writes nothing counts as unequal.
bool Equal(TestElement* a, IClone* b) {
  VARIANT_BOOL equal = VARIANT_FALSE;
  EXPECT_TRUE(SUCCEEDED(a->IsEqual(b, &equal)));
  return equal == VARIANT_TRUE;
}

// Expects the values that FilledElement sets. Fields it passes over, such as the DSID, are left to
// the Equal call that both callers make next. A failed ASSERT leaves only this helper, and the
// calling test goes on.
void ExpectStoredFieldsOf(TestElement* copy) {
  BString name;
  copy->get_Name(&name);
  EXPECT_EQ(name.View(), L"Streets_ND");
  double xMin = 0, yMin = 0, xMax = 0, yMax = 0;
  ComPtr<IEnvelope> extent;
  copy->get_Extent(&extent);
  ASSERT_TRUE(extent);
  extent->QueryCoords(&xMin, &yMin, &xMax, &yMax);
  EXPECT_EQ(xMax, 10.25);
  EXPECT_EQ(yMax, 20.125);
  ComPtr<ISpatialReference> reference;
  copy->get_SpatialReference(&reference);
  ASSERT_TRUE(reference);
  LONG srsId = 0;
  double tolerance = 0, falseX = 0, falseY = 0, precision = 0;
  BString definition;
  reference->get_SrsId(&srsId);
  reference->get_Definition(&definition);
  QueryAs<ISpatialReferenceTolerance>(reference.Get())->get_XYTolerance(&tolerance);
  QueryAs<ISpatialReferenceUnits>(reference.Get())->QueryXYPrecision(&falseX, &falseY, &precision);
  EXPECT_EQ(srsId, 32633);
  EXPECT_EQ(definition.View(), L"PROJCS[\"a|b\"]");
  // 0.001 has no exact binary form, so this holds only if the very same double came back, with no
  // digit lost on the way.
  EXPECT_EQ(tolerance, 0.001);
  EXPECT_EQ(precision, 10000.0);
  ComPtr<IPropertySet> metadata;
  copy->get_Metadata(&metadata);
  ASSERT_TRUE(metadata);
  Variant value;
  EXPECT_EQ(S_OK, metadata->GetProperty(L"Abstract", value.Ptr()));
}

TEST(DEGeoDataset, StreamBlockCarriesEveryStoredField) {
  ComPtr<TestElement> element = FilledElement();
  // IsDirty follows the IPersistStream convention: S_OK means changed since the last save, S_FALSE
  // means unchanged.
  EXPECT_EQ(S_OK, element->IsDirty());
  const std::string bytes = Saved(element.Get());
  EXPECT_EQ(S_FALSE, element->IsDirty());
  ComPtr<TestElement> copy = NewElement();
  // Makes the copy dirty and gives it a name of its own, so the checks after the load show that
  // Load both clears the mark and replaces the name.
  copy->put_Name(BString(L"dirty"));
  ASSERT_EQ(S_OK, LoadBytes(copy.Get(), bytes));
  EXPECT_EQ(S_FALSE, copy->IsDirty());
  ExpectStoredFieldsOf(copy.Get());
  EXPECT_TRUE(Equal(copy.Get(), element.Get()));
}

TEST(DEGeoDataset, EveryTruncationIsRefusedAndChangesNothing) {
  const std::string bytes = Saved(FilledElement().Get());
  ComPtr<TestElement> target = NewElement();
  target->put_Name(BString(L"Mine"));
  // Cuts the block at each length from 0 to one byte short, so the end falls inside fields as well
  // as between them. One target takes all the failed loads, and its name must outlast them, so a
  // failed Load may not leave a name it has read.
  for (size_t length = 0; length < bytes.size(); ++length)
    ASSERT_TRUE(FAILED(LoadBytes(target.Get(), bytes.substr(0, length)))) << length;
  BString name;
  target->get_Name(&name);
  EXPECT_EQ(name.View(), L"Mine");
  std::string newer = bytes;
  // The rest of the block is as it was saved, so the refusal rests on the first byte alone.
  newer[0] = 2;
  EXPECT_EQ(E_FAIL, LoadBytes(target.Get(), newer));
}

TEST(DEGeoDataset, XmlPartCarriesEveryStoredField) {
  ComPtr<TestElement> element = FilledElement();
  BString xml;
  // A TestElement converts to IUnknown by several routes, which would be ambiguous. The cast to
  // IClone picks one.
  ASSERT_EQ(S_OK, XmlSerializeToText(static_cast<IClone*>(element.Get()), L"TestElement", &xml));
  ComPtr<TestElement> copy = NewElement();
  ASSERT_EQ(S_OK, XmlDeserializeInto(xml, static_cast<IClone*>(copy.Get())));
  ExpectStoredFieldsOf(copy.Get());
  EXPECT_TRUE(Equal(copy.Get(), element.Get()));
  EXPECT_TRUE(copy->OwnXmlPartWanted());
  copy->SetNameOnlyXml(true);
  EXPECT_FALSE(copy->OwnXmlPartWanted());
}

TEST(DEGeoDataset, CopyAndComparison) {
  ComPtr<TestElement> element = FilledElement();
  ComPtr<IClone> copy;
  ASSERT_EQ(S_OK, element->Clone(&copy));
  EXPECT_TRUE(Equal(element.Get(), copy.Get()));
  // The extent is the copy's own.
  ComPtr<IEnvelope> mine, theirs;
  element->get_Extent(&mine);
  QueryAs<IDEGeoDataset>(copy.Get())->get_Extent(&theirs);
  EXPECT_NE(mine.Get(), theirs.Get());

  // Each case makes one change to a fresh filled element, so the verdict belongs to that change.
  // The lambdas capture nothing, which lets them convert to plain function pointers.
  const struct {
    const char* what;
    void (*change)(TestElement*);
    bool equal;
  } cases[] = {
      {"name in other letter case", [](TestElement* e) { e->put_Name(BString(L"STREETS_ND")); }, true},
      {"browse state", [](TestElement* e) { e->put_ChildrenExpanded(VARIANT_TRUE); }, true},
      {"DSID", [](TestElement* e) { e->put_DSID(13); }, false},
      {"no extent", [](TestElement* e) { e->putref_Extent(nullptr); }, false},
      {"other spatial reference",
       [](TestElement* e) { e->putref_SpatialReference(NewSpatialReference(4326, 0.001).Get()); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ComPtr<TestElement> changed = FilledElement();
    c.change(changed.Get());
    EXPECT_EQ(Equal(changed.Get(), element.Get()), c.equal);
  }
  EXPECT_EQ(E_POINTER, element->Assign(nullptr));
  ComPtr<IClone> notAnElement;
  // A property set has the IClone face, as this assertion shows, so the E_INVALIDARG below is
  // about what the source is and not about a missing face.
  ASSERT_EQ(S_OK, CreateByClsid(CLSID_PropertySet, &notAnElement));
  EXPECT_EQ(E_INVALIDARG, element->Assign(notAnElement.Get()));
}

// The last slash parts the folder from the file, and the dot parts Streets from shp. Neither
// separator stays in a part. The name is taken from the same text and keeps its extension.
TEST(DEGeoDataset, CatalogPathParts) {
  ComPtr<TestElement> element = NewElement();
  element->SetAsText(BString(L"C:/data/roads/Streets.shp"));
  const struct {
    HRESULT (DEGeoDataset::*get)(BSTR*);
    const wchar_t* expected;
  } parts[] = {{&DEGeoDataset::GetPath, L"C:/data/roads"}, {&DEGeoDataset::GetFile, L"Streets.shp"},
               {&DEGeoDataset::GetBaseName, L"Streets"},   {&DEGeoDataset::GetExtension, L"shp"},
               {&DEGeoDataset::get_Name, L"Streets.shp"},  {&DEGeoDataset::GetAsText, L"C:/data/roads/Streets.shp"}};
  for (const auto& part : parts) {
    BString text;
    EXPECT_EQ(S_OK, (element.Get()->*part.get)(&text));
    EXPECT_EQ(text.View(), part.expected);
  }
  // Starts at the opposite of the expected answer, so a call that writes nothing would fail the
  // check. The value false left by the first call does the same for the second.
  VARIANT_BOOL empty = VARIANT_TRUE;
  element->IsEmpty(&empty);
  EXPECT_EQ(empty, VARIANT_FALSE);
  element->Empty();
  element->IsEmpty(&empty);
  EXPECT_EQ(empty, VARIANT_TRUE);
}

TEST(DEGeoDataset, DescriptionOfGeneralNames) {
  ComPtr<TestElement> element = FilledElement();
  Variant name, type, unknown;
  EXPECT_EQ(S_OK, element->Describe(BString(L"NAME"), name.Ptr()));
  EXPECT_EQ(BstrView(name.Get().bstrVal), L"Streets_ND");
  EXPECT_EQ(S_OK, element->Describe(BString(L"DatasetType"), type.Ptr()));
  EXPECT_EQ(type.Get().lVal, 5);
  // An unknown name is not an error: the answer is S_FALSE and the variant stays empty.
  EXPECT_EQ(S_FALSE, element->Describe(BString(L"Whatever"), unknown.Ptr()));
  EXPECT_EQ(unknown.Type(), VT_EMPTY);

  Variant described;
  // The second argument is a prefix taken off the first: ulvoKXTVantrel without ulvoKXT leaves
  // Vantrel.
  EXPECT_EQ(S_OK, GPValue::DescribeType(L"ulvoKXTVantrel", L"ulvoKXT", L"", described.Ptr()));
  EXPECT_EQ(BstrView(described.Get().bstrVal), L"Vantrel");
}

}  // namespace
