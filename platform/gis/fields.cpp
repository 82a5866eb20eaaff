// Field descriptions (field, field list, geometry definition) and the query filter.
#include "platform/com/class_map.h"
#include "platform/gis/driver.h"
#include "platform/com/ref_counted.h"
#include "platform/core/host_object.h"
#include "platform/core/host_objects.h"
#include "platform/core/variant_holder.h"

#include <tuple>

namespace kxgis {
namespace {

// The spatial half of a geometry field's description. It has at most one grid level, and the
// spatial reference is held by pointer, so copies, equality and the getter all work with the same
// reference object rather than with its contents.
class GeometryDef final : public RefCounted<IGeometryDefEdit, IClone> {
 public:
  // IClone: a copy member by member; the spatial reference is shared.
  HRESULT Clone(IClone** out) override {
    if (!out) return E_POINTER;
    // Goes through the copy constructor at the end of the class, so a member added here has to be
    // added there too, and in Assign and IsEqual.
    auto* made = new (std::nothrow) GeometryDef(*this);
    if (!made) return E_OUTOFMEMORY;
    *out = static_cast<IClone*>(made);
    return S_OK;
  }
  HRESULT Assign(IClone* source) override {
    // The cast gives null for a null source and for an IClone of another class; both end as
    // E_INVALIDARG with this object unchanged.
    auto* other = dynamic_cast<GeometryDef*>(source);
    if (!other) return E_INVALIDARG;
    type_ = other->type_;
    gridCount_ = other->gridCount_;
    gridSize_ = other->gridSize_;
    reference_ = other->reference_;
    hasZ_ = other->hasZ_;
    return S_OK;
  }
  HRESULT IsEqual(IClone* other, VARIANT_BOOL* equal) override {
    if (!equal) return E_POINTER;
    // A null or foreign object is not an error here: the answer is S_OK with VARIANT_FALSE.
    // Spatial references are compared by address, so two separate objects describing the same
    // system make the definitions unequal.
    auto* def = dynamic_cast<GeometryDef*>(other);
    *equal = def && def->type_ == type_ && def->gridCount_ == gridCount_ && def->gridSize_ == gridSize_ &&
                     def->reference_.Get() == reference_.Get() && def->hasZ_ == hasZ_
                 ? VARIANT_TRUE
                 : VARIANT_FALSE;
    return S_OK;
  }
  HRESULT IsIdentical(IClone* other, VARIANT_BOOL* identical) override {
    if (!identical) return E_POINTER;
    *identical = other == static_cast<IClone*>(this) ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  }

  HRESULT get_GeometryType(LONG* out) override { return out ? (*out = type_, S_OK) : E_POINTER; }
  HRESULT get_GridCount(LONG* out) override { return out ? (*out = gridCount_, S_OK) : E_POINTER; }
  HRESULT get_GridSize(LONG level, double* out) override {
    if (!out) return E_POINTER;
    // Level 0 is the one level there is, and it can be read even while the grid count is 0.
    if (level != 0) return E_INVALIDARG;
    *out = gridSize_;
    return S_OK;
  }
  HRESULT get_SpatialReference(ISpatialReference** out) override {
    return out ? (*out = reference_.CopyOut(), S_OK) : E_POINTER;
  }
  HRESULT get_HasZ(VARIANT_BOOL* out) override { return out ? (*out = hasZ_, S_OK) : E_POINTER; }
  HRESULT put_GeometryType(LONG type) override {
    // Nothing but these four shapes is accepted; a refused type leaves the earlier one in place.
    if (type != kGisGeometryPoint && type != kGisGeometryPolyline && type != kGisGeometryMultipoint &&
        type != kGisGeometryPolygon)
      return E_INVALIDARG;
    type_ = type;
    return S_OK;
  }
  HRESULT put_GridCount(LONG count) override {
    if (count < 0 || count > 1) return E_INVALIDARG;
    gridCount_ = count;
    return S_OK;
  }
  // The size is stored independently of the grid count, so the two setters can be called in either
  // order.
  HRESULT put_GridSize(LONG level, double size) override {
    if (level != 0) return E_INVALIDARG;
    gridSize_ = size;
    return S_OK;
  }
  HRESULT putref_SpatialReference(ISpatialReference* reference) override {
    reference_ = ComPtr<ISpatialReference>(reference);
    return S_OK;
  }
  HRESULT put_HasZ(VARIANT_BOOL hasZ) override {
    // Stored in one form of true, since IsEqual compares the raw values: a caller's 1 becomes
    // VARIANT_TRUE (-1) and equals a flag set with VARIANT_TRUE.
    hasZ_ = hasZ ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  }

 private:
  LONG type_ = kGisGeometryNull;
  LONG gridCount_ = 0;
  double gridSize_ = 0;
  ComPtr<ISpatialReference> reference_;
  VARIANT_BOOL hasZ_ = VARIANT_FALSE;

 public:
  GeometryDef() = default;
  // Written out by hand so that the base is default-constructed instead of copied: the copy must
  // start with its own reference count, not with that of the object it was made from.
  GeometryDef(const GeometryDef& other)
      : type_(other.type_), gridCount_(other.gridCount_), gridSize_(other.gridSize_), reference_(other.reference_),
        hasZ_(other.hasZ_) {}
};

// Two values of the same type with the same text form.
bool SameValue(const VARIANT& a, const VARIANT& b) {
  // The variant types must agree first, so a 16-bit 5 and a 32-bit 5 differ although both read
  // "5".
  if (a.vt != b.vt) return false;
  // These types carry no value to convert, so equal types are enough.
  if (a.vt == VT_EMPTY || a.vt == VT_NULL) return true;
  // The text goes into temporaries, leaving both arguments untouched. If either conversion fails
  // the values count as different, even when both hold the same thing.
  Variant ta, tb;
  if (FAILED(VariantChangeType(ta.Ptr(), &a, 0, VT_BSTR)) || FAILED(VariantChangeType(tb.Ptr(), &b, 0, VT_BSTR)))
    return false;
  return BstrView(ta.Get().bstrVal) == BstrView(tb.Get().bstrVal);
}

// One field description with its editing side. Setters check one value at a time and never against
// each other: a length on an integer field or a missing geometry definition passes here, and
// DefFromField does the checks that need the whole field.
class Field final : public RefCounted<IFieldEdit, IClone> {
 public:
  HRESULT get_Name(BSTR* out) override { return out ? (*out = SysAllocStringView(name_), S_OK) : E_POINTER; }
  HRESULT get_Type(LONG* out) override { return out ? (*out = type_, S_OK) : E_POINTER; }
  HRESULT get_Length(LONG* out) override { return out ? (*out = length_, S_OK) : E_POINTER; }
  HRESULT get_Precision(LONG* out) override { return out ? (*out = precision_, S_OK) : E_POINTER; }
  HRESULT get_Scale(LONG* out) override { return out ? (*out = scale_, S_OK) : E_POINTER; }
  HRESULT get_IsNullable(VARIANT_BOOL* out) override { return out ? (*out = nullable_, S_OK) : E_POINTER; }
  HRESULT get_GeometryDef(IGeometryDef** out) override { return out ? (*out = def_.CopyOut(), S_OK) : E_POINTER; }
  // Derived from the type at each call, so it follows put_Type and has no state of its own.
  HRESULT get_ValueTypeTag(USHORT* out) override { return out ? (*out = ValueTypeTag(type_), S_OK) : E_POINTER; }
  HRESULT get_DefaultValue(VARIANT* out) override {
    if (!out) return E_POINTER;
    // VariantCopy clears its destination first, so uninitialised caller memory has to be made a
    // valid empty variant before it. Whatever the caller's variant held is not released.
    VariantInit(out);
    return VariantCopy(out, &default_.Get());
  }
  HRESULT get_Editable(VARIANT_BOOL* out) override { return out ? (*out = editable_, S_OK) : E_POINTER; }
  HRESULT get_Visible(VARIANT_BOOL* out) override { return out ? (*out = visible_, S_OK) : E_POINTER; }
  HRESULT get_Required(VARIANT_BOOL* out) override { return out ? (*out = required_, S_OK) : E_POINTER; }
  HRESULT put_Name(BSTR name) override {
    name_ = std::wstring(BstrView(name));
    return S_OK;
  }
  HRESULT put_Type(LONG type) override {
    // Relies on the field types being numbered without gaps from small integer (0) to blob (8); a
    // type added after blob needs this bound moved.
    if (type < kGisFieldSmallInteger || type > kGisFieldBlob) return E_INVALIDARG;
    type_ = type;
    return S_OK;
  }
  HRESULT put_Length(LONG length) override {
    if (length < 0) return E_INVALIDARG;
    length_ = length;
    return S_OK;
  }
  HRESULT put_Precision(LONG precision) override { return precision < 0 ? E_INVALIDARG : (precision_ = precision, S_OK); }
  HRESULT put_Scale(LONG scale) override { return scale < 0 ? E_INVALIDARG : (scale_ = scale, S_OK); }
  HRESULT put_IsNullable(VARIANT_BOOL nullable) override {
    nullable_ = nullable ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  }
  HRESULT putref_GeometryDef(IGeometryDef* definition) override {
    def_ = ComPtr<IGeometryDef>(definition);
    return S_OK;
  }
  // The comma operator comes last: the flag is normalised and assigned first, then S_OK is
  // returned. The next two setters work the same way.
  HRESULT put_Editable(VARIANT_BOOL editable) override { return editable_ = editable ? VARIANT_TRUE : VARIANT_FALSE, S_OK; }
  HRESULT put_Visible(VARIANT_BOOL visible) override { return visible_ = visible ? VARIANT_TRUE : VARIANT_FALSE, S_OK; }
  HRESULT put_Required(VARIANT_BOOL required) override { return required_ = required ? VARIANT_TRUE : VARIANT_FALSE, S_OK; }
  HRESULT put_DefaultValue(VARIANT value) override {
    // "No default" is kept in a single form, because DefFromField tests for VT_EMPTY alone. The
    // argument is passed by value, so the caller's variant keeps its type.
    if (value.vt == VT_NULL) value.vt = VT_EMPTY;
    default_ = value;
    return S_OK;
  }

  // What IsEqual compares beside the geometry definition and the default value.
  auto Tuple() const {
    // A tuple of references, so comparing copies no strings. A new plain member belongs both here
    // and in CopyFrom, or clones and equality will disagree about it.
    return std::tie(name_, type_, length_, precision_, scale_, nullable_, editable_, visible_, required_);
  }

  // IClone: a field description copied member by member; the geometry definition is shared.
  HRESULT Clone(IClone** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    ComPtr<IClone> made;
    HRESULT hr = MakeRefCounted<Field>(&made);
    if (FAILED(hr)) return hr;
    // The downcast holds because the object was made as a Field two lines above; until Detach, the
    // smart pointer owns it.
    static_cast<Field*>(made.Get())->CopyFrom(*this);
    *out = made.Detach();
    return S_OK;
  }
  HRESULT Assign(IClone* source) override {
    auto* other = dynamic_cast<Field*>(source);
    if (!other) return E_INVALIDARG;
    // Assigning a field to itself succeeds without copying anything.
    if (other != this) CopyFrom(*other);
    return S_OK;
  }
  HRESULT IsEqual(IClone* other, VARIANT_BOOL* equal) override {
    if (!equal) return E_POINTER;
    // Null or another class gives VARIANT_FALSE with S_OK. The geometry definition is compared by
    // address, which a clone shares with its source until one of them is given another definition.
    auto* field = dynamic_cast<Field*>(other);
    *equal = field && field->Tuple() == Tuple() && field->def_.Get() == def_.Get() &&
                     SameValue(field->default_.Get(), default_.Get())
                 ? VARIANT_TRUE
                 : VARIANT_FALSE;
    return S_OK;
  }
  HRESULT IsIdentical(IClone* other, VARIANT_BOOL* identical) override {
    if (!identical) return E_POINTER;
    *identical = dynamic_cast<Field*>(other) == this ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  }

 private:
  // Shared by Clone and Assign. The geometry definition is copied as a pointer, so an edit made to
  // it through one field shows in the other.
  void CopyFrom(const Field& other) {
    name_ = other.name_;
    type_ = other.type_;
    length_ = other.length_, precision_ = other.precision_, scale_ = other.scale_;
    nullable_ = other.nullable_;
    editable_ = other.editable_, visible_ = other.visible_, required_ = other.required_;
    def_ = other.def_;
    default_ = other.default_;
  }

  std::wstring name_;
  LONG type_ = kGisFieldInteger;
  LONG length_ = 0, precision_ = 0, scale_ = 0;
  VARIANT_BOOL nullable_ = VARIANT_TRUE;
  VARIANT_BOOL editable_ = VARIANT_TRUE, visible_ = VARIANT_TRUE, required_ = VARIANT_FALSE;
  ComPtr<IGeometryDef> def_;
  Variant default_;
};

// An ordered field list whose slots may be empty. put_FieldCount makes empty slots and
// putref_Field fills them, while AddField appends behind them: after a count of 2, the first added
// field gets index 2.
class Fields final : public RefCounted<IFieldsEdit> {
 public:
  HRESULT get_FieldCount(LONG* out) override { return out ? (*out = static_cast<LONG>(fields_.size()), S_OK) : E_POINTER; }
  HRESULT get_Field(LONG index, IField** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    // The index check covers the range only; an empty slot inside it is returned as null with
    // S_OK, so callers must test the pointer.
    if (index < 0 || index >= static_cast<LONG>(fields_.size())) return E_INVALIDARG;
    *out = fields_[index].CopyOut();
    return S_OK;
  }
  HRESULT FindField(BSTR name, LONG* out) override {
    if (!out) return E_POINTER;
    *out = -1;
    for (size_t i = 0; i < fields_.size(); ++i) {
      // Empty slots and fields that fail to give their name are passed over; the first match wins
      // when names repeat.
      if (!fields_[i]) continue;
      BSTR n = nullptr;
      if (FAILED(fields_[i]->get_Name(&n))) continue;
      const bool same = SameName(BstrView(n), BstrView(name));
      // Freed before the result is acted on, so that leaving the loop on a match does not leak the
      // name.
      SysFreeString(n);
      if (same) {
        *out = static_cast<LONG>(i);
        break;
      }
    }
    return S_OK;
  }
  HRESULT put_FieldCount(LONG count) override {
    if (count < 0) return E_INVALIDARG;
    // Growing adds null slots at the end; shrinking drops the last fields and their references.
    fields_.resize(count);
    return S_OK;
  }
  HRESULT putref_Field(LONG index, IField* field) override {
    if (!field) return E_POINTER;
    // Replaces an existing slot and never extends the list: an index equal to the count is
    // refused.
    if (index < 0 || index >= static_cast<LONG>(fields_.size())) return E_INVALIDARG;
    fields_[index] = ComPtr<IField>(field);
    return S_OK;
  }
  HRESULT AddField(IField* field) override {
    if (!field) return E_POINTER;
    fields_.emplace_back(field);
    return S_OK;
  }

 private:
  std::vector<ComPtr<IField>> fields_;
};

// One object for attribute and spatial filters. It stores the conditions and hands them back
// without evaluating them; a null geometry means that no shape was set.
class QueryFilter final : public RefCounted<ISpatialFilter> {
 public:
  HRESULT put_SubFields(BSTR fields) override {
    subFields_ = std::wstring(BstrView(fields));
    return S_OK;
  }
  HRESULT get_SubFields(BSTR* out) override { return out ? (*out = SysAllocStringView(subFields_), S_OK) : E_POINTER; }
  HRESULT AddField(BSTR fieldName) override {
    if (SysStringLen(fieldName) == 0) return E_INVALIDARG;
    // The first name replaces "*" or an empty list, and later ones follow a comma: from "*",
    // adding NAME and then TYPE gives "NAME" and then "NAME,TYPE". Repeated names are not filtered
    // out.
    if (subFields_ == L"*" || subFields_.empty()) subFields_.clear();
    else subFields_ += L",";
    subFields_ += BstrView(fieldName);
    return S_OK;
  }
  HRESULT put_WhereClause(BSTR clause) override {
    where_ = std::wstring(BstrView(clause));
    return S_OK;
  }
  HRESULT get_WhereClause(BSTR* out) override { return out ? (*out = SysAllocStringView(where_), S_OK) : E_POINTER; }
  // The field name is ignored in both accessors: the filter has a single output reference for
  // whatever field is asked about.
  HRESULT get_OutputSpatialReference(BSTR, ISpatialReference** out) override {
    return out ? (*out = output_.CopyOut(), S_OK) : E_POINTER;
  }
  HRESULT putref_OutputSpatialReference(BSTR, ISpatialReference* reference) override {
    output_ = ComPtr<ISpatialReference>(reference);
    return S_OK;
  }
  HRESULT get_SearchOrder(LONG* out) override { return out ? (*out = searchOrder_, S_OK) : E_POINTER; }
  HRESULT put_SearchOrder(LONG order) override {
    if (order < 0 || order > 1) return E_INVALIDARG;
    searchOrder_ = order;
    return S_OK;
  }
  HRESULT get_SpatialRelDescription(BSTR* out) override { return out ? (*out = SysAllocString(L""), S_OK) : E_POINTER; }
  HRESULT put_SpatialRelDescription(BSTR description) override {
    // A null string has length 0, so null and empty text both succeed, and there is nothing to
    // store.
    return SysStringLen(description) == 0 ? S_OK : E_NOTIMPL;
  }
  HRESULT get_SpatialRel(LONG* out) override { return out ? (*out = relation_, S_OK) : E_POINTER; }
  HRESULT put_SpatialRel(LONG relation) override {
    if (relation != kGisSpatialRelIntersects) return E_NOTIMPL;
    relation_ = relation;
    return S_OK;
  }
  HRESULT get_Geometry(IGeometry** out) override { return out ? (*out = geometry_.CopyOut(), S_OK) : E_POINTER; }
  HRESULT putref_Geometry(IGeometry* geometry) override {
    geometry_ = ComPtr<IGeometry>(geometry);
    return S_OK;
  }
  HRESULT get_GeometryField(BSTR* out) override { return out ? (*out = SysAllocStringView(geometryField_), S_OK) : E_POINTER; }
  HRESULT put_GeometryField(BSTR fieldName) override {
    geometryField_ = std::wstring(BstrView(fieldName));
    return S_OK;
  }

 private:
  std::wstring subFields_ = L"*";
  std::wstring where_;
  ComPtr<ISpatialReference> output_;
  LONG searchOrder_ = 0;
  LONG relation_ = kGisSpatialRelIntersects;
  ComPtr<IGeometry> geometry_;
  std::wstring geometryField_;
};

// Registers the classes during static initialisation, through the initialiser of a constant that
// is not read again. AddClass therefore runs before main and in no fixed order relative to globals
// of other source files.
const bool registered = [] {
  classmap::AddClass(CLSID_GisField, &kbcore::CreateHostObject<Field>);
  classmap::AddClass(CLSID_GisFields, &kbcore::CreateHostObject<Fields>);
  classmap::AddClass(CLSID_GisGeometryDef, &kbcore::CreateHostObject<GeometryDef>);
  classmap::AddClass(CLSID_GisQueryFilter, &kbcore::CreateHostObject<QueryFilter>);
  classmap::AddClass(CLSID_GisSpatialFilter, &kbcore::CreateHostObject<QueryFilter>);
  return true;
}();

}  // namespace

// Builds through the public setters, so the type range check applies here as well. A null name
// becomes an empty one, and *out is written on success only.
HRESULT NewField(const wchar_t* name, LONG type, IFieldEdit** out) {
  ComPtr<IFieldEdit> made;
  HRESULT hr = MakeRefCounted<Field>(&made);
  if (FAILED(hr)) return hr;
  BSTR n = SysAllocString(name ? name : L"");
  hr = made->put_Name(n);
  // Freed before the result is looked at, so a failing put_Name leaks nothing.
  SysFreeString(n);
  if (SUCCEEDED(hr)) hr = made->put_Type(type);
  if (FAILED(hr)) return hr;
  *out = made.Detach();
  return S_OK;
}

HRESULT NewFields(IFieldsEdit** out) { return MakeRefCounted<Fields>(out); }

// A null reference is accepted and leaves the definition without one; a type that put_GeometryType
// refuses fails the call, and the half-made object is released.
HRESULT NewGeometryDef(LONG geometryType, ISpatialReference* reference, IGeometryDefEdit** out) {
  ComPtr<IGeometryDefEdit> made;
  HRESULT hr = MakeRefCounted<GeometryDef>(&made);
  if (FAILED(hr)) return hr;
  if (FAILED(hr = made->put_GeometryType(geometryType))) return hr;
  made->putref_SpatialReference(reference);
  *out = made.Detach();
  return S_OK;
}

HRESULT NewQueryFilter(const wchar_t* whereClause, IQueryFilter** out) {
  ComPtr<IQueryFilter> made;
  HRESULT hr = MakeRefCounted<QueryFilter>(&made);
  if (FAILED(hr)) return hr;
  // Without a clause the filter keeps its empty condition.
  if (whereClause) {
    BSTR w = SysAllocString(whereClause);
    made->put_WhereClause(w);
    SysFreeString(w);
  }
  *out = made.Detach();
  return S_OK;
}

// Flattens a field object into a plain definition, through the interface alone, so other IField
// implementations work too. The editable, visible and required flags are not read, and
// FieldsFromDefs does not set them, so a round trip returns them to their defaults. After a
// failure *out may be partly filled.
HRESULT DefFromField(IField* field, FieldDef* out) {
  if (!field || !out) return E_POINTER;
  *out = FieldDef{};
  BSTR name = nullptr;
  LONG type = 0, length = 0, precision = 0, scale = 0;
  VARIANT_BOOL nullable = VARIANT_TRUE;
  HRESULT hr;
  if (FAILED(hr = field->get_Name(&name))) return hr;
  out->name = std::wstring(BstrView(name));
  SysFreeString(name);
  // Everything is read into locals first, so a failure here leaves just the name set in *out.
  if (FAILED(hr = field->get_Type(&type)) || FAILED(hr = field->get_Length(&length)) ||
      FAILED(hr = field->get_Precision(&precision)) || FAILED(hr = field->get_Scale(&scale)) ||
      FAILED(hr = field->get_IsNullable(&nullable)))
    return hr;
  out->type = type;
  out->length = length;
  out->precision = precision;
  out->scale = scale;
  out->nullable = nullable != VARIANT_FALSE;
  Variant defaultValue;
  if (FAILED(hr = field->get_DefaultValue(&defaultValue))) return hr;
  if (defaultValue.Type() != VT_EMPTY) {
    // Identifiers, geometries and blobs cannot have a default; this is found here because
    // put_DefaultValue does not look at the type.
    if (type == kGisFieldOID || type == kGisFieldGeometry || type == kGisFieldBlob) return GIS_E_BAD_VALUE;
    // Must come after the assignments above: the conversion is given *out as the description of
    // the field.
    if (FAILED(hr = ValueFromVariant(*out, defaultValue.Get(), &out->defaultValue))) return hr;
  }
  if (type == kGisFieldGeometry) {
    ComPtr<IGeometryDef> def;
    if (FAILED(hr = field->get_GeometryDef(&def))) return hr;
    // A geometry field is unusable without its definition, whereas on other types a definition is
    // ignored.
    if (!def) return GIS_E_BAD_FIELDS;
    LONG geometryType = 0, grids = 0;
    VARIANT_BOOL hasZ = VARIANT_FALSE;
    if (FAILED(hr = def->get_GeometryType(&geometryType)) || FAILED(hr = def->get_GridCount(&grids)) ||
        FAILED(hr = def->get_SpatialReference(&out->reference)) || FAILED(hr = def->get_HasZ(&hasZ)))
      return hr;
    // With no grids the size is not asked for, and the definition keeps its initial grid size.
    if (grids > 0 && FAILED(hr = def->get_GridSize(0, &out->gridSize))) return hr;
    out->geometryType = geometryType;
    out->hasZ = hasZ != VARIANT_FALSE;
  }
  return S_OK;
}

// Definitions come out in list order, so position i describes field i. Reading stops at the first
// failure, leaving the definitions before it in *out.
HRESULT DefsFromFields(IFields* fields, std::vector<FieldDef>* out) {
  if (!fields || !out) return E_POINTER;
  out->clear();
  LONG count = 0;
  HRESULT hr = fields->get_FieldCount(&count);
  if (FAILED(hr)) return hr;
  for (LONG i = 0; i < count; ++i) {
    ComPtr<IField> field;
    if (FAILED(hr = fields->get_Field(i, &field))) return hr;
    // An empty slot, as put_FieldCount makes them, invalidates the whole list.
    if (!field) return GIS_E_BAD_FIELDS;
    FieldDef def;
    if (FAILED(hr = DefFromField(field.Get(), &def))) return hr;
    out->push_back(std::move(def));
  }
  return S_OK;
}

// The reverse of DefsFromFields. The list is built privately and handed over at the end, so a
// failure leaves *out null.
HRESULT FieldsFromDefs(const std::vector<FieldDef>& defs, IFields** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  ComPtr<IFieldsEdit> fields;
  HRESULT hr = NewFields(&fields);
  if (FAILED(hr)) return hr;
  for (const FieldDef& d : defs) {
    ComPtr<IFieldEdit> field;
    if (FAILED(hr = NewField(d.name.c_str(), d.type, &field))) return hr;
    field->put_Length(d.length);
    field->put_Precision(d.precision);
    field->put_Scale(d.scale);
    field->put_IsNullable(d.nullable ? VARIANT_TRUE : VARIANT_FALSE);
    // The monostate alternative stands for "no default"; the new field then keeps its empty
    // variant.
    if (!std::holds_alternative<std::monostate>(d.defaultValue)) {
      Variant value;
      if (FAILED(hr = VariantFromValue(d, d.defaultValue, value.Ptr()))) return hr;
      field->put_DefaultValue(value.Get());
    }
    if (d.type == kGisFieldGeometry) {
      ComPtr<IGeometryDefEdit> def;
      if (FAILED(hr = NewGeometryDef(d.geometryType, d.reference.Get(), &def))) return hr;
      // The count must be 1 for the size to survive a way back, as DefFromField reads it for a
      // positive count only. A definition that came in with 0 grids thus leaves with 1.
      def->put_GridCount(1);
      def->put_GridSize(0, d.gridSize);
      def->put_HasZ(d.hasZ ? VARIANT_TRUE : VARIANT_FALSE);
      field->putref_GeometryDef(def.Get());
    }
    if (FAILED(hr = fields->AddField(field.Get()))) return hr;
  }
  *out = fields.Detach();
  return S_OK;
}

}  // namespace kxgis
