// The first-mention rewrite of designated-field names in a definition's field evaluators.
#include "storage/copy/field_expressions.h"

#include "storage/copy/kalvex_transfer.h"

namespace kalvex::storage {
namespace {

// Hands the changed evaluator back to the attribute for the assignment's source and direction.
void PutBack(INetworkAssignment* assignment, INetworkEvaluator* evaluator) {
  ComPtr<INetworkAttribute> attribute;
  ComPtr<INetworkSource> source;
  LONG direction = 0;
  assignment->get_NetworkAttribute(&attribute);
  assignment->get_NetworkSource(&source);
  assignment->get_NetworkEdgeDirection(&direction);
  auto evaluated = attribute.As<IEvaluatedNetworkAttribute>();
  auto info = QueryAs<INetworkEvaluatorInfo>(evaluator);
  // The attribute takes an evaluator for a source and a direction, which is why both are read from
  // the assignment first. If either interface is absent, nothing is put back.
  if (evaluated && info) evaluated->put_Evaluator(source.Get(), direction, info.Get());
}

}  // namespace

bool ReplaceFirstMention(std::wstring& text, std::wstring_view oldName, std::wstring_view newName) {
  // Searching for an empty string succeeds at position 0, so without this test the new name would
  // be inserted in front of the text.
  if (oldName.empty()) return false;
  const size_t at = text.find(oldName);
  if (at == std::wstring::npos) return false;
  // For the text [LEN] + [LEN] with LEN renamed to LENGTH, at is 1 and three characters are
  // replaced, giving [LENGTH] + [LEN].
  text.replace(at, oldName.size(), newName);
  return true;
}

const std::wstring* SourceRenames::OldNameOf(std::wstring_view newName) const {
  // An index pairs the two lists, and the loop stays within the shorter one. The first match wins
  // if a new name occurs twice. The returned pointer refers into oldNames, so it holds only while
  // that list is neither changed nor destroyed.
  for (size_t i = 0; i < newNames.size() && i < oldNames.size(); ++i)
    if (BString(newNames[i].c_str()).CompareNoCase(std::wstring(newName).c_str()) == 0) return &oldNames[i];
  return nullptr;
}

HRESULT RewriteFieldAssignments(IDEKalvex* definition, const FieldRenameOf& renameOf) {
  ComPtr<IArray> assignments, attributes;
  HRESULT hr = definition->get_NetworkAssignments(&assignments);
  if (FAILED(hr) || FAILED(hr = definition->get_Attributes(&attributes))) return hr;
  LONG count = 0;
  if (!assignments || FAILED(assignments->get_Count(&count)) || count == 0) return S_OK;
  bool changed = false;
  for (LONG i = 0; i < count; ++i) {
    ComPtr<IUnknown> item;
    if (FAILED(hr = assignments->get_Element(i, &item))) return hr;
    auto assignment = item.As<INetworkAssignment>();
    if (!assignment) continue;
    BString sourceName;
    ComPtr<INetworkEvaluator> evaluator;
    if (FAILED(hr = assignment->get_NetworkSourceName(&sourceName)) || FAILED(hr = assignment->get_Evaluator(&evaluator)))
      return hr;
    auto field = evaluator.As<INetworkFieldEvaluator>();
    if (!field) continue;
    FieldRename rename;
    bool skip = false;
    if (FAILED(hr = renameOf(sourceName, rename, &skip))) return hr;
    // A renameOf that returns success with skip false and a non-empty old name must also have set
    // rename.newName, because calling an empty std::function throws.
    if (skip || rename.oldName.IsEmpty()) continue;
    BString expression, preLogic;
    if (FAILED(hr = field->GetExpression(&expression, &preLogic))) return hr;
    std::wstring newExpression(expression.View()), newPreLogic(preLogic.View());
    // Both texts are searched before the new name is asked for, since that call may have to open a
    // class.
    const bool inExpression = newExpression.find(rename.oldName.View()) != std::wstring::npos;
    const bool inPreLogic = newPreLogic.find(rename.oldName.View()) != std::wstring::npos;
    if (!inExpression && !inPreLogic) continue;
    BString newName;
    if (FAILED(hr = rename.newName(newName))) return hr;
    // A copied class without a designated field leaves its expressions as they are.
    if (!newName.Get()) continue;
    ReplaceFirstMention(newExpression, rename.oldName.View(), newName.View());
    ReplaceFirstMention(newPreLogic, rename.oldName.View(), newName.View());
    changed = true;
    BString storedExpression(newExpression.c_str(), static_cast<int>(newExpression.size()));
    BString storedPreLogic(newPreLogic.c_str(), static_cast<int>(newPreLogic.size()));
    // SetExpression takes both texts at once, so a text without a mention is written back
    // unchanged beside the changed one.
    if (FAILED(hr = field->SetExpression(storedExpression, storedPreLogic))) return hr;
    PutBack(assignment.Get(), evaluator.Get());
  }
  // Done once, after the whole pass. An error inside the loop returns before this line, and both
  // callers of the rewrite pass that error on.
  if (changed) definition->putref_Attributes(attributes.Get());
  return S_OK;
}

}  // namespace kalvex::storage
