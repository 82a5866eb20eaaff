// Other names under which the system's code knows the faces of the host stand-in.
#pragma once

#include "platform/gis/geodatabase.h"

using IRowCursor = ICursor;
using IQueryDefinition = IWorkspaceQuery;
using ISQLSyntax = IWorkspaceSqlSyntax;
using INameQualifier = IWorkspaceNameQualifier;
using IClass = ITable;
using IFeatureClassInsert = IFeatureClass;
using IFeatureInsertCursor = IFeatureCursor;
using IFeatureBuffer = IFeatureShape;
using IRowBuffer = IRowValues;
using ILinePosition = ICurve;
using IPoint = IPointShape;
using IDatasetName2 = IDatasetName;
using IFeatureDatasetName = IDatasetName;
using ITableName = IDatasetName;
using IWorkspacePropertySource = IWorkspacePropertyQuery;
using IWorkspaceSystemTables = IWorkspaceNameQualifier;
using IWorkspaceRefresh = IWorkspaceSystemTableCache;
// The object-class id of a row's table, and the value setter of a row.
using IClassIdentity = ITable;
using IRowValueSetter = IRowValues;
