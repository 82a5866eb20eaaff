// The row copier: makes the target table or feature class from the source's fields (the shape
// field taking the geometry definition given) and writes every source row into it, each through
// the swizzler first. A failing run deletes the target it made.
#include "platform/com/class_map.h"
#include "platform/com/ref_counted.h"
#include "platform/core/text.h"
#include "platform/gis/copy/transfer_host.h"
#include "platform/gis/driver.h"

namespace kxgis {
namespace {

// Copies one table or feature class per Run, using settings that callers leave in its fields
// beforehand. Run opens the source, has CreateTarget make an empty target from the given fields,
// and passes both to CopyRows, which moves attributes by field name and shapes separately. The
// source name, target name and source fields must be set before Run; the other settings are
// optional. Reset clears the settings of one copy so that the same object can serve the next.
// Instances come from the class map or from NewTableCopier.
class TableCopier final : public RefCounted<ITableCopier> {
 public:
  HRESULT Reset() override {
    keyword_.clear();
    source_ = target_ = targetFeatureDataset_ = nullptr;
    fields_ = nullptr;
    geometry_ = nullptr;
    copyRows_ = true;
    swizzler_ = nullptr;
    return S_OK;
  }
  HRESULT put_ConfigurationKeyword(BSTR keyword) override {
    keyword_ = std::wstring(BstrView(keyword));
    return S_OK;
  }
  HRESULT putref_SourceName(IUnknown* name) override { return Keep(source_, name); }
  HRESULT putref_TargetName(IUnknown* name) override { return Keep(target_, name); }
  HRESULT putref_SourceFields(IFields* fields) override { return Keep(fields_, fields); }
  HRESULT putref_TargetFeatureDatasetName(IUnknown* name) override { return Keep(targetFeatureDataset_, name); }
  HRESULT putref_GeometryDef(IGeometryDef* definition) override { return Keep(geometry_, definition); }
  HRESULT SetOptions(LONG first, LONG, LONG) override {
    // Any first value other than -1 leaves the rows out, not just 0.
    copyRows_ = first == kGisCopyRows;
    return S_OK;
  }
  HRESULT putref_Swizzler(ITableSwizzler* swizzler) override { return Keep(swizzler_, swizzler); }
  HRESULT putref_TargetWorkspace(IWorkspace* workspace) override { return Keep(workspace_, workspace); }

  HRESULT Run(LONG) override {
    ComPtr<ITable> from;
    HRESULT hr = OpenNamedAs(source_.Get(), &from);
    if (FAILED(hr)) return hr;
    ComPtr<ITable> made;
    if (FAILED(hr = CreateTarget(from.Get(), &made))) return hr;
    // A failing swizzler Prepare ends here too, as CopyRows calls it, so the target goes even when
    // no row was written. The result of Delete is dropped in favour of the error that caused it.
    if (FAILED(hr = CopyRows(from.Get(), made.Get()))) {
      if (auto dataset = made.As<IDataset>()) dataset->Delete();
    }
    return hr;
  }

 private:
  template <class I>
  static HRESULT Keep(ComPtr<I>& field, I* value) {
    field = ComPtr<I>(value);
    return S_OK;
  }

  // The fields of the new class: the source's, the shape field with the geometry definition given.
  HRESULT TargetFields(IFields** out) {
    // The fields have to be given even though the source table is open and has its own.
    if (!fields_) return E_INVALIDARG;
    std::vector<FieldDef> defs;
    HRESULT hr = DefsFromFields(fields_.Get(), &defs);
    if (FAILED(hr)) return hr;
    if (geometry_) {
      for (FieldDef& def : defs) {
        if (def.type != kGisFieldGeometry) continue;
        // Cleared first, so that a call that yields nothing leaves the field without a reference
        // instead of with the source's. Only the reference and the geometry type come from the
        // given definition; the rest of the field stays as in the source.
        def.reference = nullptr;
        geometry_->get_SpatialReference(&def.reference);
        geometry_->get_GeometryType(&def.geometryType);
      }
    }
    return FieldsFromDefs(defs, out);
  }

  HRESULT CreateTarget(ITable* from, ITable** out) {
    auto name = QueryAs<IDatasetName>(target_.Get());
    if (!name) return E_INVALIDARG;
    BString targetName;
    HRESULT hr = name->get_Name(&targetName);
    if (FAILED(hr)) return hr;
    ComPtr<IFields> fields;
    if (FAILED(hr = TargetFields(&fields))) return hr;
    BString keyword(keyword_.c_str());
    // Whether the source answers as a feature class decides what is made; for a plain table the
    // shape name stays empty and unused.
    auto featureClass = QueryAs<IFeatureClass>(from);
    BString shapeName;
    if (featureClass && FAILED(hr = featureClass->get_ShapeFieldName(&shapeName))) return hr;
    ComPtr<IFeatureClass> madeClass;
    if (targetFeatureDataset_) {
      ComPtr<IFeatureDataset> dataset;
      if (FAILED(hr = OpenNamedAs(targetFeatureDataset_.Get(), &dataset))) return hr;
      // A feature dataset takes feature classes only, so a table with one set is turned down, not
      // placed at the top of the workspace.
      if (!featureClass) return E_INVALIDARG;
      hr = dataset->CreateFeatureClass(targetName, fields.Get(), nullptr, nullptr, kGisFeatureTypeSimple, shapeName,
                                       keyword, &madeClass);
      // Creation gives an IFeatureClass, while Run needs the ITable face of the same object.
      return FAILED(hr) ? hr : madeClass->QueryInterface(iid_of<ITable>(), reinterpret_cast<void**>(out));
    }
    ComPtr<IFeatureWorkspace> workspace;
    if (FAILED(hr = TargetWorkspace(name.Get(), &workspace))) return hr;
    if (featureClass) {
      hr = workspace->CreateFeatureClass(targetName, fields.Get(), nullptr, nullptr, kGisFeatureTypeSimple, shapeName,
                                         keyword, &madeClass);
      return FAILED(hr) ? hr : madeClass->QueryInterface(iid_of<ITable>(), reinterpret_cast<void**>(out));
    }
    return workspace->CreateTable(targetName, fields.Get(), nullptr, nullptr, keyword, out);
  }

  // The target name's own workspace, or the copy's.
  HRESULT TargetWorkspace(IDatasetName* name, IFeatureWorkspace** out) {
    ComPtr<IWorkspaceName> workspaceName;
    // The result is not checked: a name without a workspace leaves the pointer null, which leads
    // to the fallback below.
    name->get_WorkspaceName(&workspaceName);
    if (workspaceName) return OpenNamedAs(workspaceName.Get(), out);
    if (!workspace_) return E_INVALIDARG;
    return workspace_->QueryInterface(iid_of<IFeatureWorkspace>(), reinterpret_cast<void**>(out));
  }

  HRESULT CopyRows(ITable* from, ITable* to) {
    // Prepare runs even for a schema-only copy, so the swizzler sees the source table either way.
    HRESULT hr = swizzler_ ? swizzler_->Prepare(from) : S_OK;
    if (FAILED(hr) || !copyRows_) return hr;
    ComPtr<IFields> sourceFields, targetFields;
    if (FAILED(hr = from->get_Fields(&sourceFields)) || FAILED(hr = to->get_Fields(&targetFields))) return hr;
    // Indexes are paired by name because the two tables may order their fields differently. With
    // OBJECTID, SHAPE and NAME at 0, 1 and 2 in the source and NAME at 3 in the target, the list
    // holds the single pair (2, 3).
    std::vector<std::pair<LONG, LONG>> copied;  // source index, target index
    LONG count = 0;
    sourceFields->get_FieldCount(&count);
    for (LONG i = 0; i < count; ++i) {
      ComPtr<IField> field;
      LONG type = 0, at = -1;
      BString fieldName;
      if (FAILED(hr = sourceFields->get_Field(i, &field)) || FAILED(hr = field->get_Type(&type)) ||
          FAILED(hr = field->get_Name(&fieldName)))
        return hr;
      // Object ids are not carried over, so a row's id in the copy need not match its source; the
      // shape is set further down through IFeatureShape.
      if (type == kGisFieldOID || type == kGisFieldGeometry) continue;
      // A field the target lacks leaves at as -1 and is dropped without an error.
      targetFields->FindField(fieldName, &at);
      if (at >= 0) copied.emplace_back(i, at);
    }
    auto targetClass = QueryAs<IFeatureClass>(to);
    ComPtr<ICursor> in, out;
    if (FAILED(hr = from->Search(nullptr, VARIANT_FALSE, &in)) || FAILED(hr = to->Insert(VARIANT_TRUE, &out)))
      return hr;
    ComPtr<IRow> row;
    while ((hr = in->NextRow(&row)) == S_OK) {
      // Must come before the values are read, since the swizzler changes the row in memory and the
      // buffer takes what it finds there. Nothing here stores the row back to the source.
      if (swizzler_ && FAILED(hr = swizzler_->SwizzleRow(row.Get()))) return hr;
      ComPtr<IRowValues> buffer;
      if (FAILED(hr = targetClass ? targetClass->CreateFeatureBuffer(&buffer) : to->CreateRowBuffer(&buffer))) return hr;
      for (auto [source, target] : copied) {
        VARIANT value;
        VariantInit(&value);
        hr = row->get_Value(source, &value);
        if (SUCCEEDED(hr)) hr = buffer->put_Value(target, value);
        // Cleared on success and failure alike, as the value may own a string or an object.
        VariantClear(&value);
        if (FAILED(hr)) return hr;
      }
      if (auto feature = row.As<IFeature>(); feature && targetClass) {
        ComPtr<IGeometry> shape;
        if (FAILED(hr = feature->get_Shape(&shape))) return hr;
        // A feature without a shape is still written, with the shape of its buffer left unset.
        if (shape && FAILED(hr = buffer.As<IFeatureShape>()->putref_Shape(shape.Get()))) return hr;
      }
      VARIANT oid;
      VariantInit(&oid);
      hr = out->InsertRow(buffer.Get(), &oid);
      VariantClear(&oid);
      if (FAILED(hr)) return hr;
      row = nullptr;
    }
    // The loop ends on S_FALSE after the last row or on an error, and only the first goes on to
    // Flush. A failing Flush counts as a failed copy, so Run deletes the target.
    return FAILED(hr) ? hr : out->Flush();
  }

  std::wstring keyword_;
  ComPtr<IUnknown> source_, target_, targetFeatureDataset_;
  ComPtr<IFields> fields_;
  ComPtr<IGeometryDef> geometry_;
  bool copyRows_ = true;
  ComPtr<ITableSwizzler> swizzler_;
  ComPtr<IWorkspace> workspace_;
};

// The initializer runs when the module's statics are set up, which makes the class known to the
// class map without an explicit call.
const bool registered = [] {
  classmap::AddClass(CLSID_TableCopier, [](IUnknown* outer, REFIID riid, void** ppv) -> HRESULT {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    ComPtr<ITableCopier> made;
    const HRESULT hr = MakeRefCounted<TableCopier>(&made);
    // The local pointer gives up its reference on return, so the object lives on only if
    // QueryInterface gave the caller one.
    return SUCCEEDED(hr) ? made->QueryInterface(riid, ppv) : hr;
  });
  return true;
}();

}  // namespace

HRESULT NewTableCopier(ITableCopier** out) { return MakeRefCounted<TableCopier>(out); }

}  // namespace kxgis
