// The main-job benchmark's input: an N x N lattice of junctions 10 m apart in UTM zone 33N, each
// joined to its east and north neighbours by a two-point line (2 N (N - 1) lines, N^2 junctions),
// written as a shapefile with one integer field.
#pragma once

#include <shapefil.h>

#include <cstdint>
#include <fstream>
#include <stdexcept>
#include <string>

namespace kxbench {

inline constexpr char kUtm33nWkt[] =
    "PROJCS[\"WGS_1984_UTM_Zone_33N\",GEOGCS[\"GCS_WGS_1984\",DATUM[\"D_WGS_1984\",SPHEROID[\"WGS_1984\","
    "6378137.0,298.257223563]],PRIMEM[\"Greenwich\",0.0],UNIT[\"Degree\",0.0174532925199433]],"
    "PROJECTION[\"Transverse_Mercator\"],PARAMETER[\"False_Easting\",500000.0],PARAMETER[\"False_Northing\",0.0],"
    "PARAMETER[\"Central_Meridian\",15.0],PARAMETER[\"Scale_Factor\",0.9996],PARAMETER[\"Latitude_Of_Origin\",0.0],"
    "UNIT[\"Meter\",1.0]]";
inline constexpr int kUtm33nEpsg = 32633;

struct Segment {
  double x0, y0, x1, y1;
};

struct Lattice {
  int side = 708;
  double originX = 400000, originY = 5000000, spacing = 10;

  int64_t Lines() const { return 2 * int64_t{side} * (side - 1); }
  int64_t Junctions() const { return int64_t{side} * side; }
  double X(int column) const { return originX + column * spacing; }
  double Y(int row) const { return originY + row * spacing; }

  // Every line in file order: row by row, each junction's line to the east, then to the north.
  template <class F>
  void ForEachLine(F&& line) const {
    for (int r = 0; r < side; ++r)
      for (int c = 0; c < side; ++c) {
        if (c + 1 < side) line(Segment{X(c), Y(r), X(c + 1), Y(r)});
        if (r + 1 < side) line(Segment{X(c), Y(r), X(c), Y(r + 1)});
      }
  }
  template <class F>
  void ForEachJunction(F&& point) const {
    for (int r = 0; r < side; ++r)
      for (int c = 0; c < side; ++c) point(X(c), Y(r));
  }

  // <stem>.shp/.shx/.dbf/.prj, the field "LINE_ID" holding the line's number from 1.
  void WriteShapefile(const std::string& stem) const {
    SHPHandle shp = SHPCreate(stem.c_str(), SHPT_ARC);
    DBFHandle dbf = DBFCreate(stem.c_str());
    if (!shp || !dbf || DBFAddField(dbf, "LINE_ID", FTInteger, 10, 0) != 0)
      throw std::runtime_error("cannot write the lattice " + stem);
    int id = 0;
    ForEachLine([&](const Segment& s) {
      double xs[2] = {s.x0, s.x1}, ys[2] = {s.y0, s.y1};
      SHPObject* object = SHPCreateSimpleObject(SHPT_ARC, 2, xs, ys, nullptr);
      const int row = SHPWriteObject(shp, -1, object);
      SHPDestroyObject(object);
      DBFWriteIntegerAttribute(dbf, row, 0, ++id);
    });
    SHPClose(shp);
    DBFClose(dbf);
    std::ofstream(stem + ".prj") << kUtm33nWkt;
  }
};

}  // namespace kxbench
