// What the workspace extension and the feature-dataset extension share: their list of catalog
// entries (appending, live counts and look-ups, letting an entry's Kalvex go), the reading of
// catalog rows into that list, and the checks and clean-up of a creation.
#pragma once

#include <vector>

#include "framework/containers.h"
#include "framework/kalvex_interfaces.h"
#include "platform/com/error_info.h"
#include "platform/gis/geodatabase.h"
#include "platform/gis/workspace_extensions.h"
#include "storage/catalog/catalog_entry.h"

namespace kalvex::storage {

using KalvexRecordList = HeapArray<KalvexRecord*>;

// Adds the entry to the list; when the list cannot grow, frees the entry and fails.
HRESULT AppendRecord(KalvexRecordList& list, KalvexRecord* entry);
int LiveRecordCount(const KalvexRecordList& list);
// The live entry at a position counted over live entries only; null when there is none.
KalvexRecord* LiveRecordAt(const KalvexRecordList& list, LONG index);
KalvexRecord* LiveRecordById(const KalvexRecordList& list, LONG id);
// Takes the entries from position start on out of the list and frees them.
void TruncateRecords(KalvexRecordList& list, int start);

// Keeps the attached Kalvex's owner face in the entry (never counted).
void KeepOwnerLink(KalvexRecord* entry);
// For a Kalvex no entry holds (a failed open, set-up or listing): ends its owner link, if it has
// one, leaving the owner's count as it was.
void EndOwnerLink(IUnknown* object);
// Ends the owner link of a Kalvex no entry holds and gives back its creation reference.
void DiscardUnlisted(IUnknown* kalvex);
// Appends an entry for a Kalvex just created under its qualified name: the entry takes the
// creation reference and keeps the owner face. When the list cannot grow the Kalvex is discarded.
HRESULT AppendCreatedRecord(KalvexRecordList& list, IKalvex* created, const String& name);
// Tells the workspace about a Kalvex just created, when it takes such notices.
HRESULT NotifyDatasetAdded(IWorkspace* workspace, IUnknown* created);
// Asks a spatial database to remove the dataset of a creation that did not complete; the caller's
// error record is kept.
void RemoveCreatedDataset(IWorkspace* workspace, BSTR qualifiedName);
// Takes back a creation whose Kalvex was stored, committed and listed in the entry: the Kalvex
// deletes itself (what it stored, and its entries in the lists), then the entry goes with it and
// the workspace is asked to remove the dataset of the name. The caller's error record is kept.
void UndoListedCreation(IWorkspace* workspace, KalvexRecordList& list, KalvexRecord* entry, BSTR qualifiedName);
// Lets the entry's Kalvex go: one the list attached is detached through its kept owner face,
// leaving every count as it was, and destroyed by the release; any other is only released.
void DetachRecordObject(KalvexRecord* entry);
// Lets the Kalvex of every entry that holds one go, as DetachRecordObject does; the entries stay.
void DetachRecordObjects(KalvexRecordList& list);
// Lets the entry's Kalvex and definition go and deletes the entry.
void FreeRecord(KalvexRecord* entry);

// Appends an entry for each row of a cursor on the catalog table. A row the cursor cannot give
// ends the read as a failure, as a row that does not read does; a failed read takes out the
// entries it appended.
HRESULT ReadCatalogRecords(IWorkspace* workspace, ICursor* cursor, KalvexRecordList& list);

// The category the container faces' name objects carry: "<PLV or Personal Vantrel> Kalvex".
BString KalvexNameCategory(IWorkspace* workspace);
// The dataset types the container faces serve: the Kalvex type alone.
HRESULT MakeKalvexTypeList(IIntegerList** types);
// Hands the made name objects out as one enumeration.
HRESULT HandOutNameList(const std::vector<ComPtr<IDatasetName>>& made, IUnknown** names);
// Gives the name object the definition of an opened Kalvex, as its data element reports it.
void PutOpenedDefinition(IKalvexNameProperties* properties, IUnknown* kalvex);

// A creation's refusal, chained against the container face both extensions answer.
HRESULT ChainCreation(HRESULT code, const OLECHAR* detail = nullptr);
// Whether the workspace takes a new Kalvex of this name: the dataset type supported (and, in a
// spatial database, registered), a name the workspace's rules take (and the name of the junction
// class a buildable Kalvex makes, "<name>_Junctions"), no catalog row of the name in a spatial
// database, and creation not blocked. The refusals carry the container's codes; a refused name's
// record says which rule it breaks.
HRESULT CheckKalvexCreationAllowed(IWorkspace* workspace, BSTR name, bool spatialDatabase);

}  // namespace kalvex::storage
