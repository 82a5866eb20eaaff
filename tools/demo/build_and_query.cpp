/*
 * Creates a Kalvex from a definition in an output workspace, builds its network, queries it, then
 * reopens the workspace to see that what was stored matches what was built. BuildAndQuery drives
 * one workspace through these stages and hands back a BuildOutcome; ReportOutcomes later compares
 * the outcomes of several workspaces and gives the exit code. During the build, events reach
 * BuildSink through SinkConnection, which feeds the progress display and answers cancel queries.
 * The order matters: the work is committed before the workspace is let go, and let go before it is
 * moved and reopened. Steps that fail leave by a thrown StepFailure.
 */
#include "tools/demo/build_and_query.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "framework/dataset_interfaces.h"
#include "framework/guids.h"
#include "framework/query_interfaces.h"
#include "platform/com/connection_points.h"
#include "platform/com/ref_counted.h"
#include "platform/core/text.h"
#include "platform/core/variant_holder.h"
#include "tools/demo/network_readback.h"
#include "tools/demo/steps.h"

namespace kalvex::demo {
namespace {

// What each progress step of the build starts; the steps run from 0 to 10.
const char* PhaseName(LONG step) {
  // Steps 2, 5 and 9 have no case of their own and fall through to the general "Building".
  switch (step) {
    case 0: return "Starting the build";
    case 1: return "Extracting geometry";
    case 3: return "Geometry extracted";
    case 4: return "Matching connectivity";
    case 6: return "Junctions created";
    case 7: return "Creating edges";
    case 8: return "Extracting turns";
    case 10: return "Updating attributes";
  }
  return "Building";
}

// The client's sink on the Kalvex's connection point: progress to the reporter, and a cancel
// once the user pressed Ctrl-C or the job was told to stop.
class BuildSink final : public RefCounted<IKalvexEventSink> {
 public:
  // The sink keeps a reference and a plain function pointer, so the reporter must outlive it.
  BuildSink(ProgressReporter& progress, bool (*cancelRequested)())
      : progress_(progress), cancelRequested_(cancelRequested) {}
  // Turns the step into a percentage: step 7 shows "Creating edges" at 70. S_OK is returned in
  // quiet mode too, so silence is not taken for a failure by the sender.
  HRESULT Progress(LONG step, BSTR) override {
    if (CurrentVerbosity() != Verbosity::kQuiet) progress_.Update(PhaseName(step), static_cast<int>(step) * 10);
    return S_OK;
  }
  // The build polls this for its cancel answer. VARIANT_TRUE is -1, not 1, hence the explicit
  // choice instead of assigning the bool.
  HRESULT QueryCancel(VARIANT_BOOL* cancel) override {
    if (!cancel) return E_POINTER;
    *cancel = cancelRequested_() ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  }

 private:
  ProgressReporter& progress_;
  bool (*cancelRequested_)();
};

// The sink connected for as long as this lives.
class SinkConnection {
 public:
  // If this constructor throws, the destructor does not run, so Unadvise is called only for a
  // connection that was really made, with the cookie Advise filled in.
  SinkConnection(IUnknown* kalvex, IKalvexEventSink* sink) {
    Check(Face<IConnectionPointContainer>(kalvex, "the Kalvex's connection points")
              ->FindConnectionPoint(IID_IKalvexEventSink, &point_),
          "find the Kalvex's progress events");
    // Covers a call that reports success yet hands back no connection point; the next line would
    // dereference null.
    if (!point_) throw StepFailure{"find the Kalvex's progress events", E_NOINTERFACE};
    Check(point_->Advise(sink, &cookie_), "connect to the Kalvex's progress events");
  }
  ~SinkConnection() { point_->Unadvise(cookie_); }
  SinkConnection(const SinkConnection&) = delete;
  SinkConnection& operator=(const SinkConnection&) = delete;

 private:
  ComPtr<IConnectionPoint> point_;
  DWORD cookie_ = 0;
};


std::string CountsText(const ElementCounts& counts) {
  return std::to_string(counts.junctions) + " junctions, " + std::to_string(counts.edges) + " edges, " +
         std::to_string(counts.turns) + " turns";
}

// The adjacencies of the first junction where three or more edges meet (or of junction 1), with
// each adjacent edge's Length. The search stops early on a large network: one star is enough.
void PrintForwardStar(IUnknown* kalvex, const ElementCounts& counts, ElementNames& names) {
  // Without junctions even the fallback, junction 1, does not exist.
  if (counts.junctions == 0) return;
  auto query = Face<IKalvexQuery>(kalvex, "the Kalvex's queries");
  auto junction = NewElement<INetworkJunction>(query.Get(), ulvoNETJunction, "a junction element");
  LONG at = 1;
  constexpr LONG kSearched = 10000;
  // Element ids are walked from 1 up to the smaller of the count and the limit: 40 junctions are
  // all looked at, of 25,000 only the first 10,000. If none has three edges, `at` stays 1.
  for (LONG eid = 1; eid <= std::min(counts.junctions, kSearched); ++eid) {
    LONG edges = 0;
    Check(query->QueryJunction(eid, junction.Get()), "read junction " + std::to_string(eid));
    Check(junction->get_EdgeCount(&edges), "count the edges at junction " + std::to_string(eid));
    if (edges >= 3) {
      at = eid;
      break;
    }
  }
  // The search reuses one element object, which now holds the last junction read. After a search
  // without a hit that is not junction 1, so the chosen one is read again before the star is
  // queried from it.
  Check(query->QueryJunction(at, junction.Get()), "read junction " + std::to_string(at));
  ComPtr<IForwardStar> star;
  ComPtr<IForwardStarAdjacencies> adjacencies;
  Check(query->CreateForwardStar(&star), "make a forward star");
  Check(query->CreateForwardStarAdjacencies(&adjacencies), "make a forward star's result");
  Check(star->QueryAdjacencies(junction.Get(), nullptr, nullptr, adjacencies.Get()),
        "query the forward star of junction " + std::to_string(at));
  LONG count = 0;
  Check(adjacencies->get_Count(&count), "count the adjacencies of junction " + std::to_string(at));
  double x = 0, y = 0;
  Check(Face<IKalvex>(kalvex, "the Kalvex")->QueryJunctionXY(at, &x, &y), "locate junction " + std::to_string(at));
  LONG sourceId = 0, oid = 0;
  Check(junction->get_SourceID(&sourceId), "read the source of junction " + std::to_string(at));
  Check(junction->get_OID(&oid), "read the feature of junction " + std::to_string(at));
  Say("Forward star of junction %d (%s) at (%.3f, %.3f): %d adjacent edges\n", at, names.Feature(sourceId, oid).c_str(),
      x, y, count);
  // One edge and one junction element serve the whole loop; each pass refills them, so their
  // values must be read before the next QueryEdge or QueryToJunction.
  auto edge = NewElement<INetworkEdge>(query.Get(), ulvoNETEdge, "an edge element");
  auto to = NewElement<INetworkJunction>(query.Get(), ulvoNETJunction, "a junction element");
  for (LONG i = 0; i < count; ++i) {
    double from = 0, until = 0;
    VARIANT_BOOL blocked = VARIANT_FALSE;
    Check(adjacencies->QueryEdge(i, edge.Get(), &from, &until), "read an adjacent edge");
    Check(adjacencies->QueryToJunction(i, to.Get(), &blocked), "read an adjacent junction");
    LONG eid = 0, direction = 0, toEid = 0, edgeSource = 0, edgeOid = 0, toSource = 0, toOid = 0;
    Check(edge->get_EID(&eid), "read an edge's id");
    Check(edge->get_Direction(&direction), "read an edge's direction");
    Check(edge->get_SourceID(&edgeSource), "read an edge's source");
    Check(edge->get_OID(&edgeOid), "read an edge's feature");
    Check(to->get_EID(&toEid), "read a junction's id");
    Check(to->get_SourceID(&toSource), "read a junction's source");
    Check(to->get_OID(&toOid), "read a junction's feature");
    Variant length;
    Check(edge->get_AttributeValueByName(BString(L"Length"), length.Ptr()),
          "read the Length of edge " + std::to_string(eid));
    Variant value;
    // The attribute may arrive in another numeric type. Converting into a second variant makes
    // dblVal the member that is actually set when it is printed.
    Check(VariantChangeType(value.Ptr(), length.Ptr(), 0, VT_R8), "read the Length of edge " + std::to_string(eid));
    Say("  edge %d (%s) %s to junction %d (%s): Length %.3f\n", eid, names.Feature(edgeSource, edgeOid).c_str(),
        direction == ulvoNEDAlongDigitized ? "along" : "against", toEid, names.Feature(toSource, toOid).c_str(),
        value.Get().dblVal);
  }
}

// Takes seconds since 1970 and prints them in UTC, so the text doesn't depend on the machine's
// time zone: 86400 gives "1970-01-02 00:00:00 UTC". Zero and negative stamps count as no build
// time.
std::string StampText(LONG stamp) {
  if (stamp <= 0) return "none";
  const std::time_t time = stamp;
  std::tm parts{};
  gmtime_r(&time, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &parts);
  return text;
}

// A log that isn't there is reported, not treated as a failure. The error_code overloads keep the
// file checks from throwing.
void PrintLogs(const std::filesystem::path& folder) {
  for (const char* name : {"Build.txt", "BuildErrors.txt", "Attributes.txt"}) {
    const std::filesystem::path path = folder / name;
    std::error_code error;
    if (std::filesystem::is_regular_file(path, error))
      Say("  %-16s %s (%ju bytes)\n", name, path.c_str(),
          static_cast<std::uintmax_t>(std::filesystem::file_size(path, error)));
    else
      Say("  %-16s not written\n", name);
  }
}

// The type tag decides which member of the variant may be read. An object that answers to IArray
// is shown by its length, and a type without a case by its number, so a VT_R8 value would print as
// "(type 5)".
std::string ValueText(const Variant& value) {
  switch (value.Type()) {
    case VT_BSTR: return Narrow(value.Get().bstrVal);
    case VT_BOOL: return value.Get().boolVal ? "true" : "false";
    case VT_I4: return std::to_string(value.Get().lVal);
    case VT_UNKNOWN:
      if (auto list = QueryAs<IArray>(value.Get().punkVal)) {
        LONG count = 0;
        Check(list->get_Count(&count), "count a described list");
        return "a list of " + std::to_string(count);
      }
      return "an object";
    default: return "(type " + std::to_string(value.Type()) + ")";
  }
}

// What the Kalvex's stored definition says of itself.
void PrintDescription(IUnknown* kalvex) {
  // Used for a Kalvex that stayed unbuilt, where there are no element counts to compare after the
  // reopen.
  ComPtr<IDEDataset> element;
  Check(Face<IKalvexDataElementSource>(kalvex, "the Kalvex's definition")->get_DataElement(&element),
        "read the Kalvex's definition");
  auto describe = Face<IGPDescribe>(element.Get(), "the definition's describe face");
  Say("Described:\n");
  for (const wchar_t* name : {L"NetworkType", L"IsBuildable", L"SupportsTurns", L"EdgeSources", L"Attributes"}) {
    Variant value;
    Check(describe->Describe(BString(name), value.Ptr()), "describe " + WideToUtf8(name));
    Say("  %-14s %s\n", WideToUtf8(name).c_str(), ValueText(value).c_str());
  }
}

}  // namespace

// Used on the fresh build and again on the reopened workspace, so both sides of the comparison are
// counted the same way. `where` only serves the failure messages.
ElementCounts CountsOf(IUnknown* kalvex, const std::string& where) {
  auto query = Face<IKalvexQuery>(kalvex, "the Kalvex's queries");
  VARIANT_BOOL turns = VARIANT_FALSE;
  Check(Face<IKalvex>(kalvex, "the Kalvex")->get_SupportsTurns(&turns), "ask whether the Kalvex in " + where +
                                                                             " has turns");
  ElementCounts counts;
  Check(query->get_ElementCount(ulvoNETJunction, &counts.junctions), "count the junctions in " + where);
  Check(query->get_ElementCount(ulvoNETEdge, &counts.edges), "count the edges in " + where);
  // Turns are counted only where the network supports them; otherwise the field keeps its initial
  // value.
  if (turns) Check(query->get_ElementCount(ulvoNETTurn, &counts.turns), "count the turns in " + where);
  return counts;
}

// Returns the build's HRESULT unchecked, because the caller has to tell a missing build and a
// cancelled one from other failures. The progress line is finished before returning, even when
// that code is a failure, so later output starts on a line of its own.
NetworkBuildRun BuildWithSink(IUnknown* kalvex, IEnvelope* area, ProgressReporter& progress,
                              bool (*cancelRequested)()) {
  ComPtr<IKalvexEventSink> sink;
  Check(MakeRefCounted<BuildSink>(&sink, progress, cancelRequested), "make the progress sink");
  NetworkBuildRun run;
  ComPtr<IEnvelope> built;
  // Declared after `sink`, so it is destroyed first: the sink is disconnected while this function
  // still holds its reference.
  SinkConnection connection(kalvex, sink.Get());
  // The steady clock is not moved by changes to the system time, so the duration can't come out
  // negative.
  const auto start = std::chrono::steady_clock::now();
  run.code = Face<IKalvexBuild>(kalvex, "the Kalvex's build")->BuildNetwork(area, &built);
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  progress.Finish();
  return run;
}

// The key=value form used for the result lines, such as "junctions=4 edges=3 turns=0"; CountsText
// is the worded form of the same numbers.
std::string CountsLine(const ElementCounts& counts) {
  return "junctions=" + std::to_string(counts.junctions) + " edges=" + std::to_string(counts.edges) +
         " turns=" + std::to_string(counts.turns);
}

// Works through two scopes: one creates, builds and commits, the other reopens and checks. Between
// them the references in `request.output` are dropped, so the caller's workspace object is emptied
// by this call. A build that answers E_NOTIMPL is not a failure: the unbuilt Kalvex is still
// committed and looked up again, and the outcome carries a note instead of counts.
BuildOutcome BuildAndQuery(const BuildRequest& request) {
  OutputWorkspace& output = request.output;
  BString name;
  Check(Face<IDataElement>(request.definition, "the definition's element face")->get_Name(&name),
        "name the definition");
  const std::string where = output.path.string();
  // Noted now because featureDataset is set to null before Reopen needs the answer.
  const bool geoPackage = output.featureDataset != nullptr;
  BuildOutcome outcome;
  outcome.kind = output.kind;
  {
    // Declared first in the scope, so it is destroyed last, after the container and dataset
    // references made below it.
    CacheRelease release(output);
    auto container = KalvexContainer(output);
    ComPtr<IDataset> dataset;
    CheckNameFree(container->CreateDataset(request.definition, &dataset),
                  "create the Kalvex " + Narrow(name) + " in " + where, "a network named " + Narrow(name));
    if (!dataset) throw StepFailure{"create the Kalvex " + Narrow(name) + " in " + where, E_FAIL};
    Say("Created Kalvex %s in %s through its extension\n", Narrow(name).c_str(), output.label.c_str());

    std::error_code error;
    // The returned bool is false for a folder that already exists, so only the error code tells a
    // failure.
    std::filesystem::create_directories(request.logFolder, error);
    if (error) throw StepFailure{"make the log folder " + request.logFolder.string(), S_OK, error.message()};
    // Done before the build, since the logs are read from this folder afterwards. The variable
    // belongs to the whole process and stays set after this function returns.
    if (setenv("TMPDIR", request.logFolder.c_str(), 1) != 0)
      throw StepFailure{"set TMPDIR to " + request.logFolder.string(), S_OK, std::strerror(errno)};

    ComPtr<IEnvelope> area;
    Check(Face<IGeoDataset>(dataset.Get(), "the Kalvex's extent")->get_Extent(&area), "read the Kalvex's extent");
    const auto [hr, seconds] = BuildWithSink(dataset.Get(), area.Get(), request.progress, request.cancelRequested);
    // Tested ahead of FAILED, because E_NOTIMPL is itself a failure code and would otherwise end
    // the job.
    if (hr == E_NOTIMPL) {
      outcome.note = "the network build is not available";
      Say("Network build in %s: %s; the Kalvex stays unbuilt\n", output.label.c_str(), outcome.note.c_str());
    } else {
      // A failed build after a cancel request is reported as an interruption; the plain Check
      // below would show it as an ordinary build error.
      if (FAILED(hr) && request.cancelRequested())
        throw StepFailure{"build the network in " + where, hr, InterruptText()};
      Check(hr, "build the network in " + where);
      outcome.built = true;
      outcome.counts = CountsOf(dataset.Get(), where);
      Say("Built %s in %s: %s\n", Narrow(name).c_str(), output.label.c_str(), CountsText(outcome.counts).c_str());
      Say("Build time: %.2f s\n", seconds);
      Say("Logs:\n");
      PrintLogs(request.logFolder);
      PrintRejections(request.logFolder / "BuildErrors.txt", output.inputIds);
      ElementNames names(dataset.Get(), output.inputIds);
      PrintForwardStar(dataset.Get(), outcome.counts, names);
      const NetworkRows rows = QueryNetwork(dataset.Get(), outcome.counts.junctions, outcome.counts.edges);
      Say("Queried the whole network: the forward stars of %zu junctions (%d adjacencies), %zu edges with their "
          "source features and positions\n", rows.junctions.size(), rows.adjacencies, rows.edges.size());
      if (request.exportNetwork)
        ExportNetwork(dataset.Get(), rows, {output.featureDataset.Get(), output.workspace.Get(), output.label},
                      std::wstring(name.View()));
    }
    // A stop that came while the build ran to its end still stops the job.
    CheckInterrupt();
    // Reached only when nothing above has thrown, so a failed or interrupted job leaves the scope
    // without this commit. An unbuilt Kalvex is committed as well.
    CommitJobTransaction(output);
  }

  // Closed: nothing of the workspace is held any more, so the reopen reads it from its files,
  // under the name it has once whole.
  output.copies.clear();
  output.featureDataset = nullptr;
  output.workspace = nullptr;
  MoveFinished(output);
  // `where` was copied before the move, so the path is read afresh for the messages that follow.
  const std::string finished = output.path.string();
  OutputWorkspace reopened = Reopen(output, geoPackage);
  {
    CacheRelease release(reopened);
    ComPtr<IDataset> found;
    // Looking the Kalvex up by name shows that the container lists it after the reopen, which the
    // pointer from CreateDataset could not show.
    Check(KalvexContainer(reopened)->GetDatasetByName(kKalvexDatasetType, name, &found),
          "find the Kalvex " + Narrow(name) + " by name in the reopened " + finished);
    if (!found) throw StepFailure{"find the Kalvex " + Narrow(name) + " by name in the reopened " + finished,
                                  GIS_E_NOT_FOUND};
    Say("Reopened %s and found Kalvex %s by name\n", finished.c_str(), Narrow(name).c_str());
    if (outcome.built) {
      const ElementCounts again = CountsOf(found.Get(), finished);
      ComPtr<IDEDataset> element;
      Check(Face<IKalvexDataElementSource>(found.Get(), "the Kalvex's definition")->get_DataElement(&element),
            "read the stored definition in " + finished);
      LONG stamp = 0;
      Check(Face<IDEKalvex>(element.Get(), "the stored definition")->get_BuildTime(&stamp),
            "read the stored build time in " + finished);
      Say("After the reopen: %s; built at %s\n", CountsText(again).c_str(), StampText(stamp).c_str());
      // Both sets of counts must match in full. The failure carries S_OK because no call failed;
      // the text alone explains it.
      if (!(again == outcome.counts))
        throw StepFailure{"read back the network in " + finished, S_OK, "the counts differ from the build's"};
    } else {
      PrintDescription(found.Get());
    }
  }
  Say("\n");
  return outcome;
}

// Compares each built workspace with the first built one and skips the unbuilt. With counts 4/3/0,
// an unbuilt one, then 4/3/1, the third differs from the first and the result is 1. When nothing
// was built the result is 0, as it is when all agree.
int ReportOutcomes(const std::filesystem::path& output, const std::vector<BuildOutcome>& outcomes) {
  Say("The output stays in %s\n", output.c_str());
  const BuildOutcome* built = nullptr;
  bool agree = true;
  for (const BuildOutcome& outcome : outcomes) {
    if (!outcome.built) continue;
    std::printf("%s: %s\n", outcome.kind.c_str(), CountsLine(outcome.counts).c_str());
    if (built && !(built->counts == outcome.counts)) agree = false;
    if (!built) built = &outcome;
  }
  if (!built) {
    Say("No network was built: the network build is not available\n");
  } else if (!agree) {
    // stdout may be buffered while stderr is not, so the flush puts the per-workspace lines ahead
    // of the message that says "above".
    std::fflush(stdout);
    std::fprintf(stderr, "FAILED: the workspaces' networks differ (see the lines above); the output stays in %s "
                         "for a look\n", output.c_str());
    return 1;
  } else {
    std::printf("%s\n", CountsLine(built->counts).c_str());
  }
  return 0;
}

}  // namespace kalvex::demo
