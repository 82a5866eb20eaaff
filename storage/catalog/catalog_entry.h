// The catalog's entry for one stored Kalvex, made from a row of the system tables.
#pragma once

#include "framework/source_interfaces.h"
#include "platform/core/text.h"

namespace kalvex {

struct KalvexRecord {
  IUnknown* Object = nullptr;  // the opened dataset or its name object, set by the owning list
  LONG ID = -1;                // the row's id: the stored definition's id
  LONG DatasetID = -1;         // the containing feature dataset
  bool Deleted = false;        // skipped by the owning list's counts, indexes and walks
  String Name;                 // the qualified name
  IDEKalvex* Definition = nullptr;  // one reference
  // The opened object's owner face, when the owning list attached it (never counted): ending the
  // link through it touches no count, so the list can let the object go at any time.
  IUnknown* OwnerLink = nullptr;
};

}  // namespace kalvex
