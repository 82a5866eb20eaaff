// The geo-dataset data element's base: accessors, stream block, XML part, copy, comparison and
// the general description names.
#include "platform/dataelement/de_geo_dataset.h"

#include <array>

#include "platform/com/class_map.h"
#include "platform/core/constants.h"

namespace GPValue {

// Any non-zero value goes out as VARIANT_TRUE, which is -1, so a 1 passed in never reaches a
// caller that compares with VARIANT_TRUE. out is overwritten without being cleared, so it must not
// hold a value that needs freeing.
HRESULT DescribeBoolean(VARIANT_BOOL value, VARIANT* out) {
  if (!out) return E_POINTER;
  out->vt = VT_BOOL;
  out->boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
  return S_OK;
}

// The VARIANT gets a reference of its own, which the receiver gives back with VariantClear. A null
// value still succeeds and yields a VT_UNKNOWN that holds null.
HRESULT DescribeUnknown(IUnknown* value, VARIANT* out) {
  if (!out) return E_POINTER;
  out->vt = VT_UNKNOWN;
  out->punkVal = value;
  if (value) value->AddRef();
  return S_OK;
}

// Cuts prefix and suffix off a name, both case-sensitively: "abTableType" with "ab" and "Type"
// gives "Table". The suffix is matched against what the prefix left, so the two cannot overlap:
// "aba" with "ab" and "ba" gives "a". Null arguments count as empty texts and cut nothing.
HRESULT DescribeType(const OLECHAR* valueName, const OLECHAR* prefix, const OLECHAR* suffix, VARIANT* out) {
  if (!out) return E_POINTER;
  std::wstring text = valueName ? valueName : L"";
  const std::wstring head = prefix ? prefix : L"";
  const std::wstring tail = suffix ? suffix : L"";
  if (!head.empty() && text.starts_with(head)) text.erase(0, head.size());
  if (!tail.empty() && text.ends_with(tail)) text.erase(text.size() - tail.size());
  BSTR bstr = SysAllocStringView(text);
  if (!bstr) return E_OUTOFMEMORY;
  // The type tag is set only once the text exists, so a failed allocation leaves out as it was.
  out->vt = VT_BSTR;
  out->bstrVal = bstr;
  return S_OK;
}

}  // namespace GPValue

namespace {

// Save writes this number first and Load refuses a higher one. Load has a single layout and does
// not branch on the number, so a change of the block has to raise it and keep the old order
// readable.
constexpr SHORT kBaseBlockVersion = 1;

// The caller owns the BSTR. A null from MakeBSTR is taken as a failed allocation, so an empty text
// has to arrive here as an empty BSTR and not as null.
HRESULT TextOut(const String& text, BSTR* out) {
  if (!out) return E_POINTER;
  *out = text.MakeBSTR();
  return *out ? S_OK : E_OUTOFMEMORY;
}

// T is deduced from both arguments, so value must have exactly the type that out points to;
// otherwise the call has to name T, as IsEmpty does.
template <class T>
HRESULT ValueOut(T value, T* out) {
  if (!out) return E_POINTER;
  *out = value;
  return S_OK;
}

// Booleans are handed out and kept normalised: VARIANT_TRUE or VARIANT_FALSE out, 1 or 0 for the
// 16-bit browse flags that the stream block carries.
VARIANT_BOOL AsVariantBool(LONG value) { return value ? VARIANT_TRUE : VARIANT_FALSE; }
int16_t AsFlag(VARIANT_BOOL value) { return value ? 1 : 0; }

// The catalog path's last component starts after its last separator.
size_t FileStart(const std::wstring& path) {
  // Both separators count. In "C:\data\roads.shp" the last one is at 7, so the file starts at 8. A
  // path without a separator is all file name (0), and one that ends in a separator has an empty
  // last component.
  const size_t slash = path.find_last_of(L"/\\");
  return slash == std::wstring::npos ? 0 : slash + 1;
}

size_t ExtensionDot(const std::wstring& path) {
  const size_t dot = path.find_last_of(L'.');
  // A dot in a folder name is no extension: in "C:\my.gdb\roads" the dot is at 5 but the file
  // starts at 10, so the result is npos. A returned position is therefore at or after FileStart,
  // which GetBaseName needs for its subtraction.
  return dot == std::wstring::npos || dot < FileStart(path) ? std::wstring::npos : dot;
}

// The values that make a spatial reference again: what both the stream and the XML carry.
struct SpatialReferenceImage {
  LONG srsId = 0;
  LONG kind = 0;
  String name;
  String spheroid;
  String definition;
  // The array order is part of both stored forms, because Write, Read and Serialize run through it
  // from front to back. Reordering it would change the meaning of data already saved.
  std::array<double, 6> numbers{};  // semi-major axis, inverse flattening, false x, false y, precision, tolerance

  // Fills the image step by step, so after a failure it is only partly set and has to be dropped,
  // as the callers do. reference must not be null.
  HRESULT ReadFrom(ISpatialReference* reference) {
    BString text;
    HRESULT hr;
    if (FAILED(hr = reference->get_SrsId(&srsId)) || FAILED(hr = reference->get_Kind(&kind))) return hr;
    // Taking the address of a BString frees its held text, so one holder serves all three getters,
    // provided each text is copied into its String before the next call.
    if (FAILED(hr = reference->get_Name(&text))) return hr;
    name = String(text.Get());
    if (FAILED(hr = reference->get_SpheroidName(&text))) return hr;
    spheroid = String(text.Get());
    if (FAILED(hr = reference->get_Definition(&text))) return hr;
    definition = String(text.Get());
    if (FAILED(hr = reference->get_SemiMajorAxis(&numbers[0])) ||
        FAILED(hr = reference->get_InverseFlattening(&numbers[1])))
      return hr;
    const ComPtr<ISpatialReferenceUnits> units = QueryAs<ISpatialReferenceUnits>(reference);
    const ComPtr<ISpatialReferenceTolerance> tolerance = QueryAs<ISpatialReferenceTolerance>(reference);
    // The last four numbers come from these two faces. A reference that lacks either is refused,
    // as zeros in their place would be stored as if they were real values.
    if (!units || !tolerance) return E_NOINTERFACE;
    if (FAILED(hr = units->QueryXYPrecision(&numbers[2], &numbers[3], &numbers[4]))) return hr;
    return tolerance->get_XYTolerance(&numbers[5]);
  }

  // The reverse of ReadFrom: defines a new object, then sets its precision and tolerance. out is
  // filled by the last step alone, so a half-defined reference does not reach the caller.
  HRESULT Make(ISpatialReference** out) const {
    ComPtr<ISpatialReferenceEdit> edit;
    HRESULT hr = CreateByClsid(CLSID_GisSpatialReference, &edit);
    if (FAILED(hr)) return hr;
    // Define takes the name between the two codes, unlike the stream, where both codes come before
    // the texts.
    hr = edit->Define(srsId, BString(name), kind, BString(spheroid), numbers[0], numbers[1], BString(definition));
    if (FAILED(hr)) return hr;
    const ComPtr<ISpatialReferenceUnits> units = edit.As<ISpatialReferenceUnits>();
    const ComPtr<ISpatialReferenceTolerance> tolerance = edit.As<ISpatialReferenceTolerance>();
    if (!units || !tolerance) return E_NOINTERFACE;
    if (FAILED(hr = units->SetXYPrecision(numbers[2], numbers[3], numbers[4]))) return hr;
    if (FAILED(hr = tolerance->put_XYTolerance(numbers[5]))) return hr;
    return edit->QueryInterface(out);
  }

  // The fields follow one another without any markers, so Read has to take them in the same order
  // and with the same types.
  HRESULT Write(IStream* stream) const {
    HRESULT hr;
    if (FAILED(hr = KbStreamWriteValue(stream, srsId)) || FAILED(hr = KbStreamWriteValue(stream, kind))) return hr;
    for (const String* text : {&name, &spheroid, &definition})
      if (FAILED(hr = text->Write(stream))) return hr;
    for (double number : numbers)
      if (FAILED(hr = KbStreamWriteValue(stream, number))) return hr;
    return S_OK;
  }

  // Overwrites the image field by field and may stop halfway. Load therefore reads into a local
  // image and makes the object only after the whole block has been read.
  HRESULT Read(IStream* stream) {
    HRESULT hr;
    if (FAILED(hr = KbStreamReadValue(stream, &srsId)) || FAILED(hr = KbStreamReadValue(stream, &kind))) return hr;
    for (String* text : {&name, &spheroid, &definition})
      if (FAILED(hr = text->Read(stream))) return hr;
    for (double& number : numbers)
      if (FAILED(hr = KbStreamReadValue(stream, &number))) return hr;
    return S_OK;
  }
};

// An envelope as four plain numbers, in the order QueryCoords gives and PutCoords takes. Storing,
// copying and comparing extents all go through this form, so none of them depends on the
// envelope's own class.
struct ExtentImage {
  std::array<double, 4> coords{};
  HRESULT ReadFrom(IEnvelope* envelope) {
    return envelope->QueryCoords(&coords[0], &coords[1], &coords[2], &coords[3]);
  }
  // Gives out a new envelope that the caller owns. out is not touched on failure.
  HRESULT Make(IEnvelope** out) const {
    ComPtr<IEnvelope> envelope;
    HRESULT hr = CreateByClsid(CLSID_GisEnvelope, &envelope);
    if (SUCCEEDED(hr)) hr = envelope->PutCoords(coords[0], coords[1], coords[2], coords[3]);
    if (FAILED(hr)) return hr;
    *out = envelope.Detach();
    return S_OK;
  }
};

// XML element names of the base part.
constexpr OLECHAR kXmlCatalogPath[] = L"CatalogPath";
// These names are the stored XML format, shared by Serialize and Deserialize. Renaming one makes
// older documents look as if the element were absent, and Deserialize then keeps the current value
// without an error.
constexpr OLECHAR kXmlName[] = L"Name";
constexpr OLECHAR kXmlChildrenExpanded[] = L"ChildrenExpanded";
constexpr OLECHAR kXmlFullPropsRetrieved[] = L"FullPropsRetrieved";
constexpr OLECHAR kXmlMetadataRetrieved[] = L"MetadataRetrieved";
constexpr OLECHAR kXmlMetadata[] = L"Metadata";
constexpr OLECHAR kXmlDatasetType[] = L"DatasetType";
constexpr OLECHAR kXmlDSID[] = L"DSID";
constexpr OLECHAR kXmlVersioned[] = L"Versioned";
constexpr OLECHAR kXmlCanVersion[] = L"CanVersion";
constexpr OLECHAR kXmlExtent[] = L"Extent";
constexpr OLECHAR kXmlSpatialReference[] = L"SpatialReference";

// A present element read into target; absent leaves it. Negative read results are returned.
HRESULT ReadTextElement(IXMLSerializeData* data, const OLECHAR* name, String* target) {
  LONG index = -1;
  // S_FALSE passes SUCCEEDED, so the chain of reads in Deserialize goes on past an absent element,
  // while a test for S_OK still tells whether something was read.
  if (data->Find(name, &index) != S_OK) return S_FALSE;
  BString text;
  const HRESULT hr = data->GetString(index, &text);
  // target changes only after a good read, so the caller's default survives a failure. A null text
  // is stored as the empty text.
  if (SUCCEEDED(hr)) *target = String(text.Get());
  return hr;
}

HRESULT ReadIntegerElement(IXMLSerializeData* data, const OLECHAR* name, LONG* target) {
  LONG index = -1;
  if (data->Find(name, &index) != S_OK) return S_FALSE;
  return data->GetInteger(index, target);
}

HRESULT ReadBooleanElement(IXMLSerializeData* data, const OLECHAR* name, VARIANT_BOOL* target) {
  LONG index = -1;
  if (data->Find(name, &index) != S_OK) return S_FALSE;
  return data->GetBoolean(index, target);
}

// The extent and the spatial reference travel in XML as their values in one text of numbers
// and texts separated by '|', so no geometry XML type is needed.
std::wstring JoinNumbers(const double* numbers, size_t count) {
  std::wstring text;
  for (size_t i = 0; i < count; ++i) {
    // The longest result of this format for a finite number has 24 characters (sign, 17 digits,
    // point, "e-308"), so 40 leaves room for the terminator.
    wchar_t buffer[40];
    // 17 significant digits bring every finite double back exactly: 0.1 is written as
    // 0.10000000000000001 and parses to the same bits. Fewer digits could make an element differ
    // from its own copy after a round trip, as IsEqual compares coordinates exactly.
    swprintf(buffer, 40, L"%.17g", numbers[i]);
    if (i) text += L'|';
    text += buffer;
  }
  return text;
}

std::vector<std::wstring> SplitFields(const std::wstring& text) {
  // Starting with one field makes the count always one more than the number of separators: an
  // empty text gives one empty field, and "a||b" gives three with an empty middle one. Deserialize
  // checks its input by this count.
  std::vector<std::wstring> fields(1);
  for (wchar_t c : text) {
    if (c == L'|')
      fields.emplace_back();
    else
      fields.back() += c;
  }
  return fields;
}

bool ParseNumber(const std::wstring& text, double* value) {
  wchar_t* end = nullptr;
  *value = wcstod(text.c_str(), &end);
  // The whole text has to be a number: "12x" stops at the x and is refused, and so is an empty
  // field. value is written even then, so callers must not use it after false.
  return !text.empty() && end && *end == 0;
}

}  // namespace

// The element type and dataset type given here are only starting values, which the setters, Load
// and Assign can replace. The data type's class id is what get_DataType creates from.
DEGeoDataset::DEGeoDataset(REFCLSID elementClsid, REFCLSID dataTypeClsid, const OLECHAR* elementType, LONG datasetType)
    : elementClsid_(elementClsid), dataTypeClsid_(dataTypeClsid), type_(elementType), datasetType_(datasetType) {}

DEGeoDataset::~DEGeoDataset() = default;

// ---------------------------------------------------------------------------------------------
// IGPValue

HRESULT DEGeoDataset::get_DataType(IGPDataType** type) {
  if (!type) return E_POINTER;
  // The data type is created anew on each call; the element keeps no pointer to it.
  return CreateByClsid(dataTypeClsid_, type);
}

// Either text alone makes the value non-empty, so an element that got only a name through put_Name
// does not count as empty.
HRESULT DEGeoDataset::IsEmpty(VARIANT_BOOL* empty) {
  return ValueOut<VARIANT_BOOL>(name_.IsEmpty() && catalogPath_.IsEmpty() ? VARIANT_TRUE : VARIANT_FALSE, empty);
}

// Clears just the two texts that IsEmpty looks at. The extent, spatial reference, metadata and
// dataset fields stay as they are.
HRESULT DEGeoDataset::Empty() {
  name_ = String();
  catalogPath_ = String();
  MarkDirty();
  return S_OK;
}

HRESULT DEGeoDataset::GetAsText(BSTR* text) { return TextOut(catalogPath_, text); }

// The text form is the catalog path, and the name is derived from it: "C:\data\roads.shp" sets the
// name "roads.shp". A null text empties both. A different name set through put_Name is lost here
// and does not show in GetAsText.
HRESULT DEGeoDataset::SetAsText(BSTR text) {
  catalogPath_ = String(text);
  name_ = catalogPath_.Mid(static_cast<int>(FileStart(catalogPath_.str())));
  MarkDirty();
  return S_OK;
}

// ---------------------------------------------------------------------------------------------
// IDataElement

HRESULT DEGeoDataset::get_Type(BSTR* type) { return TextOut(type_, type); }

HRESULT DEGeoDataset::put_Type(BSTR type) { return Store(type_, String(type)); }

HRESULT DEGeoDataset::get_Name(BSTR* name) { return TextOut(name_, name); }

HRESULT DEGeoDataset::put_Name(BSTR name) { return Store(name_, String(name)); }

HRESULT DEGeoDataset::get_CatalogPath(BSTR* path) { return TextOut(catalogPath_, path); }

// Unlike SetAsText, this leaves the name alone, so path and name can be set apart from each other.
HRESULT DEGeoDataset::put_CatalogPath(BSTR path) { return Store(catalogPath_, String(path)); }

HRESULT DEGeoDataset::get_Children(IArray** children) {
  if (!children) return E_POINTER;
  *children = children_.CopyOut();
  return S_OK;
}

// Keeps the caller's array itself and not a copy, so later changes to that array show up here.
// Assign shares the array in the same way.
HRESULT DEGeoDataset::putref_Children(IArray* children) {
  children_ = ComPtr<IArray>(children);
  return S_OK;
}

HRESULT DEGeoDataset::get_ChildrenExpanded(VARIANT_BOOL* expanded) {
  return ValueOut(AsVariantBool(childrenExpanded_), expanded);
}

HRESULT DEGeoDataset::put_ChildrenExpanded(VARIANT_BOOL expanded) {
  childrenExpanded_ = AsFlag(expanded);
  return S_OK;
}

HRESULT DEGeoDataset::get_MetadataRetrieved(VARIANT_BOOL* retrieved) {
  return ValueOut(AsVariantBool(metadataRetrieved_), retrieved);
}

HRESULT DEGeoDataset::put_MetadataRetrieved(VARIANT_BOOL retrieved) {
  metadataRetrieved_ = AsFlag(retrieved);
  return S_OK;
}

HRESULT DEGeoDataset::get_FullPropsRetrieved(VARIANT_BOOL* retrieved) {
  return ValueOut(AsVariantBool(fullPropsRetrieved_), retrieved);
}

HRESULT DEGeoDataset::put_FullPropsRetrieved(VARIANT_BOOL retrieved) {
  fullPropsRetrieved_ = AsFlag(retrieved);
  return S_OK;
}

HRESULT DEGeoDataset::GetPath(BSTR* path) {
  const size_t start = FileStart(catalogPath_.str());
  // One less than the start drops the separator: for "C:\data\roads.shp" the start is 8 and
  // Left(7) gives "C:\data". Without a separator the start is 0, and the check keeps the count
  // from becoming -1.
  return TextOut(catalogPath_.Left(start == 0 ? 0 : static_cast<int>(start) - 1), path);
}

HRESULT DEGeoDataset::GetFile(BSTR* file) {
  return TextOut(catalogPath_.Mid(static_cast<int>(FileStart(catalogPath_.str()))), file);
}

HRESULT DEGeoDataset::GetBaseName(BSTR* baseName) {
  const size_t start = FileStart(catalogPath_.str());
  const size_t dot = ExtensionDot(catalogPath_.str());
  // For "C:\data\roads.shp" the dot at 13 less the start at 8 gives 5 characters, "roads". Only
  // the last dot counts, so "a.tar.gz" has the base name "a.tar". Without an extension, -1 takes
  // everything to the end.
  const int count = dot == std::wstring::npos ? -1 : static_cast<int>(dot - start);
  return TextOut(catalogPath_.Mid(static_cast<int>(start), count), baseName);
}

HRESULT DEGeoDataset::GetExtension(BSTR* extension) {
  const size_t dot = ExtensionDot(catalogPath_.str());
  // Skips the dot itself, so the result is "shp" and not ".shp". A name that ends in a dot gives
  // an empty text, just like a name without one.
  return TextOut(dot == std::wstring::npos ? String() : catalogPath_.Mid(static_cast<int>(dot) + 1), extension);
}

// ---------------------------------------------------------------------------------------------
// IMetadata

HRESULT DEGeoDataset::get_Metadata(IPropertySet** metadata) {
  if (!metadata) return E_POINTER;
  *metadata = nullptr;
  // Having no metadata is not an error: the caller gets S_OK with null and has to check the
  // pointer.
  if (!metadata_) return S_OK;
  const ComPtr<IClone> original = metadata_.As<IClone>();
  if (!original) return E_NOINTERFACE;
  ComPtr<IClone> copy;
  // The caller gets a clone, so edits to it do not reach the element until they are handed back
  // through put_Metadata, which also marks the element dirty.
  const HRESULT hr = original->Clone(&copy);
  if (FAILED(hr)) return hr;
  return copy->QueryInterface(metadata);
}

HRESULT DEGeoDataset::put_Metadata(IPropertySet* metadata) {
  // The copy is completed in a local first, so a property set that cannot be cloned leaves the old
  // metadata in place. A null argument skips the copying and clears the metadata.
  ComPtr<IPropertySet> kept;
  if (metadata) {
    const ComPtr<IClone> original = QueryAs<IClone>(metadata);
    if (!original) return E_NOINTERFACE;
    ComPtr<IClone> copy;
    HRESULT hr = original->Clone(&copy);
    if (SUCCEEDED(hr)) hr = copy->QueryInterface(&kept);
    if (FAILED(hr)) return hr;
  }
  metadata_ = std::move(kept);
  MarkDirty();
  return S_OK;
}

// ---------------------------------------------------------------------------------------------
// IDEDataset and IDEGeoDataset

HRESULT DEGeoDataset::get_DatasetType(LONG* type) { return ValueOut(datasetType_, type); }

HRESULT DEGeoDataset::put_DatasetType(LONG type) { return Store(datasetType_, type); }

HRESULT DEGeoDataset::get_Versioned(VARIANT_BOOL* versioned) { return ValueOut(versioned_, versioned); }

HRESULT DEGeoDataset::put_Versioned(VARIANT_BOOL versioned) {
  // Normalised on the way in because get_Versioned hands the member out as it is: a caller's 1 has
  // to be kept as VARIANT_TRUE (-1). The same holds for put_CanVersion.
  return Store(versioned_, AsVariantBool(versioned));
}

HRESULT DEGeoDataset::get_DSID(LONG* dsid) { return ValueOut(dsid_, dsid); }

HRESULT DEGeoDataset::put_DSID(LONG dsid) { return Store(dsid_, dsid); }

HRESULT DEGeoDataset::get_CanVersion(VARIANT_BOOL* canVersion) { return ValueOut(canVersion_, canVersion); }

HRESULT DEGeoDataset::put_CanVersion(VARIANT_BOOL canVersion) {
  return Store(canVersion_, AsVariantBool(canVersion));
}

HRESULT DEGeoDataset::get_Extent(IEnvelope** extent) {
  if (!extent) return E_POINTER;
  *extent = extent_.CopyOut();
  return S_OK;
}

// Holds the caller's envelope itself, so a later change to that object alters this element's
// extent without any call to the element.
HRESULT DEGeoDataset::putref_Extent(IEnvelope* extent) { return Store(extent_, ComPtr<IEnvelope>(extent)); }

HRESULT DEGeoDataset::get_SpatialReference(ISpatialReference** reference) {
  if (!reference) return E_POINTER;
  *reference = spatialReference_.CopyOut();
  return S_OK;
}

HRESULT DEGeoDataset::putref_SpatialReference(ISpatialReference* reference) {
  return Store(spatialReference_, ComPtr<ISpatialReference>(reference));
}

// ---------------------------------------------------------------------------------------------
// Stream block: version, texts, browse flags, dataset fields, then the optional extent, spatial
// reference and metadata. The children are browse state and are not stored.

HRESULT DEGeoDataset::Save(IStream* stream, BOOL clearDirty) {
  if (!stream) return E_POINTER;
  HRESULT hr = KbStreamWriteValue(stream, kBaseBlockVersion);
  // The order here and in the two loops below is the block's layout. Load picks flags and values
  // by position, so the lists have to change together.
  for (const String* text : {&type_, &name_, &catalogPath_})
    if (SUCCEEDED(hr)) hr = text->Write(stream);
  for (int16_t flag : {nameOnlyXml_, fullPropsRetrieved_, childrenExpanded_, metadataRetrieved_})
    if (SUCCEEDED(hr)) hr = KbStreamWriteValue(stream, flag);
  // The two booleans are 16 bits wide and are widened so that the list has one element type. In
  // the stream they take the same form as the other two values, which Load reads back as LONG.
  for (LONG value : {datasetType_, LONG{versioned_}, LONG{canVersion_}, dsid_})
    if (SUCCEEDED(hr)) hr = KbStreamWriteValue(stream, value);
  if (FAILED(hr)) return hr;

  ExtentImage extent;
  // The coordinates are fetched before the marker is written, so the stream does not announce an
  // extent whose numbers could not be obtained.
  if (extent_ && FAILED(hr = extent.ReadFrom(extent_.Get()))) return hr;
  // The marker tells Load whether four coordinates follow. The spatial reference below has a
  // marker of its own for the same purpose.
  hr = KbStreamWriteValue(stream, LONG{extent_ ? 1 : 0});
  for (size_t i = 0; extent_ && i < extent.coords.size() && SUCCEEDED(hr); ++i)
    hr = KbStreamWriteValue(stream, extent.coords[i]);
  if (FAILED(hr)) return hr;

  SpatialReferenceImage reference;
  if (spatialReference_ && FAILED(hr = reference.ReadFrom(spatialReference_.Get()))) return hr;
  hr = KbStreamWriteValue(stream, LONG{spatialReference_ ? 1 : 0});
  if (SUCCEEDED(hr) && spatialReference_) hr = reference.Write(stream);
  // The metadata has no marker here: SaveObject is called for a null pointer too, and Load calls
  // LoadObject every time to match.
  if (SUCCEEDED(hr)) hr = SaveObject(metadata_.Get(), stream, TRUE);
  if (FAILED(hr)) return hr;
  // Cleared only after the last write has succeeded and only on request, so an element that was
  // saved in part, or merely copied out, still counts as changed.
  if (clearDirty) dirty_ = false;
  return S_OK;
}

// Everything is read into locals first, so a failed read leaves the element as it was.
HRESULT DEGeoDataset::Load(IStream* stream) {
  if (!stream) return E_POINTER;
  SHORT version = 0;
  HRESULT hr = KbStreamReadValue(stream, &version);
  if (FAILED(hr)) return hr;
  // A higher number may mean a different layout, and reading on would take the wrong bytes for
  // fields. Lower numbers are read with the current layout.
  if (version > kBaseBlockVersion) return E_FAIL;
  String type, name, catalogPath;
  // After the first failure the remaining steps are skipped by their SUCCEEDED checks, so the
  // error reaches the single return below unchanged.
  for (String* text : {&type, &name, &catalogPath})
    if (SUCCEEDED(hr)) hr = text->Read(stream);
  std::array<int16_t, 4> flags{};
  for (int16_t& flag : flags)
    if (SUCCEEDED(hr)) hr = KbStreamReadValue(stream, &flag);
  std::array<LONG, 4> values{};
  for (LONG& value : values)
    if (SUCCEEDED(hr)) hr = KbStreamReadValue(stream, &value);
  LONG hasExtent = 0;
  if (SUCCEEDED(hr)) hr = KbStreamReadValue(stream, &hasExtent);
  ExtentImage extentImage;
  for (size_t i = 0; hasExtent && i < extentImage.coords.size() && SUCCEEDED(hr); ++i)
    hr = KbStreamReadValue(stream, &extentImage.coords[i]);
  LONG hasReference = 0;
  if (SUCCEEDED(hr)) hr = KbStreamReadValue(stream, &hasReference);
  SpatialReferenceImage referenceImage;
  if (SUCCEEDED(hr) && hasReference) hr = referenceImage.Read(stream);
  ComPtr<IPropertySet> metadata;
  if (SUCCEEDED(hr)) hr = LoadObject(&metadata, IID_IPropertySet, stream);
  ComPtr<IEnvelope> extent;
  // The objects are made only after all parts of the block have been read, so creating them has no
  // influence on the reading order.
  if (SUCCEEDED(hr) && hasExtent) hr = extentImage.Make(&extent);
  ComPtr<ISpatialReference> reference;
  if (SUCCEEDED(hr) && hasReference) hr = referenceImage.Make(&reference);
  if (FAILED(hr)) return hr;

  // From here on nothing returns an error, so the element changes either as a whole or not at all.
  // A new fallible step belongs above this point.
  type_ = std::move(type);
  name_ = std::move(name);
  catalogPath_ = std::move(catalogPath);
  // The positions follow the flag list in Save: name-only XML, full properties, children expanded,
  // metadata retrieved.
  nameOnlyXml_ = flags[0];
  fullPropsRetrieved_ = flags[1];
  childrenExpanded_ = flags[2];
  metadataRetrieved_ = flags[3];
  datasetType_ = values[0];
  versioned_ = AsVariantBool(values[1]);
  canVersion_ = AsVariantBool(values[2]);
  dsid_ = values[3];
  extent_ = std::move(extent);
  spatialReference_ = std::move(reference);
  metadata_ = std::move(metadata);
  // The element now matches the stream, so there is nothing to save.
  dirty_ = false;
  return S_OK;
}

// ---------------------------------------------------------------------------------------------
// XML part. Every write is checked: a document that misses a base element would read back as
// another element.

HRESULT DEGeoDataset::Serialize(IXMLSerializeData* data) {
  if (!data) return E_POINTER;
  HRESULT hr = data->AddString(kXmlCatalogPath, catalogPath_);
  if (SUCCEEDED(hr)) hr = data->AddString(kXmlName, name_);
  if (SUCCEEDED(hr)) hr = data->AddBoolean(kXmlChildrenExpanded, AsVariantBool(childrenExpanded_));
  if (SUCCEEDED(hr)) hr = data->AddBoolean(kXmlFullPropsRetrieved, AsVariantBool(fullPropsRetrieved_));
  if (SUCCEEDED(hr)) hr = data->AddBoolean(kXmlMetadataRetrieved, AsVariantBool(metadataRetrieved_));
  // An element without metadata writes no Metadata entry, and Deserialize then keeps whatever its
  // target held. The extent and spatial reference below behave the same way.
  if (SUCCEEDED(hr) && metadata_) hr = data->AddObject(kXmlMetadata, metadata_.Get());
  if (SUCCEEDED(hr)) hr = data->AddInteger(kXmlDatasetType, datasetType_);
  if (SUCCEEDED(hr)) hr = data->AddInteger(kXmlDSID, dsid_);
  if (SUCCEEDED(hr)) hr = data->AddBoolean(kXmlVersioned, versioned_);
  if (SUCCEEDED(hr)) hr = data->AddBoolean(kXmlCanVersion, canVersion_);
  if (FAILED(hr)) return hr;
  if (extent_) {
    ExtentImage extent;
    // The four coordinates become one text such as "0|0|100|50". Deserialize demands exactly four
    // fields.
    hr = extent.ReadFrom(extent_.Get());
    if (SUCCEEDED(hr))
      hr = data->AddString(kXmlExtent, JoinNumbers(extent.coords.data(), extent.coords.size()).c_str());
    if (FAILED(hr)) return hr;
  }
  if (spatialReference_) {
    // The text has fixed positions: the two codes, the six numbers, name, spheroid, definition.
    // Deserialize picks the fields by position, so both sides have to change together.
    SpatialReferenceImage reference;
    hr = reference.ReadFrom(spatialReference_.Get());
    if (FAILED(hr)) return hr;
    // Texts first; the definition text goes last, as it may itself hold '|'.
    std::wstring text = std::to_wstring(reference.srsId) + L'|' + std::to_wstring(reference.kind) + L'|' +
                        JoinNumbers(reference.numbers.data(), reference.numbers.size()) + L'|' + reference.name.str() +
                        L'|' + reference.spheroid.str() + L'|' + reference.definition.str();
    hr = data->AddString(kXmlSpatialReference, text.c_str());
  }
  return hr;
}

HRESULT DEGeoDataset::Deserialize(IXMLSerializeData* data) {
  if (!data) return E_POINTER;
  // The locals start from the current values, so an absent element keeps what the object has. The
  // element type is not part of the XML and stays as it was.
  String catalogPath = catalogPath_, name = name_;
  VARIANT_BOOL childrenExpanded = AsVariantBool(childrenExpanded_);
  VARIANT_BOOL fullProps = AsVariantBool(fullPropsRetrieved_);
  VARIANT_BOOL metadataRetrieved = AsVariantBool(metadataRetrieved_);
  VARIANT_BOOL versioned = versioned_, canVersion = canVersion_;
  LONG datasetType = datasetType_, dsid = dsid_;
  HRESULT hr = ReadTextElement(data, kXmlCatalogPath, &catalogPath);
  if (SUCCEEDED(hr)) hr = ReadTextElement(data, kXmlName, &name);
  if (SUCCEEDED(hr)) hr = ReadBooleanElement(data, kXmlChildrenExpanded, &childrenExpanded);
  if (SUCCEEDED(hr)) hr = ReadBooleanElement(data, kXmlFullPropsRetrieved, &fullProps);
  if (SUCCEEDED(hr)) hr = ReadBooleanElement(data, kXmlMetadataRetrieved, &metadataRetrieved);
  if (SUCCEEDED(hr)) hr = ReadIntegerElement(data, kXmlDatasetType, &datasetType);
  if (SUCCEEDED(hr)) hr = ReadIntegerElement(data, kXmlDSID, &dsid);
  if (SUCCEEDED(hr)) hr = ReadBooleanElement(data, kXmlVersioned, &versioned);
  if (SUCCEEDED(hr)) hr = ReadBooleanElement(data, kXmlCanVersion, &canVersion);
  if (FAILED(hr)) return hr;

  ComPtr<IPropertySet> metadata = metadata_;
  LONG index = -1;
  if (data->Find(kXmlMetadata, &index) == S_OK) {
    ComPtr<IUnknown> read;
    hr = data->GetObject(index, c_bstr_xml_ns_ulvo, kXmlTypePropertySet, &read);
    if (FAILED(hr)) return hr;
    metadata = QueryAs<IPropertySet>(read.Get());
  }
  ComPtr<IEnvelope> extent = extent_;
  String text;
  if (ReadTextElement(data, kXmlExtent, &text) == S_OK) {
    const std::vector<std::wstring> fields = SplitFields(text.str());
    ExtentImage image;
    if (fields.size() != image.coords.size()) return XML_E_BADVALUE;
    for (size_t i = 0; i < fields.size(); ++i)
      if (!ParseNumber(fields[i], &image.coords[i])) return XML_E_BADVALUE;
    // Drops the local reference before Make fills the holder. The element's own extent_ is still
    // untouched, so a failure in Make loses nothing.
    extent = nullptr;
    if (FAILED(hr = image.Make(&extent))) return hr;
  }
  ComPtr<ISpatialReference> reference = spatialReference_;
  if (ReadTextElement(data, kXmlSpatialReference, &text) == S_OK) {
    std::vector<std::wstring> fields = SplitFields(text.str());
    SpatialReferenceImage image;
    // Comes to 10: fields 0 and 1 are the codes, 2 to 7 the numbers, 8 the name and 9 the
    // spheroid. The definition starts at field 10.
    constexpr size_t kLeading = 2 + 6 + 2;  // codes, numbers, name, spheroid
    // At least 11 fields are needed. An empty definition still passes, because the separator
    // before it opens an eleventh, empty field.
    if (fields.size() < kLeading + 1) return XML_E_BADVALUE;
    double code = 0, kind = 0;
    if (!ParseNumber(fields[0], &code) || !ParseNumber(fields[1], &kind)) return XML_E_BADVALUE;
    // Parsing by way of double loses nothing, as a double holds every 32-bit integer exactly.
    image.srsId = static_cast<LONG>(code);
    image.kind = static_cast<LONG>(kind);
    for (size_t i = 0; i < image.numbers.size(); ++i)
      if (!ParseNumber(fields[2 + i], &image.numbers[i])) return XML_E_BADVALUE;
    image.name = String(fields[8]);
    image.spheroid = String(fields[9]);
    std::wstring definition = fields[kLeading];
    // Undoes the splitting inside the definition: "A|B" arrives as fields 10 and 11 and is joined
    // to "A|B" again. This works only because the definition is the last field.
    for (size_t i = kLeading + 1; i < fields.size(); ++i) definition += L'|' + fields[i];
    image.definition = String(definition);
    reference = nullptr;
    if (FAILED(hr = image.Make(&reference))) return hr;
  }

  // All reading and checking is done, so the new values are taken over together. A document
  // refused above has changed nothing.
  catalogPath_ = std::move(catalogPath);
  name_ = std::move(name);
  childrenExpanded_ = AsFlag(childrenExpanded);
  fullPropsRetrieved_ = AsFlag(fullProps);
  metadataRetrieved_ = AsFlag(metadataRetrieved);
  datasetType_ = datasetType;
  dsid_ = dsid;
  versioned_ = AsVariantBool(versioned);
  canVersion_ = AsVariantBool(canVersion);
  metadata_ = std::move(metadata);
  extent_ = std::move(extent);
  spatialReference_ = std::move(reference);
  return S_OK;
}

// ---------------------------------------------------------------------------------------------
// Copy and comparison through the other element's faces.

HRESULT DEGeoDataset::Assign(IClone* self, IClone* source) {
  if (!source) return E_POINTER;
  // self is this element's own IClone face and serves only for the identity test. Copying an
  // element onto itself ends here as a success.
  if (SameObject(self, source)) return S_OK;
  const ComPtr<IDataElement> element = QueryAs<IDataElement>(source);
  const ComPtr<IDEDataset> dataset = QueryAs<IDEDataset>(source);
  const ComPtr<IDEGeoDataset> geo = QueryAs<IDEGeoDataset>(source);
  const ComPtr<IMetadata> metadataFace = QueryAs<IMetadata>(source);
  // Any class with these three faces can be a source, not just this one. The metadata face is
  // optional, and without it the copy ends up with no metadata.
  if (!element || !dataset || !geo) return E_INVALIDARG;
  BString type, name, catalogPath;
  VARIANT_BOOL childrenExpanded = 0, metadataRetrieved = 0, fullProps = 0, versioned = 0, canVersion = 0;
  LONG datasetType = 0, dsid = 0;
  ComPtr<IArray> children;
  ComPtr<IPropertySet> metadata;
  ComPtr<IEnvelope> extent;
  ComPtr<ISpatialReference> reference;
  HRESULT hr = element->get_Type(&type);
  if (SUCCEEDED(hr)) hr = element->get_Name(&name);
  if (SUCCEEDED(hr)) hr = element->get_CatalogPath(&catalogPath);
  if (SUCCEEDED(hr)) hr = element->get_Children(&children);
  if (SUCCEEDED(hr)) hr = element->get_ChildrenExpanded(&childrenExpanded);
  if (SUCCEEDED(hr)) hr = element->get_MetadataRetrieved(&metadataRetrieved);
  if (SUCCEEDED(hr)) hr = element->get_FullPropsRetrieved(&fullProps);
  // get_Metadata is expected to hand out a copy, so the result is kept without being cloned again.
  if (SUCCEEDED(hr) && metadataFace) hr = metadataFace->get_Metadata(&metadata);
  if (SUCCEEDED(hr)) hr = dataset->get_DatasetType(&datasetType);
  if (SUCCEEDED(hr)) hr = dataset->get_Versioned(&versioned);
  if (SUCCEEDED(hr)) hr = dataset->get_CanVersion(&canVersion);
  if (SUCCEEDED(hr)) hr = dataset->get_DSID(&dsid);
  if (SUCCEEDED(hr)) hr = geo->get_Extent(&extent);
  if (SUCCEEDED(hr)) hr = geo->get_SpatialReference(&reference);
  // The extent is copied, so that moving one element's extent leaves the other's.
  ComPtr<IEnvelope> extentCopy;
  // A source without an extent leaves extentCopy null, which clears this element's extent. The
  // spatial reference, in contrast, is shared with the source and not copied.
  if (SUCCEEDED(hr) && extent) {
    ExtentImage image;
    hr = image.ReadFrom(extent.Get());
    if (SUCCEEDED(hr)) hr = image.Make(&extentCopy);
  }
  if (FAILED(hr)) return hr;

  // Every getter has succeeded by now, so a source that fails halfway does not leave a mixture of
  // two elements.
  type_ = String(type.Get());
  name_ = String(name.Get());
  catalogPath_ = String(catalogPath.Get());
  children_ = std::move(children);
  childrenExpanded_ = AsFlag(childrenExpanded);
  metadataRetrieved_ = AsFlag(metadataRetrieved);
  fullPropsRetrieved_ = AsFlag(fullProps);
  metadata_ = std::move(metadata);
  datasetType_ = datasetType;
  versioned_ = AsVariantBool(versioned);
  canVersion_ = AsVariantBool(canVersion);
  dsid_ = dsid;
  extent_ = std::move(extentCopy);
  spatialReference_ = std::move(reference);
  return S_OK;
}

// The identity and dataset fields take part; browse state, children and metadata do not.
HRESULT DEGeoDataset::IsEqual(IClone* self, IClone* other, VARIANT_BOOL* equal) {
  if (!equal) return E_POINTER;
  *equal = VARIANT_FALSE;
  // A difference is reported as S_FALSE with equal false; error codes are kept for comparisons
  // that could not be carried out. Callers have to read equal, as S_FALSE also passes SUCCEEDED.
  if (!other) return S_FALSE;
  if (SameObject(self, other)) {
    *equal = VARIANT_TRUE;
    return S_OK;
  }
  const ComPtr<IDataElement> element = QueryAs<IDataElement>(other);
  const ComPtr<IDEDataset> dataset = QueryAs<IDEDataset>(other);
  const ComPtr<IDEGeoDataset> geo = QueryAs<IDEGeoDataset>(other);
  if (!element || !dataset || !geo) return S_FALSE;
  BString type, name, catalogPath;
  VARIANT_BOOL versioned = 0, canVersion = 0;
  LONG datasetType = 0, dsid = 0;
  ComPtr<IEnvelope> extent;
  ComPtr<ISpatialReference> reference;
  HRESULT hr = element->get_Type(&type);
  if (SUCCEEDED(hr)) hr = element->get_Name(&name);
  if (SUCCEEDED(hr)) hr = element->get_CatalogPath(&catalogPath);
  if (SUCCEEDED(hr)) hr = dataset->get_DatasetType(&datasetType);
  if (SUCCEEDED(hr)) hr = dataset->get_Versioned(&versioned);
  if (SUCCEEDED(hr)) hr = dataset->get_CanVersion(&canVersion);
  if (SUCCEEDED(hr)) hr = dataset->get_DSID(&dsid);
  if (SUCCEEDED(hr)) hr = geo->get_Extent(&extent);
  if (SUCCEEDED(hr)) hr = geo->get_SpatialReference(&reference);
  if (FAILED(hr)) return hr;
  // Texts are compared ignoring case, so "C:\Data" equals "c:\data", and a null BSTR counts as
  // empty. The booleans are compared as truth values, so another class's 1 matches VARIANT_TRUE
  // here.
  if (type_.CompareNoCase(type.Get() ? type.Get() : L"") != 0 ||
      name_.CompareNoCase(name.Get() ? name.Get() : L"") != 0 ||
      catalogPath_.CompareNoCase(catalogPath.Get() ? catalogPath.Get() : L"") != 0 || datasetType != datasetType_ ||
      (versioned != 0) != (versioned_ != 0) || (canVersion != 0) != (canVersion_ != 0) || dsid != dsid_)
    return S_FALSE;
  // True when exactly one side has an extent. Past this line both have one or neither has, so
  // testing one pointer below covers both.
  if (!extent != !extent_) return S_FALSE;
  if (extent) {
    ExtentImage mine, theirs;
    hr = mine.ReadFrom(extent_.Get());
    if (SUCCEEDED(hr)) hr = theirs.ReadFrom(extent.Get());
    if (FAILED(hr)) return hr;
    // An exact comparison without tolerance: the smallest change in one coordinate makes the
    // elements different.
    if (mine.coords != theirs.coords) return S_FALSE;
  }
  if (!reference != !spatialReference_) return S_FALSE;
  if (reference) {
    VARIANT_BOOL same = VARIANT_FALSE;
    // What makes two references equal is left to the reference's own IsEqual, so the same object
    // is not required.
    hr = spatialReference_->IsEqual(reference.Get(), &same);
    if (FAILED(hr)) return hr;
    if (!same) return S_FALSE;
  }
  *equal = VARIANT_TRUE;
  return S_OK;
}

HRESULT DEGeoDataset::Describe(BSTR name, VARIANT* out) {
  if (!out) return E_POINTER;
  // A null name becomes the empty text, which matches no candidate and so ends in S_FALSE.
  const String wanted(name);
  auto is = [&](const OLECHAR* candidate) { return wanted.CompareNoCase(candidate) == 0; };
  // Sets out only after the allocation has succeeded. As in the GPValue helpers, an old value in
  // out is not freed.
  auto text = [out](const String& value) -> HRESULT {
    BSTR bstr = value.MakeBSTR();
    if (!bstr) return E_OUTOFMEMORY;
    out->vt = VT_BSTR;
    out->bstrVal = bstr;
    return S_OK;
  };
  auto number = [out](LONG value) {
    out->vt = VT_I4;
    out->lVal = value;
    return S_OK;
  };
  if (is(L"Name")) return text(name_);
  if (is(L"CatalogPath")) return text(catalogPath_);
  if (is(L"DataElementType")) return text(type_);
  // Taken from the catalog path and not from name_, so File and Name can differ after put_Name.
  if (is(L"File")) return text(catalogPath_.Mid(static_cast<int>(FileStart(catalogPath_.str()))));
  if (is(L"DatasetType")) return number(datasetType_);
  if (is(L"DSID")) return number(dsid_);
  if (is(L"IsVersioned")) return GPValue::DescribeBoolean(versioned_, out);
  if (is(L"CanVersion")) return GPValue::DescribeBoolean(canVersion_, out);
  // Without an extent the name falls through to S_FALSE, just like an unknown one, so the caller
  // does not get a VT_UNKNOWN with null. SpatialReference works the same way.
  if (is(L"Extent") && extent_) return GPValue::DescribeUnknown(extent_.Get(), out);
  if (is(L"SpatialReference") && spatialReference_) return GPValue::DescribeUnknown(spatialReference_.Get(), out);
  // out has not been touched here, so a caller can try the name elsewhere. S_FALSE passes
  // SUCCEEDED, so it has to be tested for explicitly before out is used.
  return S_FALSE;
}
