// Test doubles for the sources' validation: a definition, the two container extensions, other
// Kalvexes of a container, and a feature class wrapper that reports another feature type or
// subtypes. The feature classes themselves are real ones of a GeoPackage workspace.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "framework/source_interfaces.h"
#include "tests/dataset/container_test_doubles.h"
#include "tests/dataset/kalvex_face_stubs.h"
#include "tests/definition/definition_test_doubles.h"
#include "platform/com/class_map.h"
#include "platform/com/com_ptr.h"
#include "platform/com/error_info.h"
#include "platform/com/ref_counted.h"
#include "platform/core/text.h"
#include "platform/gis/geodatabase.h"
#include "platform/gis/objects.h"

namespace kalvex::sourcetest {

// The definition as the sources see it: its name, spatial reference and turn support.
class DefinitionDouble final
    : public testing::UnusedDefinitionMembers<RefCounted<IDEKalvex, IDataElement, IDEGeoDataset>> {
 public:
  // supportsTurns defaults to VARIANT_TRUE, so a test passes it just to get a definition that
  // refuses turns. The name stays as given here, since put_Name answers E_NOTIMPL, while the
  // spatial reference can be replaced later.
  DefinitionDouble(std::wstring name, ISpatialReference* reference, VARIANT_BOOL supportsTurns = VARIANT_TRUE)
      : name_(std::move(name)), reference_(reference), supportsTurns_(supportsTurns) {}

  // The comma expression stores the value and then yields S_OK, so one line covers both outcomes;
  // a null out gives E_POINTER and nothing is written. The other short getters below use the same
  // form.
  HRESULT get_SupportsTurns(VARIANT_BOOL* out) override { return out ? (*out = supportsTurns_, S_OK) : E_POINTER; }
  // Each call allocates a new BSTR, which the caller has to free.
  HRESULT get_Name(BSTR* out) override { return out ? (*out = SysAllocString(name_.c_str()), S_OK) : E_POINTER; }
  HRESULT get_SpatialReference(ISpatialReference** out) override {
    if (!out) return E_POINTER;
    *out = reference_.CopyOut();
    return S_OK;
  }

  // Reports success without keeping the object, so nothing passed in here can be read back from
  // the double.
  HRESULT AcceptAndIgnore(IUnknown*) override { return S_OK; }

  // Nothing else is asked of a definition by the sources.
  HRESULT get_Type(BSTR*) override { return E_NOTIMPL; }
  HRESULT put_Type(BSTR) override { return E_NOTIMPL; }
  HRESULT put_Name(BSTR) override { return E_NOTIMPL; }
  HRESULT get_CatalogPath(BSTR*) override { return E_NOTIMPL; }
  HRESULT put_CatalogPath(BSTR) override { return E_NOTIMPL; }
  HRESULT get_Children(IArray**) override { return E_NOTIMPL; }
  HRESULT putref_Children(IArray*) override { return E_NOTIMPL; }
  HRESULT get_ChildrenExpanded(VARIANT_BOOL*) override { return E_NOTIMPL; }
  HRESULT put_ChildrenExpanded(VARIANT_BOOL) override { return E_NOTIMPL; }
  HRESULT get_MetadataRetrieved(VARIANT_BOOL*) override { return E_NOTIMPL; }
  HRESULT put_MetadataRetrieved(VARIANT_BOOL) override { return E_NOTIMPL; }
  HRESULT get_FullPropsRetrieved(VARIANT_BOOL*) override { return E_NOTIMPL; }
  HRESULT put_FullPropsRetrieved(VARIANT_BOOL) override { return E_NOTIMPL; }
  HRESULT GetPath(BSTR*) override { return E_NOTIMPL; }
  HRESULT GetFile(BSTR*) override { return E_NOTIMPL; }
  HRESULT GetBaseName(BSTR*) override { return E_NOTIMPL; }
  HRESULT GetExtension(BSTR*) override { return E_NOTIMPL; }
  HRESULT get_Extent(IEnvelope**) override { return E_NOTIMPL; }
  HRESULT putref_Extent(IEnvelope*) override { return E_NOTIMPL; }
  // Alone among the setters here this one changes state: the next get_SpatialReference returns the
  // new reference, so a test can swap it after construction.
  HRESULT putref_SpatialReference(ISpatialReference* reference) override {
    reference_ = ComPtr<ISpatialReference>(reference);
    return S_OK;
  }

 private:
  std::wstring name_;
  ComPtr<ISpatialReference> reference_;
  VARIANT_BOOL supportsTurns_;
};

// A real feature class seen through a wrapper that reports another feature type and subtypes.
class ClassDouble final : public RefCounted<IFeatureClass, IGeoDataset, ISubtypes> {
 public:
  // The real class must be non-null and must also answer IGeoDataset: geo_ is queried once here,
  // and the getters below call through both pointers without testing them.
  ClassDouble(IFeatureClass* real, LONG featureType, std::vector<LONG> subtypes)
      : real_(real), geo_(QueryAs<IGeoDataset>(real)), featureType_(featureType), subtypes_(std::move(subtypes)) {}

  HRESULT get_FeatureType(LONG* out) override { return out ? (*out = featureType_, S_OK) : E_POINTER; }
  HRESULT get_HasSubtype(VARIANT_BOOL* out) override {
    // The conditional binds tighter than the assignment, and the comma comes last. An empty list
    // therefore stores VARIANT_FALSE and a list such as {1, 2} stores VARIANT_TRUE, both with
    // S_OK.
    return out ? (*out = subtypes_.empty() ? VARIANT_FALSE : VARIANT_TRUE, S_OK) : E_POINTER;
  }
  // Defined further down, because it creates a SubtypeEnumDouble and needs that class complete.
  HRESULT get_Subtypes(IEnumSubtype** out) override;
  // The answer is the fixed text "KIND" whether or not the subtype list is empty, and the real
  // class is not asked whether it has such a field.
  HRESULT get_SubtypeFieldName(BSTR* out) override { return out ? (*out = SysAllocString(L"KIND"), S_OK) : E_POINTER; }

  HRESULT get_SpatialReference(ISpatialReference** out) override { return geo_->get_SpatialReference(out); }
  HRESULT get_Extent(IEnvelope** out) override { return geo_->get_Extent(out); }

  HRESULT get_Fields(IFields** out) override { return real_->get_Fields(out); }
  HRESULT FindField(BSTR name, LONG* out) override { return real_->FindField(name, out); }
  HRESULT get_HasOID(VARIANT_BOOL* out) override { return real_->get_HasOID(out); }
  HRESULT get_OIDFieldName(BSTR* out) override { return real_->get_OIDFieldName(out); }
  HRESULT get_ObjectClassID(LONG* out) override { return real_->get_ObjectClassID(out); }
  // Calls that change data go through too: a field, row or feature made by way of the wrapper
  // lands in the real class and outlives the wrapper.
  HRESULT AddField(IField* field) override { return real_->AddField(field); }
  HRESULT CreateRowBuffer(IRowValues** out) override { return real_->CreateRowBuffer(out); }
  HRESULT CreateRow(IRow** out) override { return real_->CreateRow(out); }
  HRESULT GetRow(LONG oid, IRow** out) override { return real_->GetRow(oid, out); }
  HRESULT RowCount(IQueryFilter* filter, LONG* out) override { return real_->RowCount(filter, out); }
  // Search, Update and Insert exist twice, told apart by the cursor type they return. The cast to
  // ITable picks the form that yields an ICursor; the feature cursor forms below call real_
  // directly.
  HRESULT Search(IQueryFilter* f, VARIANT_BOOL r, ICursor** out) override {
    return static_cast<ITable*>(real_.Get())->Search(f, r, out);
  }
  HRESULT Update(IQueryFilter* f, VARIANT_BOOL r, ICursor** out) override {
    return static_cast<ITable*>(real_.Get())->Update(f, r, out);
  }
  HRESULT Insert(VARIANT_BOOL b, ICursor** out) override { return static_cast<ITable*>(real_.Get())->Insert(b, out); }
  HRESULT DeleteSearchedRows(IQueryFilter* filter) override { return real_->DeleteSearchedRows(filter); }
  HRESULT get_ShapeType(LONG* out) override { return real_->get_ShapeType(out); }
  HRESULT get_ShapeFieldName(BSTR* out) override { return real_->get_ShapeFieldName(out); }
  HRESULT get_FeatureDataset(IFeatureDataset** out) override { return real_->get_FeatureDataset(out); }
  HRESULT CreateFeatureBuffer(IRowValues** out) override { return real_->CreateFeatureBuffer(out); }
  HRESULT CreateFeature(IFeature** out) override { return real_->CreateFeature(out); }
  HRESULT GetFeature(LONG oid, IFeature** out) override { return real_->GetFeature(oid, out); }
  HRESULT FeatureCount(IQueryFilter* filter, LONG* out) override { return real_->FeatureCount(filter, out); }
  HRESULT Search(IQueryFilter* f, VARIANT_BOOL r, IFeatureCursor** out) override { return real_->Search(f, r, out); }
  HRESULT Update(IQueryFilter* f, VARIANT_BOOL r, IFeatureCursor** out) override { return real_->Update(f, r, out); }
  HRESULT Insert(VARIANT_BOOL b, IFeatureCursor** out) override { return real_->Insert(b, out); }

 private:
  ComPtr<IFeatureClass> real_;
  // The same object as real_, seen by its IGeoDataset face and kept so that extent and spatial
  // reference need no query per call.
  ComPtr<IGeoDataset> geo_;
  LONG featureType_;
  std::vector<LONG> subtypes_;
};

// Hands out the codes in the order given, all under the one name "subtype". It owns its copy of
// the list, so it stays valid after the ClassDouble that made it is gone. With codes {1, 2}, Next
// gives 1, then 2, then S_FALSE until Reset.
class SubtypeEnumDouble final : public RefCounted<IEnumSubtype> {
 public:
  explicit SubtypeEnumDouble(std::vector<LONG> codes) : codes_(std::move(codes)) {}
  HRESULT Next(BSTR* name, LONG* code) override {
    // At the end neither output is written, so a caller has to stop on S_FALSE and not look at the
    // code it still holds.
    if (next_ >= codes_.size()) return S_FALSE;
    // The name is optional, but code is written without a test and must not be null.
    if (name) *name = SysAllocString(L"subtype");
    *code = codes_[next_++];
    return S_OK;
  }
  HRESULT Reset() override {
    next_ = 0;
    return S_OK;
  }

 private:
  std::vector<LONG> codes_;
  size_t next_ = 0;
};

inline HRESULT ClassDouble::get_Subtypes(IEnumSubtype** out) {
  // Each call makes a fresh enumerator that starts at the first code, so two callers never move
  // each other's position.
  if (!out) return E_POINTER;
  *out = new SubtypeEnumDouble(subtypes_);
  return S_OK;
}

// A feature dataset's class container: the real dataset's classes, some seen through wrappers.
class FeatureDatasetDouble final : public RefCounted<IFeatureDataset, IKalvexClasses> {
 public:
  explicit FeatureDatasetDouble(IFeatureDataset* real) : real_(real) {}
  void Wrap(const std::wstring& name, LONG featureType, std::vector<LONG> subtypes = {}) {
    // Registering a name again replaces its earlier entry. Wrapper objects already handed out keep
    // the type and subtypes they were built with, because ClassDouble holds copies.
    wraps_[name] = {featureType, std::move(subtypes)};
  }

  HRESULT get_ClassByName(BSTR name, IFeatureClass** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    ComPtr<IFeatureClass> real;
    // The real class is opened before the wraps are looked at, so a name that was registered but
    // does not exist in the dataset still fails with the dataset's own error.
    HRESULT hr = real_->OpenFeatureClass(name, &real);
    if (FAILED(hr)) return hr;
    // The key must match exactly, including case: a wrap registered as "Turns" is not found for a
    // request spelled "TURNS", and the caller then gets the real class.
    auto wrap = wraps_.find(std::wstring(BstrView(name)));
    if (wrap == wraps_.end()) {
      *out = real.Detach();
      return S_OK;
    }
    *out = new ClassDouble(real.Get(), wrap->second.first, wrap->second.second);
    return S_OK;
  }
  // Both ways of opening a class share one path, so a registered wrap shows through
  // IFeatureDataset as well as through IKalvexClasses.
  HRESULT OpenFeatureClass(BSTR name, IFeatureClass** out) override { return get_ClassByName(name, out); }
  HRESULT CreateFeatureClass(BSTR name, IFields* fields, const CLSID* c, const CLSID* e, LONG t, BSTR s, BSTR k,
                             IFeatureClass** out) override {
    // The new class comes back unwrapped even if its name is registered; the wrap takes effect
    // when the class is next opened by name.
    return real_->CreateFeatureClass(name, fields, c, e, t, s, k, out);
  }
  // Enumeration lists the real classes, without wrappers. The overload further down that returns
  // IUnknown belongs to the other interface and is not supported.
  HRESULT get_Classes(IEnumDataset** out) override { return real_->get_Classes(out); }
  HRESULT get_ClassByIndex(LONG, IFeatureClass**) override { return E_NOTIMPL; }
  HRESULT get_ClassBySourceID(LONG, IFeatureClass**) override { return E_NOTIMPL; }
  HRESULT get_ClassCount(LONG*) override { return E_NOTIMPL; }
  HRESULT get_Classes(IUnknown**) override { return E_NOTIMPL; }

 private:
  ComPtr<IFeatureDataset> real_;
  // Class name to the feature type and subtype codes that its wrapper reports.
  std::map<std::wstring, std::pair<LONG, std::vector<LONG>>> wraps_;
};

// Another Kalvex of a container: its name and the names of its sources.
class KalvexDouble final : public testing::UnusedKalvexMembers<RefCounted<IDataset, IKalvex, IKalvexClasses>> {
 public:
  // The dataset is optional. Without one, get_SourceByName still works, while get_ClassByName
  // answers E_FAIL for the names it knows.
  KalvexDouble(std::wstring name, std::vector<std::wstring> sources, IFeatureDataset* dataset = nullptr)
      : name_(std::move(name)), sources_(std::move(sources)), dataset_(dataset) {}

  HRESULT get_Name(BSTR* out) override { return out ? (*out = SysAllocString(name_.c_str()), S_OK) : E_POINTER; }
  HRESULT get_Type(LONG* out) override { return out ? (*out = kKalvexDatasetType, S_OK) : E_POINTER; }
  HRESULT get_Workspace(IWorkspace**) override { return E_NOTIMPL; }
  HRESULT Delete() override { return E_NOTIMPL; }
  HRESULT Rename(BSTR) override { return E_NOTIMPL; }
  HRESULT get_FullName(IUnknown**) override { return E_NOTIMPL; }

  HRESULT get_SourceByName(BSTR name, INetworkSource** out) override {
    if (!out) return E_INVALIDARG;
    *out = nullptr;
    // An unknown name is reported through ChainError with IKalvex's identifier, whereas
    // get_ClassByName below returns the same code bare.
    if (!HasSource(name)) return PemmetUtil::ChainError(KX_E_SOURCE_NOT_FOUND, iid_of<IKalvex>(), nullptr);
    ComPtr<INetworkSource> source;
    // Every call makes a new edge source, whatever kind the name suggests, so changes a caller
    // makes to it are not seen by the next call. It carries the caller's spelling of the name, not
    // the stored one.
    HRESULT hr = CreateByClsid(CLSID_EdgeFeatureSource, &source);
    if (SUCCEEDED(hr)) source->put_Name(name);
    *out = source.Detach();
    return hr;
  }
  // A class only for a name among this Kalvex's sources.
  HRESULT get_ClassByName(BSTR name, IFeatureClass** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    // The name is tested before the dataset, so an unknown name gives KX_E_SOURCE_NOT_FOUND even
    // when there is no dataset.
    if (!HasSource(name)) return KX_E_SOURCE_NOT_FOUND;
    return dataset_ ? dataset_->OpenFeatureClass(name, out) : E_FAIL;
  }
  HRESULT get_ClassByIndex(LONG, IFeatureClass**) override { return E_NOTIMPL; }
  HRESULT get_ClassBySourceID(LONG, IFeatureClass**) override { return E_NOTIMPL; }
  HRESULT get_ClassCount(LONG*) override { return E_NOTIMPL; }
  HRESULT get_Classes(IUnknown**) override { return E_NOTIMPL; }

 private:
  // Compares without regard to case, so "TURNS" finds a source listed as "Turns". A null name is
  // compared as an empty text instead of being dereferenced.
  bool HasSource(BSTR name) const {
    for (const auto& s : sources_)
      if (String(s.c_str()).CompareNoCase(name ? name : L"") == 0) return true;
    return false;
  }
  std::wstring name_;
  std::vector<std::wstring> sources_;
  ComPtr<IFeatureDataset> dataset_;
};

using testing::ContainerDouble;
using testing::DatasetEnumDouble;
using testing::FeatureDatasetContainerDouble;
using testing::WorkspaceContainerDouble;

}  // namespace kalvex::sourcetest
