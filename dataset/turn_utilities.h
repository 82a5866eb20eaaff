// TurnUtilities: binds to a turn feature class, finds the Kalvex that uses it and that Kalvex's
// edge sources, and turns a drawn line into the edge sequences it follows and a turn row.
// The search itself is in turn_edge_sequence_search.cpp.
#pragma once

#include <string>

#include "dataset/turn_edge_sequence_search.h"
#include "framework/object_base.h"
#include "framework/turn_interfaces.h"
#include "framework/containers.h"
#include "platform/core/text.h"

namespace kalvex::dataset {

// Serves one turn class at a time and holds the result of one kept search. The sequence and edge
// numbers its methods take are zero-based indices into that result.
class TurnUtilities final : public ComObject<ITurnUtilities> {
 public:
  explicit TurnUtilities(IUnknown* outer);
  ~TurnUtilities() override;
  const wchar_t* GetClassName() const override { return L"TurnUtilities"; }
  HRESULT GetClassID(CLSID* out) override;

  // ITurnUtilities
  HRESULT SetTurnFeatureClass(IFeatureClass* turnClass, IArray* classes, IStringArray* names,
                              IIntegerList* labelFields) override;
  // Needs a bound turn class. The display name and label field are the caller's choice and are
  // handed back by GetSequenceEdge.
  HRESULT AddEdgeSource(IFeatureClass* featureClass, BSTR displayName, LONG labelField) override;
  HRESULT RemoveEdgeSource(IFeatureClass* featureClass) override;
  HRESULT CreateTurn(IGeometry* turnLine, IRow* turnRow) override;
  // Replaces the kept sequences; moreThanOne tells the caller whether there is a choice to make
  // before WriteSequence.
  HRESULT FindEdgeSequences(IGeometry* turnLine, VARIANT_BOOL all, VARIANT_BOOL* moreThanOne) override;
  HRESULT get_SequenceCount(LONG* count) override;
  HRESULT GetSequenceEdgeCount(LONG sequence, LONG* count) override;
  HRESULT GetSequenceEdge(LONG sequence, LONG edge, IFeatureShape** feature, LONG* labelField, double* fromPosition,
                          double* toPosition, LONG* classId, BSTR* sourceName) override;
  // Takes a feature such as GetSequenceEdge returns and finds its source through the feature's
  // class.
  HRESULT GetSourceFields(IFeatureShape* feature, IFields** fields) override;
  HRESULT WriteSequence(LONG sequence, IRow* turnRow) override;

 private:
  // One registered edge class. The entry holds references to the class and its fields, so both
  // stay alive until it is removed or the registry is reloaded.
  struct EdgeSource {
    ComPtr<IFeatureClass> featureClass;
    ComPtr<IFields> fields;
    // The id the Kalvex gives the source, distinct from the class id below, by which
    // FindSourceIndex searches.
    LONG sourceId = -1;
    LONG classId = 0;
    std::wstring name;
    // Field index of the label; GetSequenceEdge gives -1 in its place for a class that is no
    // longer registered.
    LONG labelField = -1;
  };
  // What one search keeps between its steps.
  struct SearchState {
    LONG tried = 0;  // choices validated
    LONG limit = 0;
    // Starts as a failure, so a state that no step has updated does not read as success.
    HRESULT last = E_FAIL;
    BString errorText;
  };

  // Binding.
  HRESULT ReadTurnFields();
  HRESULT LoadEdgeSources(IArray* classes, IStringArray* names, IIntegerList* labelFields);
  HRESULT ReadEdgeSource(INetworkSource* source, IArray* classes, IStringArray* names, IIntegerList* labelFields,
                         LONG count);
  int FindSourceIndex(LONG classId) const;
  HRESULT WriteTurnRow(IRow* row, const EdgeSequence& sequence);
  void ClearCandidates();
  // One whole search into the lists given.
  HRESULT Search(IGeometry* turnLine, bool all, CandidateList& candidates, SequenceList& sequences);

  // The search (turn_edge_sequence_search.cpp).
  HRESULT CheckTurnGeometry(IGeometry* line);
  HRESULT FindCandidateEdges(IGeometry* line, CandidateList& list);
  HRESULT ResolveNetworkEdges(CandidateList& list);
  HRESULT BuildSequences(CandidateList& list, bool all, SequenceList* sequences);
  HRESULT NewEdgeObject(LONGLONG eid, LONG direction, ComPtr<INetworkEdge>& edge);
  HRESULT ChooseEdges(size_t group, const std::vector<std::pair<size_t, size_t>>& groups, CandidateList& list,
                      std::vector<CandidateEdge*>& choice, SequenceList& sequences, bool all, SearchState& state);
  HRESULT ValidateSequence(const std::vector<CandidateEdge*>& choice, EdgeSequence& sequence, BString& errorText);
  HRESULT GetConnectionState(INetworkEdge* a, INetworkEdge* b, double positionA, double positionB, LONG stateA,
                             LONG* stateB);
  HRESULT JunctionsOf(INetworkEdge* edge, LONGLONG* from, LONGLONG* to);
  HRESULT IsLoopEdge(INetworkEdge* edge, bool* loop);
  HRESULT IsAtEdgeEnd(const CandidateEdge& candidate, bool* atEnd);
  bool IsWithinTolerance(double a, double b) const;
  HRESULT CompressSequence(EdgeSequence& sequence);
  HRESULT CheckSequenceEnds(const EdgeSequence& sequence);
  HRESULT CheckSequenceInterior(const EdgeSequence& sequence);
  static void RemoveRedundantSequences(SequenceList& sequences);
  HRESULT FormatEdgePairText(const CandidateEdge& a, const CandidateEdge& b, BString& text);
  HRESULT EdgeLabel(const CandidateEdge& candidate, std::wstring& name, std::wstring& label);

  ComPtr<ITurnFeatureClassInfo> classInfo_;
  ComPtr<IFeatureClass> turnClass_;
  ComPtr<IKalvex> kalvex_;
  LONG edgeFieldCount_ = 0;
  LONG edge1EndIndex_ = -1;
  // Three parallel lists of field indices with edgeFieldCount_ slots each; slot 0 belongs to the
  // fields of Edge1.
  std::vector<LONG> fcidIndices_, fidIndices_, posIndices_;
  // Holds for the FCID, FID and Pos fields together, and decides between null and zero for unused
  // slots.
  bool allEdgeFieldsNullable_ = true;
  // In map units of the Kalvex's spatial reference, and set anew by each binding.
  double tolerance_ = 0;
  std::vector<EdgeSource> sources_;
  InterfaceList searchList_;
  // Owns the records that sequences_ points into, so the two are filled and cleared together.
  // CreateTurn does not touch either.
  CandidateList candidates_;
  SequenceList sequences_;
  ComPtr<INetworkJunction> fromJunction_, toJunction_;
};

}  // namespace kalvex::dataset
