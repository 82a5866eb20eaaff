/*
 * Recognises turn feature classes by their field layout, reads turns from their rows, finds the
 * Kalvex that has such a class as a source, and creates or extends the layout. The layout is one
 * Edge1End text field and numbered sets of FCID, FID and Pos fields, and both the recognising and
 * the creating code take the set names from one helper. Reading has a fixed order: Bind stores the
 * field indices and the workspace kind, ReadTurn fills the turn members from one row, and the
 * getters report that last turn. SetEdgeFieldCount relies on the same gapless count that Bind
 * uses.
 */
#include "definition/turn_feature_class_info.h"

#include <cwctype>
#include <string>

#include "framework/module_texts.h"
#include "framework/workspace_kind.h"
#include "platform/com/class_map.h"
#include "platform/core/text.h"
#include "platform/core/variant_holder.h"
#include "platform/gis/aliases.h"
#include "platform/gis/workspace_extensions.h"

namespace kalvex {

namespace {

constexpr UINT kTurnFeaturesNameId = 51;

// Used for the module's own error codes, which are tied to this interface's id. Plain argument
// errors are returned without it.
HRESULT Fail(HRESULT code) { return PemmetUtil::ChainError(code, IID_ITurnFeatureClassInfo, nullptr); }

// The seven fields every turn class has, with the types the class test asks of them.
struct RequiredTurnField {
  BString name;
  LONG type;
};
// The order shows outside: DescribeLayoutFault reports the first entry that does not fit.
// IsTurnFeatureClass has the number of entries as a literal 7, so keep the two in step.
const RequiredTurnField kRequiredTurnFields[] = {
    {BString(L"Edge1End"), kGisFieldString},  {BString(L"Edge1FCID"), kGisFieldInteger},
    {BString(L"Edge1FID"), kGisFieldInteger}, {BString(L"Edge1Pos"), kGisFieldDouble},
    {BString(L"Edge2FCID"), kGisFieldInteger}, {BString(L"Edge2FID"), kGisFieldInteger},
    {BString(L"Edge2Pos"), kGisFieldDouble},
};
const BString kEdge1EndName(L"Edge1End");

// The three fields of edge set n, in the layout's order.
struct EdgeFieldNames {
  BString fcid, fid, pos;
  // For n = 3 the names are Edge3FCID, Edge3FID and Edge3Pos, with no leading zeros, which is also
  // the only form ParseEdgeFieldNumber accepts.
  explicit EdgeFieldNames(LONG n) {
    const std::wstring edge = L"Edge" + std::to_wstring(n);
    fcid = (edge + L"FCID").c_str();
    fid = (edge + L"FID").c_str();
    pos = (edge + L"Pos").c_str();
  }
};

bool StartsNoCase(std::wstring_view text, std::wstring_view part) {
  // Keeps the loop below from indexing past the end of a shorter text.
  if (text.size() < part.size()) return false;
  for (size_t i = 0; i < part.size(); ++i)
    if (std::towlower(text[i]) != std::towlower(part[i])) return false;
  return true;
}

bool EndsNoCase(std::wstring_view text, std::wstring_view part) {
  return text.size() >= part.size() && StartsNoCase(text.substr(text.size() - part.size()), part);
}

// The field at index has the type; false for an index that names no field.
HRESULT FieldHasType(IFields* fields, LONG index, LONG type, bool* matches) {
  *matches = false;
  // A lookup that found nothing arrives here as a negative index, and is answered as no match and
  // not as an error.
  if (index < 0) return S_OK;
  ComPtr<IField> field;
  HRESULT hr = fields->get_Field(index, &field);
  if (FAILED(hr)) return hr;
  LONG actual = -1;
  if (FAILED(hr = field->get_Type(&actual))) return hr;
  *matches = actual == type;
  return S_OK;
}

HRESULT FindNamedField(IFields* fields, BSTR name, LONG type, bool* matches) {
  LONG index = -1;
  const HRESULT hr = fields->FindField(name, &index);
  if (FAILED(hr)) return hr;
  return FieldHasType(fields, index, type, matches);
}

HRESULT ClassFields(IFeatureClass* featureClass, ComPtr<IFields>& fields) {
  const HRESULT hr = featureClass->get_Fields(&fields);
  if (FAILED(hr)) return hr;
  // Success with a null collection is turned into E_FAIL, so callers can use the fields without a
  // further null check.
  return fields ? S_OK : E_FAIL;
}

HRESULT WorkspaceOf(IFeatureClass* featureClass, ComPtr<IWorkspace>& workspace) {
  auto dataset = QueryAs<IDataset>(featureClass);
  if (!dataset) return E_NOINTERFACE;
  const HRESULT hr = dataset->get_Workspace(&workspace);
  if (FAILED(hr)) return hr;
  return workspace ? S_OK : E_FAIL;
}

// Every turn field takes nulls and the three further flags, the last of them first.
void SetTurnFieldFlags(IFieldEdit* field) {
  field->put_IsNullable(VARIANT_TRUE);
  field->put_Required(VARIANT_TRUE);
  field->put_Editable(VARIANT_TRUE);
  field->put_Visible(VARIANT_TRUE);
}

// The field comes back without its flags. Callers apply SetTurnFieldFlags themselves, and for
// cloned fields that happens on the clone.
HRESULT NewTurnField(BSTR name, LONG type, ComPtr<IFieldEdit>& field) {
  HRESULT hr = CreateByClsid(CLSID_GisField, &field);
  if (FAILED(hr)) return hr;
  field->put_Name(name);
  field->put_Type(type);
  return S_OK;
}

HRESULT CloneField(IFieldEdit* templateField, ComPtr<IFieldEdit>& out) {
  auto clone = QueryAs<IClone>(templateField);
  if (!clone) return E_NOINTERFACE;
  ComPtr<IClone> copy;
  HRESULT hr = clone->Clone(&copy);
  if (FAILED(hr)) return hr;
  out = copy.As<IFieldEdit>();
  return out ? S_OK : E_NOINTERFACE;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// EnumLong

HRESULT EnumLong::Next(LONG* value) {
  if (!value) return E_POINTER;
  *value = -1;
  // The end is signalled by S_FALSE with -1 in the value. S_FALSE passes SUCCEEDED, so a loop must
  // test for S_OK.
  if (position_ >= items_.Count()) return S_FALSE;
  *value = items_[position_++];
  return S_OK;
}

HRESULT EnumLong::Reset() {
  position_ = 0;
  return S_OK;
}

// ---------------------------------------------------------------------------------------------
// Recognising the layout

// The arrays start with their first block of 64 bytes: 16 longs, 8 doubles.
TurnFeatureClassInfo::TurnFeatureClassInfo(IUnknown* outer) : ComObject(outer) {}

HRESULT TurnFeatureClassInfo::GetClassID(CLSID* out) {
  if (!out) return E_POINTER;
  *out = CLSID_TurnFeatureClassInfo;
  return S_OK;
}

// Returns the number between prefix and suffix, ignoring case in both, or 0 for a name that does
// not fit. "Edge12FCID" with "Edge" and "FCID" leaves "12" and gives 12.
LONG TurnFeatureClassInfo::ParseEdgeFieldNumber(const wchar_t* name, const wchar_t* prefix, const wchar_t* suffix) {
  const std::wstring_view text(name ? name : L""), head(prefix), tail(suffix);
  // At least one character must remain between the two parts: "EdgeFCID" has 8 characters against
  // 4 + 4 and gives 0. This also makes the front() call below valid.
  if (text.size() <= head.size() + tail.size()) return 0;
  if (!StartsNoCase(text, head) || !EndsNoCase(text, tail)) return 0;
  const std::wstring_view digits = text.substr(head.size(), text.size() - head.size() - tail.size());
  // Turns away names such as Edge01FID, which would otherwise pass for a field of set 1 although
  // no lookup by built name would find it.
  if (digits.front() == L'0') return 0;
  Variant source(std::wstring(digits).c_str()), number;
  // The conversion rejects text that is no number. It does accept a sign, so "-1" gives -1, and
  // callers must test for a positive result and not just for nonzero.
  if (FAILED(VariantChangeType(number.Ptr(), &source.Get(), 0, VT_I4))) return 0;
  return number.Get().lVal;
}

HRESULT TurnFeatureClassInfo::IsTurnField(IField* field, bool* isTurnField) {
  if (!field) return E_INVALIDARG;
  if (!isTurnField) return E_POINTER;
  *isTurnField = false;
  BString name;
  HRESULT hr = field->get_Name(&name);
  if (FAILED(hr)) return hr;
  LONG type = -1;
  if (FAILED(hr = field->get_Type(&type))) return hr;
  // The type picks which names are tried, so a double field called Edge1FID is not a turn field.
  // The set number is not checked against the other sets: a double Edge9Pos counts even where set
  // 8 is missing.
  switch (type) {
    case kGisFieldInteger:
      *isTurnField = ParseEdgeFieldNumber(name, L"Edge", L"FCID") > 0 || ParseEdgeFieldNumber(name, L"Edge", L"FID") >= 1;
      break;
    case kGisFieldDouble:
      *isTurnField = ParseEdgeFieldNumber(name, L"Edge", L"Pos") >= 1;
      break;
    case kGisFieldString:
      *isTurnField = name.CompareNoCase(L"Edge1End") == 0;
      break;
    default:
      break;
  }
  return S_OK;
}

// A class that does not fit is a normal answer, S_OK with VARIANT_FALSE. Error codes are kept for
// bad arguments and failed calls.
HRESULT TurnFeatureClassInfo::IsTurnFeatureClass(IFeatureClass* featureClass, VARIANT_BOOL* isTurnClass) {
  if (!featureClass) return E_INVALIDARG;
  if (!isTurnClass) return E_POINTER;
  *isTurnClass = VARIANT_FALSE;
  LONG shapeType = 0;
  HRESULT hr = featureClass->get_ShapeType(&shapeType);
  if (FAILED(hr)) return hr;
  if (shapeType != kGisGeometryPolyline) return S_OK;
  ComPtr<IFields> fields;
  if (FAILED(hr = ClassFields(featureClass, fields))) return hr;
  LONG count = 0;
  if (FAILED(hr = fields->get_FieldCount(&count))) return hr;
  // Fewer fields than required ones cannot match, which saves the lookups by name.
  if (count < 7) return S_OK;
  for (const RequiredTurnField& required : kRequiredTurnFields) {
    bool matches = false;
    if (FAILED(hr = FindNamedField(fields.Get(), required.name, required.type, &matches))) return hr;
    if (!matches) return S_OK;
  }
  *isTurnClass = VARIANT_TRUE;
  return S_OK;
}

namespace {

// Each text carries its article and leaves out the word "field", because DescribeLayoutFault
// builds its sentences around it.
const wchar_t* FieldTypeName(LONG type) {
  switch (type) {
    case kGisFieldSmallInteger: return L"a short integer";
    case kGisFieldInteger: return L"a long integer";
    case kGisFieldSingle: return L"a float";
    case kGisFieldDouble: return L"a double";
    case kGisFieldString: return L"a text";
    case kGisFieldDate: return L"a date";
    case kGisFieldOID: return L"an object id";
    case kGisFieldGeometry: return L"a geometry";
    case kGisFieldBlob: return L"a blob";
  }
  return L"an unknown";
}

}  // namespace

// Reports only the first field that is missing or has the wrong type, and leaves the text empty if
// all required fields fit. The shape type is not looked at, so a class that IsTurnFeatureClass
// turns down for its geometry gets an empty text here.
HRESULT TurnFeatureClassInfo::DescribeLayoutFault(IFeatureClass* featureClass, std::wstring* text) {
  if (!featureClass) return E_INVALIDARG;
  if (!text) return E_POINTER;
  text->clear();
  ComPtr<IFields> fields;
  HRESULT hr = ClassFields(featureClass, fields);
  if (FAILED(hr)) return hr;
  for (const RequiredTurnField& required : kRequiredTurnFields) {
    LONG index = -1;
    if (FAILED(hr = fields->FindField(required.name, &index))) return hr;
    const std::wstring wanted = std::wstring(FieldTypeName(required.type)) + L" field" +
                                (required.type == kGisFieldString ? L" holding Y or N" : L"");
    // A missing Edge2Pos reads "it has no field Edge2Pos (a double field)".
    if (index < 0) {
      *text = L"it has no field " + std::wstring(required.name.View()) + L" (" + wanted + L")";
      return S_OK;
    }
    ComPtr<IField> field;
    LONG type = -1;
    if (FAILED(hr = fields->get_Field(index, &field)) || FAILED(hr = field->get_Type(&type))) return hr;
    // An Edge1FID stored as a double reads "its field Edge1FID is a double field, not a long
    // integer field".
    if (type != required.type) {
      *text = L"its field " + std::wstring(required.name.View()) + L" is " + FieldTypeName(type) + L" field, not " +
              wanted;
      return S_OK;
    }
  }
  return S_OK;
}

// Each lookup overwrites complete and runs only if the one before succeeded and matched, so it
// ends up true only when all three fields have the right type.
HRESULT TurnFeatureClassInfo::HasEdgeFieldSet(IFields* fields, LONG n, bool* complete) {
  const EdgeFieldNames names(n);
  HRESULT hr = FindNamedField(fields, names.fcid, kGisFieldInteger, complete);
  if (SUCCEEDED(hr) && *complete) hr = FindNamedField(fields, names.fid, kGisFieldInteger, complete);
  if (SUCCEEDED(hr) && *complete) hr = FindNamedField(fields, names.pos, kGisFieldDouble, complete);
  return hr;
}

HRESULT TurnFeatureClassInfo::GetEdgeFieldCount(IFeatureClass* featureClass, LONG* count) {
  if (!featureClass) return E_INVALIDARG;
  if (!count) return E_POINTER;
  *count = 0;
  VARIANT_BOOL isTurnClass = VARIANT_FALSE;
  HRESULT hr = IsTurnFeatureClass(featureClass, &isTurnClass);
  if (FAILED(hr)) return hr;
  // Callers get E_INVALIDARG for a class without the layout, so Bind and SetEdgeFieldCount need no
  // test of their own.
  if (!isTurnClass) return E_INVALIDARG;
  *count = kMinTurnEdgeFieldCount;
  // The count already stands at the minimum here, so the loop looks only for the sets beyond it.
  ComPtr<IFields> fields;
  if (FAILED(hr = ClassFields(featureClass, fields))) return hr;
  // The sets are counted from 1 without a gap.
  while (*count < kMaxTurnEdgeFieldCount) {
    bool complete = false;
    if (FAILED(hr = HasEdgeFieldSet(fields.Get(), *count + 1, &complete))) return hr;
    // The first incomplete set ends the count. If set 6 lacks its Pos field, a complete set 7 is
    // not counted either.
    if (!complete) break;
    ++*count;
  }
  return S_OK;
}

HRESULT TurnFeatureClassInfo::GetNonTurnFields(IFeatureClass* featureClass, IEnumLong** fieldIndices) {
  if (!featureClass) return E_INVALIDARG;
  if (!fieldIndices) return E_POINTER;
  *fieldIndices = nullptr;
  EnumLong* list = nullptr;
  try {
    list = new EnumLong(nullptr);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  // From here held owns the list, so every early return releases it. The plain pointer stays in
  // use for Add.
  auto held = ComPtr<IEnumLong>::Attach(list);
  ComPtr<IFields> fields;
  HRESULT hr = ClassFields(featureClass, fields);
  if (FAILED(hr)) return hr;
  LONG count = 0;
  if (FAILED(hr = fields->get_FieldCount(&count))) return hr;
  for (LONG i = 0; i < count; ++i) {
    ComPtr<IField> field;
    if (FAILED(hr = fields->get_Field(i, &field))) return hr;
    bool turnField = false;
    if (FAILED(hr = IsTurnField(field.Get(), &turnField))) return hr;
    // Fields such as the object id and the shape fall under IsTurnField's default case and are
    // listed here by their index in the class.
    if (!turnField) list->Add(i);
  }
  *fieldIndices = held.Detach();
  return S_OK;
}

// ---------------------------------------------------------------------------------------------
// The Kalvex that uses a turn class

HRESULT TurnFeatureClassInfo::FindKalvexContainer(IFeatureClass* featureClass, IWorkspace* workspace,
                                                  IDatasetContainer** container) {
  *container = nullptr;
  ComPtr<IUnknown> found;
  // The workspace kind decides where the container hangs: on the class's feature dataset in the
  // first case, on a workspace extension in the second. S_OK with a null container means there is
  // none, and FindKalvex turns that into its not-found code.
  if (KalvexUtil::IsVantrel(workspace)) {
    ComPtr<IFeatureDataset> featureDataset;
    HRESULT hr = featureClass->get_FeatureDataset(&featureDataset);
    if (FAILED(hr)) return hr;
    if (!featureDataset) return E_FAIL;
    auto extensions = featureDataset.As<IDatasetExtensionContainer>();
    if (!extensions) return S_OK;
    if (FAILED(hr = extensions->GetContainer(kKalvexDatasetType, &found))) return hr;
  } else {
    auto lookup = QueryAs<IWorkspaceExtensionLookup>(workspace);
    if (!lookup) return S_OK;
    ComPtr<IWorkspaceExtension> extension;
    const HRESULT hr = lookup->FindExtension(kKalvexDatasetType, -1, &extension);
    // A workspace without the Kalvex extension simply has no container.
    if (hr == GIS_E_NOT_FOUND) return S_OK;
    if (FAILED(hr)) return hr;
    found = extension.As<IUnknown>();
  }
  // The found object may lack the container interface, in which case the result stays null. Detach
  // hands the reference to the caller.
  if (found) *container = QueryAs<IDatasetContainer>(found.Get()).Detach();
  return S_OK;
}

HRESULT TurnFeatureClassInfo::FindKalvexInContainer(IDatasetContainer* container, BSTR className, IKalvex** kalvex) {
  LONG count = 0;
  HRESULT hr = container->GetDatasetCount(kKalvexDatasetType, &count);
  if (FAILED(hr)) return hr;
  for (LONG i = 0; i < count; ++i) {
    ComPtr<IDataset> dataset;
    if (FAILED(hr = container->GetDatasetByIndex(kKalvexDatasetType, i, &dataset))) return hr;
    auto candidate = QueryAs<IKalvex>(dataset.Get());
    if (!candidate) continue;
    ComPtr<INetworkSource> source;
    // A failed lookup by name only means that this Kalvex does not use the class, so the search
    // goes on. The first one with a source of that name wins.
    if (FAILED(candidate->get_SourceByName(className, &source)) || !source) continue;
    // Asking the dataset again gives the caller a reference of its own, since the local pointers
    // release theirs on return.
    return dataset->QueryInterface(iid_of<IKalvex>(), reinterpret_cast<void**>(kalvex));
  }
  return Fail(KX_E_TURN_CLASS_KALVEX_NOT_FOUND);
}

// The link is by name: the class's dataset name is looked up among the sources of each Kalvex in
// the container. No container and no match give the same error code.
HRESULT TurnFeatureClassInfo::FindKalvex(IFeatureClass* featureClass, IKalvex** kalvex) {
  if (!featureClass) return E_INVALIDARG;
  if (!kalvex) return E_POINTER;
  *kalvex = nullptr;
  auto dataset = QueryAs<IDataset>(featureClass);
  if (!dataset) return E_NOINTERFACE;
  BString name;
  HRESULT hr = dataset->get_Name(&name);
  if (FAILED(hr)) return hr;
  ComPtr<IWorkspace> workspace;
  if (FAILED(hr = WorkspaceOf(featureClass, workspace))) return hr;
  ComPtr<IDatasetContainer> container;
  if (FAILED(hr = FindKalvexContainer(featureClass, workspace.Get(), &container))) return hr;
  if (!container) return Fail(KX_E_TURN_CLASS_KALVEX_NOT_FOUND);
  return FindKalvexInContainer(container.Get(), name, kalvex);
}

// ---------------------------------------------------------------------------------------------
// Reading turns

HRESULT TurnFeatureClassInfo::Bind(IFeatureClass* featureClass) {
  if (!featureClass) return E_INVALIDARG;
  LONG count = 0;
  // Runs before any member is cleared, so a class that is not a turn class leaves the earlier
  // binding in place.
  HRESULT hr = GetEdgeFieldCount(featureClass, &count);
  if (FAILED(hr)) return hr;
  edge1EndIndex_ = -1;
  edgeFieldCount_ = 0;
  fcidIndices_.FreeStorage();
  fidIndices_.FreeStorage();
  posIndices_.FreeStorage();
  ComPtr<IFields> fields;
  if (FAILED(hr = ClassFields(featureClass, fields))) return hr;
  if (FAILED(hr = fields->FindField(kEdge1EndName, &edge1EndIndex_))) return hr;
  for (LONG n = 1; n <= count; ++n) {
    const EdgeFieldNames names(n);
    LONG fcid = -1, fid = -1, pos = -1;
    // The results are not tested because GetEdgeFieldCount has just counted these sets on the same
    // class. The three arrays grow together, and slot n - 1 holds set n, so slot 0 belongs to
    // Edge1.
    fields->FindField(names.fcid, &fcid);
    fields->FindField(names.fid, &fid);
    fields->FindField(names.pos, &pos);
    fcidIndices_.Add(fcid);
    fidIndices_.Add(fid);
    posIndices_.Add(pos);
  }
  // Set only after the arrays are filled, because ReadTurn uses it as the bound for indexing them.
  edgeFieldCount_ = count;
  ComPtr<IWorkspace> workspace;
  if (FAILED(hr = WorkspaceOf(featureClass, workspace))) return hr;
  ComPtr<IWorkspaceFactory> factory;
  if (FAILED(hr = workspace->get_WorkspaceFactory(&factory))) return hr;
  // Stays at the file system kind if the workspace has no factory. ReadEdge then expects negative
  // class ids.
  LONG type = kGisWorkspaceFileSystem;
  if (factory && FAILED(hr = factory->get_WorkspaceType(&type))) return hr;
  databaseWorkspace_ = type != kGisWorkspaceFileSystem;
  return S_OK;
}

// Here n counts from 0, so n = 0 reads the Edge1 fields. The values are added only after all three
// have been read and accepted, which keeps the turn arrays equally long and in line with
// turnEdgeCount_.
HRESULT TurnFeatureClassInfo::ReadEdge(IRow* row, int n, bool* read) {
  *read = false;
  Variant classId, objectId, position;
  HRESULT hr = row->get_Value(fcidIndices_[n], &classId);
  if (FAILED(hr)) return hr;
  // Database classes have positive ids, shapefile classes negative ones.
  const VARIANT& c = classId.Get();
  // In a database workspace 5 is an edge while 0 and -5 are not; in a file workspace -5 is an edge
  // while 0 and 5 are not. A null value is not VT_I4 and also means an empty set.
  if (c.vt != VT_I4 || (databaseWorkspace_ ? c.lVal <= 0 : c.lVal >= 0)) return S_OK;
  if (FAILED(hr = row->get_Value(fidIndices_[n], &objectId))) return hr;
  if (objectId.Type() != VT_I4) return S_OK;
  if (FAILED(hr = row->get_Value(posIndices_[n], &position))) return hr;
  if (position.Type() != VT_R8) return S_OK;
  turnClassIds_.Add(c.lVal);
  turnObjectIds_.Add(objectId.Get().lVal);
  turnPositions_.Add(position.Get().dblVal);
  ++turnEdgeCount_;
  *read = true;
  return S_OK;
}

// Exactly one letter, Y or N in either case, is accepted. Null, an empty text or something like
// "Yes" fails with the module's error, and turnEdge1End_ then keeps its previous value.
HRESULT TurnFeatureClassInfo::ReadEdge1End(IRow* row) {
  Variant end;
  const HRESULT hr = row->get_Value(edge1EndIndex_, &end);
  if (FAILED(hr)) return hr;
  if (end.Type() == VT_BSTR) {
    const std::wstring_view text = BstrView(end.Get().bstrVal);
    // The comma expression sets the member first and then returns S_OK.
    if (text.size() == 1 && std::towupper(text[0]) == L'Y') return turnEdge1End_ = VARIANT_TRUE, S_OK;
    if (text.size() == 1 && std::towupper(text[0]) == L'N') return turnEdge1End_ = VARIANT_FALSE, S_OK;
  }
  return Fail(KX_E_TURN_EDGE1END_INVALID);
}

// Needs a successful Bind first, and rows of the class that was bound, since the stored indices
// are used as they are. The previous turn is dropped before anything is read, so its edges do not
// survive a failure.
HRESULT TurnFeatureClassInfo::ReadTurn(IRow* row) {
  if (!row) return E_INVALIDARG;
  turnClassIds_.FreeStorage();
  turnObjectIds_.FreeStorage();
  turnPositions_.FreeStorage();
  turnEdgeCount_ = 0;
  // Nothing is known of a class before it is bound.
  if (edge1EndIndex_ < 0) return E_UNEXPECTED;
  // With sets 1 and 2 filled, set 3 null and set 4 filled, the turn has two edges and set 4 is
  // never read.
  for (int n = 0; n < edgeFieldCount_; ++n) {
    bool read = false;
    const HRESULT hr = ReadEdge(row, n, &read);
    if (FAILED(hr)) return hr;
    if (!read) break;  // the first empty set ends the turn
  }
  // Read even when no edge was found, so a row with a bad Edge1End fails whatever its edges hold.
  return ReadEdge1End(row);
}

HRESULT TurnFeatureClassInfo::get_EdgeCount(LONG* count) {
  if (!count) return E_POINTER;
  *count = turnEdgeCount_;
  return S_OK;
}

HRESULT TurnFeatureClassInfo::get_Edge1End(VARIANT_BOOL* atToJunction) {
  if (!atToJunction) return E_POINTER;
  *atToJunction = turnEdge1End_;
  return S_OK;
}

HRESULT TurnFeatureClassInfo::GetEdge(LONG index, LONG* classId, LONG* objectId, double* position) {
  // Bounded by the edges of the turn last read, not by the sets of the class: a turn of three
  // edges accepts 0 to 2. The index is checked before the pointers.
  if (index < 0 || index >= turnEdgeCount_) return E_INVALIDARG;
  if (!classId || !objectId || !position) return E_POINTER;
  *classId = turnClassIds_[index];
  *objectId = turnObjectIds_[index];
  *position = turnPositions_[index];
  return S_OK;
}

// ---------------------------------------------------------------------------------------------
// Making and growing turn classes

HRESULT TurnFeatureClassInfo::put_DefaultEdgeFieldCount(LONG count) {
  // Both limits are allowed. The value shapes what get_RequiredFields returns from then on and
  // does not change an existing class.
  if (count < kMinTurnEdgeFieldCount || count > kMaxTurnEdgeFieldCount) return Fail(KX_E_EDGE_FIELD_COUNT_INVALID);
  defaultEdgeFieldCount_ = count;
  return S_OK;
}

HRESULT TurnFeatureClassInfo::AddEdgeFields(IUnknown* featureClass, LONG n) {
  auto target = QueryAs<IFeatureClass>(featureClass);
  if (!target) return E_FAIL;
  const EdgeFieldNames names(n);
  // The BSTRs are borrowed from names, which has to stay alive as long as this array is used.
  const std::pair<BSTR, LONG> specs[] = {
      {names.fcid, kGisFieldInteger}, {names.fid, kGisFieldInteger}, {names.pos, kGisFieldDouble}};
  ComPtr<IFieldEdit> fields[3];
  // All three fields are made and flagged before the first is added, so a failure while making
  // them leaves the class untouched.
  for (int i = 0; i < 3; ++i) {
    const HRESULT hr = NewTurnField(specs[i].first, specs[i].second, fields[i]);
    if (FAILED(hr)) return hr;
    SetTurnFieldFlags(fields[i].Get());
  }
  for (const ComPtr<IFieldEdit>& field : fields) {
    const HRESULT hr = target->AddField(field.Get());
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

// The number of sets can only grow. With five sets, a count of 8 adds sets 6, 7 and 8, a count of
// 5 does nothing, and a count of 4 is an error.
HRESULT TurnFeatureClassInfo::SetEdgeFieldCount(IFeatureClass* featureClass, LONG count) {
  if (!featureClass) return E_INVALIDARG;
  if (count > kMaxTurnEdgeFieldCount) return Fail(KX_E_EDGE_FIELD_COUNT_INVALID);
  LONG current = 0;
  HRESULT hr = GetEdgeFieldCount(featureClass, &current);
  if (FAILED(hr)) return hr;
  if (count == current) return S_OK;
  if (count < current) return Fail(KX_E_EDGE_FIELD_COUNT_BELOW_CURRENT);
  // Sets are added in rising order because GetEdgeFieldCount stops at the first gap. If adding one
  // fails, the complete sets before it still count.
  for (LONG n = current + 1; n <= count; ++n)
    if (FAILED(hr = AddEdgeFields(featureClass, n))) return hr;
  return S_OK;
}

// ---------------------------------------------------------------------------------------------
// IObjectClassDescription, IFeatureClassDescription

HRESULT TurnFeatureClassInfo::get_Name(BSTR* out) {
  if (!out) return E_POINTER;
  *out = SysAllocStringView(LoadModuleString(kTurnFeaturesNameId));
  return S_OK;
}

HRESULT TurnFeatureClassInfo::get_Description(BSTR* out) {
  if (!out) return E_POINTER;
  *out = SysAllocString(L"");
  return S_OK;
}

HRESULT TurnFeatureClassInfo::get_HelpText(BSTR* out) { return get_Description(out); }

HRESULT TurnFeatureClassInfo::get_IsExclusive(VARIANT_BOOL* out) {
  if (!out) return E_POINTER;
  *out = VARIANT_FALSE;
  return S_OK;
}

// The null id comes with S_OK, so a caller has to check the pointer and not just the result. The
// extension class id is answered the same way.
HRESULT TurnFeatureClassInfo::get_InstanceClassID(IUID** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  return S_OK;
}

HRESULT TurnFeatureClassInfo::get_ExtensionClassID(IUID** out) { return get_InstanceClassID(out); }

// Slots 0 to 2 take the object id, the shape and Edge1End, and set n takes slots 3n to 3n + 2. The
// result is handed out only when complete, so the caller sees null after a failure.
HRESULT TurnFeatureClassInfo::get_RequiredFields(IFields** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  const LONG d = defaultEdgeFieldCount_;
  ComPtr<IFieldsEdit> fields;
  HRESULT hr = CreateByClsid(CLSID_GisFields, &fields);
  if (FAILED(hr)) return hr;
  // Three leading fields plus three for each set: d = 5 gives 3 * 6 = 18 slots, the last being 3 *
  // 5 + 2 = 17.
  fields->put_FieldCount(3 * (d + 1));

  ComPtr<IFieldEdit> oid, shape, edge1End;
  if (FAILED(hr = NewTurnField(BString(L"OBJECTID"), kGisFieldOID, oid))) return hr;
  if (FAILED(hr = NewTurnField(BString(L"SHAPE"), kGisFieldGeometry, shape))) return hr;
  ComPtr<IGeometryDefEdit> geometry;
  // The geometry definition is optional: if it cannot be created, the shape field goes out without
  // one and the method still succeeds.
  if (SUCCEEDED(CreateByClsid(CLSID_GisGeometryDef, &geometry))) {
    geometry->put_GeometryType(kGisGeometryPolyline);
    geometry->put_GridCount(1);
    geometry->put_GridSize(0, 1000.0);
    ComPtr<ISpatialReference> reference;
    CreateByClsid(CLSID_GisSpatialReference, &reference);
    geometry->putref_SpatialReference(reference.Get());
    shape->putref_GeometryDef(geometry.Get());
  }
  if (FAILED(hr = NewTurnField(kEdge1EndName, kGisFieldString, edge1End))) return hr;
  edge1End->put_Length(1);
  // ReadEdge1End turns down null, so a default of N gives new rows a value that it accepts.
  Variant no(L"N");
  edge1End->put_DefaultValue(no.Get());
  IFieldEdit* const leading[] = {oid.Get(), shape.Get(), edge1End.Get()};
  for (LONG i = 0; i < 3; ++i) {
    SetTurnFieldFlags(leading[i]);
    fields->putref_Field(i, leading[i]);
  }

  // One template for each field type, named anew for each set and then cloned. Putting the
  // template itself into the collection would make all sets share three objects that carry the
  // last set's names.
  ComPtr<IFieldEdit> templates[3];
  const LONG types[] = {kGisFieldInteger, kGisFieldInteger, kGisFieldDouble};
  for (int t = 0; t < 3; ++t)
    if (FAILED(hr = NewTurnField(BString(L""), types[t], templates[t]))) return hr;
  for (LONG n = 1; n <= d; ++n) {
    const EdgeFieldNames names(n);
    const BSTR named[] = {names.fcid, names.fid, names.pos};
    for (int t = 0; t < 3; ++t) {
      templates[t]->put_Name(named[t]);
      ComPtr<IFieldEdit> field;
      if (FAILED(hr = CloneField(templates[t].Get(), field))) return hr;
      SetTurnFieldFlags(field.Get());
      // Set 2 starts at slot 6, so its FID field, t = 1, goes to slot 7.
      fields->putref_Field(3 * n + t, field.Get());
    }
  }
  *out = fields.As<IFields>().Detach();
  return S_OK;
}

HRESULT TurnFeatureClassInfo::get_FeatureType(LONG* out) {
  if (!out) return E_POINTER;
  *out = kGisFeatureTypeSimple;
  return S_OK;
}

// Must stay the same as the shape field's name in get_RequiredFields.
HRESULT TurnFeatureClassInfo::get_ShapeFieldName(BSTR* out) {
  if (!out) return E_POINTER;
  *out = SysAllocString(L"SHAPE");
  return S_OK;
}

}  // namespace kalvex
