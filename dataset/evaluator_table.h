// The attribute evaluator table: for every (attribute, source) the evaluator that gives the values of
// the source's junctions, turns and edges in each direction, whether those values are stored in the
// logical network or computed when asked for, and per attribute and element type the constant
// that answers for every source.
#pragma once

#include <memory>
#include <vector>

#include "framework/dataset_interfaces.h"
#include "framework/evaluator_interfaces.h"
#include "platform/com/com_ptr.h"

namespace kalvex::dataset {

// Kind of an evaluator: stored (its values are in the network's column, also when there is no
// evaluator) or computed (evaluated when asked for).
inline constexpr VARIANT_BOOL kEvaluatorStored = VARIANT_TRUE;
inline constexpr VARIANT_BOOL kEvaluatorComputed = VARIANT_FALSE;

class AttributeEvaluatorTable {
 public:
  AttributeEvaluatorTable() = default;
  ~AttributeEvaluatorTable() { Clear(); }
  AttributeEvaluatorTable(const AttributeEvaluatorTable&) = delete;
  AttributeEvaluatorTable& operator=(const AttributeEvaluatorTable&) = delete;

  // Clears, then fills from the definition's sources and assignments, initialising every evaluator
  // once per entry it fills. A failure leaves a partly filled table.
  HRESULT Build(LONG highestSourceId, LONG highestAttributeId, IKalvex* dataset, IDEKalvex* definition);
  void Clear();

  LONG HighestSourceID() const { return highestSource_; }
  LONG HighestAttributeID() const { return highestAttribute_; }

  // Not AddRef'd; null when none. The ids must lie within the table.
  HRESULT GetJunctionEvaluator(LONG sourceId, LONG attributeId, INetworkEvaluator** out) const;
  HRESULT GetEdgeEvaluator(LONG sourceId, LONG attributeId, LONG direction, INetworkEvaluator** out) const;
  HRESULT GetTurnEvaluator(LONG sourceId, LONG attributeId, INetworkEvaluator** out) const;
  HRESULT GetDefaultTurnEvaluator(LONG attributeId, INetworkEvaluator** out) const;
  HRESULT GetDefaultTurnValue(LONG attributeId, VARIANT* out) const;
  // The assignment that gave an entry (not counted; the definition keeps it).
  INetworkAssignment* GetAssignment(LONG sourceId, LONG attributeId, LONG elementType, LONG direction) const;

  VARIANT_BOOL GetAlongEvaluatorKind(LONG sourceId, LONG attributeId) const;
  VARIANT_BOOL GetEdgeEvaluatorKind(LONG sourceId, LONG attributeId, LONG direction) const;
  VARIANT_BOOL IsStoredForElementType(LONG elementType, LONG attributeId) const;
  // True when one constant answers for every element of the type; it is copied into out (VT_EMPTY
  // when no constant was seen). Otherwise out is VT_EMPTY.
  bool GetConstantValue(LONG elementType, LONG attributeId, VARIANT* out) const;

 private:
  struct Entry {
    INetworkAssignment* assignment = nullptr;  // not counted
    ComPtr<INetworkEvaluator> evaluator;
  };
  // Per (attribute, source).
  struct Cell {
    Entry junction, turn, along, against;
    VARIANT_BOOL alongKind = kEvaluatorStored;
    VARIANT_BOOL againstKind = kEvaluatorStored;
  };
  // Per attribute.
  struct AttributeRow {
    VARIANT_BOOL storedForAll[4] = {VARIANT_TRUE, VARIANT_TRUE, VARIANT_TRUE, VARIANT_TRUE};
    VARIANT_BOOL hasConstant[4] = {VARIANT_TRUE, VARIANT_TRUE, VARIANT_TRUE, VARIANT_TRUE};
    VARIANT constants[4];
    Entry defaultTurn;
    bool hasDefaultTurnValue = false;
    VARIANT defaultTurnValue;
    AttributeRow();
    ~AttributeRow();
    AttributeRow(const AttributeRow&) = delete;
    AttributeRow& operator=(const AttributeRow&) = delete;
  };

  Cell& At(LONG attributeId, LONG sourceId) { return cells_[static_cast<size_t>(attributeId) * SourceSpan() + sourceId]; }
  const Cell& At(LONG attributeId, LONG sourceId) const {
    return cells_[static_cast<size_t>(attributeId) * SourceSpan() + sourceId];
  }
  size_t SourceSpan() const { return static_cast<size_t>(highestSource_) + 1; }
  bool Holds(LONG attributeId, LONG sourceId) const {
    return attributeId >= 0 && attributeId <= highestAttribute_ && sourceId >= 0 && sourceId <= highestSource_;
  }

  HRESULT TakeDefaultAssignment(INetworkAssignment* assignment, IArray* sources, IKalvex* dataset,
                                IDEKalvex* definition, std::vector<LONG>& elementTypes);
  HRESULT TakeSourceAssignment(INetworkAssignment* assignment, IKalvex* dataset, IDEKalvex* definition);
  void MarkStoredForAll(const std::vector<LONG>& elementTypes);

  LONG highestSource_ = -1;
  LONG highestAttribute_ = -1;
  std::unique_ptr<Cell[]> cells_;
  std::unique_ptr<AttributeRow[]> attributes_;
};

// Takes the evaluator of an assignment, initialises it for a source and reads its kind. A null
// evaluator (none assigned, or an attribute that is not evaluated) is stored.
HRESULT InitializeEvaluator(INetworkAssignment* assignment, IKalvex* dataset, IDEKalvex* definition,
                            INetworkSource* source, INetworkAttribute* attribute, ComPtr<INetworkEvaluator>* evaluator,
                            VARIANT_BOOL* kind);

}  // namespace kalvex::dataset
