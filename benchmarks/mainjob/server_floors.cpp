// The server's floors: binary COPY of the same rows with libpq, each table's spatial index made
// after its load, in a scratch database of the same server.
#include <stdexcept>

#include "benchmarks/mainjob/floor_support.h"
#include "benchmarks/mainjob/floors.h"
#include "benchmarks/mainjob/geodesic_length.h"
#include "benchmarks/mainjob/pg_copy.h"

namespace kxbench {
namespace {

// Times five stages on the server, each function returning its own seconds, all over one
// connection opened before the first stopwatch starts. The stages pass data through the database:
// Copy creates the lattice table, which Extraction and Updater later read back, so Copy must run
// first. The network's chunk tables are split by their attribute flag, Elements writing one part
// and Updater the other. Reading and encoding the input counts as part of a stage's time.
const std::string kSrid = std::to_string(kUtm33nEpsg);

double Copy(PgConnection& pg, const FloorInput& in) {
  Stopwatch watch;
  BinaryRows rows;
  Bytes wkb;
  ReadShapefileLines(in.inputShp.string(), true, [&](int, const Segment& s, int id) {
    EwkbLine(wkb.Clear(), s, kUtm33nEpsg);
    // Field copies the bytes, so one wkb buffer serves every line. The order and count must match
    // the COPY's column list: geometry, then a 4-byte integer.
    rows.Row(2).Field(wkb.data(), wkb.size()).Int32(id);
  });
  pg.Exec("BEGIN");
  pg.Exec("CREATE TABLE lattice (\"OBJECTID\" SERIAL PRIMARY KEY, \"Shape\" geometry(MultiLineString, " + kSrid +
          "), \"LINE_ID\" INTEGER)");
  // OBJECTID is left out of the column list, so its sequence numbers the rows.
  pg.CopyIn("COPY lattice (\"Shape\", \"LINE_ID\") FROM STDIN (FORMAT binary)", rows.Bytes());
  pg.Exec("CREATE INDEX ON lattice USING GIST (\"Shape\")");
  pg.Exec("COMMIT");
  return watch.Seconds();
}

// Every line of the floor's own copy (the same rows as the job's), its geometry as EWKB.
template <class F>
void ReadLines(PgConnection& pg, F&& line) {
  // The query has no ORDER BY, so callers must not rely on the order of the lines.
  pg.CopyOut("COPY (SELECT \"OBJECTID\", \"Shape\" FROM lattice) TO STDOUT (FORMAT binary)",
             [&](const uint8_t* p, size_t n) {
               // fields(2) | length(4) id(4) | length(4) geometry
               if (n < 2 + 8 + 4) return;
               // The id sits at bytes 6 to 9, after the field count and its own length; the
               // geometry's length is at 10 to 13 and its bytes start at 14.
               uint32_t id = 0, size = 0;
               for (int i = 0; i < 4; ++i) id = id << 8 | p[6 + i];
               for (int i = 0; i < 4; ++i) size = size << 8 | p[10 + i];
               Segment s{};
               // A NULL geometry has length -1, read here as 4294967295. Widening to size_t before
               // adding 14 keeps the sum from wrapping, so the row fails the test and is skipped.
               if (14 + size_t{size} <= n && WkbLineEnds(p + 14, size, &s)) line(int64_t{id}, s);
             });
}

double Extraction(PgConnection& pg, const FloorInput& in) {
  Stopwatch watch;
  VertexRecords records;
  ReadLines(pg, [&](int64_t id, const Segment& s) { records.Add(id, s); });
  records.Sort();
  // Two records are expected for each line, so rows skipped by ReadLines show up as a short count.
  ExpectRows(records.size(), 2 * in.lattice.Lines(), "line ends");
  return watch.Seconds();
}

double Junctions(PgConnection& pg, const FloorInput& in) {
  Stopwatch watch;
  BinaryRows rows;
  Bytes wkb;
  in.lattice.ForEachJunction([&](double x, double y) {
    EwkbPoint(wkb.Clear(), x, y, kUtm33nEpsg);
    // Each tuple has the one field named in the COPY; OBJECTID again fills itself.
    rows.Row(1).Field(wkb.data(), wkb.size());
  });
  pg.Exec("BEGIN");
  pg.Exec("CREATE TABLE junctions (\"OBJECTID\" SERIAL PRIMARY KEY, \"SHAPE\" geometry(Point, " + kSrid + "))");
  pg.CopyIn("COPY junctions (\"SHAPE\") FROM STDIN (FORMAT binary)", rows.Bytes());
  pg.Exec("CREATE INDEX ON junctions USING GIST (\"SHAPE\")");
  pg.Exec("COMMIT");
  return watch.Seconds();
}

void CopyChunks(PgConnection& pg, const std::vector<ChunkTable>& tables, bool attributes) {
  pg.Exec("BEGIN");
  for (const ChunkTable& table : tables) {
    if (table.attribute != attributes) continue;
    // The prefix keeps a floor table from taking the name of the table it copies: N_1_E7 becomes
    // floor_N_1_E7.
    const std::string quoted = "\"floor_" + table.name + "\"";
    pg.Exec("CREATE TABLE " + quoted + " (\"Chunk\" BIGINT PRIMARY KEY, " +
            (table.present ? "\"Present\" BYTEA NOT NULL, " : "") + "\"Data\" BYTEA NOT NULL)");
    BinaryRows rows;
    for (size_t i = 0; i < table.chunks.size(); ++i) {
      // This COPY names no columns, so the fields must follow the CREATE TABLE above: three with
      // Present, two without. Chunk is the primary key, so a repeated number makes the load fail.
      rows.Row(table.present ? 3 : 2).Int64(table.chunks[i]);
      if (table.present) rows.Field(table.presentBlobs[i].data(), table.presentBlobs[i].size());
      rows.Field(table.dataBlobs[i].data(), table.dataBlobs[i].size());
    }
    pg.CopyIn("COPY " + quoted + " FROM STDIN (FORMAT binary)", rows.Bytes());
  }
  pg.Exec("COMMIT");
}

double Elements(PgConnection& pg, const FloorInput& in) {
  Stopwatch watch;
  CopyChunks(pg, in.chunks, false);
  return watch.Seconds();
}

double Updater(PgConnection& pg, const FloorInput& in) {
  Stopwatch watch;
  GeodesicLength length(kUtm33nEpsg);
  std::vector<double> lengths;
  // The lengths are computed and counted but not stored; what this stage writes is the attribute
  // chunks.
  ReadLines(pg, [&](int64_t, const Segment& s) { lengths.push_back(length(s)); });
  ExpectRows(lengths.size(), in.lattice.Lines(), "lines");
  CopyChunks(pg, in.chunks, true);
  return watch.Seconds();
}

}  // namespace

StageFloors ServerFloors(const FloorInput& in) {
  // The tables are created without IF NOT EXISTS, so a second run in the same database throws.
  PgConnection pg(in.serverDatabase);
  StageFloors floors;
  floors.copy = Copy(pg, in);
  floors.extraction = Extraction(pg, in);
  floors.junctions = Junctions(pg, in);
  floors.elements = Elements(pg, in);
  floors.updater = Updater(pg, in);
  return floors;
}

}  // namespace kxbench
