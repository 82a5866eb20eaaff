// The system junction source of a buildable definition and its "_Junctions" point class, made when
// a definition is applied: "OBJECTID", "SHAPE" and, when the sources use elevation, "ZELEV".
#include "dataset/kalvex.h"

#include <algorithm>
#include <string>

#include "framework/kalvex_interfaces.h"
#include "platform/com/class_map.h"
#include "platform/gis/sorbane_util.h"

namespace kalvex::dataset {
namespace {

// No grid size known yet; every grid size taken is greater.
constexpr double kNoGridSize = -10.0;
// Used outside a database workspace, where the sources are not asked for their grid sizes.
constexpr double kShapefileGridSize = 1.0;
// Bounds the search for a free class name, so the suffixes tried run from _0 to _999.
constexpr int kJunctionClassNameCandidates = 1000;

// Gives null both when the element cannot be fetched and when it is not a network source, so
// callers have a single test to make.
ComPtr<INetworkSource> SourceAt(IArray* array, LONG index) {
  ComPtr<IUnknown> element;
  if (FAILED(array->get_Element(index, &element))) return nullptr;
  return element.As<INetworkSource>();
}

// Meant to be called with the getter as the first argument and its output string as the second.
// The string is taken by reference and read only in the body, after the getter has run, so the
// order in which the arguments are evaluated does not matter.
bool HasText(HRESULT hr, const BString& text) { return SUCCEEDED(hr) && !text.IsEmpty(); }

// Creates a field and sets its name, type and nullability. When a setter fails the output still
// holds the new field, so callers pass a smart pointer that releases it.
HRESULT NewField(const wchar_t* name, LONG type, VARIANT_BOOL nullable, IFieldEdit** out) {
  HRESULT hr = CreateByClsid(CLSID_GisField, out);
  if (FAILED(hr)) return hr;
  BString fieldName(name);
  if (FAILED(hr = (*out)->put_Name(fieldName)) || FAILED(hr = (*out)->put_Type(type)) ||
      FAILED(hr = (*out)->put_IsNullable(nullable)))
    return hr;
  return S_OK;
}

}  // namespace

// Appends the junction suffix to the dataset's own name, so a Kalvex called "Roads" gets
// "Roads_Junctions". The caller owns the returned string.
HRESULT Kalvex::GetSystemJunctionClassName(BSTR* out) {
  if (!out) return E_POINTER;
  String name = name_;
  name += kSystemJunctionSuffix;
  *out = name.MakeBSTR();
  return S_OK;
}

// A null oldSources means a new dataset; otherwise a changed definition is being applied over an
// old one. The call first makes sure the list holds a system junction source, then makes sure that
// source has a class, either by keeping the one under its name or by creating it. A definition
// that is not buildable is left alone.
HRESULT Kalvex::CreateSystemJunctionSource(IArray* newSources, IArray* oldSources) {
  if (!buildable_) return S_OK;
  LONG count = 0;
  HRESULT hr = newSources->get_Count(&count);
  if (FAILED(hr)) return hr;
  ComPtr<INetworkSource> source;
  BString addedName;  // the class name of a source added here
  for (LONG i = 0; i < count; ++i) {
    ComPtr<INetworkSource> candidate = SourceAt(newSources, i);
    if (!candidate) break;
    LONG type = 0;
    if (SUCCEEDED(candidate->get_SourceType(&type)) && type == ulvoNSTSystemJunction) {
      source = candidate;
      break;
    }
  }
  if (!source) {
    if (FAILED(hr = CreateByClsid(CLSID_SystemJunctionSource, source.AddressOf()))) return hr;
    BString name;
    GetSystemJunctionClassName(&name);
    // A renamed Kalvex keeps its junction class's name: a new Kalvex under the old name must not
    // take that class over, or deleting either would drop the other's junctions.
    if (!oldSources && FAILED(hr = FreeJunctionClassName(name))) return hr;
    if (FAILED(hr = source->put_Name(name))) return hr;
    addedName = name;
    ComPtr<ISchemaItemState> state = source.As<ISchemaItemState>();
    if (!state) return E_NOINTERFACE;
    state->put_State(kSchemaItemAdded);
    // A new dataset numbers its sources 1..n, this one last. Otherwise the id is left to the
    // numbering of added items, which gives one above every id in use.
    if (!oldSources) state->put_ID(count + 1);
    if (FAILED(hr = newSources->Add(source.Get()))) return hr;
  }
  // From here on a source found in the list and one just added are treated alike, so the state,
  // name and class id are read back from the source itself.
  ComPtr<ISchemaItemState> state = source.As<ISchemaItemState>();
  ComPtr<INetworkSourceEdit> edit = source.As<INetworkSourceEdit>();
  if (!state || !edit) return E_NOINTERFACE;
  LONG sourceState = 0, classId = -1;
  BString name;
  if (FAILED(hr = state->get_State(&sourceState)) || FAILED(hr = source->get_Name(&name)) ||
      FAILED(hr = edit->get_ClassID(&classId)))
    return hr;
  ComPtr<IFeatureClass> existing;
  OpenClassByName(name, &existing);
  // An unchanged source without a class id was never tied to a class, so a class already standing
  // under its name is not taken to be its own. A source just added has the added state and passes
  // this test.
  if (sourceState == kSchemaItemUnchanged && classId < 0 && existing)
    return PemmetUtil::ChainError(KX_E_SYSTEM_JUNCTION_CLASS_EXISTS, IID_IKalvex, nullptr);
  if (existing) {
    if (!oldSources) return S_OK;
    // An existing class needs work only when elevation comes into use with this change. If the new
    // sources do not use it, or the old ones already did, the class stays as it is.
    if (!SourcesUseElevation(newSources) || SourcesUseElevation(oldSources)) return S_OK;
    BString zelev(kElevationField);
    LONG index = -1;
    if (FAILED(hr = existing->FindField(zelev, &index))) return hr;
    if (index >= 0) return S_OK;
    ComPtr<IFieldEdit> field;
    if (FAILED(hr = NewField(kElevationField, kGisFieldInteger, VARIANT_TRUE, field.AddressOf()))) return hr;
    ComPtr<IClassControl> control = existing.As<IClassControl>();
    // The class is normally closed to schema changes, so it is opened just for adding the field.
    // It is closed again before the result is checked, otherwise a failed AddField would leave it
    // open.
    if (control && FAILED(hr = control->put_AllowSchemaChange(VARIANT_TRUE))) return hr;
    hr = existing->AddField(field.Get());
    if (control) control->put_AllowSchemaChange(VARIANT_FALSE);
    if (FAILED(hr)) return hr;
    // The source is told of the elevation field only after the field exists in the class.
    ComPtr<ISystemJunctionSourceEdit> junctionEdit = source.As<ISystemJunctionSourceEdit>();
    return junctionEdit ? junctionEdit->put_ElevationFieldName(zelev) : E_NOINTERFACE;
  }
  double gridSize = kShapefileGridSize;
  if (IsDatabaseWorkspace()) {
    if (FAILED(hr = GetSmallestSourceGridSize(newSources, &gridSize))) return hr;
    // The marker value comes back unchanged when the list holds nothing but the system junction
    // source. Clearing the list then also drops the source added above.
    if (!(gridSize > kNoGridSize)) {
      // Nothing to build from yet: no system junction source, no class.
      return newSources->RemoveAll();
    }
  }
  ComPtr<IFeatureClass> made;
  if (FAILED(hr = CreateSystemJunctionFields(source.Get(), gridSize, SourcesUseElevation(newSources), &made,
                                             addedName.Get())))
    return hr;
  createdJunctionClass_ = made;
  LONG objectClassId = -1;
  // The class id ties the source to its new class, which is what the check for an unattached
  // source looks at on a later call. Failing to get the id does not undo the creation.
  if (SUCCEEDED(made->get_ObjectClassID(&objectClassId))) edit->put_ClassID(objectClassId);
  return S_OK;
}

// Looks through the definitions of the other Kalvexes in the same container for a source with this
// class name. A definition that cannot be read counts as not using the class.
bool Kalvex::ClassOfAnotherKalvex(BSTR className) {
  const ComPtr<IDatasetContainer> container = QueryAs<IDatasetContainer>(owner_);
  ComPtr<IUnknown> listed;
  // A container that cannot list its Kalvexes leaves the class to whoever names it.
  if (!container || FAILED(container->GetDatasetNames(kKalvexDatasetType, &listed))) return false;
  const ComPtr<IEnumDatasetName> names = listed.As<IEnumDatasetName>();
  if (!names) return false;
  // The pointer is emptied after each round, so Next always receives a cleared one. Any result but
  // S_OK, or a null name, ends the walk.
  for (ComPtr<IDatasetName> name; names->Next(&name) == S_OK && name; name = nullptr) {
    BString other;
    name->get_Name(&other);
    // This Kalvex is skipped by name, since its own claim on the class is no conflict.
    if (name_.CompareNoCase(other.Get() ? other.Get() : L"") == 0) continue;
    ComPtr<IDEKalvex> definition;
    if (auto properties = name.As<IKalvexNameProperties>()) properties->get_Definition(&definition);
    ComPtr<INetworkSource> source;
    if (definition && SUCCEEDED(definition->FindSourceByName(className, &source)) && source) return true;
  }
  return false;
}

// Changes the name only when its class exists and another Kalvex uses it. A class that no other
// Kalvex claims keeps its name, and the caller then takes it over instead of creating one.
HRESULT Kalvex::FreeJunctionClassName(BString& name) {
  ComPtr<IFeatureClass> existing;
  OpenClassByName(name, &existing);
  if (!existing || !ClassOfAnotherKalvex(name)) return S_OK;
  // The first of "<name>_0", "<name>_1", ... that names no class yet.
  for (int n = 0; n < kJunctionClassNameCandidates; ++n) {
    // Each candidate starts from the original name, so the suffixes do not pile up:
    // "Roads_Junctions_0" is followed by "Roads_Junctions_1". The caller's string is replaced only
    // once a free name is found.
    BString candidate(name);
    candidate += (L"_" + std::to_wstring(n)).c_str();
    existing = nullptr;
    OpenClassByName(candidate, &existing);
    if (!existing) {
      name = candidate;
      return S_OK;
    }
  }
  return PemmetUtil::ChainError(KX_E_SYSTEM_JUNCTION_CLASS_EXISTS, IID_IKalvex, nullptr);
}

// Gives the smallest first-level grid size among the source classes, or the marker when there are
// none to ask. It also has a side effect: the spatial reference is taken from a source class if
// none is set yet, and the new junction class is later created with it.
HRESULT Kalvex::GetSmallestSourceGridSize(IArray* sources, double* gridSize) {
  if (!sources || !gridSize) return E_POINTER;
  *gridSize = kNoGridSize;
  LONG count = 0;
  HRESULT hr = sources->get_Count(&count);
  if (FAILED(hr)) return hr;
  for (LONG i = 0; i < count; ++i) {
    ComPtr<INetworkSource> source = SourceAt(sources, i);
    if (!source) return E_INVALIDARG;
    LONG type = 0;
    if (FAILED(hr = source->get_SourceType(&type))) return hr;
    // The system junction source is left out because its class may not exist yet; this value is
    // needed to create it.
    if (type == ulvoNSTSystemJunction) continue;
    BString name;
    if (FAILED(hr = source->get_Name(&name))) return hr;
    ComPtr<IFeatureClass> featureClass;
    if (FAILED(hr = OpenClassByName(name, &featureClass))) return hr;
    if (!featureClass) return E_INVALIDARG;
    ComPtr<IFields> fields;
    BString shapeName;
    if (FAILED(hr = featureClass->get_Fields(&fields)) || FAILED(hr = featureClass->get_ShapeFieldName(&shapeName)))
      return hr;
    LONG index = -1;
    if (FAILED(hr = fields->FindField(shapeName, &index))) return hr;
    // The shape field is found by the name the class reports, so failing to find it among the
    // fields means the class is inconsistent.
    if (index < 0) return E_UNEXPECTED;
    ComPtr<IField> field;
    ComPtr<IGeometryDef> definition;
    if (FAILED(hr = fields->get_Field(index, &field)) || FAILED(hr = field->get_GeometryDef(&definition))) return hr;
    if (!definition) return E_UNEXPECTED;
    if (!spatialReference_) definition->get_SpatialReference(&spatialReference_);
    double size = 0;
    if (FAILED(hr = definition->get_GridSize(0, &size))) return hr;
    if (size < kNoGridSize) return E_FAIL;
    *gridSize = *gridSize == kNoGridSize ? size : std::min(*gridSize, size);
  }
  return S_OK;
}

// True as soon as one junction or edge source names an elevation field. Sources that cannot be
// read and sources of other types count as not using elevation, so errors lead to false.
bool Kalvex::SourcesUseElevation(IArray* sources) {
  LONG count = 0;
  if (!sources || FAILED(sources->get_Count(&count))) return false;
  for (LONG i = 0; i < count; ++i) {
    ComPtr<INetworkSource> source = SourceAt(sources, i);
    LONG type = 0;
    if (!source || FAILED(source->get_SourceType(&type))) continue;
    BString a, b;
    if (type == ulvoNSTJunctionFeature) {
      auto junction = source.As<IJunctionFeatureSource>();
      if (junction && HasText(junction->get_ElevationFieldName(&a), a)) return true;
    } else if (type == ulvoNSTEdgeFeature) {
      auto edge = source.As<IEdgeFeatureSource>();
      // One end is enough: an edge source with only a from field or only a to field already needs
      // elevation on the junctions.
      if (edge && (HasText(edge->get_FromElevationFieldName(&a), a) || HasText(edge->get_ToElevationFieldName(&b), b)))
        return true;
    }
  }
  return false;
}

// Builds the field set, creates the point class and marks it as owned. Without a name it uses the
// default junction class name. The output is set only when everything needed has succeeded.
HRESULT Kalvex::CreateSystemJunctionFields(INetworkSource* source, double gridSize, bool withElevation,
                                           IFeatureClass** out, BSTR name) {
  if (!out) return E_POINTER;
  *out = nullptr;
  // Refuses the marker and anything below it, and written this way the test also refuses a NaN.
  if (!(gridSize > kNoGridSize)) return E_INVALIDARG;
  if (!spatialReference_) {
    ComPtr<ISpatialReference> reference;
    get_SpatialReference(&reference);
  }
  ComPtr<IFieldEdit> oid, shape, zelev;
  HRESULT hr = NewField(L"OBJECTID", kGisFieldOID, VARIANT_FALSE, oid.AddressOf());
  if (FAILED(hr) || FAILED(hr = NewField(L"SHAPE", kGisFieldGeometry, VARIANT_TRUE, shape.AddressOf()))) return hr;
  ComPtr<IGeometryDefEdit> geometry;
  if (FAILED(hr = CreateByClsid(CLSID_GisGeometryDef, geometry.AddressOf()))) return hr;
  if (FAILED(hr = geometry->put_GeometryType(kGisGeometryPoint)) || FAILED(hr = geometry->put_GridCount(1)) ||
      FAILED(hr = geometry->put_GridSize(0, gridSize)) ||
      FAILED(hr = geometry->putref_SpatialReference(spatialReference_.Get())) ||
      FAILED(hr = geometry->put_HasZ(VARIANT_FALSE)) || FAILED(hr = shape->putref_GeometryDef(geometry.Get())))
    return hr;
  ComPtr<IFieldsEdit> fields;
  if (FAILED(hr = CreateByClsid(CLSID_GisFields, fields.AddressOf()))) return hr;
  // The field count is set before the fields are placed by position: the object id at 0, the shape
  // at 1 and, with elevation, the third at 2.
  if (FAILED(hr = fields->put_FieldCount(withElevation ? 3 : 2)) || FAILED(hr = fields->putref_Field(0, oid.Get())) ||
      FAILED(hr = fields->putref_Field(1, shape.Get())))
    return hr;
  BString zelevName(kElevationField);
  ComPtr<ISystemJunctionSourceEdit> junctionEdit = QueryAs<ISystemJunctionSourceEdit>(source);
  if (withElevation) {
    if (FAILED(hr = NewField(kElevationField, kGisFieldInteger, VARIANT_TRUE, zelev.AddressOf())) ||
        FAILED(hr = fields->putref_Field(2, zelev.Get())))
      return hr;
    if (!junctionEdit) return E_NOINTERFACE;
    if (FAILED(hr = junctionEdit->put_ElevationFieldName(zelevName))) return hr;
  }
  BString className(name);
  if (!name) GetSystemJunctionClassName(&className);
  BString shapeName(L"SHAPE");
  BString keyword(keyword_);
  ComPtr<IFeatureClass> made;
  // In a database the class is created inside the feature dataset that contains the Kalvex.
  // Elsewhere it is created directly in the workspace.
  if (IsDatabaseWorkspace()) {
    ComPtr<IDataset> container;
    if (FAILED(hr = get_Container(&container))) return hr;
    ComPtr<IFeatureDataset> dataset = container.As<IFeatureDataset>();
    if (!dataset) return E_NOINTERFACE;
    hr = dataset->CreateFeatureClass(className, fields.Get(), nullptr, nullptr, kGisFeatureTypeSimple, shapeName,
                                     keyword, &made);
  } else {
    ComPtr<IWorkspace> workspace;
    if (FAILED(hr = get_Workspace(&workspace))) return hr;
    ComPtr<IFeatureWorkspace> featureWorkspace = workspace.As<IFeatureWorkspace>();
    if (!featureWorkspace) return E_NOINTERFACE;
    hr = featureWorkspace->CreateFeatureClass(className, fields.Get(), nullptr, nullptr, kGisFeatureTypeSimple,
                                              shapeName, keyword, &made);
  }
  if (FAILED(hr)) {
    // A failed creation may still hand back a class, which is deleted so that no half-made one
    // keeps the name occupied.
    if (made)
      if (auto dataset = made.As<IDataset>()) dataset->Delete();
    return hr;
  }
  if (withElevation && junctionEdit) junctionEdit->put_ElevationFieldName(zelevName);
  // Closes the class to schema changes and marks it as belonging to a Kalvex. Adding an elevation
  // field later therefore has to open it first, as CreateSystemJunctionSource does.
  if (auto control = made.As<IClassControl>()) {
    control->put_AllowSchemaChange(VARIANT_FALSE);
    control->put_IsKalvexOwned(VARIANT_TRUE);
  }
  *out = made.Detach();
  return S_OK;
}

}  // namespace kalvex::dataset
