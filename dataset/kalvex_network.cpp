// The logical network: opened on first need and kept until the object is reloaded or goes; the two
// value columns of every network attribute and the six built-in columns.
#include "dataset/kalvex.h"

#include "framework/constants.h"
#include "platform/com/class_map.h"

namespace kalvex::dataset {
namespace {

// Value type of a column: the attribute's data type plus 2 (long, single, double, boolean).
constexpr LONG kColumnTypeOffset = 2;
constexpr LONG kMaskJunctions = 2;
constexpr LONG kMaskEdges = 4;
constexpr LONG kMaskTurns = 8;
constexpr LONG kValueTypeDouble = 4;

// The position of a name here is its index in builtIn_: OpenLogicalNetwork stores the ID found for
// name i in slot i, and the column getters read the slot by BuiltInColumn value. The order must
// therefore follow that enumeration.
const wchar_t* const kBuiltInNames[kBuiltInColumnCount] = {kJcnX, kJcnY, kEdgeFromPosition, kEdgeToPosition,
                                                           kEdgeFromAzimuth, kEdgeToAzimuth};

// Joins the prefix and the decimal ID, so attribute 12 gives the prefix followed by "12". A null
// out pointer is the one failure reported, which is why callers that pass the address of a local
// string ignore the result. The caller owns the string.
HRESULT ColumnName(const wchar_t* prefix, LONG attributeId, BSTR* out) {
  if (!out) return E_POINTER;
  String name;
  name.Format(L"%s%d", prefix, attributeId);
  *out = name.MakeBSTR();
  return S_OK;
}

}  // namespace

// Lets go of the three derived interfaces and then of the network itself. A null network_ is what
// OpenLogicalNetwork tests, so the next call that needs the network opens it again and refills the
// column tables, which are left as they are here.
void Kalvex::ReleaseLogicalNetwork() {
  valuesEdit_ = nullptr;
  values_ = nullptr;
  elements_ = nullptr;
  network_ = nullptr;
}

// Returns S_FALSE when the network is already open, so callers must test with FAILED and not
// compare with S_OK. The early return also ends the nested call that MapAttributeColumns makes
// while this method is still running.
HRESULT Kalvex::OpenLogicalNetwork() {
  if (network_) return S_FALSE;
  BString name(networkName_);
  ComPtr<IWorkspace> workspace;
  HRESULT hr = get_Workspace(&workspace);
  if (FAILED(hr)) return hr;
  ComPtr<IWorkspaceLogicalNetworks> networks = workspace.As<IWorkspaceLogicalNetworks>();
  if (!networks) return E_NOINTERFACE;
  // Read-write is tried first. Only the read-only error leads to a second attempt with read-only
  // access; any other failure goes back to the caller.
  hr = networks->OpenLogicalNetwork(name, kOpenReadWrite, &network_);
  if (hr == kxnet::LN_E_READ_ONLY) hr = networks->OpenLogicalNetwork(name, kOpenReadOnly, &network_);
  if (FAILED(hr)) return hr;
  if (!network_) return E_FAIL;
  // These are further interfaces of the object in network_, queried once here and kept so that
  // later reads and edits need no query of their own.
  elements_ = network_.As<ILogicalNetworkElements>();
  values_ = network_.As<ILogicalNetworkValues64>();
  valuesEdit_ = network_.As<ILogicalNetworkValuesEdit64>();
  // FindAttributeColumn works on network_, so this can only run after the open. The loop ends at
  // the first missing column and leaves its error in hr.
  for (int i = 0; i < kBuiltInColumnCount && SUCCEEDED(hr); ++i) {
    BString column(kBuiltInNames[i]);
    hr = FindAttributeColumn(column, &builtIn_[i]);
  }
  if (SUCCEEDED(hr)) hr = MapAttributeColumns();
  // A network whose columns cannot be found is not kept, so the next call opens it again.
  if (FAILED(hr)) ReleaseLogicalNetwork();
  return hr;
}

// Opens on demand and returns S_OK even when the open reported S_FALSE, so callers of this method
// see a plain success.
HRESULT Kalvex::GetLogicalNetwork(ILogicalNetwork** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  HRESULT hr = OpenLogicalNetwork();
  if (FAILED(hr)) return hr;
  *out = network_.CopyOut();
  return S_OK;
}

HRESULT Kalvex::GetLogicalNetworkValuesEdit(ILogicalNetworkValuesEdit64** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  HRESULT hr = OpenLogicalNetwork();
  if (FAILED(hr)) return hr;
  *out = valuesEdit_.CopyOut();
  return S_OK;
}

HRESULT Kalvex::GetAlongAttributeColumnName(LONG attributeId, BSTR* out) {
  return ColumnName(kAlongColumnPrefix, attributeId, out);
}

HRESULT Kalvex::GetAgainstAttributeColumnName(LONG attributeId, BSTR* out) {
  return ColumnName(kAgainstColumnPrefix, attributeId, out);
}

// Looks a column up by name in the network that is already open; it does not open one itself. A
// lookup that succeeds without an object counts as an error, and column is then left untouched, so
// a table slot preset to -1 keeps that value.
HRESULT Kalvex::FindAttributeColumn(BSTR name, LONG* column) {
  ComPtr<ILogicalNetworkAttributes> attributes = network_.As<ILogicalNetworkAttributes>();
  if (!attributes) return E_NOINTERFACE;
  ComPtr<ILogicalNetworkAttribute> attribute;
  HRESULT hr = attributes->FindAttribute(name, &attribute);
  if (FAILED(hr)) return hr;
  if (!attribute) return E_UNEXPECTED;
  return attribute->get_ID(column);
}

// Adds two columns with one description object: it is renamed, added and asked for its ID, once
// for each name. The value type and element types set by the caller thus hold for both columns.
// Reading the ID relies on AddAttribute having written it into the description.
HRESULT Kalvex::AddBuiltInAttributePair(ILogicalNetworkAttributeEdit* description, const wchar_t* first,
                                        const wchar_t* second, LONG* firstColumn, LONG* secondColumn) {
  ComPtr<ILogicalNetworkSchema> schema = network_.As<ILogicalNetworkSchema>();
  ComPtr<ILogicalNetworkAttribute> read = QueryAs<ILogicalNetworkAttribute>(description);
  if (!schema || !read) return E_NOINTERFACE;
  const wchar_t* names[2] = {first, second};
  LONG* columns[2] = {firstColumn, secondColumn};
  for (int i = 0; i < 2; ++i) {
    BString name(names[i]);
    HRESULT hr = description->put_Name(name);
    if (SUCCEEDED(hr)) hr = schema->AddAttribute(description);
    if (SUCCEEDED(hr)) hr = read->get_ID(columns[i]);
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

// Adds one of the two columns of an attribute to the network, which the caller must have opened.
// AddAttributeColumns calls it twice to make the pair.
HRESULT Kalvex::AddAttributeColumn(LONG attributeId, LONG dataType, bool against) {
  BString name;
  if (against)
    GetAgainstAttributeColumnName(attributeId, &name);
  else
    GetAlongAttributeColumnName(attributeId, &name);
  ComPtr<ILogicalNetworkAttributeEdit> description;
  HRESULT hr = CreateByClsid(kxnet::CLSID_LogicalNetworkAttributeDescription, description.AddressOf());
  if (FAILED(hr)) return hr;
  if (FAILED(hr = description->put_Name(name))) return hr;
  // Types outside this range are refused before the offset is added, so the sum stays within the
  // column types that the offset is meant for.
  if (dataType < ulvoNADTInteger || dataType > ulvoNADTBoolean) return E_FAIL;
  if (FAILED(hr = description->put_ValueType(dataType + kColumnTypeOffset))) return hr;
  // Only edges have a second direction, so the against column covers edges alone, mask 4. The
  // along column also carries the single value of junctions, and of turns where supported: 2 | 4 =
  // 6 without turns, 2 | 4 | 8 = 14 with them.
  const LONG mask = against ? kMaskEdges
                            : (supportsTurns_ ? kMaskJunctions | kMaskEdges | kMaskTurns : kMaskJunctions | kMaskEdges);
  if (FAILED(hr = description->put_ElementTypes(mask))) return hr;
  ComPtr<ILogicalNetworkSchema> schema = network_.As<ILogicalNetworkSchema>();
  if (!schema) return E_NOINTERFACE;
  return schema->AddAttribute(description.Get());
}

// Adds the along column and then the against column. If the along column exists, nothing is added
// and the result is E_FAIL or S_FALSE, as failIfPresent asks. The column tables are not changed
// here, so GetAttributeColumn learns of the new pair only after MapAttributeColumns has run.
HRESULT Kalvex::AddAttributeColumns(LONG attributeId, LONG dataType, bool failIfPresent) {
  HRESULT hr = OpenLogicalNetwork();
  if (FAILED(hr)) return hr;
  ComPtr<ILogicalNetworkSchema> schema = network_.As<ILogicalNetworkSchema>();
  if (!schema) return E_NOINTERFACE;
  BString along;
  GetAlongAttributeColumnName(attributeId, &along);
  ComPtr<ILogicalNetworkAttribute> existing;
  // Here a missing column is a success with a null object, which is the normal case for a new
  // attribute; FindAttributeColumn treats the same answer as an error.
  if (FAILED(hr = schema->FindAttribute(along, &existing))) return hr;
  if (existing) return failIfPresent ? E_FAIL : S_FALSE;
  if (FAILED(hr = AddAttributeColumn(attributeId, dataType, false))) return hr;
  if (FAILED(hr = AddAttributeColumn(attributeId, dataType, true))) {
    // An attribute has both columns or none.
    ComPtr<ILogicalNetworkAttribute> made;
    // The results of this clean-up are not stored in hr, so the caller gets the error of the
    // failed second column whether or not the first could be deleted.
    LONG id = -1;
    if (auto edit = network_.As<ILogicalNetworkSchemaEdit>();
        edit && SUCCEEDED(schema->FindAttribute(along, &made)) && made && SUCCEEDED(made->get_ID(&id)))
      edit->DeleteAttribute(id);
  }
  return hr;
}

// Deletes the along column first, then the against column, finding each by its name and deleting
// it by its ID. A column that is not there gives E_FAIL, and the first failure ends the work.
HRESULT Kalvex::RemoveAttributeColumns(LONG attributeId) {
  HRESULT hr = OpenLogicalNetwork();
  if (FAILED(hr)) return hr;
  ComPtr<ILogicalNetworkSchema> schema = network_.As<ILogicalNetworkSchema>();
  ComPtr<ILogicalNetworkSchemaEdit> edit = network_.As<ILogicalNetworkSchemaEdit>();
  if (!schema || !edit) return E_NOINTERFACE;
  for (bool against : {false, true}) {
    BString name;
    if (against)
      GetAgainstAttributeColumnName(attributeId, &name);
    else
      GetAlongAttributeColumnName(attributeId, &name);
    ComPtr<ILogicalNetworkAttribute> attribute;
    if (FAILED(hr = schema->FindAttribute(name, &attribute))) return hr;
    if (!attribute) return E_FAIL;
    LONG id = -1;
    if (FAILED(hr = attribute->get_ID(&id))) return hr;
    if (FAILED(hr = edit->DeleteAttribute(id))) return hr;
  }
  return S_OK;
}

// Builds two tables indexed by attribute ID, where -1 means no column. With a highest ID of 5 they
// get 6 slots, of which 1 to 5 are used and slot 0 stays -1.
HRESULT Kalvex::MapAttributeColumns() {
  const LONG highest = GetHighestAttributeID();
  alongColumns_.assign(static_cast<size_t>(highest) + 1, -1);
  againstColumns_.assign(static_cast<size_t>(highest) + 1, -1);
  // When OpenLogicalNetwork is the caller, network_ is already set and this returns S_FALSE at
  // once, so the two methods do not call each other without end.
  HRESULT hr = OpenLogicalNetwork();
  if (FAILED(hr)) return hr;
  LONG count = 0;
  if (FAILED(hr = get_AttributeCount(&count))) return hr;
  ComPtr<IArray> attributes;
  if (FAILED(hr = stored_->get_Attributes(&attributes))) return hr;
  for (LONG i = 0; i < count; ++i) {
    ComPtr<IUnknown> element;
    if (FAILED(hr = attributes->get_Element(i, &element))) return hr;
    ComPtr<INetworkAttribute> attribute = element.As<INetworkAttribute>();
    if (!attribute) return E_NOINTERFACE;
    LONG id = -1;
    if (FAILED(hr = attribute->get_ID(&id))) return hr;
    // Keeps the ID a valid index for both tables; an attribute outside the range is passed over
    // and does not fail the mapping.
    if (id < 1 || id > highest) continue;
    BString along, against;
    GetAlongAttributeColumnName(id, &along);
    GetAgainstAttributeColumnName(id, &against);
    // An attribute of the stored definition without its column fails the whole mapping, and during
    // an open that makes OpenLogicalNetwork give the network up again.
    if (FAILED(hr = FindAttributeColumn(along, &alongColumns_[id]))) return hr;
    if (FAILED(hr = FindAttributeColumn(against, &againstColumns_[id]))) return hr;
  }
  return S_OK;
}

// Returns the along column, or -1 for an unknown attribute as well as for a network that cannot be
// opened; callers cannot tell the two apart.
LONG Kalvex::GetAttributeColumn(LONG attributeId) {
  if (!network_ && FAILED(OpenLogicalNetwork())) return -1;
  const LONG highest = GetHighestAttributeID();
  // The highest ID is asked for anew and can be ahead of the tables. If they were built for 3 they
  // have 4 slots, so ID 4 passes the test against a new highest of 4 but is stopped by the size
  // test.
  if (attributeId < 1 || attributeId > highest || static_cast<size_t>(attributeId) >= alongColumns_.size()) return -1;
  return alongColumns_[attributeId];
}

// The along direction shares the lookup of junctions and turns; every other direction value reads
// the against table.
LONG Kalvex::GetEdgeAttributeColumn(LONG attributeId, LONG direction) {
  if (direction == ulvoNEDAlongDigitized) return GetAttributeColumn(attributeId);
  if (!network_ && FAILED(OpenLogicalNetwork())) return -1;
  const LONG highest = GetHighestAttributeID();
  if (attributeId < 1 || attributeId > highest || static_cast<size_t>(attributeId) >= againstColumns_.size()) return -1;
  return againstColumns_[attributeId];
}

HRESULT Kalvex::get_LogicalNetwork(ILogicalNetworkHandle** network) {
  if (!network) return E_POINTER;
  *network = nullptr;
  HRESULT hr = OpenLogicalNetwork();
  if (FAILED(hr)) return hr;
  // QueryInterface adds a reference, which the caller has to release.
  return network_->QueryInterface(iid_of<ILogicalNetworkHandle>(), reinterpret_cast<void**>(network));
}

namespace {
// Opens the network first, because the built-in IDs are filled in only when it is opened or
// created. On failure the column reads 0, not -1, so callers must look at the result.
HRESULT BuiltIn(Kalvex* kalvex, BuiltInColumn which, LONG* column) {
  if (!column) return E_POINTER;
  *column = 0;
  HRESULT hr = kalvex->OpenLogicalNetwork();
  if (FAILED(hr)) return hr;
  *column = kalvex->BuiltInColumnId(which);
  return S_OK;
}
}  // namespace

HRESULT Kalvex::get_JcnXColumn(LONG* column) { return BuiltIn(this, kColJcnX, column); }
HRESULT Kalvex::get_JcnYColumn(LONG* column) { return BuiltIn(this, kColJcnY, column); }
HRESULT Kalvex::get_EdgeFromPositionColumn(LONG* column) { return BuiltIn(this, kColEdgeFromPosition, column); }
HRESULT Kalvex::get_EdgeToPositionColumn(LONG* column) { return BuiltIn(this, kColEdgeToPosition, column); }
HRESULT Kalvex::get_EdgeFromAzimuthColumn(LONG* column) { return BuiltIn(this, kColEdgeFromAzimuth, column); }
HRESULT Kalvex::get_EdgeToAzimuthColumn(LONG* column) { return BuiltIn(this, kColEdgeToAzimuth, column); }

}  // namespace kalvex::dataset
