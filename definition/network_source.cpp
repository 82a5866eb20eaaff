// The network source base: fields, stream and XML base parts, copy and comparison, description,
// base validation and the check that a source's feature class feeds no other Kalvex.
#include "definition/network_source.h"

#include "definition/enumeration_texts.h"
#include "definition/value_object_support.h"
#include "platform/com/class_map.h"
#include "platform/core/constants.h"
#include "platform/core/variant_holder.h"
#include "platform/gis/geodatabase.h"

namespace kalvex {

namespace {

constexpr wchar_t kXmlID[] = L"ID";
constexpr wchar_t kXmlClassID[] = L"ClassID";
constexpr wchar_t kXmlName[] = L"Name";
constexpr wchar_t kXmlElementType[] = L"ElementType";
constexpr wchar_t kXmlProperties[] = L"Properties";
constexpr wchar_t kXmlNetworkSourceDirections[] = L"NetworkSourceDirections";
constexpr wchar_t kXmlPropertySet[] = L"PropertySet";
constexpr wchar_t kXmlConnectivity[] = L"Connectivity";

// Version of the base layout alone. A derived form writes its own number after the base part, so
// the two layouts can change independently.
constexpr SHORT kBaseStreamVersion = 1;

// The evaluator-information face, under which a refused property-set version is reported.
constexpr IID kIID_INetworkEvaluatorInfo = MakeGuid("0FCB88F9-8B17-4ED8-99C7-C876F5DA8B7E");

// A copy of a property set (null for none).
HRESULT ClonePropertySet(IPropertySet* set, ComPtr<IPropertySet>& out) {
  out = nullptr;
  if (!set) return S_OK;
  // Copying goes through IClone, so a set that lacks it cannot be copied and ends in E_NOINTERFACE
  // with out still null.
  ComPtr<IClone> clone = QueryAs<IClone>(set);
  if (!clone) return E_NOINTERFACE;
  ComPtr<IClone> copy;
  HRESULT hr = clone->Clone(&copy);
  if (FAILED(hr)) return hr;
  out = copy.As<IPropertySet>();
  return out ? S_OK : E_NOINTERFACE;
}

// IClone::IsEqual of two optional parts: both absent are equal, one absent differs; a part
// without IClone cannot be compared (E_NOINTERFACE).
HRESULT SameOptionalParts(IUnknown* mine, IUnknown* theirs, bool* same) {
  *same = false;
  if (!mine || !theirs) {
    *same = !mine && !theirs;
    return S_OK;
  }
  ComPtr<IClone> mineClone = QueryAs<IClone>(mine);
  ComPtr<IClone> theirClone = QueryAs<IClone>(theirs);
  if (!mineClone || !theirClone) return E_NOINTERFACE;
  VARIANT_BOOL equal = VARIANT_FALSE;
  // Only a failure code leaves here. A comparison may answer a difference with S_FALSE, as
  // NetworkSource::IsEqual does, so the flag and not the HRESULT decides.
  const HRESULT hr = mineClone->IsEqual(theirClone.Get(), &equal);
  if (FAILED(hr)) return hr;
  *same = equal != VARIANT_FALSE;
  return S_OK;
}

}  // namespace

namespace {
// The kind behind the one-argument constructor. Its element type starts at -1, and it is no
// connectivity source, so putref_NetworkSourceDirections refuses it.
const NetworkSourceKind kPlainSource{L"NetworkSource", &CLSID_NetworkSource, -1, VARIANT_FALSE, ulvoNSTNetworkSource};
}  // namespace

NetworkSource::NetworkSource(IUnknown* outer) : NetworkSource(outer, kPlainSource) {}

// The kind fixes what the object is: the class id, source type and connectivity flag are read from
// it on request. The element type is only seeded from it, because put_ElementType, Assign and the
// load methods may replace the value later.
NetworkSource::NetworkSource(IUnknown* outer, const NetworkSourceKind& kind) : ComObject(outer), kind_(kind) {
  base_.elementType = kind.elementType;
}

NetworkSource::~NetworkSource() = default;

// Clone creates the new object from this id and IsEqual refuses to compare across different ids,
// so a derived class has to supply its own CLSID in its kind.
HRESULT NetworkSource::GetClassID(CLSID* out) {
  if (!out) return E_POINTER;
  *out = *kind_.clsid;
  return S_OK;
}

// ---------------------------------------------------------------------------------------------
// INetworkSource

HRESULT NetworkSource::get_ID(LONG* id) {
  if (!id) return E_POINTER;
  *id = base_.id;
  return S_OK;
}

HRESULT NetworkSource::get_ElementType(LONG* elementType) {
  if (!elementType) return E_POINTER;
  *elementType = base_.elementType;
  return S_OK;
}

// Any value is stored here. The range is tested in Validate, which reports a finding instead of
// refusing the assignment.
HRESULT NetworkSource::put_ElementType(LONG elementType) {
  base_.elementType = elementType;
  return S_OK;
}

HRESULT NetworkSource::get_Name(BSTR* name) { return source_detail::GetSourceText(base_.name, name); }

HRESULT NetworkSource::put_Name(BSTR name) { return source_detail::PutSourceText(name, &base_.name); }

// The caller gets a clone, so edits to it do not reach the source until they are handed back
// through putref_Properties.
HRESULT NetworkSource::get_Properties(IPropertySet** properties) {
  if (!properties) return E_POINTER;
  *properties = nullptr;
  ComPtr<IPropertySet> copy;
  ClonePropertySet(base_.properties.Get(), copy);
  *properties = copy.Detach();
  return S_OK;
}

HRESULT NetworkSource::putref_Properties(IPropertySet* properties) {
  // Only an unchanged item becomes changed. An added item has to stay added, because
  // ClearIDIfAdded resets the id for that state alone.
  if (state_ == kSchemaItemUnchanged) state_ = kSchemaItemChanged;
  base_.properties = nullptr;
  ComPtr<IPropertySet> copy;
  ClonePropertySet(properties, copy);
  base_.properties = copy;
  return S_OK;
}

HRESULT NetworkSource::get_IsConnectivitySource(VARIANT_BOOL* isConnectivitySource) {
  if (!isConnectivitySource) return E_POINTER;
  *isConnectivitySource = kind_.isConnectivitySource;
  return S_OK;
}

HRESULT NetworkSource::get_SourceType(LONG* sourceType) {
  if (!sourceType) return E_POINTER;
  *sourceType = kind_.sourceType;
  return S_OK;
}

HRESULT NetworkSource::get_NetworkSourceDirections(INetworkSourceDirections** directions) {
  if (!directions) return E_POINTER;
  *directions = directions_.CopyOut();
  return S_OK;
}

// The given object itself is held, not a clone as for the property set, so later changes the
// caller makes to it show up here. Null removes the directions, but only on a source type that may
// have them.
HRESULT NetworkSource::putref_NetworkSourceDirections(INetworkSourceDirections* directions) {
  LONG sourceType = ulvoNSTNetworkSource;
  get_SourceType(&sourceType);
  // Only edge and junction features carry directions. The test comes before the assignment, so a
  // refused call leaves the present directions in place.
  if (sourceType != ulvoNSTJunctionFeature && sourceType != ulvoNSTEdgeFeature)
    return PemmetUtil::ChainError(KX_E_DIRECTIONS_ON_WRONG_SOURCE, IID_INetworkSource, nullptr);
  directions_ = ComPtr<INetworkSourceDirections>(directions);
  return S_OK;
}

// ---------------------------------------------------------------------------------------------
// INetworkSourceEdit and ISchemaItemState

HRESULT NetworkSource::put_ID(LONG id) {
  if (id < 0) return E_INVALIDARG;
  // An id is given once; a negative value means none yet. From -1, put_ID(5) stores 5 and a
  // following put_ID(7) returns E_UNEXPECTED until ClearIDIfAdded puts back -1.
  if (base_.id >= 0) return E_UNEXPECTED;
  base_.id = id;
  return S_OK;
}

HRESULT NetworkSource::get_ClassID(LONG* classId) {
  if (!classId) return E_POINTER;
  *classId = base_.classId;
  return S_OK;
}

HRESULT NetworkSource::put_ClassID(LONG classId) {
  // Unlike the id, the class id may be replaced at any time, as long as the new value is not
  // negative.
  if (classId < 0) return E_INVALIDARG;
  base_.classId = classId;
  return S_OK;
}

// The base keeps no subtype settings. A count of 0 makes CopySubtypePolicies copy nothing from
// such a source without calling the query methods.
HRESULT NetworkSource::get_SubtypePolicyCount(LONG* count) {
  if (!count) return E_POINTER;
  *count = 0;
  return S_OK;
}

HRESULT NetworkSource::get_SubtypeGroupCount(LONG* count) {
  if (!count) return E_POINTER;
  *count = 0;
  return S_OK;
}

HRESULT NetworkSource::QueryEdgeSubtypePolicy(LONG, LONG* subtype, LONG* policy) {
  // Pointers are tested first, so a null argument gives E_POINTER. With valid pointers the answer
  // is E_INVALIDARG for any index, since the count is 0.
  if (!subtype || !policy) return E_POINTER;
  return E_INVALIDARG;
}

HRESULT NetworkSource::QueryJunctionSubtypePolicy(LONG index, LONG* subtype, LONG* policy) {
  return NetworkSource::QueryEdgeSubtypePolicy(index, subtype, policy);
}

HRESULT NetworkSource::QuerySubtypeGroup(LONG, LONG* subtype, IIntegerList** groups) {
  if (!groups) return E_POINTER;
  *groups = nullptr;
  // By now groups is already null, so the caller gets no stale list whichever of the two errors is
  // returned.
  return subtype ? E_INVALIDARG : E_POINTER;
}

HRESULT NetworkSource::get_State(LONG* state) {
  if (!state) return E_POINTER;
  *state = state_;
  return S_OK;
}

// The value is stored without checking the transition, so the caller is responsible for a sensible
// state. putref_Properties and ClearIDIfAdded act on it.
HRESULT NetworkSource::put_State(LONG state) {
  state_ = state;
  return S_OK;
}

HRESULT NetworkSource::ClearIDIfAdded() {
  // Going back to -1 is what lets put_ID accept a new id. For the other states the id stays, since
  // put_ID would refuse to replace it.
  if (state_ == kSchemaItemAdded) base_.id = -1;
  return S_OK;
}

// ---------------------------------------------------------------------------------------------
// ISchemaItemValidation

HRESULT NetworkSource::Validate(IUnknown*, IDEKalvex*, BSTR*, LONG* code) {
  if (!code) return E_POINTER;
  *code = 0;
  // A finding travels in code while the HRESULT stays S_OK; a failed HRESULT means the check
  // itself could not run. The first finding wins, so a nameless source with a bad element type
  // reports only the name.
  if (base_.name.IsEmpty()) {
    *code = KX_E_SOURCE_NAME_EMPTY;
    return S_OK;
  }
  if (base_.elementType < ulvoNETJunction || base_.elementType > ulvoNETTurn) *code = KX_E_SOURCE_ELEMENT_TYPE;
  return S_OK;
}

// The texts come from the error lookup component, which is created for the one call, so a failure
// to create it is returned with text set to null.
HRESULT NetworkSource::GetErrorDescription(LONG code, BSTR* text) {
  if (!text) return E_POINTER;
  *text = nullptr;
  ComPtr<IErrorLookup> lookup;
  HRESULT hr = CreateByClsid(CLSID_ErrorLookup, &lookup);
  if (FAILED(hr)) return hr;
  return lookup->GetErrorDescription(code, text);
}

// ---------------------------------------------------------------------------------------------
// IClone

HRESULT NetworkSource::Clone(IClone** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  CLSID clsid{};
  GetClassID(&clsid);
  ComPtr<IClone> copy;
  HRESULT hr = CreateByClsid(clsid, &copy);
  if (FAILED(hr)) return hr;
  // The new object pulls the state over through its own Assign. The result is handed out only
  // after that succeeds, so a half-filled copy is released and out stays null.
  hr = copy->Assign(static_cast<IClone*>(this));
  if (FAILED(hr)) return hr;
  *out = copy.Detach();
  return S_OK;
}

// Reads the other source through its interfaces, not its fields, so any implementer of both will
// do. The values gather in a local part that is moved out at the end, so into is unchanged on
// failure. The item state is not part of the copy.
HRESULT NetworkSource::CopyBasePartFrom(IClone* other, BasePart* into) {
  ComPtr<INetworkSource> source = QueryAs<INetworkSource>(other);
  ComPtr<INetworkSourceEdit> edit = QueryAs<INetworkSourceEdit>(other);
  if (!source || !edit) return E_INVALIDARG;
  BasePart part;
  HRESULT hr = source->get_ID(&part.id);
  if (SUCCEEDED(hr)) hr = source->get_ElementType(&part.elementType);
  if (SUCCEEDED(hr)) hr = edit->get_ClassID(&part.classId);
  BString name;
  if (SUCCEEDED(hr)) hr = source->get_Name(&name);
  if (FAILED(hr)) return hr;
  part.name = String(name.View());
  ComPtr<IPropertySet> theirs;
  hr = source->get_Properties(&theirs);
  if (FAILED(hr)) return hr;
  // This class already returns a clone from get_Properties. Cloning again keeps the part
  // independent of whatever another implementer hands out.
  hr = ClonePropertySet(theirs.Get(), part.properties);
  if (FAILED(hr)) return hr;
  *into = std::move(part);
  return S_OK;
}

HRESULT NetworkSource::SaveBaseAndVersion(IStream* stream, SHORT version) {
  const HRESULT hr = Save(stream);
  return SUCCEEDED(hr) ? KbStreamWriteValue(stream, version) : hr;
}

// The order is fixed: the base part, which carries its own version, then the version of the
// derived form. If that second version is refused, into has already been filled, so callers pass a
// local part and not base_.
HRESULT NetworkSource::ReadBaseAndVersion(IStream* stream, SHORT newest, BasePart* into) {
  HRESULT hr = ReadBasePart(stream, into);
  if (FAILED(hr)) return hr;
  return ReadStreamVersion(stream, newest);
}

HRESULT NetworkSource::SaveDirectionsPart(IStream* stream) {
  // A presence flag of 32 bits goes first, so a source without directions writes just a 0 and the
  // reader knows not to expect an object.
  HRESULT hr = KbStreamWriteValue(stream, static_cast<int32_t>(directions_ ? 1 : 0));
  if (SUCCEEDED(hr) && directions_) hr = SaveObject(directions_.Get(), stream, TRUE);
  return hr;
}

HRESULT NetworkSource::ReadDirectionsPart(IStream* stream, ComPtr<INetworkSourceDirections>& directions) {
  int32_t present = 0;
  HRESULT hr = KbStreamReadValue(stream, &present);
  // With a flag of 0 nothing more is read and the caller's pointer keeps the value it came with.
  if (SUCCEEDED(hr) && present) hr = LoadObject(directions.AddressOf(), IID_INetworkSourceDirections, stream);
  return hr;
}

// Takes a deep copy, so the two sources do not share one directions object afterwards. A source
// without directions yields S_OK and null. Since into is cleared before cloning, it is also null
// if the clone fails.
HRESULT NetworkSource::CopyDirectionsFrom(IClone* other, ComPtr<INetworkSourceDirections>& into) {
  ComPtr<INetworkSource> source = QueryAs<INetworkSource>(other);
  if (!source) return E_INVALIDARG;
  ComPtr<INetworkSourceDirections> theirs;
  HRESULT hr = source->get_NetworkSourceDirections(&theirs);
  if (FAILED(hr)) return hr;
  into = nullptr;
  if (!theirs) return S_OK;
  ComPtr<IClone> clone = theirs.As<IClone>();
  if (!clone) return E_NOINTERFACE;
  ComPtr<IClone> copy;
  hr = clone->Clone(&copy);
  if (FAILED(hr)) return hr;
  into = copy.As<INetworkSourceDirections>();
  return into ? S_OK : E_NOINTERFACE;
}

// Copies the base part only; neither the directions nor the item state follow. A derived class
// that needs the directions adds CopyDirectionsFrom. The local part keeps base_ whole if reading
// the other source fails.
HRESULT NetworkSource::Assign(IClone* other) {
  if (!other) return E_POINTER;
  BasePart part;
  const HRESULT hr = CopyBasePartFrom(other, &part);
  if (FAILED(hr)) return hr;
  base_ = std::move(part);
  return S_OK;
}

HRESULT NetworkSource::IsEqual(IClone* other, VARIANT_BOOL* equal) {
  if (!other || !equal) return E_POINTER;
  *equal = VARIANT_FALSE;
  ComPtr<IPersist> persist = QueryAs<IPersist>(other);
  CLSID mine{}, theirs{};
  GetClassID(&mine);
  // Sources of different classes are unequal even if their values agree. Differences come back as
  // S_FALSE with equal set to VARIANT_FALSE, so callers that only test for failure have to look at
  // the flag.
  if (!persist || FAILED(persist->GetClassID(&theirs)) || mine != theirs) return S_FALSE;
  ComPtr<INetworkSource> source = QueryAs<INetworkSource>(other);
  ComPtr<INetworkSourceEdit> edit = QueryAs<INetworkSourceEdit>(other);
  if (!source || !edit) return S_FALSE;

  LONG value = 0;
  if (FAILED(source->get_ID(&value)) || value != base_.id) return S_FALSE;
  if (FAILED(source->get_ElementType(&value)) || value != base_.elementType) return S_FALSE;
  if (FAILED(edit->get_ClassID(&value)) || value != base_.classId) return S_FALSE;
  BString name;
  // Names are compared without regard to case, so sources named "Roads" and "ROADS" can still be
  // equal.
  if (FAILED(source->get_Name(&name)) || !SameTextNoCase(base_.name, name.Get())) return S_FALSE;

  ComPtr<IPropertySet> theirProperties;
  HRESULT hr = source->get_Properties(&theirProperties);
  // From here a failure is returned as an error, whereas a failed read of the id, element type,
  // class id or name above counts as a difference.
  if (FAILED(hr)) return hr;
  bool same = false;
  hr = SameOptionalParts(base_.properties.Get(), theirProperties.Get(), &same);
  if (FAILED(hr)) return hr;
  if (!same) return S_FALSE;
  *equal = VARIANT_TRUE;
  return S_OK;
}

// A source that cannot be queried or whose name cannot be read counts as having another name; the
// caller sees no error.
bool NetworkSource::SameName(IClone* other) const {
  ComPtr<INetworkSource> source = QueryAs<INetworkSource>(other);
  BString name;
  return source && SUCCEEDED(source->get_Name(&name)) && SameTextNoCase(base_.name, name.Get());
}

HRESULT NetworkSource::IsIdentical(IClone* other, VARIANT_BOOL* identical) {
  if (!other || !identical) return E_POINTER;
  *identical = SameObject(static_cast<IClone*>(this), other) ? VARIANT_TRUE : VARIANT_FALSE;
  return S_OK;
}

HRESULT NetworkSource::DirectionsEqual(IClone* other, bool* equal) {
  *equal = false;
  ComPtr<INetworkSource> source = QueryAs<INetworkSource>(other);
  // Something that is no network source is simply unequal, so the caller gets S_OK with the flag
  // still false.
  if (!source) return S_OK;
  ComPtr<INetworkSourceDirections> theirs;
  const HRESULT hr = source->get_NetworkSourceDirections(&theirs);
  if (FAILED(hr)) return hr;
  return SameOptionalParts(directions_.Get(), theirs.Get(), equal);
}

HRESULT NetworkSource::BaseAndDirectionsEqual(IClone* other, bool* equal) {
  *equal = false;
  VARIANT_BOOL baseEqual = VARIANT_FALSE;
  // The qualified call keeps to the base comparison. A call through the virtual method could reach
  // a derived IsEqual that uses this helper, and so never end.
  HRESULT hr = NetworkSource::IsEqual(other, &baseEqual);
  if (FAILED(hr)) return hr;
  // A difference arrives as S_FALSE, which passes the failure test above, so the flag has to be
  // tested before the directions are compared.
  if (!baseEqual) return S_OK;
  return DirectionsEqual(other, equal);
}

// ---------------------------------------------------------------------------------------------
// Stream form

HRESULT NetworkSource::Save(IStream* stream) {
  if (!stream) return E_POINTER;
  // The fields carry no tags, so their order is the format: version, id, class id, name, element
  // type, properties. ReadBasePart has to follow it exactly, and a change to it needs a new base
  // version. The casts to int32_t fix the width of the numbers.
  HRESULT hr = KbStreamWriteValue(stream, kBaseStreamVersion);
  if (SUCCEEDED(hr)) hr = KbStreamWriteValue(stream, static_cast<int32_t>(base_.id));
  if (SUCCEEDED(hr)) hr = KbStreamWriteValue(stream, static_cast<int32_t>(base_.classId));
  if (SUCCEEDED(hr)) hr = base_.name.Write(stream);
  if (SUCCEEDED(hr)) hr = KbStreamWriteValue(stream, static_cast<int32_t>(base_.elementType));
  if (SUCCEEDED(hr)) hr = SaveObject(base_.properties.Get(), stream, TRUE);
  return FAILED(hr) ? hr : S_OK;
}

HRESULT NetworkSource::ReadBasePart(IStream* stream, BasePart* into) {
  if (!stream) return E_POINTER;
  HRESULT hr = ReadStreamVersion(stream, kBaseStreamVersion);
  if (FAILED(hr)) return hr;
  // All values are read into locals and handed over only after the last read succeeds, so a short
  // or damaged stream leaves into unchanged.
  int32_t id = 0, classId = 0, elementType = 0;
  hr = KbStreamReadValue(stream, &id);
  if (SUCCEEDED(hr)) hr = KbStreamReadValue(stream, &classId);
  String name = into->name;
  if (SUCCEEDED(hr)) hr = name.Read(stream);
  if (SUCCEEDED(hr)) hr = KbStreamReadValue(stream, &elementType);
  ComPtr<IPropertySet> properties = into->properties;
  if (SUCCEEDED(hr)) hr = LoadObject(properties.AddressOf(), IID_IPropertySet, stream);
  if (FAILED(hr)) return hr;
  into->id = id;
  into->classId = classId;
  into->name = std::move(name);
  into->elementType = elementType;
  into->properties = std::move(properties);
  return S_OK;
}

// The flag of the two-argument form is not used; both forms write the same base layout.
HRESULT NetworkSource::Save(IStream* stream, BOOL) { return NetworkSource::Save(stream); }

HRESULT NetworkSource::Load(IStream* stream) {
  if (!stream) return E_POINTER;
  // Work on a copy and move it back at the end, so a failed load leaves the source as it was.
  BasePart part = base_;
  const HRESULT hr = ReadBasePart(stream, &part);
  if (FAILED(hr)) return hr;
  base_ = std::move(part);
  return S_OK;
}

// ---------------------------------------------------------------------------------------------
// XML form

HRESULT NetworkSource::Serialize(IXMLSerializeData* data) {
  if (!data) return E_POINTER;
  data->AddInteger(kXmlID, base_.id);
  data->AddInteger(kXmlClassID, base_.classId);
  data->AddString(kXmlName, base_.name.c_str());
  const OLECHAR* elementType = KalvexUtil::MapNetworkElementTypeToXMLString(base_.elementType);
  // A type without an XML text is written as an empty string and not left out, because
  // ReadBaseElements fails if the element is missing.
  data->AddString(kXmlElementType, elementType ? elementType : L"");
  data->AddObject(kXmlProperties, base_.properties.Get());
  // The directions element appears only when there are directions. The reader accepts its absence.
  if (directions_) return data->AddObject(kXmlNetworkSourceDirections, directions_.Get());
  return S_OK;
}

HRESULT NetworkSource::ReadBaseElements(IXMLSerializeData* data, BasePart* into,
                                        ComPtr<INetworkSourceDirections>& directions) {
  if (!data) return E_POINTER;
  BasePart part = *into;
  HRESULT hr = ReadOptionalXMLInteger(data, kXmlID, &part.id);
  // Although the helper treats a missing value as optional, the element is required here: any
  // success code other than S_OK becomes E_FAIL. The class id, name and element type below follow
  // the same rule.
  if (hr != S_OK) return FAILED(hr) ? hr : E_FAIL;
  hr = ReadOptionalXMLInteger(data, kXmlClassID, &part.classId);
  if (hr != S_OK) return FAILED(hr) ? hr : E_FAIL;
  BString name;
  hr = ReadOptionalXMLString(data, kXmlName, name);
  if (hr != S_OK) return FAILED(hr) ? hr : E_FAIL;
  part.name = String(name.View());
  BString elementType;
  hr = ReadOptionalXMLString(data, kXmlElementType, elementType);
  if (hr != S_OK) return FAILED(hr) ? hr : E_FAIL;
  part.elementType = KalvexUtil::MapXMLStringToNetworkElementType(elementType ? elementType.Get() : L"");
  hr = ReadOptionalXMLObject(data, kXmlProperties, c_bstr_xml_ns_ulvo, kXmlPropertySet, part.properties);
  if (FAILED(hr)) return hr;
  // A missing property set gets its own error code, unlike the missing values above, which end in
  // a plain E_FAIL.
  if (hr != S_OK) return PemmetUtil::ChainError(KX_E_XML_REQUIRED_ELEMENT_MISSING, IID_IXMLSerialize, nullptr);
  ComPtr<INetworkSourceDirections> readDirections;
  hr = ReadOptionalXMLObject(data, kXmlNetworkSourceDirections, c_bstr_xml_ns_ulvo, kXmlNetworkSourceDirections,
                             readDirections);
  // Only a real failure stops here, so a missing directions element is accepted. The caller's
  // pointer is then replaced with null, where the stream form would have left it as it was.
  if (FAILED(hr)) return hr;
  *into = std::move(part);
  directions = std::move(readDirections);
  return S_OK;
}

HRESULT NetworkSource::Deserialize(IXMLSerializeData* data) {
  if (!data) return E_POINTER;
  BasePart part = base_;
  ComPtr<INetworkSourceDirections> directions;
  const HRESULT hr = ReadBaseElements(data, &part, directions);
  if (FAILED(hr)) return hr;
  base_ = std::move(part);
  directions_ = std::move(directions);
  return S_OK;
}

// ---------------------------------------------------------------------------------------------
// The edge and junction forms

HRESULT NetworkSource::SaveConnectivitySource(IStream* stream, SHORT version, const ElevationNames& names,
                                              const std::function<HRESULT(IPropertySet**)>& makeConnectivity) {
  // The layout is the base part, the derived version, the directions, the optional names and the
  // connectivity set. LoadConnectivitySource reads in the same order.
  if (!stream) return E_POINTER;
  HRESULT hr = SaveBaseAndVersion(stream, version);
  if (SUCCEEDED(hr)) hr = SaveDirectionsPart(stream);
  // The stream does not hold the element names, so the order of the list alone ties a stored text
  // to its field. Saving and loading have to pass the same order, or names end up in the wrong
  // fields.
  for (const auto& name : names)
    if (SUCCEEDED(hr)) hr = source_detail::WriteOptionalName(stream, *name.second);
  if (FAILED(hr)) return hr;
  ComPtr<IPropertySet> connectivity;
  hr = makeConnectivity(connectivity.AddressOf());
  if (SUCCEEDED(hr)) hr = SaveObject(connectivity.Get(), stream, TRUE);
  return FAILED(hr) ? hr : S_OK;
}

HRESULT NetworkSource::LoadConnectivitySource(IStream* stream, SHORT newest, const ElevationNames& names,
                                              const std::function<HRESULT(IPropertySet*)>& readConnectivity) {
  if (!stream) return E_POINTER;
  // The base part and directions are built in locals and committed at the end. The names are read
  // straight into the strings the caller passes, so a caller that must stay unchanged on failure
  // passes pointers to temporaries.
  BasePart base = base_;
  HRESULT hr = ReadBaseAndVersion(stream, newest, &base);
  if (FAILED(hr)) return hr;
  ComPtr<INetworkSourceDirections> directions = directions_;
  hr = ReadDirectionsPart(stream, directions);
  for (const auto& name : names)
    if (SUCCEEDED(hr)) hr = source_detail::ReadOptionalName(stream, name.second);
  ComPtr<IPropertySet> connectivity;
  if (SUCCEEDED(hr)) hr = LoadObject(connectivity.AddressOf(), IID_IPropertySet, stream);
  // The derived reader runs before anything is committed, so its refusal, for example of an
  // unsupported property-set version, leaves base_ and directions_ as they were.
  if (SUCCEEDED(hr)) hr = readConnectivity(connectivity.Get());
  if (FAILED(hr)) return hr;
  base_ = std::move(base);
  directions_ = std::move(directions);
  return S_OK;
}

HRESULT NetworkSource::SerializeConnectivitySource(IXMLSerializeData* data, const wchar_t* typeName,
                                                   const ElevationNames& names,
                                                   const std::function<HRESULT(IPropertySet**)>& makeConnectivity) {
  if (!data) return E_POINTER;
  data->put_TypeName(typeName);
  data->put_TypeNamespaceURI(c_bstr_xml_ns_ulvo);
  // Qualified so that the base elements are written even when a derived class overrides Serialize
  // and calls this helper from there; a virtual call would come back here.
  HRESULT hr = NetworkSource::Serialize(data);
  if (FAILED(hr)) return hr;
  // An empty name is left out of the XML. On reading, a missing element leaves the caller's string
  // alone, so the caller should start with empty strings.
  for (const auto& [element, name] : names)
    if (!name->IsEmpty()) data->AddString(element, name->c_str());
  ComPtr<IPropertySet> connectivity;
  hr = makeConnectivity(connectivity.AddressOf());
  if (FAILED(hr)) return hr;
  data->AddObject(kXmlConnectivity, connectivity.Get());
  return S_OK;
}

HRESULT NetworkSource::DeserializeConnectivitySource(IXMLSerializeData* data, const ElevationNames& names,
                                                     const std::function<HRESULT(IPropertySet*)>& readConnectivity) {
  if (!data) return E_POINTER;
  BasePart base = base_;
  ComPtr<INetworkSourceDirections> directions;
  HRESULT hr = ReadBaseElements(data, &base, directions);
  if (FAILED(hr)) return hr;
  for (const auto& [element, name] : names) {
    BString text;
    hr = ReadOptionalXMLString(data, element, text);
    if (FAILED(hr)) return hr;
    if (hr == S_OK) *name = String(text.View());
  }
  ComPtr<IPropertySet> connectivity;
  hr = ReadOptionalXMLObject(data, kXmlConnectivity, c_bstr_xml_ns_ulvo, kXmlTypePropertySet, connectivity);
  // The connectivity set is required, so a missing element counts as failure although the helper
  // reports it with a success code.
  if (hr != S_OK || !connectivity) return E_FAIL;
  hr = readConnectivity(connectivity.Get());
  if (FAILED(hr)) return hr;
  base_ = std::move(base);
  directions_ = std::move(directions);
  return S_OK;
}

// ---------------------------------------------------------------------------------------------
// Description by property name

HRESULT NetworkSource::Describe(BSTR name, VARIANT* value) {
  if (!value) return E_POINTER;
  // Property names are matched without regard to case, so "sourceid" finds SourceID as well.
  const String key(BstrView(name));
  if (key.CompareNoCase(L"Name") == 0) return MakeBstrVariant(BString(base_.name), value);
  if (key.CompareNoCase(L"SourceID") == 0) {
    value->vt = VT_I4;
    value->lVal = base_.id;
    return S_OK;
  }
  if (key.CompareNoCase(L"ElementType") == 0) {
    BString text;
    const HRESULT hr = DENetworkUtilities::GetElementTypeDescription(base_.elementType, &text);
    if (FAILED(hr)) return hr;
    return DescribeValueFromEnumName(text, L"ulvoNET", nullptr, value);
  }
  if (key.CompareNoCase(L"SourceType") == 0) {
    LONG sourceType = 0;
    get_SourceType(&sourceType);
    BString text;
    const HRESULT hr = DENetworkUtilities::GetSourceTypeDescription(sourceType, &text);
    if (FAILED(hr)) return hr;
    return DescribeValueFromEnumName(text, L"ulvoNST", nullptr, value);
  }
  if (key.CompareNoCase(L"SourceDirections") == 0) return MakeUnknownVariant(directions_.Get(), value);
  // An unknown name is not an error: S_FALSE with value untouched lets a caller go on and try
  // other names.
  return S_FALSE;
}

// ---------------------------------------------------------------------------------------------
// The feature-class checks

HRESULT NetworkSource::OpenSourceFeatureClass(IUnknown* container, IFeatureClass** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  BString name(base_.name);
  // The container may be the extension of a feature dataset or of a workspace. The dataset is
  // tried first; a container that is neither gives E_INVALIDARG.
  if (ComPtr<IFeatureDatasetExtension> extension = QueryAs<IFeatureDatasetExtension>(container)) {
    ComPtr<IFeatureDataset> dataset;
    HRESULT hr = extension->get_FeatureDataset(&dataset);
    if (FAILED(hr)) return hr;
    if (!dataset) return E_FAIL;
    // The dataset's class container; the host's own lookup by name when it has none.
    if (ComPtr<IKalvexClasses> classes = dataset.As<IKalvexClasses>()) return classes->get_ClassByName(name, out);
    return dataset->OpenFeatureClass(name, out);
  }
  ComPtr<IWorkspaceExtension2> extension = QueryAs<IWorkspaceExtension2>(container);
  if (!extension) return E_INVALIDARG;
  ComPtr<IWorkspace> workspace;
  HRESULT hr = extension->get_Workspace(&workspace);
  if (FAILED(hr)) return hr;
  ComPtr<IFeatureWorkspace> featureWorkspace = workspace.As<IFeatureWorkspace>();
  if (!featureWorkspace) return E_NOINTERFACE;
  return featureWorkspace->OpenFeatureClass(name, out);
}

HRESULT NetworkSource::ValidateFeatureClass(IUnknown* container, IDEKalvex* definition, LONG* code) {
  if (!code) return E_POINTER;
  // A system junction source is exempt from these checks. Note that code is written only for a
  // finding, here and below, so the caller sets it to 0 beforehand.
  if (QueryAs<ISystemJunctionSource>(static_cast<INetworkSource*>(this))) return S_OK;
  ComPtr<IDataElement> element = QueryAs<IDataElement>(definition);
  if (!element) return E_NOINTERFACE;
  BString definitionName;
  HRESULT hr = element->get_Name(&definitionName);
  if (FAILED(hr)) return hr;
  ComPtr<IDatasetContainer> datasets = QueryAs<IDatasetContainer>(container);
  if (!datasets) return E_NOINTERFACE;
  BString sourceName(base_.name);

  ComPtr<IFeatureDatasetExtension> featureDatasetExtension = QueryAs<IFeatureDatasetExtension>(container);
  // The feature type is tested only inside a feature dataset. In a workspace the class is not
  // opened here at all, and the source is checked by name alone.
  if (featureDatasetExtension) {
    ComPtr<IFeatureClass> featureClass;
    hr = OpenSourceFeatureClass(container, &featureClass);
    if (FAILED(hr)) return hr;
    LONG featureType = 0;
    hr = featureClass->get_FeatureType(&featureType);
    if (FAILED(hr)) return hr;
    if (featureType != kGisFeatureTypeSimple) {
      *code = KX_E_SOURCE_CLASS_NOT_SIMPLE;
      return S_OK;
    }
  }

  ComPtr<IEnumDataset> kalvexes;
  hr = datasets->GetDatasets(kKalvexDatasetType, &kalvexes);
  if (FAILED(hr)) return hr;
  if (!kalvexes) return S_OK;
  ComPtr<IDataset> dataset;
  while (kalvexes->Next(&dataset) == S_OK && dataset) {
    BString otherName;
    if (FAILED(dataset->get_Name(&otherName))) continue;
    // The Kalvex being validated may already exist in the container. Without this skip it would
    // find its own source and report a conflict with itself. Names are compared without regard to
    // case.
    if (otherName.CompareNoCase(definitionName ? definitionName.Get() : L"") == 0) continue;
    if (featureDatasetExtension) {
      ComPtr<IKalvexClasses> classes = dataset.As<IKalvexClasses>();
      if (!classes) continue;
      ComPtr<IFeatureClass> used;
      // The HRESULT is not looked at: a lookup that finds nothing just means that this Kalvex does
      // not use the class, and only a returned class is a finding.
      classes->get_ClassByName(sourceName, &used);
      if (used) {
        *code = KX_E_SOURCE_CLASS_IN_OTHER_KALVEX;
        return S_OK;
      }
    } else {
      ComPtr<IKalvex> kalvex = dataset.As<IKalvex>();
      if (!kalvex) continue;
      ComPtr<INetworkSource> used;
      hr = kalvex->get_SourceByName(sourceName, &used);
      // Not finding the source is the expected answer for a Kalvex without conflict, so that code
      // is let through while other failures end the check.
      if (FAILED(hr) && hr != KX_E_SOURCE_NOT_FOUND) return hr;
      if (used) {
        *code = KX_E_SOURCE_CLASS_IN_OTHER_KALVEX;
        return S_OK;
      }
    }
  }
  return S_OK;
}

namespace {

// The spatial references of the class and of the definition differ.
HRESULT SpatialReferencesDiffer(IFeatureClass* featureClass, IDEKalvex* definition, bool* differ) {
  *differ = false;
  ComPtr<IGeoDataset> geoDataset = QueryAs<IGeoDataset>(featureClass);
  ComPtr<IDEGeoDataset> definitionGeo = QueryAs<IDEGeoDataset>(definition);
  if (!geoDataset || !definitionGeo) return E_NOINTERFACE;
  ComPtr<ISpatialReference> classReference, definitionReference;
  HRESULT hr = geoDataset->get_SpatialReference(&classReference);
  if (FAILED(hr)) return hr;
  hr = definitionGeo->get_SpatialReference(&definitionReference);
  if (FAILED(hr)) return hr;
  // IsEqual needs two references. If one or both are missing, comparing the pointers gives the
  // answer: two nulls agree, and one null differs from a set reference.
  if (!classReference || !definitionReference) {
    *differ = classReference.Get() != definitionReference.Get();
    return S_OK;
  }
  VARIANT_BOOL same = VARIANT_FALSE;
  hr = classReference->IsEqual(definitionReference.Get(), &same);
  if (FAILED(hr)) return hr;
  *differ = same == VARIANT_FALSE;
  return S_OK;
}

}  // namespace

// Opens the class and checks it against the definition and the wanted shape type. A finding goes
// into code with S_OK, and featureClass is then null; it is filled only when all checks pass, so
// the caller can go on with it directly.
HRESULT NetworkSource::CheckSourceClass(IUnknown* container, IDEKalvex* definition, LONG shapeType,
                                        ComPtr<IFeatureClass>& featureClass, LONG* code) {
  featureClass = nullptr;
  ComPtr<IFeatureClass> opened;
  // A class that cannot be opened is a finding about the source, not a failure of the check, so
  // the original HRESULT is dropped.
  if (FAILED(OpenSourceFeatureClass(container, &opened)) || !opened) {
    *code = KX_E_SOURCE_CLASS_NOT_OPENED;
    return S_OK;
  }
  // The comparison with the definition's spatial reference is left out when the container is a
  // workspace extension.
  if (!QueryAs<IWorkspaceExtension2>(container)) {
    bool differ = false;
    const HRESULT hr = SpatialReferencesDiffer(opened.Get(), definition, &differ);
    if (FAILED(hr)) return hr;
    if (differ) {
      *code = KX_E_SPATIAL_REFERENCE_DIFFERS;
      return S_OK;
    }
  }
  LONG actual = 0;
  const HRESULT hr = opened->get_ShapeType(&actual);
  if (FAILED(hr)) return hr;
  if (actual != shapeType) {
    *code = KX_E_SOURCE_GEOMETRY_TYPE;
    return S_OK;
  }
  featureClass = std::move(opened);
  return S_OK;
}

// Walks through the subtypes of the class and asks both lookups for a setting. They must answer
// KX_E_SUBTYPE_UNKNOWN for a subtype without one, since only that code becomes a finding; other
// failures are returned. The walk stops at the first finding, with the group tested before the
// policy.
HRESULT NetworkSource::CheckSubtypes(IFeatureClass* featureClass, const std::function<HRESULT(LONG)>& groupOf,
                                     const std::function<HRESULT(LONG)>& policyOf, BSTR* text, LONG* code) {
  ComPtr<ISubtypes> subtypes = QueryAs<ISubtypes>(featureClass);
  if (!subtypes) return E_NOINTERFACE;
  ComPtr<IEnumSubtype> enumeration;
  HRESULT hr = subtypes->get_Subtypes(&enumeration);
  if (FAILED(hr)) return hr;
  if (!enumeration) return E_FAIL;
  for (;;) {
    BString name;
    LONG subtype = 0;
    if (enumeration->Next(&name, &subtype) != S_OK) return S_OK;
    String detail;
    // The finding text is the subtype code in decimal, so a missing setting for subtype 3 is
    // reported as "3".
    detail.Format(L"%d", subtype);
    hr = groupOf(subtype);
    if (hr == KX_E_SUBTYPE_UNKNOWN) {
      *code = KX_E_SUBTYPE_WITHOUT_GROUP;
      return source_detail::SetFindingText(text, detail);
    }
    if (FAILED(hr)) return hr;
    hr = policyOf(subtype);
    if (hr == KX_E_SUBTYPE_UNKNOWN) {
      *code = KX_E_SUBTYPE_WITHOUT_POLICY;
      return source_detail::SetFindingText(text, detail);
    }
    if (FAILED(hr)) return hr;
  }
}

// ---------------------------------------------------------------------------------------------
// Shared helpers of the connectivity sources

namespace source_detail {

HRESULT GetSourceText(const String& text, BSTR* out) {
  if (!out) return E_POINTER;
  *out = text.MakeBSTR();
  return S_OK;
}

HRESULT PutSourceText(BSTR text, String* into) {
  *into = String(BstrView(text));
  return S_OK;
}

HRESULT SetFindingText(BSTR* text, const String& detail) {
  // The text is optional. Returning S_OK lets the caller end with this call, since a finding is
  // not a failure.
  if (text) *text = detail.MakeBSTR();
  return S_OK;
}

// The index follows the stem directly, so the stem ConnSubtype and index 2 give "ConnSubtype2".
// Writer and reader both build their keys here, which keeps them matching.
String IndexedKey(const wchar_t* stem, LONG index) {
  String key;
  key.Format(L"%s%d", stem, index);
  return key;
}

namespace {
// Accepts several number types, because the same value may be stored as a short, a long or a
// Boolean. A true Boolean gives -1, 2.9 is cut to 2, and other types, text and empty included,
// give 0.
LONG IntegerOf(const VARIANT& value) {
  switch (value.vt) {
    case VT_I2:
      return value.iVal;
    case VT_I4:
      return value.lVal;
    case VT_BOOL:
      return value.boolVal;
    case VT_UI1:
      return value.bVal;
    case VT_R8:
      return static_cast<LONG>(value.dblVal);
    default:
      return 0;
  }
}
}  // namespace

// No error reaches the caller, so a property that must exist is better read with its HRESULT
// tested, as ReadConnectivityHeader does. The value is also narrowed: a stored 65537 comes back as
// 1.
SHORT PropertyShort(IPropertySet* set, const wchar_t* name) {
  Variant value;
  set->GetProperty(name, &value);
  return static_cast<SHORT>(IntegerOf(value.Get()));
}

LONG PropertyLong(IPropertySet* set, const wchar_t* name) {
  Variant value;
  set->GetProperty(name, &value);
  return IntegerOf(value.Get());
}

HRESULT PropertyCount(IPropertySet* set, const wchar_t* name, LONG* count) {
  *count = 0;
  LONG keys = 0;
  const HRESULT hr = set->get_Count(&keys);
  if (FAILED(hr)) return hr;
  const LONG stored = PropertyLong(set, name);
  // An entry needs at least one key, so a count above the number of keys cannot be right. With 10
  // keys a stored 1000 is refused before a caller loops over it, while a stored -3 is taken as 0.
  if (stored > keys) return E_INVALIDARG;
  *count = stored < 0 ? 0 : stored;
  return S_OK;
}

namespace {

// One property of the given type, its value written by fill; the set keeps its own copy.
template <class Fill>
HRESULT PutTypedProperty(IPropertySet* set, const wchar_t* name, VARTYPE type, Fill fill) {
  // A plain VARIANT on purpose: it is never cleared, so a text placed in it by PutPropertyText
  // stays the property of the caller and is not freed twice.
  VARIANT v;
  VariantInit(&v);
  v.vt = type;
  fill(v);
  return set->SetProperty(name, v);
}

}  // namespace

HRESULT PutPropertyShort(IPropertySet* set, const wchar_t* name, SHORT value) {
  return PutTypedProperty(set, name, VT_I2, [&](VARIANT& v) { v.iVal = value; });
}

HRESULT PutPropertyLong(IPropertySet* set, const wchar_t* name, LONG value) {
  return PutTypedProperty(set, name, VT_I4, [&](VARIANT& v) { v.lVal = value; });
}

HRESULT PutPropertyBool(IPropertySet* set, const wchar_t* name, bool value) {
  return PutTypedProperty(set, name, VT_BOOL, [&](VARIANT& v) { v.boolVal = value ? VARIANT_TRUE : VARIANT_FALSE; });
}

HRESULT PutPropertyText(IPropertySet* set, const wchar_t* name, BSTR text) {
  return PutTypedProperty(set, name, VT_BSTR, [&](VARIANT& v) { v.bstrVal = text; });
}

HRESULT ReadConnectivityHeader(IPropertySet* set, VARIANT_BOOL* usesSubtypes) {
  if (!set) return E_INVALIDARG;
  Variant version;
  HRESULT hr = set->GetProperty(L"Version", &version);
  if (FAILED(hr)) return hr;
  if (static_cast<SHORT>(IntegerOf(version.Get())) != 1)
    return PemmetUtil::ChainError(KX_E_PROPERTY_SET_VERSION, kIID_INetworkEvaluatorInfo, nullptr);
  Variant uses;
  hr = set->GetProperty(L"UsesSubtypes", &uses);
  if (FAILED(hr)) return hr;
  *usesSubtypes = static_cast<SHORT>(IntegerOf(uses.Get())) != 0 ? VARIANT_TRUE : VARIANT_FALSE;
  return S_OK;
}

HRESULT MakeIntegerList(const std::vector<LONG>& values, IIntegerList** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  ComPtr<IIntegerList> list;
  HRESULT hr = CreateByClsid(CLSID_IntegerList, &list);
  if (FAILED(hr)) return hr;
  for (size_t i = 0; i < values.size(); ++i) {
    hr = list->Insert(static_cast<LONG>(i), values[i]);
    if (FAILED(hr)) return hr;
  }
  *out = list.Detach();
  return S_OK;
}

HRESULT WriteOptionalName(IStream* stream, const String& name) {
  const int32_t present = name.IsEmpty() ? 0 : 1;
  HRESULT hr = KbStreamWriteValue(stream, present);
  if (SUCCEEDED(hr) && present) hr = name.Write(stream);
  return hr;
}

HRESULT ReadOptionalName(IStream* stream, String* name) {
  int32_t present = 0;
  HRESULT hr = KbStreamReadValue(stream, &present);
  if (SUCCEEDED(hr) && present) hr = name->Read(stream);
  return hr;
}

// The pointer leads into the vector, so it holds only until the list is changed. Null means the
// subtype has no entry.
const SubtypeConnectivityPolicy* FindSubtypePolicy(const SubtypePolicies& policies, LONG subtype) {
  for (const auto& entry : policies)
    if (entry.subtype == subtype) return &entry;
  return nullptr;
}

// Replaces the policy of a known subtype in place and appends a new one, so repeated calls keep
// one entry per subtype and the positions used by SubtypePolicyAt do not move.
void PutSubtypePolicy(SubtypePolicies& policies, LONG subtype, LONG policy) {
  for (auto& entry : policies) {
    if (entry.subtype == subtype) {
      entry.policy = policy;
      return;
    }
  }
  policies.push_back({subtype, policy});
}

HRESULT SubtypePolicyAt(const SubtypePolicies& policies, LONG index, LONG* subtype, LONG* policy) {
  if (index < 0 || index >= static_cast<LONG>(policies.size())) return E_INVALIDARG;
  if (!subtype || !policy) return E_POINTER;
  *subtype = policies[index].subtype;
  *policy = policies[index].policy;
  return S_OK;
}

// The policies {1, 0} and {4, 2} become SubtypeConnCount 2, ConnSubtype0 1, ConnPolicy0 0,
// ConnSubtype1 4 and ConnPolicy1 2. The subtype is always a long; putPolicy decides the form of
// the policy.
void WriteSubtypePolicies(IPropertySet* set, const SubtypePolicies& policies,
                          const std::function<void(const wchar_t*, LONG)>& putPolicy) {
  PutPropertyLong(set, L"SubtypeConnCount", static_cast<LONG>(policies.size()));
  for (size_t i = 0; i < policies.size(); ++i) {
    PutPropertyLong(set, IndexedKey(L"ConnSubtype", static_cast<LONG>(i)), policies[i].subtype);
    putPolicy(IndexedKey(L"ConnPolicy", static_cast<LONG>(i)), policies[i].policy);
  }
}

HRESULT ReadSubtypePolicies(IPropertySet* set, SubtypePolicies* policies) {
  // Cleared first, so a failed count leaves an empty list and not the old entries.
  policies->clear();
  LONG count = 0;
  const HRESULT hr = PropertyCount(set, L"SubtypeConnCount", &count);
  if (FAILED(hr)) return hr;
  for (LONG i = 0; i < count; ++i)
    policies->push_back(
        {PropertyLong(set, IndexedKey(L"ConnSubtype", i)), PropertyShort(set, IndexedKey(L"ConnPolicy", i))});
  return S_OK;
}

// Entries are matched by subtype and not by position, so the same settings entered in another
// order are still equal.
bool SameSubtypePolicies(const SubtypePolicies& mine, const SubtypePolicies& theirs) {
  if (mine.size() != theirs.size()) return false;
  for (const auto& entry : theirs) {
    const auto* found = FindSubtypePolicy(mine, entry.subtype);
    if (!found || found->policy != entry.policy) return false;
  }
  return true;
}

// The member pointer selects the edge or the junction query, so one loop serves both. Entries are
// appended, so into should be empty on entry, and after a failure it holds those copied so far.
HRESULT CopySubtypePolicies(INetworkSourceEdit* edit, HRESULT (INetworkSourceEdit::*queryAt)(LONG, LONG*, LONG*),
                            SubtypePolicies* into) {
  LONG count = 0;
  HRESULT hr = edit->get_SubtypePolicyCount(&count);
  if (FAILED(hr)) return hr;
  for (LONG i = 0; i < count; ++i) {
    SubtypeConnectivityPolicy entry{};
    hr = (edit->*queryAt)(i, &entry.subtype, &entry.policy);
    if (FAILED(hr)) return hr;
    into->push_back(entry);
  }
  return S_OK;
}

HRESULT ConnectivityPolicies::GetUsesSubtypes(VARIANT_BOOL* uses) const {
  if (!uses) return E_POINTER;
  *uses = usesSubtypes;
  return S_OK;
}

HRESULT ConnectivityPolicies::GetClassPolicy(REFIID iid, LONG* policy) const {
  if (!policy) return E_POINTER;
  *policy = classPolicy;
  // The stored value is written even when subtypes are in use and the call is refused, so it can
  // be read by a caller that accepts this error.
  return UsesSubtypes() ? PemmetUtil::ChainError(KX_E_CLASS_SETTING_WITH_SUBTYPES, iid, nullptr) : S_OK;
}

HRESULT ConnectivityPolicies::SetClassPolicy(REFIID iid, LONG policy) {
  if (UsesSubtypes()) return PemmetUtil::ChainError(KX_E_CLASS_SETTING_WITH_SUBTYPES, iid, nullptr);
  classPolicy = policy;
  return S_OK;
}

HRESULT ConnectivityPolicies::GetSubtypePolicy(REFIID iid, LONG subtype, LONG* policy) const {
  if (!policy) return E_POINTER;
  // The list is searched before the mode matters, so a stored entry is found even while subtypes
  // are switched off.
  if (const auto* entry = FindSubtypePolicy(policies, subtype)) {
    *policy = entry->policy;
    return S_OK;
  }
  return RefuseMissingSubtype(iid);
}

HRESULT ConnectivityPolicies::SetSubtypePolicy(REFIID iid, LONG subtype, LONG policy) {
  // Refused before the list is touched. The class setter has the opposite condition, so at any
  // time just one of the two setters is open.
  if (!UsesSubtypes()) return PemmetUtil::ChainError(KX_E_SUBTYPE_SETTING_WITHOUT_SUBTYPES, iid, nullptr);
  PutSubtypePolicy(policies, subtype, policy);
  return S_OK;
}

HRESULT ConnectivityPolicies::RefuseMissingSubtype(REFIID iid) const {
  // The mode picks the reason: with subtypes in use this one is unknown, which is the code
  // CheckSubtypes looks for; otherwise subtype settings do not apply at all.
  return PemmetUtil::ChainError(UsesSubtypes() ? KX_E_SUBTYPE_UNKNOWN : KX_E_SUBTYPE_SETTING_WITHOUT_SUBTYPES, iid,
                                nullptr);
}

// Builds the set in one of two forms. The described form holds policies as texts and the flag as a
// Boolean, for reading by people. The other holds shorts, which is what ReadConnectivityPolicies
// can turn back into policies, since a text reads as 0.
HRESULT CreateConnectivityProperties(bool described, const ConnectivityPolicies& part,
                                     HRESULT (*describePolicy)(LONG, BSTR*), ComPtr<IPropertySet>& set) {
  set = nullptr;
  ComPtr<IPropertySet> created;
  HRESULT hr = CreateByClsid(CLSID_PropertySet, &created);
  if (FAILED(hr)) return hr;
  IPropertySet* p = created.Get();
  const auto putPolicy = [&](const wchar_t* key, LONG policy) {
    if (!described) return PutPropertyShort(p, key, static_cast<SHORT>(policy));
    BString text;
    // A policy without a description becomes an empty text, so its key is still present in the
    // set.
    if (FAILED(describePolicy(policy, &text))) text = L"";
    return PutPropertyText(p, key, text);
  };
  PutPropertyShort(p, L"Version", 1);
  if (described)
    PutPropertyBool(p, L"UsesSubtypes", part.usesSubtypes == VARIANT_TRUE);
  else
    PutPropertyShort(p, L"UsesSubtypes", part.usesSubtypes ? 1 : 0);
  putPolicy(L"ClassConnectivity", part.classPolicy);
  WriteSubtypePolicies(p, part.policies, putPolicy);
  set = std::move(created);
  return S_OK;
}

HRESULT ReadConnectivityPolicies(IPropertySet* set, ConnectivityPolicies* part) {
  // The header goes first, so a set of another version is refused before policies are read. The
  // part is filled step by step, so a caller that must keep its old settings on failure passes a
  // temporary.
  HRESULT hr = ReadConnectivityHeader(set, &part->usesSubtypes);
  if (FAILED(hr)) return hr;
  part->classPolicy = PropertyShort(set, L"ClassConnectivity");
  return ReadSubtypePolicies(set, &part->policies);
}

}  // namespace source_detail

}  // namespace kalvex
