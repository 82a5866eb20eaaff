// Stand-ins for what the field and script evaluators call until the dataset's own classes exist:
// a dataset answering the schema, class and element-query faces, scriptable edge, junction and turn
// objects on the real dispatch tables, rows with shapes, attributes and parameters.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "framework/automation.h"
#include "framework/element_interfaces.h"
#include "framework/evaluator_interfaces.h"
#include "tests/dataset/kalvex_face_stubs.h"
#include "framework/object_base.h"
#include "framework/source_interfaces.h"
#include "platform/com/class_map.h"
#include "platform/core/host_objects.h"
#include "platform/core/text.h"
#include "platform/core/variant_holder.h"
#include "platform/gis/geodatabase.h"
#include "platform/gis/geometry.h"

namespace kalvex::testing {

inline BString Text(const wchar_t* text) { return BString(text); }

// ---------------------------------------------------------------------------------------------
// Attributes and parameters that take any value.

class ParameterDouble final : public ComObject<INetworkAttributeParameter> {
 public:
  ParameterDouble(IUnknown* outer, std::wstring name, const VARIANT& value)
      : ComObject(outer), name_(std::move(name)), value_(value) {}
  HRESULT get_Name(BSTR* name) override { return (*name = SysAllocString(name_.c_str())), S_OK; }
  HRESULT put_Name(BSTR) override { return E_NOTIMPL; }
  // The default reads as an empty variant with S_OK, even when the parameter holds a value; the
  // value itself comes only through get_Value.
  HRESULT get_DefaultValue(VARIANT* value) override { return VariantInit(value), S_OK; }
  HRESULT put_DefaultValue(VARIANT) override { return E_NOTIMPL; }
  HRESULT get_Value(VARIANT* value) override {
    // VariantCopy clears its destination before copying, so the caller's uninitialised variant has
    // to be made empty first; otherwise leftover bytes could be freed as if they were a string or
    // an object.
    VariantInit(value);
    return VariantCopy(value, &value_.Get());
  }
  HRESULT put_Value(VARIANT value) override {
    value_ = value;
    return S_OK;
  }
  // The type is taken from the held value rather than stored beside it, so a put_Value with
  // another type changes this answer too.
  HRESULT get_VarType(LONG* varType) override { return (*varType = value_.Type()), S_OK; }
  HRESULT put_VarType(LONG) override { return E_NOTIMPL; }

 private:
  std::wstring name_;
  Variant value_;
};

// Data type, usage type and units can be changed after creation through their setters, while the
// name stays as constructed. The id is 1 for every instance, so tests with several attributes have
// to tell them apart by name or pointer.
class AttributeDouble final : public ComObject<INetworkAttribute2> {
 public:
  AttributeDouble(IUnknown* outer, std::wstring name, LONG dataType, LONG usageType, LONG units)
      : ComObject(outer), name_(std::move(name)), dataType_(dataType), usageType_(usageType), units_(units) {}
  HRESULT get_Name(BSTR* name) override { return (*name = SysAllocString(name_.c_str())), S_OK; }
  HRESULT put_Name(BSTR) override { return E_NOTIMPL; }
  HRESULT get_ID(LONG* id) override { return (*id = 1), S_OK; }
  HRESULT get_DataType(LONG* dataType) override { return (*dataType = dataType_), S_OK; }
  HRESULT put_DataType(LONG dataType) override { return (dataType_ = dataType), S_OK; }
  HRESULT get_UsageType(LONG* usageType) override { return (*usageType = usageType_), S_OK; }
  HRESULT put_UsageType(LONG usageType) override { return (usageType_ = usageType), S_OK; }
  HRESULT get_Units(LONG* units) override { return (*units = units_), S_OK; }
  HRESULT put_Units(LONG units) override { return (units_ = units), S_OK; }
  HRESULT get_Parameters(IArray** parameters) override { return (*parameters = parameters_.CopyOut()), S_OK; }
  // Replaces the whole array. A later AddParameter appends to the array given here and does not
  // start a new one.
  HRESULT putref_Parameters(IArray* parameters) override {
    parameters_ = QueryAs<IArray>(parameters);
    return S_OK;
  }
  HRESULT Refresh() override { return S_OK; }
  HRESULT get_UseByDefault(VARIANT_BOOL* use) override { return (*use = VARIANT_FALSE), S_OK; }
  // Accepted but not stored: get_UseByDefault goes on answering VARIANT_FALSE.
  HRESULT put_UseByDefault(VARIANT_BOOL) override { return S_OK; }

  // Appends a parameter (or any object, to test what is refused).
  void AddParameter(IUnknown* parameter) {
    // The array is made on the first addition, so an attribute without parameters holds no array
    // at all rather than an empty one. It is created by class identifier, so CLSID_Array must be
    // creatable before a test adds a parameter.
    if (!parameters_) CreateByClsid(CLSID_Array, &parameters_);
    parameters_->Add(parameter);
  }
  void AddParameter(const wchar_t* name, const VARIANT& value) {
    ComPtr<INetworkAttributeParameter> parameter;
    CreateObject<ParameterDouble>(&parameter, name, value);
    AddParameter(parameter.Get());
  }

 private:
  std::wstring name_;
  LONG dataType_, usageType_, units_;
  ComPtr<IArray> parameters_;
};

inline ComPtr<AttributeDouble> MakeAttributeDouble(LONG dataType, LONG usageType = ulvoNAUTCost,
                                                   LONG units = ulvoNAUMeters, const wchar_t* name = L"Cost") {
  ComPtr<INetworkAttribute> made;
  CreateObject<AttributeDouble>(&made, name, dataType, usageType, units);
  // The reference moves from one pointer to the other: Detach gives it up without releasing and
  // Attach takes it without adding, so the count stays right. The static_cast is valid because
  // CreateObject has just made exactly this class.
  return ComPtr<AttributeDouble>::Attach(static_cast<AttributeDouble*>(made.Detach()));
}

// ---------------------------------------------------------------------------------------------
// Element objects. The dataset double fills them; scripts reach them through the element faces'
// dispatch tables.

class DatasetDouble;

// Counts live element doubles, so that a test can tell that none is left behind.
inline int g_liveElementDoubles = 0;

// Identity and state shared by the edge, junction and turn doubles. The fields are public because
// DatasetDouble and TurnDouble write them directly when they fill an element that the caller
// supplied.
template <class Dual>
class ElementDouble : public AutomationObjectBase<Dual> {
 public:
  // The counter is one global for all instantiations of this template, so edges, junctions and
  // turns add up in a single number. It is a plain int without locking, so elements should be made
  // and released on one thread.
  explicit ElementDouble(IUnknown* outer) : AutomationObjectBase<Dual>(outer) { ++g_liveElementDoubles; }
  ~ElementDouble() override { --g_liveElementDoubles; }

  HRESULT get_EID(LONG* eid) override { return (*eid = eid_), S_OK; }
  HRESULT get_SourceID(LONG* id) override { return (*id = 1), S_OK; }
  // Derived from the element id so that the two numbers differ: element 7 reports object id 70,
  // and an element not yet filled, with id -1, reports -10.
  HRESULT get_OID(LONG* oid) override { return (*oid = eid_ * 10), S_OK; }
  // Reading by attribute id is refused, with the result left empty; values are served only by
  // name, through get_AttributeValueByName.
  HRESULT get_AttributeValue(LONG, VARIANT* value) override { return VariantInit(value), E_NOTIMPL; }
  HRESULT get_AttributeValueByName(BSTR name, VARIANT* value) override;

  // -1 means not filled yet, and also marks a turn that was built from edges and has no id of its
  // own.
  LONG eid_ = -1;
  // A plain pointer that holds no reference: the dataset must outlive every element it has filled,
  // or a later read by name would follow a dangling pointer.
  DatasetDouble* dataset_ = nullptr;
};

class EdgeDouble final : public ElementDouble<INetworkEdge> {
 public:
  explicit EdgeDouble(IUnknown* outer) : ElementDouble(outer) {}
  const wchar_t* GetClassName() const override { return L"NetworkEdge"; }
  TypeInfoHolder& GetTypeInfoHolder() const override { return g_typeInfoNetworkEdge; }

  HRESULT get_ElementType(LONG* type) override { return (*type = ulvoNETEdge), S_OK; }
  HRESULT get_Direction(LONG* direction) override { return (*direction = direction_), S_OK; }
  // The stored positions follow the digitized direction, so they are swapped for any other
  // direction. With from_ 0.2 and to_ 0.7, an edge along the digitized direction gives 0.2 and
  // 0.7, and one against it gives 0.7 and 0.2.
  HRESULT QueryPositions(double* from, double* to) override {
    *from = direction_ == ulvoNEDAlongDigitized ? from_ : to_;
    *to = direction_ == ulvoNEDAlongDigitized ? to_ : from_;
    return S_OK;
  }
  HRESULT get_FromAzimuth(double* azimuth) override { return (*azimuth = 90.0), S_OK; }
  HRESULT get_ToAzimuth(double* azimuth) override { return (*azimuth = 180.0), S_OK; }
  HRESULT get_TurnParticipation(LONG* value) override { return (*value = 0), S_OK; }
  // Linear interpolation between the stored positions: with from_ 0.2 and to_ 0.6, a fraction of
  // 0.5 gives 0.4. The fraction is not clamped, so values outside 0 to 1 land outside the edge's
  // range.
  HRESULT get_PositionAt(double fraction, double* position) override {
    return (*position = from_ + (to_ - from_) * fraction), S_OK;
  }
  HRESULT get_TurnCount(LONG* count) override { return (*count = 0), S_OK; }
  HRESULT QueryTurn(LONG, INetworkTurn*) override { return E_NOTIMPL; }
  HRESULT QueryReverse(INetworkEdge*) override { return E_NOTIMPL; }
  HRESULT QueryJunctions(INetworkJunction*, INetworkJunction*) override { return E_NOTIMPL; }

  LONG direction_ = ulvoNEDAlongDigitized;
  double from_ = 0.0, to_ = 1.0;  // along the digitized direction
};

class JunctionDouble final : public ElementDouble<INetworkJunction> {
 public:
  explicit JunctionDouble(IUnknown* outer) : ElementDouble(outer) {}
  const wchar_t* GetClassName() const override { return L"NetworkJunction"; }
  TypeInfoHolder& GetTypeInfoHolder() const override { return g_typeInfoNetworkJunction; }

  HRESULT get_ElementType(LONG* type) override { return (*type = ulvoNETJunction), S_OK; }
  // A fixed answer that is not backed by edges: QueryEdge on a junction still returns E_NOTIMPL.
  HRESULT get_EdgeCount(LONG* count) override { return (*count = 3), S_OK; }
  HRESULT get_TurnCount(LONG* count) override { return (*count = 0), S_OK; }
  HRESULT QueryEdge(LONG, VARIANT_BOOL, INetworkEdge*) override { return E_NOTIMPL; }
  HRESULT QueryTurn(LONG, INetworkTurn*) override { return E_NOTIMPL; }
  HRESULT QueryPoint(IPointShape*) override { return E_NOTIMPL; }
};

// A turn: its junction and its edges (element id and direction), in order.
class TurnDouble final : public ElementDouble<INetworkTurn> {
 public:
  explicit TurnDouble(IUnknown* outer) : ElementDouble(outer) {}
  const wchar_t* GetClassName() const override { return L"NetworkTurn"; }
  TypeInfoHolder& GetTypeInfoHolder() const override { return g_typeInfoNetworkTurn; }

  HRESULT get_ElementType(LONG* type) override { return (*type = ulvoNETTurn), S_OK; }
  HRESULT get_HasElementID(LONG* has) override { return (*has = hasElementId_), S_OK; }
  HRESULT QueryAtJunction(INetworkJunction* junction) override;
  HRESULT get_Angle(double* angle) override { return (*angle = 90.0), S_OK; }
  HRESULT get_EdgeCount(LONG* count) override { return (*count = static_cast<LONG>(edges_.size())), S_OK; }
  HRESULT QueryEdge(LONG index, INetworkEdge* edge) override;

  // 1 for a turn queried by id, 0 for one assembled from two edges and a junction; the dataset's
  // fill methods set it.
  LONG hasElementId_ = 1;
  LONG junction_ = -1;
  std::vector<std::pair<LONG, LONG>> edges_;
};

// Gets from an interface pointer back to the concrete double so that its fields can be written.
// The cast gives null for an object of another class, and the fill methods use the result without
// testing it, so they must be handed elements of the matching double class.
template <class T, class I>
T* DoubleOf(I* face) {
  return dynamic_cast<T*>(face);
}

// Makes every creation of the element classes by class identifier give the doubles.
inline void ServeElementDoubles() {
  // Has to run before the tested code creates its elements, since the dataset can fill only these
  // doubles. In each factory the query adds the caller's reference and the release drops the one
  // from construction, so a refused interface destroys the object and the live count falls again.
  // The non-delegating forms are needed because, under aggregation, the ordinary ones would go to
  // the outer object.
  classmap::AddClass(CLSID_NetworkEdge, [](IUnknown* outer, REFIID riid, void** ppv) -> HRESULT {
    auto* made = new EdgeDouble(outer);
    const HRESULT hr = made->NonDelegatingQueryInterface(riid, ppv);
    made->NonDelegatingRelease();
    return hr;
  });
  classmap::AddClass(CLSID_NetworkJunction, [](IUnknown* outer, REFIID riid, void** ppv) -> HRESULT {
    auto* made = new JunctionDouble(outer);
    const HRESULT hr = made->NonDelegatingQueryInterface(riid, ppv);
    made->NonDelegatingRelease();
    return hr;
  });
  // DatasetDouble::CreateTurn depends on this entry: it creates a turn by this class identifier
  // and then casts the result to TurnDouble.
  classmap::AddClass(CLSID_NetworkTurn, [](IUnknown* outer, REFIID riid, void** ppv) -> HRESULT {
    auto* made = new TurnDouble(outer);
    const HRESULT hr = made->NonDelegatingQueryInterface(riid, ppv);
    made->NonDelegatingRelease();
    return hr;
  });
}

// ---------------------------------------------------------------------------------------------
// The dataset: counts, spatial reference, classes by name, and element objects filled by id.

class DatasetDouble final
    : public testing::UnusedQueryMembers<ComObject<IKalvex, IGeoDataset, IKalvexClasses, IKalvexQuery, IKalvexTurns>> {
 public:
  explicit DatasetDouble(IUnknown* outer) : UnusedQueryMembers(outer) {}

  // IKalvex
  HRESULT get_SupportsTurns(VARIANT_BOOL* supports) override { return (*supports = supportsTurns), S_OK; }
  HRESULT get_SourceByName(BSTR, INetworkSource**) override { return E_NOTIMPL; }

  // IGeoDataset
  HRESULT get_SpatialReference(ISpatialReference** out) override { return (*out = reference.CopyOut()), S_OK; }
  HRESULT get_Extent(IEnvelope**) override { return E_NOTIMPL; }

  // IKalvexClasses
  HRESULT get_ClassByIndex(LONG, IFeatureClass**) override { return E_NOTIMPL; }
  HRESULT get_ClassBySourceID(LONG, IFeatureClass**) override { return E_NOTIMPL; }
  HRESULT get_ClassByName(BSTR name, IFeatureClass** out) override {
    *out = nullptr;
    // The match is exact, including case: a class stored as "Streets" is not found as "streets". A
    // miss returns E_FAIL with the output already null.
    const auto found = classes.find(std::wstring(BstrView(name)));
    if (found == classes.end()) return E_FAIL;
    *out = found->second.CopyOut();
    return S_OK;
  }
  HRESULT get_ClassCount(LONG*) override { return E_NOTIMPL; }
  HRESULT get_Classes(IUnknown**) override { return E_NOTIMPL; }

  // IKalvexQuery
  HRESULT get_ElementCount(LONG type, LONG* count) override {
    // Any type other than junction or edge is answered with the turn count, so an unknown type
    // also succeeds. With the defaults, junctions give 50, edges 250 and everything else 20.
    ++countQueries;
    *count = type == ulvoNETJunction ? junctionCount : type == ulvoNETEdge ? edgeCount : turnCount;
    return S_OK;
  }
  // Fills the caller's object instead of making one. The id is not checked against edgeCount, and
  // the positions are left alone, so values a test has set on the edge survive the query. Edges
  // fetched through TurnDouble::QueryEdge do not pass here and are not counted.
  HRESULT QueryEdge(LONG eid, LONG direction, INetworkEdge* edge) override {
    ++edgeQueries;
    EdgeDouble* filled = DoubleOf<EdgeDouble>(edge);
    filled->eid_ = eid;
    filled->direction_ = direction;
    filled->dataset_ = this;
    return S_OK;
  }
  HRESULT QueryJunction(LONG eid, INetworkJunction* junction) override {
    JunctionDouble* filled = DoubleOf<JunctionDouble>(junction);
    filled->eid_ = eid;
    filled->dataset_ = this;
    return S_OK;
  }
  // Sets the id, the flag and the dataset but no junction or edges, so a freshly created turn
  // queried by id reports an edge count of 0 and junction -1.
  HRESULT QueryTurn(LONG eid, INetworkTurn* turn) override {
    TurnDouble* filled = DoubleOf<TurnDouble>(turn);
    filled->eid_ = eid;
    filled->hasElementId_ = 1;
    filled->dataset_ = this;
    return S_OK;
  }

  // IKalvexTurns
  HRESULT CreateTurn(LONG first, LONG junction, LONG second, LONG firstDirection, LONG secondDirection,
                     INetworkTurn** turn) override {
    // Counted before creation, so a failed attempt counts too. The filling goes straight to
    // FillTurn, which keeps initialisedTurns for InitTurn calls alone.
    ++createdTurns;
    HRESULT hr = CreateByClsid(CLSID_NetworkTurn, turn);
    if (FAILED(hr)) return hr;
    return FillTurn(first, junction, second, firstDirection, secondDirection, *turn);
  }
  HRESULT InitTurn(LONG first, LONG junction, LONG second, LONG firstDirection, LONG secondDirection,
                   INetworkTurn* turn) override {
    ++initialisedTurns;
    return FillTurn(first, junction, second, firstDirection, secondDirection, turn);
  }

  // What a script reads by name from an element; may call back into an evaluator.
  std::function<HRESULT(LONG eid, const std::wstring& name, VARIANT* value)> valueByName;

  VARIANT_BOOL supportsTurns = VARIANT_TRUE;
  LONG junctionCount = 50, edgeCount = 250, turnCount = 20;
  ComPtr<ISpatialReference> reference;
  // Filled directly by the test; the key is the name that get_ClassByName looks up.
  std::map<std::wstring, ComPtr<IFeatureClass>> classes;
  int countQueries = 0, edgeQueries = 0, createdTurns = 0, initialisedTurns = 0;

 private:
  // Turns the arguments into the travel order that TurnDouble reads back. First edge 7, junction 3
  // and second edge 9 give an edge count of 2, with edge 7 at index 0, edge 9 at index 1 and
  // junction 3 between them. The edge list is replaced as a whole, so one turn object can be
  // filled again and again.
  HRESULT FillTurn(LONG first, LONG junction, LONG second, LONG firstDirection, LONG secondDirection,
                   INetworkTurn* turn) {
    TurnDouble* filled = DoubleOf<TurnDouble>(turn);
    filled->eid_ = -1;
    filled->hasElementId_ = 0;
    filled->junction_ = junction;
    filled->edges_ = {{first, firstDirection}, {second, secondDirection}};
    filled->dataset_ = this;
    return S_OK;
  }
};

// Defined here because it needs the complete DatasetDouble, which is only declared where the
// template stands.
template <class Dual>
HRESULT ElementDouble<Dual>::get_AttributeValueByName(BSTR name, VARIANT* value) {
  // Emptied before the early returns, so the caller can clear the variant whatever the result, and
  // the callback starts from a valid one.
  VariantInit(value);
  // Covers an element that was never filled and a dataset without a callback; invoking an empty
  // std::function would throw out of an interface method.
  if (!dataset_ || !dataset_->valueByName) return E_NOTIMPL;
  // A turn built from edges passes -1 here, so a callback that serves such turns cannot tell them
  // apart by id.
  return dataset_->valueByName(eid_, std::wstring(BstrView(name)), value);
}

inline HRESULT TurnDouble::QueryAtJunction(INetworkJunction* junction) {
  JunctionDouble* filled = DoubleOf<JunctionDouble>(junction);
  filled->eid_ = junction_;
  // Handing the dataset on lets a script go from the turn to its junction and read values by name
  // there.
  filled->dataset_ = dataset_;
  return S_OK;
}

inline HRESULT TurnDouble::QueryEdge(LONG index, INetworkEdge* edge) {
  // Checked before the edge is touched: for a two-edge turn, 0 and 1 are valid, while -1 and 2
  // return E_INVALIDARG and leave the caller's edge as it was.
  if (index < 0 || index >= static_cast<LONG>(edges_.size())) return E_INVALIDARG;
  EdgeDouble* filled = DoubleOf<EdgeDouble>(edge);
  filled->eid_ = edges_[static_cast<size_t>(index)].first;
  filled->direction_ = edges_[static_cast<size_t>(index)].second;
  filled->dataset_ = dataset_;
  return S_OK;
}

// Returns the concrete class so that a test can set the public fields and read the counters. Keep
// this pointer for as long as any element filled by the dataset is in use, since elements hold no
// reference to it.
inline ComPtr<DatasetDouble> MakeDatasetDouble() {
  ComPtr<IKalvex> made;
  CreateObject<DatasetDouble>(&made);
  return ComPtr<DatasetDouble>::Attach(static_cast<DatasetDouble*>(made.Detach()));
}

// ---------------------------------------------------------------------------------------------
// A row of a source feature: values by field index and a shape handed out as it is (not a copy),
// so that a test sees any change made to it.

class RowDouble final : public ComObject<IRowValues, IFeatureShape> {
 public:
  RowDouble(IUnknown* outer, std::map<LONG, Variant> values, IGeometry* shape)
      : ComObject(outer), values_(std::move(values)), shape_(QueryAs<IGeometry>(shape)) {}
  HRESULT get_Fields(IFields**) override { return E_NOTIMPL; }
  HRESULT get_Value(LONG index, VARIANT* out) override {
    // Counted before the lookup, so reads of a missing index are included.
    ++valueReads;
    VariantInit(out);
    const auto found = values_.find(index);
    // A missing index is an error, which differs from a field stored with an empty value: that one
    // returns S_OK and an empty variant.
    if (found == values_.end()) return E_INVALIDARG;
    return VariantCopy(out, &found->second.Get());
  }
  HRESULT put_Value(LONG, VARIANT) override { return E_NOTIMPL; }
  HRESULT get_Shape(IGeometry** out) override {
    ++shapeReads;
    return (*out = shape_.CopyOut()), S_OK;
  }
  HRESULT putref_Shape(IGeometry*) override { return E_NOTIMPL; }
  HRESULT get_Class(IFeatureClass**) override { return E_NOTIMPL; }

  int valueReads = 0, shapeReads = 0;

 private:
  std::map<LONG, Variant> values_;
  ComPtr<IGeometry> shape_;
};

inline ComPtr<RowDouble> MakeRowDouble(std::map<LONG, Variant> values, IUnknown* shape = nullptr) {
  ComPtr<IRowValues> made;
  // The temporary from QueryAs lives until the end of this statement, so the raw pointer stays
  // valid while the constructor takes its own reference to the shape.
  CreateObject<RowDouble>(&made, std::move(values), QueryAs<IGeometry>(shape).Get());
  return ComPtr<RowDouble>::Attach(static_cast<RowDouble*>(made.Detach()));
}

// A polyline of parts of (x, y) vertices in the given spatial reference.
inline ComPtr<IGeometry> MakeLine(const std::vector<std::vector<std::pair<double, double>>>& parts,
                                  ISpatialReference* reference = nullptr) {
  ComPtr<ILineEdit> edit;
  kxgis::NewPolyline(&edit);
  for (const auto& part : parts) {
    // Each part is opened before its vertices, which then go to that part. For example,
    // {{{0,0},{10,0}}, {{20,0},{30,0}}} gives two separate parts of two vertices each, with no
    // segment from (10,0) to (20,0).
    edit->StartPart();
    for (const auto& [x, y] : part) edit->AddVertex(x, y);
  }
  ComPtr<IGeometry> line = edit.As<IGeometry>();
  // Without a reference the line keeps whatever NewPolyline gave it; null is not written over it.
  if (reference) line->putref_SpatialReference(reference);
  return line;
}

}  // namespace kalvex::testing
