// Host faces that a dataset extension's objects call beside the data-access ones: schema events,
// dataset lock modes and the lock object, class control, the data-element check, the spatial
// reference check, the dataset-record face of feature datasets and the markers of optional
// workspace services. Each is only as big as its callers use it.
#pragma once

#include "platform/core/host_objects.h"
#include "platform/gis/geodatabase.h"

// Schema events: answered by logical networks (edits of their elements) and by the dataset objects
// that forward them. One face under two identifiers. Methods 1, 11 and 13 are questions; 2 and 3
// take one argument; the others none.
KX_INTERFACE(ISchemaEvents2, "5E1B3F0A-7C42-4D8E-A913-2B6C0D8E4F71") : IUnknown {
  virtual HRESULT get_IsBeingEdited(VARIANT_BOOL* out) = 0;
  virtual HRESULT StartEdits(VARIANT_BOOL withUndo) = 0;
  virtual HRESULT StopEdits(VARIANT_BOOL saveEdits) = 0;
  virtual HRESULT StartEditOperation() = 0;
  virtual HRESULT StopEditOperation() = 0;
  virtual HRESULT AbortEditOperation() = 0;
  virtual HRESULT UndoEditOperation() = 0;
  virtual HRESULT RedoEditOperation() = 0;
  virtual HRESULT BeginSchemaChange() = 0;
  virtual HRESULT EndSchemaChange() = 0;
  virtual HRESULT get_HasEdits(VARIANT_BOOL* out) = 0;
  virtual HRESULT OnReconciled() = 0;
  virtual HRESULT get_IsInEditOperation(VARIANT_BOOL* out) = 0;
  virtual HRESULT OnPosted() = 0;
};
inline constexpr IID IID_ISchemaEvents = MakeGuid("5E1B3F0A-7C42-4D8E-A913-2B6C0D8E4F70");
using ISchemaEvents = ISchemaEvents2;
template <>
struct InterfaceMatch<ISchemaEvents2> {
  static bool Matches(REFIID riid) { return riid == iid_of<ISchemaEvents2>() || riid == IID_ISchemaEvents; }
};

// Lock modes of a dataset: 1 shared (the normal mode), 2 exclusive. Answered by feature classes of
// spatial databases and by the dataset objects.
constexpr LONG kGisLockModeShared = 1;
constexpr LONG kGisLockModeExclusive = 2;
KX_INTERFACE(IDatasetLockMode, "B2C95E61-0D3F-4A7B-8E14-6F9A2C3D5B80") : IUnknown {
  virtual HRESULT SetLockMode(LONG mode) = 0;
  virtual HRESULT GetLocks(IEnumInterface** locks) = 0;
};

// The host's lock object: named locks of a kind, 4 shared and 5 exclusive, held by the object that
// took them. A shared lock is refused while another object holds the name exclusively, and an
// exclusive one while any other object holds it at all (GIS_E_LOCKED). Locks live in the process.
constexpr LONG kGisLockShared = 4;
constexpr LONG kGisLockExclusive = 5;
constexpr HRESULT GIS_E_LOCKED = MakeItfError(0x0A20);
KX_INTERFACE(ILockObject, "C61D0B47-93E2-4F58-A1B6-7D2E8F0C4A93") : IUnknown {
  virtual HRESULT Startup(LONG reserved) = 0;
  // Drops every lock the object still holds.
  virtual HRESULT Shutdown(LONG reserved) = 0;
  virtual HRESULT AcquireLock(BSTR name, LONG kind, LONG reserved) = 0;
  // Releasing a lock the object does not hold does nothing.
  virtual HRESULT ReleaseLock(BSTR name, LONG kind, LONG reserved) = 0;
};
inline constexpr CLSID CLSID_GisLockObject = MakeGuid("D7A3E915-2B6C-4F08-9C71-3E5A0B8D2F46");

// Class control of a class an extension owns: whether its schema may change, and that it belongs
// to a Kalvex.
KX_INTERFACE(IClassControl, "E84F2A03-6B1D-4C97-B052-8A3D1E6F9C24") : IUnknown {
  virtual HRESULT put_AllowSchemaChange(VARIANT_BOOL allow) = 0;
  virtual HRESULT put_IsKalvexOwned(VARIANT_BOOL owned) = 0;
};

// The check a new dataset's data element passes before the dataset is made: it must have a name
// the dataset's workspace can hold (E_INVALIDARG otherwise).
KX_INTERFACE(IDataElementCheck, "F3B8C271-4D0E-4A69-8E35-1C7B2D9F0A58") : IUnknown {
  virtual HRESULT Check(IDataset* dataset, IUnknown* dataElement) = 0;
};
inline constexpr CLSID CLSID_GisDataElementCheck = MakeGuid("0A9C4E62-7F13-4B85-9D20-5E8B3C1F6A07");

// A workspace's check of a spatial reference for a new dataset; none here answers it, which callers
// take as nothing to check.
KX_INTERFACE(IWorkspaceSpatialReferences, "1B7E3D95-C20A-4F6B-8349-6D0F2A9E5C18") : IUnknown {
  virtual HRESULT CheckSpatialReference(ISpatialReference* reference, ISpatialReference** accepted) = 0;
};

// The record face of a stored dataset. Feature datasets answer get_DatasetID with their id in the
// database; the other members are the dataset objects' own.
KX_INTERFACE(IDatasetSchemaRecords, "2C0F8B43-5E19-4D7A-96A2-7B3E0C4D8F15") : IUnknown {
  virtual HRESULT DeleteSystemRecords() = 0;
  virtual HRESULT CheckNotDeleted() = 0;
  virtual HRESULT get_IsDeleted(VARIANT_BOOL* out) = 0;
  virtual HRESULT RefreshRecord() = 0;
  virtual HRESULT get_DatasetID(LONG* out) = 0;
  virtual HRESULT MarkDeleted() = 0;
};

// When a dataset's content last changed, in seconds since 1970.
KX_INTERFACE(IDatasetChangeTime, "6A4DCF8A-9253-41B3-DAF7-B15242039D6C") : IUnknown {
  virtual HRESULT get_LastChangeTime(LONG* seconds) = 0;
};

// The class container of a feature dataset, and of a Kalvex over its sources' classes.
KX_INTERFACE(IKalvexClasses, "F73E1B37-626F-414C-A29F-28521E9A4A63") : IUnknown {
  virtual HRESULT get_ClassByIndex(LONG index, IFeatureClass** featureClass) = 0;
  virtual HRESULT get_ClassBySourceID(LONG sourceId, IFeatureClass** featureClass) = 0;
  virtual HRESULT get_ClassByName(BSTR name, IFeatureClass** featureClass) = 0;
  virtual HRESULT get_ClassCount(LONG* count) = 0;
  virtual HRESULT get_Classes(IUnknown** classes) = 0;
};

// Markers of workspace services none of the workspaces here offers.
KX_INTERFACE(IWorkspaceKeywords, "3D1A9C57-6F2B-4E80-A7C4-8E2F1B0D6A39") : IUnknown {};
KX_INTERFACE(IWorkspaceQualifiedNames, "4E2BAD68-7031-4F91-B8D5-9F3020E17B4A") : IUnknown {};
KX_INTERFACE(IWorkspaceDatasetInfo, "5F3CBE79-8142-40A2-C9E6-A04131F28C5B") : IUnknown {
  virtual HRESULT GetDatasetInfo(LONG datasetType, BSTR name, IUnknown** info) = 0;
};

namespace kxgis {
// The lock object, made directly (the same as by its class identifier).
HRESULT NewLockObject(ILockObject** out);
}  // namespace kxgis
