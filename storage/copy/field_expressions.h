// Rewriting the designated-field names in the field evaluators of a copied definition, shared by
// the renaming of a copied definition and the copy of a Kalvex into a feature dataset.
#pragma once

#include <functional>

#include "framework/evaluator_interfaces.h"
#include "framework/source_interfaces.h"
#include "platform/core/text.h"

namespace kalvex::storage {

// What one assignment's source renames: the field's old name, and how to get its new name (asked
// only once a mention is found).
struct FieldRename {
  BString oldName;
  std::function<HRESULT(BString& newName)> newName;
};

// Fills the rename for the source an assignment names; *skip leaves the assignment as it is.
using FieldRenameOf = std::function<HRESULT(BSTR sourceName, FieldRename& rename, bool* skip)>;

// For each assignment of the definition with a field evaluator: the first mention of the old field
// name in the expression and, apart, in the pre-logic takes the new name; a changed evaluator is
// stored and handed back to its attribute, and the attributes are put back when any changed.
HRESULT RewriteFieldAssignments(IDEKalvex* definition, const FieldRenameOf& renameOf);

}  // namespace kalvex::storage
