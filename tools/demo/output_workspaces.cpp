/*
 * Makes the workspaces the job writes into, then commits, moves and reopens them. OutputWorkspaces
 * turns the options into deferred calls; each goes through a workspace factory, records the path
 * the workspace reports and, except beside shapefiles, adds a feature dataset. Later steps work
 * from that OutputWorkspace record: jobTransaction decides whether commit and rollback do
 * anything, finishedFolder whether a move does, and featureDataset where the Kalvex container is
 * looked for. A CacheRelease has to run before its workspace is dropped, and Reopen goes by the
 * recorded path, which a move updates.
 */
#include "tools/demo/output_workspaces.h"

#include <libpq-fe.h>

#include <cstdio>
#include <memory>
#include <string_view>

#include "framework/guids.h"
#include "framework/source_interfaces.h"
#include "platform/core/text.h"
#include "tools/demo/input_classes.h"
#include "tools/demo/steps.h"

namespace kalvex::demo {
namespace {

// Asks the workspace itself rather than joining the folder and name given to the factory;
// MoveFinished and Reopen depend on this path.
std::string WorkspacePath(IWorkspace* workspace) {
  BString path;
  Check(workspace->get_PathName(&path), "name a workspace");
  return Narrow(path);
}

// The output's feature dataset, under its --name.
void CreateFeatureDataset(OutputWorkspace& output, ISpatialReference* reference) {
  CheckNameFree(Face<IFeatureWorkspace>(output.workspace.Get(), "the features of " + output.label)
                    ->CreateFeatureDataset(BString(output.datasetName.c_str()), reference, &output.featureDataset),
                "create the feature dataset in " + output.path.string(),
                "a feature dataset named " + WideToUtf8(output.datasetName));
}

// The server takes its tables' creation inside a transaction too: the whole job runs in one, which
// the library's own steps join rather than end (their StartTransaction answers S_FALSE inside it).
void StartJobTransaction(OutputWorkspace& output) {
  const HRESULT hr = Face<IWorkspaceTransactions>(output.workspace.Get(), "the server database's transactions")
                         ->StartTransaction();
  // S_FALSE passes Check, since it is a success code, but leaves jobTransaction false: only the
  // call that really began the transaction makes CommitJobTransaction and AbortJobTransaction act.
  Check(hr, "start the job's transaction in " + output.path.string());
  output.jobTransaction = hr == S_OK;
}

// The server workspace would add PostGIS to a database that lacks it; the job leaves that choice to
// the database's owner, and says how. Asked on a connection of its own, before anything is written,
// made of the four settings the workspace takes; a text the workspace would refuse is left to its
// refusal, and no message repeats the text, since a key it should not hold may carry a secret.
void CheckPostGis(const std::string& connection) {
  std::unique_ptr<PQconninfoOption, decltype(&PQconninfoFree)> options(
      PQconninfoParse(connection.c_str(), nullptr), &PQconninfoFree);
  // Null means the text did not parse; returning here lets OpenFromFile refuse it in its own
  // words.
  if (!options) return;
  std::string step = "use the server database";
  std::vector<const char*> keys, values;
  for (const PQconninfoOption* o = options.get(); o->keyword; ++o) {
    // The parser lists each setting libpq knows, with a null value for those the text does not
    // give.
    if (!o->val) continue;
    const std::string_view key = o->keyword;
    // One key outside these four ends the check before a connection is tried.
    if (key != "host" && key != "port" && key != "dbname" && key != "user") return;
    if (key == "dbname") step += std::string(" ") + o->val;
    // Both arrays only borrow pointers owned by options, which therefore has to live until the
    // connection call below has returned.
    keys.push_back(o->keyword);
    values.push_back(o->val);
  }
  // PQconnectdbParams takes no count: it reads the keywords up to a null one.
  keys.push_back(nullptr);
  values.push_back(nullptr);
  // The final 0 keeps libpq from expanding dbname, so a database name that looks like a connection
  // string is still taken as a plain name.
  std::unique_ptr<PGconn, decltype(&PQfinish)> link(PQconnectdbParams(keys.data(), values.data(), 0), &PQfinish);
  // A failed connection still gives an object, which holds the error text and needs PQfinish; null
  // comes back only when memory ran out.
  if (!link || PQstatus(link.get()) != CONNECTION_OK) {
    std::string reason = link ? PQerrorMessage(link.get()) : "out of memory";
    while (!reason.empty() && (reason.back() == '\n' || reason.back() == ' ')) reason.pop_back();
    throw StepFailure{"connect to the server database", S_OK, reason};
  }
  std::unique_ptr<PGresult, decltype(&PQclear)> result(
      PQexec(link.get(), "SELECT 1 FROM pg_catalog.pg_extension WHERE extname = 'postgis'"), &PQclear);
  // A null result also lands here, because PQresultStatus answers PGRES_FATAL_ERROR for it.
  if (PQresultStatus(result.get()) != PGRES_TUPLES_OK)
    throw StepFailure{step, S_OK, std::string("it cannot list its extensions: ") + PQerrorMessage(link.get())};
  // pg_extension lists what is installed in this one database, so an extension that the server
  // merely has available gives no row.
  if (PQntuples(result.get()) == 0)
    throw StepFailure{step, S_OK,
                      "it has no PostGIS, which the network's classes need: its owner adds it with the statement "
                      "CREATE EXTENSION postgis;"};
}

}  // namespace

void CheckNameFree(HRESULT hr, const std::string& step, const std::string& what) {
  // Tested ahead of Check, which would throw for this code too but without the advice about
  // --name.
  if (hr == GIS_E_ALREADY_EXISTS)
    throw StepFailure{step, hr, what + " exists there already (an earlier run's?): give this run's network a name "
                                "of its own with --name NAME, which also names its feature dataset and copies"};
  Check(hr, step);
}

OutputWorkspace CreateGeoPackage(const std::filesystem::path& folder, const std::filesystem::path& finished,
                                 ISpatialReference* reference, const std::wstring& datasetName) {
  auto factory = Create<IWorkspaceFactory>(CLSID_GisGpkgWorkspaceFactory, "the GeoPackage factory");
  OutputWorkspace output{.label = "the GeoPackage", .kind = "gpkg", .datasetName = datasetName,
                         .factory = CLSID_GisGpkgWorkspaceFactory, .finishedFolder = finished};
  Check(factory->Create(BString(Utf8ToWide(folder.string()).c_str()), BString(L"network"), &output.workspace),
        "create the GeoPackage in " + folder.string());
  // Set before CreateFeatureDataset, whose failure message names this path.
  output.path = WorkspacePath(output.workspace.Get());
  CreateFeatureDataset(output, reference);
  Say("Created GeoPackage %s with feature dataset %s\n", output.path.c_str(),
      WideToUtf8(output.datasetName).c_str());
  return output;
}

OutputWorkspace OpenServerDatabase(const std::string& connection, ISpatialReference* reference,
                                   const std::wstring& datasetName) {
  CheckPostGis(connection);
  auto factory = Create<IWorkspaceFactory>(CLSID_GisServerWorkspaceFactory, "the server database factory");
  // finishedFolder stays empty here, which makes MoveFinished leave the database where it is.
  OutputWorkspace output{.label = "the server database", .kind = "server", .datasetName = datasetName,
                         .factory = CLSID_GisServerWorkspaceFactory};
  Check(factory->OpenFromFile(BString(Utf8ToWide(connection).c_str()), &output.workspace),
        "connect to the server database");
  output.path = WorkspacePath(output.workspace.Get());
  // Begun before the feature dataset is created, so that the dataset belongs to the transaction as
  // well.
  StartJobTransaction(output);
  CreateFeatureDataset(output, reference);
  Say("Connected to server database %s, feature dataset %s\n", output.path.c_str(),
      WideToUtf8(output.datasetName).c_str());
  return output;
}

OutputWorkspace CreateShapefileFolder(const std::filesystem::path& folder, const std::filesystem::path& finished) {
  auto factory = Create<IWorkspaceFactory>(CLSID_GisShapefileWorkspaceFactory, "the shapefile factory");
  // With no datasetName and a null featureDataset, KalvexContainer turns to the workspace's
  // extension instead.
  OutputWorkspace output{.label = "the shapefile folder", .kind = "shapefile",
                         .factory = CLSID_GisShapefileWorkspaceFactory, .finishedFolder = finished};
  Check(factory->Create(BString(Utf8ToWide(folder.string()).c_str()), BString(L"shapefiles"), &output.workspace),
        "create the shapefile folder in " + folder.string());
  output.path = WorkspacePath(output.workspace.Get());
  Say("Created shapefile folder %s\n", output.path.c_str());
  return output;
}

std::vector<WorkspaceMaker> OutputWorkspaces(const Options& options, const OutputFolder& folder,
                                             ISpatialReference* reference) {
  const std::wstring datasetName = Utf8ToWide(options.name);
  // The makers hold folder by reference and reference as a bare pointer, so the caller must keep
  // both alive until the last maker has been called. The dataset name and the connection text are
  // copied in. With only the shapefile and server options set, the list has two makers, the
  // shapefile folder's first.
  std::vector<WorkspaceMaker> makers;
  if (options.geoPackage)
    makers.push_back([&folder, reference, datasetName] {
      return CreateGeoPackage(folder.unfinished(), folder.path(), reference, datasetName);
    });
  if (options.shapefile)
    makers.push_back([&folder] { return CreateShapefileFolder(folder.unfinished(), folder.path()); });
  if (!options.server.empty())
    makers.push_back([server = options.server, reference, datasetName] {
      return OpenServerDatabase(server, reference, datasetName);
    });
  return makers;
}

void CommitJobTransaction(OutputWorkspace& output) {
  if (!output.jobTransaction) return;
  Check(Face<IWorkspaceTransactions>(output.workspace.Get(), "the server database's transactions")
            ->CommitTransaction(),
        "commit the network in " + output.path.string());
  // Cleared only after the commit succeeded: when Check throws, the flag is still set and
  // AbortJobTransaction can roll back.
  output.jobTransaction = false;
}

void AbortJobTransaction(OutputWorkspace& output) noexcept {
  if (!output.jobTransaction || !output.workspace) return;
  // Cleared before the attempt, so a rollback is tried once at most. A failure is printed, not
  // thrown, because an exception leaving a noexcept function ends the program.
  output.jobTransaction = false;
  if (auto transactions = QueryAs<IWorkspaceTransactions>(output.workspace.Get()))
    if (FAILED(transactions->AbortTransaction()))
      std::fprintf(stderr, "The server database %s did not take back the job's transaction\n", output.path.c_str());
}

ComPtr<IDatasetContainer> KalvexContainer(const OutputWorkspace& output) {
  const std::string step = "find the Kalvex container of " + output.label;
  ComPtr<IUnknown> found;
  if (output.featureDataset) {
    Check(Face<IDatasetExtensionContainer>(output.featureDataset.Get(), "the feature dataset's extensions")
              ->GetContainer(kKalvexDatasetType, &found),
          step);
  } else {
    ComPtr<IWorkspaceExtension> extension;
    Check(Face<IWorkspaceExtensionLookup>(output.workspace.Get(), "the workspace's extensions")
              ->FindExtension(kKalvexDatasetType, -1, &extension),
          step);
    // Both branches end in an IUnknown, so the null test and the interface query below serve
    // either.
    found = ComPtr<IUnknown>(extension.Get());
  }
  // A lookup may succeed and still hand back nothing, which Check lets through.
  if (!found) throw StepFailure{step, GIS_E_NOT_FOUND, "no extension serves Kalvexes there"};
  ComPtr<IDatasetContainer> container;
  Check(found->QueryInterface(IID_IDatasetContainer3, container.VoidAddress()), step);
  return container;
}

// Asks both the feature dataset's extension and the workspace's, whatever the other answered. A
// missing interface or a failed lookup just skips that one, as a destructor must not throw. The
// guard keeps a reference, so it has to be destroyed before the OutputWorkspace it was given.
CacheRelease::~CacheRelease() {
  ComPtr<IUnknown> container;
  if (output_.featureDataset)
    if (auto extensions = QueryAs<IDatasetExtensionContainer>(output_.featureDataset.Get()))
      if (SUCCEEDED(extensions->GetContainer(kKalvexDatasetType, &container)) && container)
        if (auto cache = QueryAs<IExtensionCache>(container.Get())) cache->ReleaseCache();
  ComPtr<IWorkspaceExtension> extension;
  if (output_.workspace)
    if (auto lookup = QueryAs<IWorkspaceExtensionLookup>(output_.workspace.Get()))
      if (SUCCEEDED(lookup->FindExtension(kKalvexDatasetType, -1, &extension)) && extension)
        if (auto cache = QueryAs<IExtensionCache>(extension.Get())) cache->ReleaseCache();
}

void MoveFinished(OutputWorkspace& output) {
  // Empty for a server database, for a reopened workspace and after an earlier move; the call then
  // does nothing.
  if (output.finishedFolder.empty()) return;
  const std::filesystem::path to = output.finishedFolder / output.path.filename();
  std::error_code error;
  // The error_code form reports failure without throwing, so it can become a StepFailure that
  // names both paths. A rename does not copy: across file systems it fails.
  std::filesystem::rename(output.path, to, error);
  if (error) throw StepFailure{"move " + output.path.string() + " to " + to.string(), S_OK, error.message()};
  Say("Moved %s, whole, to %s\n", output.label.c_str(), to.c_str());
  // Reopen needs the new place, and the emptied folder turns a second call into a no-op.
  output.path = to;
  output.finishedFolder.clear();
}

OutputWorkspace Reopen(const OutputWorkspace& closed, bool geoPackage) {
  const std::string step = "reopen " + closed.path.string();
  // Only what identifies the workspace is carried over; class names, copies, id maps and the
  // reference start empty, and finishedFolder too.
  OutputWorkspace output{.label = closed.label, .kind = closed.kind, .datasetName = closed.datasetName,
                         .path = closed.path, .factory = closed.factory};
  output.workspace = OpenWorkspace(closed.factory, closed.path.string(), step);
  if (geoPackage)
    Check(Face<IFeatureWorkspace>(output.workspace.Get(), "the GeoPackage's features")
              ->OpenFeatureDataset(BString(output.datasetName.c_str()), &output.featureDataset),
          "open the feature dataset " + WideToUtf8(output.datasetName) + " in " + closed.path.string());
  return output;
}

}  // namespace kalvex::demo
