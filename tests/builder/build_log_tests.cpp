// The build logs and settings: line formats, the closing lines of a build, emptying, and the
// registry settings as a user sets them.
#include <filesystem>
#include <fstream>
#include <regex>

#include "builder/build_settings.h"
#include "platform/com/registry.h"
#include "tests/builder/build_test_network.h"

namespace kalvex::builder::test {
namespace {

// Times, clock readings and memory figures vary from run to run.
std::string Masked(const std::vector<std::string>& lines) {
  // Matches text such as "1.2 seconds (3.4 total) - 5 MB memory", with exactly one decimal in each
  // time.
  static const std::regex timing(R"(\d+\.\d seconds \(\d+\.\d total\) - \d+ MB memory)");
  // Anchored to the end of the line, so bracketed text elsewhere in a line is still compared.
  static const std::regex clock(R"(   \[[^\]]*\]$)");
  std::string out;
  for (const std::string& line : lines) {
    // Each line gets its newline back, so the result can be compared with the bytes of a whole
    // golden file.
    out += std::regex_replace(std::regex_replace(line, timing, "<timing>"), clock, "   [<clock>]") + "\n";
  }
  return out;
}

std::string Golden(const char* name) {
  return kxgis::test::FileBytes(std::string(KX_TEST_DATA_DIR) + "/../builder/golden/" + name);
}

TEST(BuildLogFiles, ASmallBuildWritesTheGoldenLogs) {
  // Puts a, b and c at x 0, 20 and 40 on the top row and d at (20, -40), straight below b. The
  // third line, "d|c", has two parts of one vertex each, so neither part has a segment.
  const Picture picture("a-b-c\n\n\n\n  d");
  BuildFixture fixture;
  fixture.Load(picture, {{SourceKind::Edge, {1}}, {SourceKind::Junction, {1}}}, {{0, "abc"}, {0, "bd"}, {0, "d|c"}},
               {{1, 'b'}});
  const BuildResult built = fixture.Run(picture);
  ASSERT_EQ(built.hr, S_OK);
  EXPECT_EQ(Masked(built.buildLog), Golden("small_build.txt"));
  EXPECT_EQ(Masked(built.errorLog), Golden("small_build_errors.txt"));
}

TEST(BuildLogFiles, AFailureWithoutAnErrorRecordIsWrittenAsASignedNumber) {
  kxtest::ScratchTempFolder temp;
  // Clears the thread's error record, since one left by an earlier test would be written in place
  // of the number. E_FAIL is 0x80004005, which as a signed 32-bit value is -2147467259.
  SetErrorInfo(0, nullptr);
  BuildLog log;
  log.Open();
  log.LogFinish(E_FAIL);
  log.Close();
  EXPECT_EQ(FileLines(BuildLog::ErrorLogPath()), (std::vector<std::string>{"Build failed: -2147467259"}));
  const auto lines = FileLines(BuildLog::BuildLogPath());
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(Masked({lines[2]}), "Build Failed: <timing>   [<clock>]\n");
}

// Reading a record with GetErrorInfo takes it off the thread, so LogFinish, which needs its text
// for the log, must leave it set again. The S_OK below proves that, as an empty thread would give
// S_FALSE.
TEST(BuildLogFiles, AFailureKeepsItsErrorRecordForTheCaller) {
  kxtest::ScratchTempFolder temp;
  PemmetUtil::ChainError(E_FAIL, kBuildIID, L"the reason");
  BuildLog log;
  log.Open();
  log.LogFinish(E_FAIL);
  log.Close();
  EXPECT_EQ(FileLines(BuildLog::ErrorLogPath()), (std::vector<std::string>{"Build failed: the reason"}));
  ComPtr<IErrorInfo> record;
  ASSERT_EQ(GetErrorInfo(0, &record), S_OK);
  EXPECT_TRUE(record);
}

TEST(BuildLogFiles, ResettingAndReopeningEmptyBothLogs) {
  kxtest::ScratchTempFolder temp;
  for (const std::string& path : {BuildLog::BuildLogPath(), BuildLog::ErrorLogPath()}) std::ofstream(path) << "old\n";
  EXPECT_EQ(BuildLog::ResetLogFiles(), S_OK);
  EXPECT_EQ(std::filesystem::file_size(BuildLog::BuildLogPath()), 0u);
  EXPECT_EQ(std::filesystem::file_size(BuildLog::ErrorLogPath()), 0u);
  // The second half covers Open without a reset: a build that logs no errors must not leave the
  // last build's errors in the file.
  std::ofstream(BuildLog::ErrorLogPath()) << "old\n";
  BuildLog log;
  log.Open();
  log.Close();
  EXPECT_EQ(std::filesystem::file_size(BuildLog::ErrorLogPath()), 0u);
}

TEST(BuildLogFiles, FeatureErrorLinesNameTheSourceAndTheObject) {
  kxtest::ScratchTempFolder temp;
  BuildLog log;
  log.Open();
  log.LogFeatureError(L"Streets", -7, L"Geometry is empty.");
  log.Close();
  EXPECT_EQ(FileLines(BuildLog::ErrorLogPath()),
            (std::vector<std::string>{"SourceName: Streets, ObjectID: -7, Geometry is empty."}));
}

TEST(BuildLogFiles, TheMemoryFigureIsGrowthInWholeMegabytesAndNeverWraps) {
  // The arguments are the figure at the start and the figure now. 5 MB and 7 bytes round down to
  // 5; growth from 8 GB to 9 GB gives 1024 although both figures exceed 32 bits; a fall from 100
  // MB to 10 MB gives 0 where an unsigned subtraction would wrap.
  EXPECT_EQ(MemoryGrowthMegabytes(0, (5u << 20) + 7), 5u);
  EXPECT_EQ(MemoryGrowthMegabytes(uint64_t{8} << 30, uint64_t{9} << 30), 1024u);
  EXPECT_EQ(MemoryGrowthMegabytes(100u << 20, 10u << 20), 0u);
}

TEST(BuildLogFiles, TextLongerThanAnyFixedBufferIsWrittenWhole) {
  kxtest::ScratchTempFolder temp;
  const std::wstring name(3000, L'n');
  BuildLog log;
  log.Open();
  log.LogStep(FormatText("  Extracting %s: ", WideToUtf8(name).c_str()), false);
  log.Close();
  const auto lines = FileLines(BuildLog::BuildLogPath());
  ASSERT_EQ(lines.size(), 1u);
  // The prefix is 13 characters, the name 3000 and the colon 1, which makes 3014; what follows the
  // colon is not compared.
  EXPECT_EQ(lines[0].substr(0, 3014), "  Extracting " + std::string(3000, 'n') + ":");
}

struct SettingCase {
  const char* value;
  DWORD stored;
  std::function<int32_t()> read;
};

class BuildSettings : public ::testing::TestWithParam<SettingCase> {
 protected:
  // Runs even when an assertion ends the test early, so a loaded value cannot reach the next test.
  void TearDown() override { registry::Reset(); }
};

// Reads the setting twice in one process, first with an empty registry and then after loading a
// file, so it also requires that the first reading is not kept.
TEST_P(BuildSettings, AreReadFromTheUsersKeyAndAreZeroWhenAbsent) {
  const SettingCase& c = GetParam();
  registry::Reset();
  EXPECT_EQ(c.read(), 0);
  kxtest::ScratchTempFolder temp;
  const std::string file = (temp.path() / "settings.reg").string();
  char line[64];
  // The value is written as eight hex digits: a BuildBatchSize of 1000 becomes dword:000003e8. The
  // fixed text takes 18 characters, so the longest name here, of 26, fits in the 64-byte buffer; a
  // name over 45 would be cut.
  std::snprintf(line, sizeof line, "\"%s\"=dword:%08x\n", c.value, c.stored);
  std::ofstream(file) << "[HKCU\\Software\\ULVO\\Vantrel\\Kalvex]\n" << line;
  ASSERT_TRUE(registry::LoadFile(file));
  EXPECT_EQ(c.read(), static_cast<int32_t>(c.stored));
}

INSTANTIATE_TEST_SUITE_P(
    Values, BuildSettings,
    ::testing::Values(SettingCase{"SkipConnectivityInBuilding", 1,
                                  [] { return static_cast<int32_t>(SkipConnectivityInBuilding()); }},
                      SettingCase{"BuildBatchSize", 1000, BuildBatchSize},
                      SettingCase{"MemSizeToUseInBuilding", 256, MemSizeToUseInBuilding},
                      SettingCase{"BuildAttributeBatchSize", 0x1ffff, BuildAttributeBatchSize}),
    [](const ::testing::TestParamInfo<SettingCase>& info) { return std::string(info.param.value); });

}  // namespace
}  // namespace kalvex::builder::test
