// The attribute evaluator table: resolved once per loaded definition.
#include "dataset/evaluator_table.h"

namespace kalvex::dataset {

AttributeEvaluatorTable::AttributeRow::AttributeRow() {
  for (VARIANT& v : constants) VariantInit(&v);
  VariantInit(&defaultTurnValue);
}

AttributeEvaluatorTable::AttributeRow::~AttributeRow() {
  for (VARIANT& v : constants) VariantClear(&v);
  VariantClear(&defaultTurnValue);
}

void AttributeEvaluatorTable::Clear() {
  cells_.reset();
  attributes_.reset();
  highestSource_ = -1;
  highestAttribute_ = -1;
}

HRESULT AttributeEvaluatorTable::Build(LONG, LONG, IKalvex*, IDEKalvex*) { return E_NOTIMPL; }

}  // namespace kalvex::dataset
