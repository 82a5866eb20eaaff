// The system junctions of a build: point features written into the Kalvex's system junction class
// wherever matching needs a junction that no junction feature gives. The load is prepared before
// extraction (the elevation field is checked), opened before the first location, and finished
// after the last; a failed build abandons it.
#pragma once

#include <string>

#include "platform/com/variant.h"
#include "platform/gis/geodatabase.h"
#include "platform/network/logical_network_faces.h"

namespace kalvex::builder {

class SystemJunctionLoad {
 public:
  // systemJunctionClass null: the Kalvex has no system junction source; nothing is loaded, and a
  // junction that would be needed is a failure.
  SystemJunctionLoad(IFeatureClass* systemJunctionClass, LONG sourceId, std::wstring elevationFieldName);
  SystemJunctionLoad(const SystemJunctionLoad&) = delete;
  SystemJunctionLoad& operator=(const SystemJunctionLoad&) = delete;

  // Finds the elevation field: missing, or not a long integer field, is a failure.
  HRESULT Prepare();
  // Bulk loading on, an insert cursor, a feature buffer, and the junction element descriptor.
  HRESULT Start();
  // One feature at (x, y) with the elevation when the class has an elevation field.
  HRESULT Add(double x, double y, LONG elevation, LONG* objectId);
  // Writes what the cursor holds and switches bulk loading off.
  HRESULT Finish();
  // After a failed build: drops the cursor unwritten, bulk loading off.
  void Abandon();

  bool HasSource() const { return class_ != nullptr; }
  LONG SourceId() const { return sourceId_; }
  // Type 1, sub-id 0; set by Start when there is a source, else null.
  IElementDescriptorSetup* JunctionDescriptor() const { return descriptor_.Get(); }

 private:
  ComPtr<IFeatureClass> class_;
  LONG sourceId_;
  std::wstring elevationFieldName_;
  LONG elevationField_ = -1;
  VARTYPE elevationType_ = VT_I4;
  bool hasElevation_ = false;
  ComPtr<IFeatureCursor> cursor_;
  ComPtr<ICursorPointInsert> points_;  // the cursor's short way, when it has one
  ComPtr<IRowValues> buffer_;
  ComPtr<IPointShape> point_;
  ComPtr<IElementDescriptorSetup> descriptor_;
};

}  // namespace kalvex::builder
