// TurnFeatureClassInfo: the one owner of the turn feature class layout. It describes turn classes to
// the host (name, required fields, shape field), recognises them by their fields, grows them by
// edge field sets, and reads one turn row's edge list for the build and the turn utilities.
// EnumLong is the enumerator of field indices it hands out.
#pragma once

#include "framework/containers.h"
#include "framework/object_base.h"
#include "framework/turn_interfaces.h"
#include "platform/gis/class_descriptions.h"

namespace kalvex {

class EnumLong final : public ComObject<IEnumLong> {
 public:
  explicit EnumLong(IUnknown* outer) : ComObject(outer) {}
  const wchar_t* GetClassName() const override { return L"EnumLong"; }

  void Add(LONG item) { items_.Add(item); }

  HRESULT Next(LONG* value) override;
  HRESULT Reset() override;

 private:
  LONG position_ = 0;
  HeapArray<LONG> items_;
};

class TurnFeatureClassInfo final
    : public ComObject<ITurnFeatureClassInfo, IObjectClassDescription, IFeatureClassDescription> {
 public:
  explicit TurnFeatureClassInfo(IUnknown* outer);

  const wchar_t* GetClassName() const override { return L"TurnFeatureClassInfo"; }
  HRESULT GetClassID(CLSID* out) override;

  // Whether a field is one of the layout's, by its name and type: "Edge1End" (string), and
  // "Edge<N>FCID", "Edge<N>FID" (long integers) and "Edge<N>Pos" (double) for N >= 1.
  static HRESULT IsTurnField(IField* field, bool* isTurnField);
  // N of a name "<prefix><N><suffix>" (both compared without regard to case), 0 when the name has
  // no such form or N is written with a leading zero.
  static LONG ParseEdgeFieldNumber(const wchar_t* name, const wchar_t* prefix, const wchar_t* suffix);
  // Why a class is not a turn class, in words naming the first of the seven required fields that
  // it lacks or holds with another type ("its field Edge1End is a long integer field, not a text
  // field ..."); empty when that is not why (not a line class, or every field fits).
  static HRESULT DescribeLayoutFault(IFeatureClass* featureClass, std::wstring* text);
  // The first Kalvex of a container that has a source named like the class.
  static HRESULT FindKalvexInContainer(IDatasetContainer* container, BSTR className, IKalvex** kalvex);

  // ITurnFeatureClassInfo
  HRESULT IsTurnFeatureClass(IFeatureClass* featureClass, VARIANT_BOOL* isTurnClass) override;
  HRESULT GetEdgeFieldCount(IFeatureClass* featureClass, LONG* count) override;
  HRESULT GetNonTurnFields(IFeatureClass* featureClass, IEnumLong** fieldIndices) override;
  HRESULT FindKalvex(IFeatureClass* featureClass, IKalvex** kalvex) override;
  HRESULT put_DefaultEdgeFieldCount(LONG count) override;
  HRESULT Bind(IFeatureClass* featureClass) override;
  HRESULT ReadTurn(IRow* row) override;
  HRESULT get_EdgeCount(LONG* count) override;
  HRESULT get_Edge1End(VARIANT_BOOL* atToJunction) override;
  HRESULT GetEdge(LONG index, LONG* classId, LONG* objectId, double* position) override;
  HRESULT SetEdgeFieldCount(IFeatureClass* featureClass, LONG count) override;

  // IObjectClassDescription
  HRESULT get_Name(BSTR* out) override;
  HRESULT get_Description(BSTR* out) override;
  HRESULT get_HelpText(BSTR* out) override;
  HRESULT get_IsExclusive(VARIANT_BOOL* out) override;
  HRESULT get_InstanceClassID(IUID** out) override;
  HRESULT get_ExtensionClassID(IUID** out) override;
  HRESULT get_RequiredFields(IFields** out) override;

  // IFeatureClassDescription
  HRESULT get_FeatureType(LONG* out) override;
  HRESULT get_ShapeFieldName(BSTR* out) override;

 private:
  // The Kalvex container of a class's feature dataset, or of its workspace outside a database.
  static HRESULT FindKalvexContainer(IFeatureClass* featureClass, IWorkspace* workspace,
                                     IDatasetContainer** container);
  // Adds "Edge<n>FCID", "Edge<n>FID" and "Edge<n>Pos" to the class, in this order.
  static HRESULT AddEdgeFields(IUnknown* featureClass, LONG n);
  // Whether edge set n of the fields is complete with the layout's types.
  static HRESULT HasEdgeFieldSet(IFields* fields, LONG n, bool* complete);
  // Reads edge set n of the row into the turn; false when the set ends the edge list.
  HRESULT ReadEdge(IRow* row, int n, bool* read);
  HRESULT ReadEdge1End(IRow* row);

  LONG edge1EndIndex_ = -1;
  HeapArray<LONG> fcidIndices_;
  HeapArray<LONG> fidIndices_;
  HeapArray<LONG> posIndices_;
  LONG edgeFieldCount_ = 0;
  bool databaseWorkspace_ = true;
  HeapArray<LONG> turnClassIds_;
  HeapArray<LONG> turnObjectIds_;
  HeapArray<double> turnPositions_;
  LONG turnEdgeCount_ = 0;
  VARIANT_BOOL turnEdge1End_ = VARIANT_FALSE;
  LONG defaultEdgeFieldCount_ = 5;
};

}  // namespace kalvex
