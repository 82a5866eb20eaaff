// The metadata stand-ins: the XML property set, the synchroniser and value writer, and the metadata
// table of a spatial database ("KX_Metadata": DatasetType, Name, Key, Value, one row per key, in
// the set's order).
#include "platform/gis/metadata.h"

#include <string>
#include <utility>
#include <vector>

#include "platform/com/class_map.h"
#include "platform/com/ref_counted.h"
#include "platform/com/safearray.h"
#include "platform/core/host_object.h"
#include "platform/core/text.h"
#include "platform/core/variant_holder.h"
#include "platform/gis/driver.h"

namespace kxgis {
namespace {

// Holds metadata as an ordered list of path keys with text values, fills such a list from
// datasets, and stores it as rows of one database table. A read builds a fresh property set from
// the rows that match a dataset's type and name. A write takes the set's arrays first, then makes
// the table if needed, then replaces the old rows inside a savepoint. The synchroniser and the
// value writer keep no state and reach the set through its SetProperty. The workspace helpers at
// the end work through the workspace's interfaces, not through the driver.
constexpr wchar_t kMetadataTable[] = L"KX_Metadata";

// Values are kept as text whatever type they arrive in. A value that cannot be converted to a
// string, such as an array, becomes empty text and not an error.
std::wstring TextOf(const VARIANT& value) {
  if (value.vt == VT_BSTR) return std::wstring(BstrView(value.bstrVal));
  Variant text;
  if (FAILED(VariantChangeType(text.Ptr(), &value, 0, VT_BSTR))) return {};
  return std::wstring(BstrView(text.Get().bstrVal));
}

// Meant for element text: the ampersand is replaced character by character in one pass, so the
// entities added here are not escaped a second time.
std::wstring XmlEscaped(std::wstring_view text) {
  std::wstring out;
  for (wchar_t c : text) {
    switch (c) {
      case L'<': out += L"&lt;"; break;
      case L'>': out += L"&gt;"; break;
      case L'&': out += L"&amp;"; break;
      case L'"': out += L"&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

// Empty parts are dropped, so doubled, leading and trailing slashes do no harm: "a//b/" gives "a"
// and "b". The loop runs while start <= size, which lets the last part end at the end of the key;
// start then becomes size + 1 and the loop stops.
std::vector<std::wstring> PathParts(const std::wstring& key) {
  std::vector<std::wstring> parts;
  size_t start = 0;
  while (start <= key.size()) {
    size_t slash = key.find(L'/', start);
    if (slash == std::wstring::npos) slash = key.size();
    if (slash > start) parts.push_back(key.substr(start, slash - start));
    start = slash + 1;
  }
  return parts;
}

// Lookups are linear and compare keys exactly, case included. New keys go to the end and changed
// ones keep their place, so the order of first insertion is what the arrays, the XML and the
// stored rows follow.
class XmlPropertySet final : public RefCounted<IPropertySet, IXmlPropertySet> {
 public:
  HRESULT get_Count(LONG* count) override {
    if (!count) return E_POINTER;
    *count = static_cast<LONG>(items_.size());
    return S_OK;
  }
  HRESULT GetProperty(LPCOLESTR name, VARIANT* value) override {
    if (!name || !value) return E_POINTER;
    // Clearing releases what the caller's VARIANT held, so it must be initialised before the call.
    // It is left empty when the key is not found.
    VariantClear(value);
    for (const auto& [key, text] : items_)
      if (key == name) {
        value->vt = VT_BSTR;
        value->bstrVal = SysAllocStringView(text);
        return S_OK;
      }
    // A missing key is a failure code, which is how MetadataSynchronizer::Begin tells a set
    // without "DatasetName" from one that has it.
    return E_INVALIDARG;
  }
  HRESULT SetProperty(LPCOLESTR name, VARIANT value) override {
    if (!name) return E_POINTER;
    // Converted before the search, so the same text serves both an overwrite and an append.
    std::wstring text = TextOf(value);
    for (auto& item : items_)
      if (item.first == name) {
        item.second = std::move(text);
        return S_OK;
      }
    items_.emplace_back(name, std::move(text));
    return S_OK;
  }
  HRESULT GetAllProperties(VARIANT* names, VARIANT* values) override {
    // Puts entry i into both arrays at the same index, which is what pairs a name with its value
    // later in WriteRows. SafeArrayPutElement copies the element, so the temporaries may free
    // their own strings. A BSTR element is passed as the string itself, a VARIANT element by its
    // address.
    const auto put = [this](LONG i, SAFEARRAY* nameArray, SAFEARRAY* valueArray) {
      BString name(items_[i].first.c_str());
      Variant value(items_[i].second.c_str());
      HRESULT hr = SafeArrayPutElement(nameArray, &i, name.Get());
      return SUCCEEDED(hr) ? SafeArrayPutElement(valueArray, &i, value.Ptr()) : hr;
    };
    return PropertyArraysOut(static_cast<ULONG>(items_.size()), put, names, values);
  }

  HRESULT DeleteProperty(BSTR key) override {
    const std::wstring whole(BstrView(key));
    if (whole.empty()) return E_INVALIDARG;
    // The slash keeps siblings with a common beginning apart: deleting "eainfo/detailed1" removes
    // "eainfo/detailed1/enttyp/enttypl" but leaves "eainfo/detailed10/enttyp/enttypl".
    const std::wstring below = whole + L"/";
    const size_t before = items_.size();
    std::erase_if(items_, [&](const auto& item) { return item.first == whole || item.first.starts_with(below); });
    return items_.size() < before ? S_OK : S_FALSE;
  }

  // Each key as its path of elements, the value as the innermost element's text.
  HRESULT GetXml(BSTR* out) override {
    if (!out) return E_POINTER;
    std::wstring xml = L"<metadata>";
    // Each key opens and closes its own chain of elements, and common parents are not merged:
    // "a/b" = 1 and "a/c" = 2 give <a><b>1</b></a><a><c>2</c></a> inside the root.
    for (const auto& [key, text] : items_) {
      const auto parts = PathParts(key);
      for (const auto& part : parts) xml += L"<" + part + L">";
      xml += XmlEscaped(text);
      // Closes in reverse order so that the innermost element ends first.
      for (auto it = parts.rbegin(); it != parts.rend(); ++it) xml += L"</" + *it + L">";
    }
    xml += L"</metadata>";
    *out = SysAllocStringView(xml);
    return *out ? S_OK : E_OUTOFMEMORY;
  }

  // Public so that ReadMetadata can append rows directly. SetProperty keeps the keys unique; code
  // that appends here has to see to that itself.
  std::vector<std::pair<std::wstring, std::wstring>> items_;
};

// The temporary Variant owns the string until SetProperty returns, so the set must take its own
// copy, as XmlPropertySet does.
HRESULT Put(IPropertySet* metadata, const std::wstring& key, const std::wstring& text) {
  return metadata->SetProperty(key.c_str(), Variant(text.c_str()).Get());
}

// Index 2 gives "eainfo/detailed2". The entity and attribute writers share this prefix, so both
// must be called with the same index for one class.
std::wstring EntityKey(LONG index) { return L"eainfo/detailed" + std::to_wstring(index); }

// Each write method stands alone and puts its keys straight into the caller's set, overwriting
// values already under them. Nothing is buffered between Begin and Close, which check their
// arguments and leave the set unchanged.
class MetadataSynchronizer final : public RefCounted<IMetadataSynchronizer> {
 public:
  HRESULT Begin(IPropertySet* metadata, LONG action, LONG, VARIANT_BOOL* goOn) override {
    if (!metadata || !goOn) return E_POINTER;
    Variant name;
    const bool synchronised = metadata->GetProperty(L"DatasetName", &name) == S_OK;
    // An action other than the always and once codes answers no, and so does once when the name is
    // already there. The interval has no part in the decision.
    const bool go = action == kGisMetadataSyncAlways || (action == kGisMetadataSyncOnce && !synchronised);
    *goOn = go ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  }
  HRESULT Close(IPropertySet* metadata) override { return metadata ? S_OK : E_POINTER; }
  HRESULT PrepareWriter(IPropertySet* metadata) override { return metadata ? S_OK : E_POINTER; }
  HRESULT WriteGeoDataset(IGeoDataset* dataset, IPropertySet* metadata) override {
    if (!dataset || !metadata) return E_POINTER;
    ComPtr<ISpatialReference> reference;
    // The reference and the extent are both optional: a dataset that lacks one simply gets no keys
    // for it, and the call still succeeds.
    if (SUCCEEDED(dataset->get_SpatialReference(&reference)) && reference) {
      BString name;
      reference->get_Name(&name);
      Put(metadata, L"spref/horizsys/cordsysn", std::wstring(name.View()));
    }
    ComPtr<IEnvelope> extent;
    if (SUCCEEDED(dataset->get_Extent(&extent)) && extent) {
      double xmin = 0, ymin = 0, xmax = 0, ymax = 0;
      extent->QueryCoords(&xmin, &ymin, &xmax, &ymax);
      // The coordinates are written as the extent gives them, without conversion to degrees.
      // std::to_wstring writes six decimals, so 12.5 is stored as "12.500000".
      Put(metadata, L"spdom/bounding/westbc", std::to_wstring(xmin));
      Put(metadata, L"spdom/bounding/southbc", std::to_wstring(ymin));
      Put(metadata, L"spdom/bounding/eastbc", std::to_wstring(xmax));
      Put(metadata, L"spdom/bounding/northbc", std::to_wstring(ymax));
    }
    return S_OK;
  }
  HRESULT WriteClassEntity(IFeatureClass* featureClass, LONG index, IPropertySet* metadata) override {
    if (!featureClass || !metadata) return E_POINTER;
    auto dataset = QueryAs<IDataset>(featureClass);
    BString name;
    if (dataset) dataset->get_Name(&name);
    // A class that does not answer IDataset still gets its key, with an empty name.
    return Put(metadata, EntityKey(index) + L"/enttyp/enttypl", std::wstring(name.View()));
  }
  HRESULT WriteClassAttributes(IFeatureClass* featureClass, LONG index, IPropertySet* metadata) override {
    if (!featureClass || !metadata) return E_POINTER;
    ComPtr<IFields> fields;
    HRESULT hr = featureClass->get_Fields(&fields);
    if (FAILED(hr)) return hr;
    LONG count = 0;
    fields->get_FieldCount(&count);
    for (LONG i = 0; i < count; ++i) {
      ComPtr<IField> field;
      BString name;
      if (FAILED(fields->get_Field(i, &field)) || FAILED(field->get_Name(&name))) continue;
      // The number is the field's position, not a running count: if field 1 cannot be read, the
      // keys are attr0 and attr2.
      Put(metadata, EntityKey(index) + L"/attr" + std::to_wstring(i) + L"/attrlabl", std::wstring(name.View()));
    }
    return S_OK;
  }
  HRESULT WriteDataset(IDataset* dataset, IPropertySet* metadata) override {
    if (!dataset || !metadata) return E_POINTER;
    BString name;
    HRESULT hr = dataset->get_Name(&name);
    return FAILED(hr) ? hr : Put(metadata, L"idinfo/citation/citeinfo/title", std::wstring(name.View()));
  }
};

class MetadataValueWriter final : public RefCounted<IMetadataValueWriter> {
 public:
  HRESULT WriteValue(IXmlPropertySet* metadata, BSTR key, VARIANT value) override {
    // SysStringLen gives 0 for a null BSTR as well as for an empty one, so one test refuses both.
    if (!metadata || SysStringLen(key) == 0) return E_INVALIDARG;
    // IXmlPropertySet has no setter of its own, so the value goes in through the same object's
    // IPropertySet face.
    auto set = QueryAs<IPropertySet>(metadata);
    return set ? set->SetProperty(key, value) : E_NOINTERFACE;
  }
};

// Runs during static initialisation, so the class map must be able to take entries before main
// begins.
const bool registered = [] {
  classmap::AddClass(CLSID_GisXmlPropertySet, &kbcore::CreateHostObject<XmlPropertySet>);
  classmap::AddClass(CLSID_GisMetadataSynchronizer, &kbcore::CreateHostObject<MetadataSynchronizer>);
  classmap::AddClass(CLSID_GisMetadataValueWriter, &kbcore::CreateHostObject<MetadataValueWriter>);
  return true;
}();

// The one condition that reading, deleting and replacing share, so all three address the same
// rows. The name goes through SqlLiteral because it is spliced into the statement text.
std::wstring RowsOf(LONG datasetType, BSTR name) {
  return L"DatasetType = " + std::to_wstring(datasetType) + L" AND Name = " + SqlLiteral(BstrView(name));
}

// Opening the table is the test; the table source is let go on return.
bool HasTable(WorkspaceDriver& driver) {
  std::shared_ptr<TableSource> table;
  return SUCCEEDED(driver.OpenTable(kMetadataTable, &table));
}

// The table has no unique constraint on Key. WriteRows keeps old and new rows from piling up by
// deleting the dataset's rows before it inserts.
HRESULT EnsureTable(WorkspaceDriver& driver) {
  return driver.ExecuteSql(std::wstring(L"CREATE TABLE IF NOT EXISTS ") + QuoteIdentifier(kMetadataTable) +
                           L" (DatasetType INTEGER NOT NULL, Name TEXT NOT NULL, Key TEXT NOT NULL, Value TEXT)");
}

}  // namespace

HRESULT ReadMetadata(WorkspaceDriver& driver, LONG datasetType, BSTR name, IPropertySet** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  ComPtr<IPropertySet> made;
  HRESULT hr = MakeRefCounted<XmlPropertySet>(&made);
  if (FAILED(hr)) return hr;
  // Reading does not create the table: without one the caller gets an empty set and the database
  // stays as it was.
  if (!HasTable(driver)) {
    *out = made.Detach();
    return S_OK;
  }
  QueryResult result;
  if (FAILED(hr = driver.Query(kMetadataTable, L"Key, Value", RowsOf(datasetType, name), &result))) return hr;
  // The cast holds because the object was made as an XmlPropertySet a few lines above.
  auto* set = static_cast<XmlPropertySet*>(made.Get());
  Record record;
  while ((hr = result.rows->Next(&record)) == S_OK) {
    auto text = [&](size_t i) {
      // A column that is absent or not text, such as a NULL Value, reads as empty text.
      const auto* held = i < record.values.size() ? std::get_if<std::wstring>(&record.values[i]) : nullptr;
      return held ? *held : std::wstring();
    };
    set->items_.emplace_back(text(0), text(1));
  }
  // The loop also ends on a read error. The set is handed out after this test, so a caller does
  // not get a partly filled one.
  if (FAILED(hr)) return hr;
  *out = made.Detach();
  return S_OK;
}

HRESULT DeleteMetadata(WorkspaceDriver& driver, LONG datasetType, BSTR name) {
  if (!HasTable(driver)) return S_OK;
  return driver.ExecuteSql(L"DELETE FROM " + QuoteIdentifier(kMetadataTable) + L" WHERE " + RowsOf(datasetType, name));
}

static HRESULT WriteRows(WorkspaceDriver& driver, LONG datasetType, BSTR name, Variant& names, Variant& values);

// The old rows and the new ones in one savepoint: a set is stored whole or not at all.
HRESULT WriteMetadata(WorkspaceDriver& driver, LONG datasetType, BSTR name, IPropertySet* metadata) {
  if (!metadata) return E_POINTER;
  Variant names, values;
  // The source is read out before the database is touched, so a set that fails to give its
  // properties costs no stored rows.
  HRESULT hr = metadata->GetAllProperties(&names, &values);
  if (FAILED(hr) || FAILED(hr = EnsureTable(driver))) return hr;
  // A savepoint needs a transaction on a server; one begun here ends here.
  const bool own = !driver.InTransaction();
  if (own && FAILED(hr = driver.Begin())) return hr;
  // Commit or rollback follows only for a transaction begun here. In a caller's transaction the
  // new rows stay pending until the caller ends it.
  hr = WriteRows(driver, datasetType, name, names, values);
  if (own) {
    if (SUCCEEDED(hr)) return driver.Commit();
    driver.Rollback();
  }
  return hr;
}

static HRESULT WriteRows(WorkspaceDriver& driver, LONG datasetType, BSTR name, Variant& names, Variant& values) {
  HRESULT hr;
  if (FAILED(hr = driver.ExecuteSql(L"SAVEPOINT kx_metadata"))) return hr;
  hr = driver.ExecuteSql(L"DELETE FROM " + QuoteIdentifier(kMetadataTable) + L" WHERE " + RowsOf(datasetType, name));
  // A null array counts as no entries: the old rows are still deleted and nothing is inserted.
  // Indexes run from 0, so both arrays need a lower bound of 0 and the same length.
  const LONG count = names.Get().parray ? static_cast<LONG>(names.Get().parray->rgsabound[0].cElements) : 0;
  for (LONG i = 0; SUCCEEDED(hr) && i < count; ++i) {
    BSTR key = nullptr;
    Variant value;
    if (FAILED(hr = SafeArrayGetElement(names.Get().parray, &i, &key))) break;
    BString held;
    // SafeArrayGetElement returns a copy of the BSTR that the caller must free; attaching it does
    // so at the end of each pass.
    held.Attach(key);
    if (FAILED(hr = SafeArrayGetElement(values.Get().parray, &i, value.Ptr()))) break;
    // There is no column list, so the values must stay in the order of the columns in EnsureTable.
    hr = driver.ExecuteSql(L"INSERT INTO " + QuoteIdentifier(kMetadataTable) + L" VALUES (" +
                           std::to_wstring(datasetType) + L", " + SqlLiteral(BstrView(name)) + L", " +
                           SqlLiteral(held.View()) + L", " + SqlLiteral(TextOf(value.Get())) + L")");
  }
  if (FAILED(hr)) {
    // ROLLBACK TO undoes the changes but keeps the savepoint, so RELEASE must follow to remove it.
    // Their results are ignored so that the caller sees the error that caused the rollback.
    driver.ExecuteSql(L"ROLLBACK TO kx_metadata");
    driver.ExecuteSql(L"RELEASE kx_metadata");
    return hr;
  }
  return driver.ExecuteSql(L"RELEASE kx_metadata");
}

}  // namespace kxgis

namespace SorbaneUtil {
HRESULT DeleteUserMetadata(IWorkspace* workspace, BSTR name, LONG datasetType) {
  if (!workspace) return E_POINTER;
  auto metadata = QueryAs<IWorkspaceMetadata>(workspace);
  return metadata ? metadata->DeleteMetadata(datasetType, name) : S_OK;
}

HRESULT ReadUserMetadata(IWorkspace* workspace, LONG datasetType, BSTR name, IPropertySet** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (!workspace) return E_POINTER;
  auto metadata = QueryAs<IWorkspaceMetadata>(workspace);
  return metadata ? metadata->GetMetadata(datasetType, name, out) : S_OK;
}

HRESULT WriteUserMetadata(IWorkspace* workspace, IUnknown* dataset, LONG datasetType, BSTR name,
                          IPropertySet* metadata) {
  if (!workspace || !dataset || !metadata) return E_POINTER;
  // The face by name object is tried first, and when it exists datasetType and name go unused: the
  // dataset object alone says where the set is stored.
  if (auto byName = QueryAs<IWorkspaceMetadata2>(workspace)) {
    ComPtr<IDatasetName> datasetName = QueryAs<IDatasetName>(dataset);
    if (!datasetName) {
      auto named = QueryAs<IDataset>(dataset);
      if (!named) return E_NOINTERFACE;
      ComPtr<IUnknown> fullName;
      if (HRESULT hr = named->get_FullName(&fullName); FAILED(hr)) return hr;
      datasetName = QueryAs<IDatasetName>(fullName.Get());
      if (!datasetName) return E_NOINTERFACE;
    }
    return byName->PutMetadata(datasetName.Get(), metadata);
  }
  auto store = QueryAs<IWorkspaceMetadata>(workspace);
  return store ? store->PutMetadata(datasetType, name, metadata) : E_NOINTERFACE;
}

HRESULT RenameUserMetadata(IWorkspace* workspace, BSTR oldName, BSTR newName, LONG datasetType) {
  if (!workspace) return E_POINTER;
  auto metadata = QueryAs<IWorkspaceMetadata>(workspace);
  if (!metadata) return S_OK;
  ComPtr<IPropertySet> held;
  HRESULT hr = metadata->GetMetadata(datasetType, oldName, &held);
  if (FAILED(hr)) return hr;
  LONG count = 0;
  // A workspace without metadata support of this kind may leave no set at all; the count then
  // stays 0 and the rename takes the same way as for an empty set.
  if (held && FAILED(hr = held->get_Count(&count))) return hr;
  // An empty set is not written: writing one would make the metadata table where there was none.
  if (count == 0) return metadata->DeleteMetadata(datasetType, newName);
  // Copy first, delete second: if the write fails, the set is still there under the old name.
  if (FAILED(hr = metadata->PutMetadata(datasetType, newName, held.Get()))) return hr;
  return metadata->DeleteMetadata(datasetType, oldName);
}
}  // namespace SorbaneUtil

namespace PemmetUtil {
HRESULT UserIsOwner(IWorkspace* workspace, BSTR) { return workspace ? S_OK : E_POINTER; }
}  // namespace PemmetUtil
